// Signatures that inspect.signature() and help() read from the compiled
// calls: pybind11 writes its own first docstring line, which Python cannot
// parse, so each bound call's docstring is rewritten to start with a text
// signature (names and defaults) instead.
#pragma once

#include <pybind11/pybind11.h>

namespace nerith_py {

// Rewrites the docstring of every function of m and every method of the
// classes of m.
void add_text_signatures(pybind11::module_& m);

}  // namespace nerith_py
