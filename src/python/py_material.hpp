// The Python class Material: a composition with its density, wrapping the core Material.
#pragma once

#include "py_support.hpp"

namespace dravik::py {

struct PyMaterial {
    PyObject ob_base;  // PyObject_HEAD
    Material value;
};

// Created once per process; null with the error set if creation fails.
PyTypeObject* material_type();
PyObject* new_material(Material value);

// A Material argument, borrowed from `obj` (valid while it lives); null with TypeError
// naming the argument for anything else.
const Material* to_material(PyObject* obj, const char* name);

}  // namespace dravik::py
