/*
 * Turns Python arguments into the byte strings and seconds the library takes, and the library's
 * bytes back into str. A failed C API call leaves a Python exception set, which error_already_set
 * then carries on. The caller must hold the GIL throughout, since each function touches Python
 * objects.
 */
#include "convert.h"

namespace nerith_py {

std::string fspath(py::handle path) {
  // PyOS_FSPath yields str or bytes or fails, so past the str branch p is bytes, as the unchecked
  // PyBytes macros need.
  py::object p = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
  if (!p) throw py::error_already_set();
  if (PyUnicode_Check(p.ptr())) {
    p = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(p.ptr()));
    if (!p) throw py::error_already_set();
  }
  std::string s(PyBytes_AS_STRING(p.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(p.ptr())));
  // The library hands paths to the system as C strings: a NUL would cut the
  // name silently and name another file.
  if (s.find('\0') != std::string::npos) throw py::value_error("embedded null byte in a path");
  return s;
}

std::string text_bytes(py::handle text) {
  if (PyUnicode_Check(text.ptr())) {
    py::object b = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape"));
    if (!b) throw py::error_already_set();
    return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(b.ptr())));
  }
  if (!PyObject_CheckBuffer(text.ptr())) {
    throw py::type_error(std::string("a text is str or a bytes-like object, not ") + Py_TYPE(text.ptr())->tp_name);
  }
  Py_buffer view;
  if (PyObject_GetBuffer(text.ptr(), &view, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  // Copied before the release, after which view.buf may be gone.
  std::string s(static_cast<const char*>(view.buf), static_cast<size_t>(view.len));
  PyBuffer_Release(&view);
  return s;
}

double timeout_seconds(py::handle timeout) {
  if (timeout.is_none()) return -1;
  // bool is a subclass of int, so without this test True would pass as one second.
  if (PyBool_Check(timeout.ptr()) || !(PyFloat_Check(timeout.ptr()) || PyLong_Check(timeout.ptr())))
    throw py::type_error("timeout is a number of seconds or None");
  const double s = py::float_(py::reinterpret_borrow<py::object>(timeout));
  // Written as a negation so that NaN, for which s >= 0 is false, is refused too.
  if (!(s >= 0)) throw py::value_error("timeout is 0 or more seconds, or None to wait as long as it takes");
  return s;
}

py::str readable(std::string_view bytes) {
  PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "backslashreplace");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

}  // namespace nerith_py
