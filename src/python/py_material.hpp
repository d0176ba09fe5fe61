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

}  // namespace dravik::py
