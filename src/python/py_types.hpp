// Python classes wrapping the core's value records: Layer and Source.
#pragma once

#include "py_support.hpp"

namespace dravik::py {

struct PyLayer {
    PyObject ob_base;  // PyObject_HEAD
    Layer value;
};

struct PySource {
    PyObject ob_base;  // PyObject_HEAD
    SourceSpec value;
};

// Each created once per process; null with the error set if creation fails.
PyTypeObject* layer_type();
PyTypeObject* source_type();

}  // namespace dravik::py
