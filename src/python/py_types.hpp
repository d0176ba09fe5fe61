// Python classes wrapping the core's value records: Layer, Source, CalcResult,
// BuildupModel and SecondaryGammaResult.
#pragma once

#include "py_support.hpp"
#include "secondary_gamma.hpp"

namespace dravik::py {

struct PyLayer {
    PyObject ob_base;  // PyObject_HEAD
    Layer value;
};

struct PySource {
    PyObject ob_base;  // PyObject_HEAD
    SourceSpec value;
};

struct PyCalcResult {
    PyObject ob_base;  // PyObject_HEAD
    CalcResult value;
};

struct PyBuildupModel {
    PyObject ob_base;  // PyObject_HEAD
    BuildupModel value;
};

struct PySecondaryGammaResult {
    PyObject ob_base;  // PyObject_HEAD
    SecondaryGammaResult value;
};

// Each created once per process; null with the error set if creation fails.
PyTypeObject* layer_type();
PyTypeObject* source_type();
PyTypeObject* calc_result_type();
PyTypeObject* buildup_model_type();
PyTypeObject* secondary_gamma_result_type();

// New instances; null with the error set on failure.
PyObject* new_calc_result(CalcResult value);
PyObject* new_secondary_gamma_result(SecondaryGammaResult value);

// A sequence of Layer instances; a Source instance. nullopt with TypeError naming the
// argument otherwise.
std::optional<std::vector<Layer>> to_layers(PyObject* obj, const char* name = "layers");
std::optional<SourceSpec> to_source(PyObject* obj, const char* name = "source");

}  // namespace dravik::py
