// nerith::error as the Python exception nerith.Error.
#pragma once

#include <pybind11/pybind11.h>

namespace nerith_py {

// Makes every nerith::error that leaves a bound call arrive in Python as
// nerith.Error (defined in nerith/_errors.py, so that it pickles across
// processes), carrying the tool's message, its exit code and the system's
// error number when there is one.
void register_errors(pybind11::module_& m);

}  // namespace nerith_py
