#include "errors.h"

#include <nerith/nerith.h>

#include "convert.h"

namespace nerith_py {

namespace {

// The class, kept for the life of the process: translators run long after
// module initialisation and must not depend on an import succeeding then.
PyObject* error_class = nullptr;

pybind11::object error_of(const nerith::error& e, pybind11::object filename) {
  namespace py = pybind11;
  py::object sys = e.sys() != 0 ? py::object(py::int_(e.sys())) : py::object(py::none());
  return py::reinterpret_borrow<py::object>(error_class)(readable(e.what()), sys, e.code(), filename);
}

}  // namespace

void raise_about_text(const nerith::error& e, const std::string& path) {
  namespace py = pybind11;
  PyObject* name = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (!name) throw py::error_already_set();
  py::object exc = error_of(e, py::reinterpret_steal<py::object>(name));
  PyErr_SetObject(error_class, exc.ptr());
  throw py::error_already_set();
}

void register_errors(py::module_& m) {
  py::object cls = py::module_::import("nerith._errors").attr("Error");
  error_class = cls.inc_ref().ptr();
  m.attr("Error") = cls;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const nerith::error& e) {
      py::object exc = error_of(e, py::none());
      PyErr_SetObject(error_class, exc.ptr());
    }
  });
}

}  // namespace nerith_py
