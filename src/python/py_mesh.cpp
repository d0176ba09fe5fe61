// Python face of the weight-window planner: the Quantity, WeightWindowPlan and
// GridDiagnostics classes and the five planning functions that a script feeds to OpenMC.
#include "py_mesh.hpp"

#include <charconv>

#include "py_types.hpp"
#include "render.hpp"

namespace dravik::py {
namespace {

// ---- Quantity ---------------------------------------------------------------------

constexpr const char* kQuantityDoc =
    "The tally quantity driving the WW map.\n\nConstruct via classmethods: Quantity.flux(), "
    "Quantity.dose(\"AP\"),\nQuantity.secondary_photon_dose(\"AP\").";

// Shared by the three static constructors; each one wraps a single alternative of the Quantity
// variant in a new Python Quantity.
PyObject* new_quantity(Quantity quantity) {
    return new_value_object<PyQuantity>(quantity_type(), std::move(quantity));
}

// Because of METH_NOARGS, Quantity.flux() takes no arguments and always holds FluxQuantity.
PyObject* quantity_flux(PyObject*, PyObject*) {
    return guarded([] { return new_quantity(FluxQuantity{}); });
}

// The geometry text of dose(geometry) and secondary_photon_dose(geometry), unchecked.
std::optional<std::string> geometry_argument(PyObject* args, PyObject* kwargs, const char* format) {
    // There is one required argument, so the format is "O:" followed by the method name used in
    // parse errors; both methods accept the same keyword, geometry.
    static const char* names[] = {"geometry", nullptr};
    PyObject* geometry_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names),
                                     &geometry_arg))
        return std::nullopt;
    // A non-text argument fails here with an error naming "geometry"; any text is kept as given,
    // so Quantity.dose("XYZ") still builds a Quantity.
    return to_text(geometry_arg, "geometry");
}

// Quantity.dose("AP") yields a Quantity holding DoseQuantity with geometry "AP".
PyObject* quantity_dose(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        auto geometry = geometry_argument(args, kwargs, "O:dose");
        if (!geometry) return nullptr;
        return new_quantity(DoseQuantity{std::move(*geometry)});
    });
}

// Parsing is the same as for dose; only the stored alternative differs.
PyObject* quantity_secondary_photon_dose(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        auto geometry = geometry_argument(args, kwargs, "O:secondary_photon_dose");
        if (!geometry) return nullptr;
        return new_quantity(SecondaryPhotonDoseQuantity{std::move(*geometry)});
    });
}

// Rebuilds the call that makes an equal Quantity, such as Quantity.flux() or Quantity.dose(...)
// with the geometry rendered by render_debug. The last branch uses std::get, so it relies on the
// remaining alternative being SecondaryPhotonDoseQuantity.
PyObject* quantity_repr(PyObject* self) {
    return guarded([&] {
        const Quantity& quantity = value_of<PyQuantity>(self);
        std::string text;
        if (std::holds_alternative<FluxQuantity>(quantity)) {
            text = "Quantity.flux()";
        } else if (const auto* dose = std::get_if<DoseQuantity>(&quantity)) {
            text = "Quantity.dose(" + render_debug(dose->geometry) + ")";
        } else {
            text = "Quantity.secondary_photon_dose(" +
                   render_debug(std::get<SecondaryPhotonDoseQuantity>(quantity).geometry) + ")";
        }
        return new_message(text);
    });
}

// All three are METH_STATIC and are called on the class. Each doc string holds only a signature
// head, which gives __text_signature__ and an empty __doc__.
PyMethodDef quantity_methods[] = {
    {"flux", quantity_flux, METH_NOARGS | METH_STATIC, "flux()\n--\n\n"},
    {"dose", DRAVIK_KEYWORDS_FUNCTION(quantity_dose), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "dose(geometry)\n--\n\n"},
    {"secondary_photon_dose", DRAVIK_KEYWORDS_FUNCTION(quantity_secondary_photon_dose),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, "secondary_photon_dose(geometry)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The tp_new slot holds no_constructor_new; instances come from the static methods through
// new_quantity.
PyType_Slot quantity_slots[] = {
    {Py_tp_doc, const_cast<char*>(kQuantityDoc)},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_value_object<PyQuantity>)},
    {Py_tp_repr, reinterpret_cast<void*>(quantity_repr)},
    {Py_tp_methods, quantity_methods},
    {0, nullptr},
};

