#include "errors.h"

#include <nerith/nerith.h>

#include "convert.h"

namespace nerith_py {

namespace {

// The class, kept for the life of the process: translators run long after
// module initialisation and must not depend on an import succeeding then.
PyObject* error_class = nullptr;

}  // namespace

void register_errors(py::module_& m) {
  py::object cls = py::module_::import("nerith._errors").attr("Error");
  error_class = cls.inc_ref().ptr();
  m.attr("Error") = cls;
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const nerith::error& e) {
      py::object sys = e.sys() != 0 ? py::object(py::int_(e.sys())) : py::object(py::none());
      py::object exc = py::reinterpret_borrow<py::object>(error_class)(readable(e.what()), sys,
                                                                      e.code());
      PyErr_SetObject(error_class, exc.ptr());
    }
  });
}

}  // namespace nerith_py
