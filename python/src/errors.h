// nerith::error as the Python exception nerith.Error.
#pragma once

#include <nerith/nerith.h>
#include <pybind11/pybind11.h>

#include <string>

namespace nerith_py {

// Makes every nerith::error that leaves a bound call arrive in Python as
// nerith.Error (defined in nerith/_errors.py, so that it pickles across
// processes), carrying the tool's message, its exit code and the system's
// error number when there is one.
void register_errors(pybind11::module_& m);

// Raises e as nerith.Error with its filename the text path it is about: for
// the calls that read nothing but that text, whose messages do not name it.
[[noreturn]] void raise_about_text(const nerith::error& e, const std::string& path);

}  // namespace nerith_py