PyType_Spec quantity_spec = {
    "builtins.Quantity", sizeof(PyQuantity), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    quantity_slots,
};

// ---- WeightWindowPlan -------------------------------------------------------------

constexpr const char* kPlanDoc =
    "Concrete, ready-to-attach WW plan returned by `build_weight_windows_maybe`.";

const WeightWindowPlan& plan_of(PyObject* self) { return value_of<PyWeightWindowPlan>(self); }

// Converts edges to bins: n edges make n − 1 bins, so {0, 1.5, 3} gives 2. The empty check keeps
// an empty list at 0 instead of wrapping the unsigned subtraction.
std::size_t bins_of(const std::vector<double>& edges) {
    return edges.empty() ? 0 : edges.size() - 1;
}

PyObject* plan_repr(PyObject* self) {
    return guarded([&] {
        const WeightWindowPlan& plan = plan_of(self);
        // to_chars writes no terminator, so the returned ptr marks the end of the text; fixed
        // format with precision 3 turns 7.25 into "7.250".
        char tau[64];
        const auto end =
            std::to_chars(tau, tau + sizeof tau, plan.tau_total, std::chars_format::fixed, 3).ptr;
        // With 11 radial edges and 4 energy edges this gives WeightWindowPlan(n_r_bins=10,
        // n_e_bins=3, tau_total=7.250).
        std::string text = "WeightWindowPlan(n_r_bins=" + std::to_string(bins_of(plan.r_grid)) +
                           ", n_e_bins=" + std::to_string(bins_of(plan.energy_bounds)) +
                           ", tau_total=" + std::string(tau, end) + ")";
        return new_text(text);
    });
}

// Each access copies the stored edges into a new list, so editing the returned list leaves the
// plan unchanged.
PyObject* get_r_grid(PyObject* self, void*) {
    return guarded([&] { return new_float_list(plan_of(self).r_grid); });
}

PyObject* get_energy_bounds(PyObject* self, void*) {
    return guarded([&] { return new_float_list(plan_of(self).energy_bounds); });
}

PyObject* get_lower_bounds(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        // Builds one inner float list per row of lower_bounds, with the outer list indexed by
        // energy bin e; this matches the (nE, nr) shape given in the attribute doc.
        const auto& rows = plan_of(self).lower_bounds;
        return new_list(rows.size(), [&](std::size_t e) { return new_float_list(rows[e]); });
    });
}

PyObject* get_tau_total(PyObject* self, void*) { return new_float(plan_of(self).tau_total); }

// Only getters are given, so every plan attribute is read-only.
PyGetSetDef plan_getset[] = {
    {"r_grid", get_r_grid, nullptr, "Radial bin edges (cm), strictly increasing, starting at 0.",
     nullptr},
    {"energy_bounds", get_energy_bounds, nullptr, "Energy bin edges (eV), strictly increasing.",
     nullptr},
    {"lower_bounds", get_lower_bounds, nullptr,
     "Lower WW bounds, shape `(nE, nr)`. Python transposes to\n`(nr, 1, 1, nE)` for OpenMC.",
     nullptr},
    {"tau_total", get_tau_total, nullptr, "Effective τ across the shield (for diagnostics).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no Py_tp_methods slot, so a plan offers only its repr and these four attributes.
PyType_Slot plan_slots[] = {
    {Py_tp_doc, const_cast<char*>(kPlanDoc)},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_value_object<PyWeightWindowPlan>)},
    {Py_tp_repr, reinterpret_cast<void*>(plan_repr)},
    {Py_tp_getset, plan_getset},
    {0, nullptr},
};

PyType_Spec plan_spec = {
    "builtins.WeightWindowPlan",
    sizeof(PyWeightWindowPlan),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    plan_slots,
};

// ---- GridDiagnostics --------------------------------------------------------------

const GridDiagnostics& diagnostics_of(PyObject* self) { return value_of<PyGridDiagnostics>(self); }

// Counts come back as Python int through PyLong_FromSize_t; the widths and thickness come back as
// floats.
PyObject* get_n_bins(PyObject* self, void*) {
    return PyLong_FromSize_t(diagnostics_of(self).n_bins);
}
PyObject* get_bins_in_voids(PyObject* self, void*) {
    return PyLong_FromSize_t(diagnostics_of(self).bins_in_voids);
}
PyObject* get_max_bin_width(PyObject* self, void*) {
    return new_float(diagnostics_of(self).max_bin_width_cm);
}
PyObject* get_min_bin_width(PyObject* self, void*) {
    return new_float(diagnostics_of(self).min_bin_width_cm);
}
PyObject* get_total_thickness(PyObject* self, void*) {
    return new_float(diagnostics_of(self).total_thickness_cm);
}

