// Conversions between Python's objects and the bytes the library takes:
// paths, texts and the messages of its errors.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace nerith_py {

namespace py = pybind11;

// A path given as str, bytes or os.PathLike, as the bytes the system sees
// (str is encoded as os.fsencode encodes it, so undecodable names survive).
std::string fspath(py::handle path);

// A text given as str (encoded as UTF-8, lone surrogates from
// surrogateescape back to their bytes) or as any bytes-like object.
std::string text_bytes(py::handle text);

// A timeout= argument in seconds: None (wait as long as it takes) is -1, a
// number must be 0 or more (ValueError), anything else is a TypeError.
double timeout_seconds(py::handle timeout);

// Bytes the library produced (a word, a description line, a message) as str:
// UTF-8 where they are, each other byte as a visible \xNN escape.
py::str readable(std::string_view bytes);

}  // namespace nerith_py
