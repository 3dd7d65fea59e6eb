#include "signatures.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace nerith_py {

namespace {

namespace py = pybind11;

py::detail::function_record* record_of(py::handle f) {
  py::handle fn = py::detail::get_function(f);
  if (!fn || !PyCFunction_Check(fn.ptr())) return nullptr;
  py::handle self = PyCFunction_GET_SELF(fn.ptr());
  if (!self || !py::isinstance<py::capsule>(self)) return nullptr;
  auto cap = py::reinterpret_borrow<py::capsule>(self);
  if (!py::detail::is_function_record_capsule(cap)) return nullptr;
  return cap.get_pointer<py::detail::function_record>();
}

// "name($self, a, b=default)\n--\n\n" then the docstring as written: the
// form CPython reads a builtin's signature from.
void rewrite(py::handle f) {
  py::detail::function_record* rec = record_of(f);
  if (!rec || rec->next || !rec->def) return;  // overloads keep pybind11's list of signatures
  std::string sig = std::string(rec->name) + "(";
  for (size_t i = 0; i < rec->nargs; ++i) {
    if (i) sig += ", ";
    if (i == 0 && rec->is_method) {
      sig += "self";
      continue;
    }
    const bool named = i < rec->args.size() && rec->args[i].name && rec->args[i].name[0];
    // A call without names for its arguments takes them by position only.
    if (!named) {
      sig += "arg" + std::to_string(i);
      if (i + 1 == rec->nargs) sig += ", /";
      continue;
    }
    sig += rec->args[i].name;
    if (rec->args[i].value) sig += "=" + py::repr(rec->args[i].value).cast<std::string>();
  }
  sig += ")\n--\n\n";
  // A call without a docstring of its own keeps pybind11's line as its text.
  if (rec->doc && rec->doc[0])
    sig += rec->doc;
  else if (rec->def->ml_doc)
    sig += rec->def->ml_doc;
  std::free(const_cast<char*>(rec->def->ml_doc));
  rec->def->ml_doc = strdup(sig.c_str());
}

}  // namespace

void add_text_signatures(py::module_& m) {
  for (auto item : m.attr("__dict__").cast<py::dict>()) {
    py::handle v = item.second;
    if (PyType_Check(v.ptr())) {
      for (auto member : v.attr("__dict__").cast<py::dict>()) rewrite(member.second);
    } else {
      rewrite(v);
    }
  }
}

}  // namespace nerith_py