// These attributes are read-only and have no doc strings. The type also has no repr or doc slot,
// so it falls back to the default object repr.
PyGetSetDef diagnostics_getset[] = {
    {"n_bins", get_n_bins, nullptr, nullptr, nullptr},
    {"bins_in_voids", get_bins_in_voids, nullptr, nullptr, nullptr},
    {"max_bin_width_cm", get_max_bin_width, nullptr, nullptr, nullptr},
    {"min_bin_width_cm", get_min_bin_width, nullptr, nullptr, nullptr},
    {"total_thickness_cm", get_total_thickness, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot diagnostics_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_value_object<PyGridDiagnostics>)},
    {Py_tp_getset, diagnostics_getset},
    {0, nullptr},
};

PyType_Spec diagnostics_spec = {
    "builtins.GridDiagnostics",
    sizeof(PyGridDiagnostics),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    diagnostics_slots,
};

// ---- argument conversions -----------------------------------------------------------

// Borrowed from `obj`, valid while `obj` lives.
const Quantity* to_quantity(PyObject* obj, const char* name) {
    // quantity_type() is null when creating the type failed; returning null then passes that
    // failure on, rather than checking obj against a null type.
    PyTypeObject* type = quantity_type();
    if (type == nullptr) return nullptr;
    return instance_value<PyQuantity>(obj, type, "Quantity", name);
}

// "neutron" or "photon", exactly; checked after every argument has been converted.
std::optional<Particle> target_particle(PyObject* text_arg, const std::string& text) {
    // An exact, case-sensitive comparison against particle_name's text, so "Neutron" or " photon"
    // are rejected.
    if (text == particle_name(Particle::Neutron)) return Particle::Neutron;
    if (text == particle_name(Particle::Photon)) return Particle::Photon;
    // %U inserts the caller's original str object, so the message shows exactly what was passed.
    PyErr_Format(PyExc_ValueError, "target_particle must be 'neutron' or 'photon', got '%U'",
                 text_arg);
    return std::nullopt;
}

// The layers, source and quantity that every planning function but two starts with.
struct PlanInputs {
    std::vector<Layer> layers;
    SourceSpec source;
    // Borrowed from the quantity argument and valid for the rest of the call, while the argument
    // tuple or dict holds that object.
    const Quantity* quantity = nullptr;
};

// Converts layers, then source, then quantity, and stops at the first failure; a call with both
// bad layers and a bad quantity reports the layers error.
std::optional<PlanInputs> plan_inputs(PyObject* layers_arg, PyObject* source_arg,
                                      PyObject* quantity_arg) {
    PlanInputs inputs;
    auto layers = to_layers(layers_arg);
    if (!layers) return std::nullopt;
    inputs.layers = std::move(*layers);
    auto source = to_source(source_arg);
    if (!source) return std::nullopt;
    inputs.source = std::move(*source);
    inputs.quantity = to_quantity(quantity_arg, "quantity");
    if (inputs.quantity == nullptr) return std::nullopt;
    return inputs;
}

// The two grid parameters; each default applies only when its argument is omitted.
struct GridParameters {
    // These defaults match the 1.0 and 0.5 shown in the function doc strings.
    double log_ratio_per_bin = 1.0;
    double min_bin_width_cm = 0.5;
};

std::optional<GridParameters> grid_parameters(PyObject* log_ratio_arg, PyObject* min_width_arg) {
    GridParameters parameters;
    // Null means the optional argument was omitted; an explicit None is not null and goes on to
    // to_double.
    if (log_ratio_arg != nullptr) {
        auto value = to_double(log_ratio_arg, "log_ratio_per_bin");
        if (!value) return std::nullopt;
        parameters.log_ratio_per_bin = *value;
    }
    if (min_width_arg != nullptr) {
        auto value = to_double(min_width_arg, "min_bin_width_cm");
        if (!value) return std::nullopt;
        parameters.min_bin_width_cm = *value;
    }
    return parameters;
}

// ---- module functions -------------------------------------------------------------

