// The Python classes BuildupResult and InterpolationResult, and the conversion of a
// calculation's build-up argument into a core build-up model.
#pragma once

#include <optional>
#include <string_view>

#include "py_support.hpp"

namespace dravik::py {

PyTypeObject* buildup_result_type();
PyTypeObject* interpolation_result_type();

// A new InterpolationResult; `extrapolated_axes` is borrowed and stored as is
// (null gives a new empty dict). Null with the error set on failure.
PyObject* new_interpolation_result(double value, double sigma, bool is_extrapolated,
                                   PyObject* extrapolated_axes);

// Checks that every value of `dict` converts to a float; otherwise TypeError
// "BuildupResult.{field} value at key {key!r} must be float, got {type}". False on failure.
bool validate_float_dict(const char* field, PyObject* dict);

// The build-up of a calculation: None (or null) -> no build-up; a BuildupModel -> the
// model it holds (not a copy: a G-P model may hold a whole Material); an
// InterpolationResult -> Constant(value); a BuildupResult -> Constant(buildup[key]). A
// model made here is kept in `made`, which must outlive the pointer. Null with the Python
// error set otherwise.
const BuildupModel* resolve_buildup_py(PyObject* obj, std::string_view key, BuildupModel& made);

}  // namespace dravik::py
