// nerith.Ranker and nerith.rank(): many texts against many fuzzybases.
#pragma once

#include <pybind11/pybind11.h>

namespace nerith_py {

// Adds the class Ranker and the function rank() to m.
void bind_rank(pybind11::module_& m);

}  // namespace nerith_py