constexpr const char* kBuildRadialGridDoc =
    "build_radial_grid(layers, source, quantity, log_ratio_per_bin=1.0, "
    "min_bin_width_cm=0.5)\n--\n\nBuild the radial mesh only.";

// Takes three required and two optional arguments. It converts the shared inputs before the grid
// parameters and returns build_radial_grid's radial bin edges as a float list.
PyObject* build_radial_grid_py(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"layers",           "source", "quantity", "log_ratio_per_bin",
                                      "min_bin_width_cm", nullptr};
        PyObject *layers_arg = nullptr, *source_arg = nullptr, *quantity_arg = nullptr;
        PyObject *log_ratio_arg = nullptr, *min_width_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|OO:build_radial_grid",
                                         const_cast<char**>(names), &layers_arg, &source_arg,
                                         &quantity_arg, &log_ratio_arg, &min_width_arg))
            return nullptr;
        auto inputs = plan_inputs(layers_arg, source_arg, quantity_arg);
        if (!inputs) return nullptr;
        auto parameters = grid_parameters(log_ratio_arg, min_width_arg);
        if (!parameters) return nullptr;
        return wrap_result(
            build_radial_grid(inputs->layers, inputs->source, *inputs->quantity,
                              parameters->log_ratio_per_bin, parameters->min_bin_width_cm),
            [](std::vector<double> grid) { return new_float_list(grid); });
    });
}

constexpr const char* kImportanceAtDoc =
    "importance_at(layers, source, quantity, r_cm)\n--\n\nEvaluate the importance function at "
    "a single radius (for debugging /\ndiagnostics).";

// r_cm is converted only after layers, source and quantity succeed; the single importance value is
// returned as a float.
PyObject* importance_at_py(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"layers", "source", "quantity", "r_cm", nullptr};
        PyObject *layers_arg = nullptr, *source_arg = nullptr, *quantity_arg = nullptr;
        PyObject* r_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO:importance_at",
                                         const_cast<char**>(names), &layers_arg, &source_arg,
                                         &quantity_arg, &r_arg))
            return nullptr;
        auto inputs = plan_inputs(layers_arg, source_arg, quantity_arg);
        if (!inputs) return nullptr;
        auto r = to_double(r_arg, "r_cm");
        if (!r) return nullptr;
        return wrap_result(importance_at(inputs->layers, inputs->source, *inputs->quantity, *r),
                           [](double value) { return new_float(value); });
    });
}

constexpr const char* kAutoEnergyBoundsDoc =
    "auto_energy_bounds(source, target_particle)\n--\n\nAuto energy bounds (eV) for the "
    "weight windows of `target_particle`: photon\n[1000, 1.1 × the highest source energy], "
    "at least 1e7 at the top for a\nneutron source; neutron [1e-5, max(1.1 × the highest source "
    "energy, 1e7)].";

// Source is converted first, then target_particle as text, and then its name is checked. The core
// result is used directly, with no wrap_result, and becomes a float list of edges in eV.
PyObject* auto_energy_bounds_py(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"source", "target_particle", nullptr};
        PyObject *source_arg = nullptr, *target_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:auto_energy_bounds",
                                         const_cast<char**>(names), &source_arg, &target_arg))
            return nullptr;
        auto source = to_source(source_arg);
        if (!source) return nullptr;
        auto target_text = to_text(target_arg, "target_particle");
        if (!target_text) return nullptr;
        auto target = target_particle(target_arg, *target_text);
        if (!target) return nullptr;
        return new_float_list(auto_energy_bounds(*source, *target));
    });
}

constexpr const char* kBuildWeightWindowsMaybeDoc =
    "build_weight_windows_maybe(layers, source, quantity, target_particle, "
    "log_ratio_per_bin=1.0, min_bin_width_cm=0.5)\n--\n\nTop-level plan builder — returns None "
    "if the geometry is too thin to\nbenefit from WW (skip gate: effective τ below 3, or fewer "
    "than 3 "
    "radial bins).";

