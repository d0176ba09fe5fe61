// Python face of the weight-window planner: Quantity, WeightWindowPlan, GridDiagnostics
// and the five planning functions.
#pragma once

#include "mesh.hpp"
#include "py_support.hpp"

namespace dravik::py {

struct PyQuantity {
    PyObject ob_base;  // PyObject_HEAD
    Quantity value;
};

struct PyWeightWindowPlan {
    PyObject ob_base;  // PyObject_HEAD
    WeightWindowPlan value;
};

struct PyGridDiagnostics {
    PyObject ob_base;  // PyObject_HEAD
    GridDiagnostics value;
};

// Each created once per process; null with the error set if creation fails.
PyTypeObject* quantity_type();
PyTypeObject* weight_window_plan_type();
PyTypeObject* grid_diagnostics_type();

// Constant-initialised, so the module's function registry may copy them at any time.
extern const PyMethodDef kBuildRadialGridDef;
extern const PyMethodDef kImportanceAtDef;
extern const PyMethodDef kAutoEnergyBoundsDef;
extern const PyMethodDef kBuildWeightWindowsMaybeDef;
extern const PyMethodDef kGridDiagnosticsDef;

}  // namespace dravik::py
