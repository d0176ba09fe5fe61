// The module dravik_core: its entry point and the registry of its classes and functions.
#include <cstdint>

#include "data.hpp"
#include "py_buildup.hpp"
#include "py_fit.hpp"
#include "py_functions.hpp"
#include "py_material.hpp"
#include "py_mesh.hpp"
#include "py_scan.hpp"
#include "py_support.hpp"
#include "py_types.hpp"

namespace dravik::py {
namespace {

struct ClassEntry {
    const char* name;
    PyTypeObject* (*type)();
};

// Registration order is part of the interface: it is the order of __all__.
const ClassEntry kClassRegistry[] = {
    {"Material", material_type},
    {"Layer", layer_type},
    {"CalcResult", calc_result_type},
    {"BuildupModel", buildup_model_type},
    {"SecondaryGammaResult", secondary_gamma_result_type},
    {"Source", source_type},
    {"BuildupResult", buildup_result_type},
    {"InterpolationResult", interpolation_result_type},
    {"BuildupFit", buildup_fit_type},
    {"Quantity", quantity_type},
    {"WeightWindowPlan", weight_window_plan_type},
    {"GridDiagnostics", grid_diagnostics_type},
};

// Module-level functions, registered after the classes in this order.
PyMethodDef function_registry[] = {
    kCalculateNeutronTransmissionFractionDef,
    kCalculatePhotonTransmissionFractionDef,
    kCalculateNeutronUncollidedFluxDef,
    kCalculatePhotonUncollidedFluxDef,
    kCalculateNeutronDoseRateDef,
    kCalculatePhotonDoseRateDef,
    kCalculateSecondaryPhotonDoseDef,
    kCalculateTransmissionDef,
    kCalculateFluxDef,
    kCalculateDoseDef,
    kBuildRadialGridDef,
    kImportanceAtDef,
    kAutoEnergyBoundsDef,
    kBuildWeightWindowsMaybeDef,
    kGridDiagnosticsDef,
    kScanThicknessDef,
    kScanEnergyDef,
    {nullptr, nullptr, 0, nullptr},
};

// m_size 0 rather than -1: the host then calls PyInit_dravik_core again for every
// new load instead of silently copying the first module's dict into another
// interpreter, which would share our process-wide types with it.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "dravik_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Binds `obj` under `name` and appends the name to __all__ (created on the first append).
bool export_name(PyObject* module, const char* name, PyObject* obj) {
    if (PyModule_AddObjectRef(module, name, obj) < 0) return false;
    PyObject* module_dict = PyModule_GetDict(module);              // borrowed
    PyObject* all = PyDict_GetItemString(module_dict, "__all__");  // borrowed
    if (all == nullptr) {
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list || PyDict_SetItemString(module_dict, "__all__", list.get()) < 0) return false;
        all = list.get();  // still alive: the module dict holds it
    }
    PyRef text = PyRef::steal(PyUnicode_FromString(name));
    return text && PyList_Append(all, text.get()) == 0;
}

PyObject* create_module() {
    PyRef module = PyRef::steal(PyModule_Create(&module_def));
    if (!module) return nullptr;
    for (const ClassEntry& entry : kClassRegistry) {
        PyTypeObject* type = entry.type();
        if (type == nullptr) return nullptr;
        if (!export_name(module.get(), entry.name, reinterpret_cast<PyObject*>(type)))
            return nullptr;
    }
    PyRef module_name = PyRef::steal(PyUnicode_FromString(module_def.m_name));
    if (!module_name) return nullptr;
    for (PyMethodDef* def = function_registry; def->ml_name != nullptr; ++def) {
        PyRef function = PyRef::steal(PyCFunction_NewEx(def, module.get(), module_name.get()));
        if (!function || !export_name(module.get(), def->ml_name, function.get())) return nullptr;
    }
    return module.release();
}

// The one module object, and the interpreter it belongs to.
PyObject* loaded_module = nullptr;
std::int64_t loaded_interpreter = -1;

}  // namespace
}  // namespace dravik::py

PyMODINIT_FUNC PyInit_dravik_core() {
    using namespace dravik::py;
    return guarded([]() -> PyObject* {
        const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
        if (loaded_module != nullptr) {
            if (interpreter != loaded_interpreter) {
                PyErr_SetString(PyExc_ImportError,
                                "dravik_core can be loaded in one interpreter per process only");
                return nullptr;
            }
            Py_INCREF(loaded_module);
            return loaded_module;
        }
        // A table that does not read is an import error naming it, not an empty table.
        if (auto tables = dravik::verify_embedded_tables(); !tables) {
            PyErr_SetString(PyExc_ImportError, tables.error().message().c_str());
            return nullptr;
        }
        PyObject* module = create_module();
        if (module == nullptr) return nullptr;
        Py_INCREF(module);  // kept for the life of the process, like the types
        loaded_module = module;
        loaded_interpreter = interpreter;
        return module;
    });
}
