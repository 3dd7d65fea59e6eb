// The compiled half of the package nerith: the library's fuzzybase, its
// comparison and its ranking, bound with pybind11. nerith/__init__.py is the
// public face and documents the whole.
#include <pybind11/pybind11.h>

#include <nerith/nerith.h>

#include "base.h"
#include "errors.h"
#include "signatures.h"
#ifdef NERITH_PY_RANK
#include "rank.h"
#endif

PYBIND11_MODULE(_nerith, m) {
  m.doc() = "The compiled half of the package nerith; import nerith instead.";
  nerith_py::register_errors(m);
  nerith_py::bind_base(m);
#ifdef NERITH_PY_RANK
  nerith_py::bind_rank(m);
#endif
  m.attr("__version__") = nerith::version();
  nerith_py::add_text_signatures(m);
}