// Converts the inputs, then target_particle as text, then the grid parameters, and only then
// checks the target name. So target_particle="electron" with min_bin_width_cm="x" reports the
// min_bin_width_cm error, while a non-text target_particle is reported before either.
PyObject* build_weight_windows_maybe_py(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {
            "layers",           "source", "quantity", "target_particle", "log_ratio_per_bin",
            "min_bin_width_cm", nullptr};
        PyObject *layers_arg = nullptr, *source_arg = nullptr, *quantity_arg = nullptr;
        PyObject *target_arg = nullptr, *log_ratio_arg = nullptr, *min_width_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO|OO:build_weight_windows_maybe",
                                         const_cast<char**>(names), &layers_arg, &source_arg,
                                         &quantity_arg, &target_arg, &log_ratio_arg,
                                         &min_width_arg))
            return nullptr;
        auto inputs = plan_inputs(layers_arg, source_arg, quantity_arg);
        if (!inputs) return nullptr;
        auto target_text = to_text(target_arg, "target_particle");
        if (!target_text) return nullptr;
        auto parameters = grid_parameters(log_ratio_arg, min_width_arg);
        if (!parameters) return nullptr;
        auto target = target_particle(target_arg, *target_text);
        if (!target) return nullptr;
        return wrap_result(
            build_weight_windows_maybe(inputs->layers, inputs->source, *inputs->quantity, *target,
                                       parameters->log_ratio_per_bin, parameters->min_bin_width_cm),
            [](std::optional<WeightWindowPlan> plan) -> PyObject* {
                // An empty optional from the core, which is the case where the doc string's skip
                // gate holds, becomes None instead of a plan.
                if (!plan) Py_RETURN_NONE;
                // Otherwise the plan is moved into a new WeightWindowPlan object.
                return new_value_object<PyWeightWindowPlan>(weight_window_plan_type(),
                                                            std::move(*plan));
            });
    });
}

constexpr const char* kGridDiagnosticsDoc =
    "grid_diagnostics(r_grid, layers)\n--\n\nDiagnostics on a grid. `r_grid` is a list of bin "
    "edges; `layers` is the\noriginal layer list (used to count void bins).";

// r_grid is converted before layers. This wrapper accepts any list of numbers as the grid and
// passes it on, whether or not it came from build_radial_grid.
PyObject* grid_diagnostics_py(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"r_grid", "layers", nullptr};
        PyObject *grid_arg = nullptr, *layers_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:grid_diagnostics",
                                         const_cast<char**>(names), &grid_arg, &layers_arg))
            return nullptr;
        auto grid = to_double_list(grid_arg, "r_grid");
        if (!grid) return nullptr;
        auto layers = to_layers(layers_arg);
        if (!layers) return nullptr;
        // The GridDiagnostics value is moved into a new Python object of that type.
        return wrap_result(grid_diagnostics(*grid, *layers), [](GridDiagnostics diagnostics) {
            return new_value_object<PyGridDiagnostics>(grid_diagnostics_type(),
                                                       std::move(diagnostics));
        });
    });
}

}  // namespace

// Each of the three types has its own cached pointer, which type_once fills from that type's spec
// on the first call.
PyTypeObject* quantity_type() {
    static PyTypeObject* type = nullptr;
    return type_once(type, quantity_spec);
}

PyTypeObject* weight_window_plan_type() {
    static PyTypeObject* type = nullptr;
    return type_once(type, plan_spec);
}

PyTypeObject* grid_diagnostics_type() {
    static PyTypeObject* type = nullptr;
    return type_once(type, diagnostics_spec);
}

// Constant-initialised entries that pair each Python function name with its wrapper, flags and doc
// string, for the module's function table.
const PyMethodDef kBuildRadialGridDef = {"build_radial_grid",
                                         DRAVIK_KEYWORDS_FUNCTION(build_radial_grid_py),
                                         kFunctionFlags, kBuildRadialGridDoc};
const PyMethodDef kImportanceAtDef = {"importance_at", DRAVIK_KEYWORDS_FUNCTION(importance_at_py),
                                      kFunctionFlags, kImportanceAtDoc};
const PyMethodDef kAutoEnergyBoundsDef = {"auto_energy_bounds",
                                          DRAVIK_KEYWORDS_FUNCTION(auto_energy_bounds_py),
                                          kFunctionFlags, kAutoEnergyBoundsDoc};
const PyMethodDef kBuildWeightWindowsMaybeDef = {
    "build_weight_windows_maybe", DRAVIK_KEYWORDS_FUNCTION(build_weight_windows_maybe_py),
    kFunctionFlags, kBuildWeightWindowsMaybeDoc};
const PyMethodDef kGridDiagnosticsDef = {"grid_diagnostics",
                                         DRAVIK_KEYWORDS_FUNCTION(grid_diagnostics_py),
                                         kFunctionFlags, kGridDiagnosticsDoc};

}  // namespace dravik::py
