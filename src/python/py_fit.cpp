// BuildupFit: pulls build-up values and their sigmas out of BuildupResult objects, fits
// them with the core engine and answers interpolate() with InterpolationResult objects.
#include "py_fit.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "fit.hpp"
#include "py_buildup.hpp"
#include "render.hpp"

namespace dravik::py {

namespace {

// The first line, then "--" and a blank line, form the text signature the host exposes through
// __text_signature__ and inspect; the rest becomes BuildupFit.__doc__ through the Py_tp_doc slot
// below.
constexpr const char* kBuildupFitDoc =
    "BuildupFit(points, results)\n--\n\n"
    "Analytical-form fit of build-up factor across a set of MC points.\n\nSupports 1D (single "
    "layer thickness) and multi-D (multi-layer\nthicknesses) inputs. Form is selected "
    "automatically based on\ndimensionality: Shin-Ishii double-exponential in 1D, "
    "thin-plate-spline\nRBF in multi-D.\n\nPer-point Monte Carlo statistical uncertainties are "
    "pulled from each\n`BuildupResult.mc_std_dev[quantity] / pk[quantity]` and used as\nweights "
    "in the Shin-Ishii weighted-least-squares fit (low-sigma\npoints pull harder). The "
    "thin-plate-spline RBF used for multi-D\ninputs uses them too: each point's variance of ln B, "
    "(sigma / B)², is\nadded on the diagonal, so the spline smooths uncertain points instead\nof "
    "passing through them.";

// "$self" in the signature marks the bound instance, so introspection shows only quantity, warn
// and the coordinate keywords.
constexpr const char* kInterpolateDoc =
    "interpolate($self, quantity=None, warn=True, **kwargs)\n--\n\nPredict the build-up factor "
    "at the query point.\n\n`quantity` selects which fit to use; required if multiple "
    "quantities\nare available. Axis names must match those given at construction\n(passed as "
    "keyword arguments).";

// Raised by build_state when collect_samples keeps no quantity at all, whether because a key was
// missing at some point or because fit_keeps_value rejected some value.
constexpr const char* kNoQuantityMessage =
    "BuildupFit has no quantity with all-points non-zero build-up values. Either MC tallies "
    "returned 0 (re-run with more particles or use variance reduction), or the points dropped "
    "per quantity differ (this implementation requires the same kept-set across quantities).";

// Everything a BuildupFit object carries; it is built once in build_state and afterwards only read
// through const references, so no method changes it after construction.
struct FitState {
    BuildupFit fit;
    std::vector<std::string> quantities;  // sorted
    // Set only when exactly one quantity survived, so interpolate may then be called without
    // quantity=; with two or more it stays empty and quantity= is required.
    std::optional<std::string> default_quantity;
    // Number of input points, kept for repr; every kept quantity has this many values.
    std::size_t n_points = 0;
};

// Object layout of a BuildupFit instance: the PyObject header comes first so the object pointer
// can be read as this struct, and the C++ state sits behind it.
struct PyBuildupFit {
    PyObject ob_base;  // PyObject_HEAD
    FitState value;
};

// The returned reference is only valid while self is alive, which holds for the duration of any
// slot or method call on it.
const FitState& state_of(PyObject* self) { return value_of<PyBuildupFit>(self); }

// A dict's (key as str, value) pairs sorted by key; the value objects are held.
std::optional<std::vector<std::pair<std::string, PyRef>>> sorted_items(PyObject* dict) {
    std::vector<std::pair<std::string, PyRef>> items;
    Py_ssize_t position = 0;
    PyObject *key = nullptr, *value = nullptr;
    // PyDict_Next hands out borrowed key and value references in insertion order; position is its
    // cursor and must start at zero.
    while (PyDict_Next(dict, &position, &key, &value)) {
        auto name = text_value(key);
        // A key that text_value cannot read as text aborts the whole list, leaving that failure
        // for the caller to return.
        if (!name) return std::nullopt;
        items.emplace_back(std::move(*name), PyRef::borrow(value));
    }
    // Sorting by name makes the order independent of how the caller wrote the dict: {"t2": 1,
    // "t1": 5} and {"t1": 5, "t2": 1} both yield t1 then t2.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return items;
}

// Only the names, in the sorted order, used to compare one dict's axes against another's.
std::vector<std::string> names_of(const std::vector<std::pair<std::string, PyRef>>& items) {
    std::vector<std::string> names;
    for (const auto& item : items) names.push_back(item.first);
    return names;
}

// The three dicts of one BuildupResult that the fit reads, through its attributes.
struct ResultDicts {
    // Each is an owned reference checked to be a dict when fetched, so the PyDict_* calls below
    // never see another type.
    PyRef buildup;
    PyRef pk;
    PyRef mc_std_dev;
};

// Fetches the attribute as an owned reference; a missing attribute returns empty with the host's
// AttributeError, a non-dict value returns empty after raise_cannot_convert.
PyRef dict_attribute(PyObject* result, const char* name) {
    PyRef value = PyRef::steal(PyObject_GetAttrString(result, name));
    if (value && !PyDict_Check(value.get())) {
        raise_cannot_convert(value.get(), "dict");
        return {};
    }
    return value;
}

// nullopt with no error when the key is absent; nullopt with an error when reading failed.
std::optional<double> dict_float(PyObject* dict, PyObject* key) {
    PyRef value = PyRef::borrow(PyDict_GetItemWithError(dict, key));
    // A null result covers both cases of the comment above; callers tell them apart with
    // PyErr_Occurred.
    if (!value) return std::nullopt;
    return float_value(value.get());  // the value stays alive through its __float__
}

// Build-up values and sigmas of every quantity that is non-zero at every point.
std::optional<std::map<std::string, FitSamples>> collect_samples(
    const std::vector<ResultDicts>& results) {
    // Candidate quantities come only from the first result's buildup dict, in sorted order; a
    // quantity found only at later points is never considered. front() is valid because
    // build_state requires at least two results.
    auto first = sorted_items(results.front().buildup.get());
    if (!first) return std::nullopt;
    std::map<std::string, FitSamples> samples;
    for (const auto& [quantity, unused] : *first) {
        // One key object per quantity, reused for every dict lookup of that quantity.
        PyRef key = PyRef::steal(new_text(quantity));
        if (!key) return std::nullopt;
        bool everywhere = true;
        for (const ResultDicts& r : results) {
            const int present = PyDict_Contains(r.buildup.get(), key.get());
            // -1 means the lookup itself raised, which aborts the whole build rather than skipping
            // the quantity.
            if (present < 0) return std::nullopt;
            everywhere = everywhere && present == 1;
        }
        // A quantity missing at any point is dropped silently; only an empty final map becomes an
        // error.
        if (!everywhere) continue;

        FitSamples sample;
        bool kept = true;
        for (const ResultDicts& r : results) {
            auto value = dict_float(r.buildup.get(), key.get());
            if (!value) {
                // Gone since the presence test: a __float__ elsewhere changed the dict.
                if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key.get());
                return std::nullopt;
            }
            // One rejected value drops the whole quantity, so each kept quantity has exactly one
            // value and one sigma per point, in point order.
            if (!fit_keeps_value(*value)) {
                kept = false;
                break;
            }
            // pk and mc_std_dev may lack the key without error; the absent value reaches
            // fit_sample_sigma as nullopt, and only a reading error aborts.
            auto pk = dict_float(r.pk.get(), key.get());
            if (!pk && PyErr_Occurred()) return std::nullopt;
            auto sd = dict_float(r.mc_std_dev.get(), key.get());
            if (!sd && PyErr_Occurred()) return std::nullopt;
            // Values and sigmas are pushed together so index i of both belongs to point i and to
            // row i of the coordinates.
            sample.values.push_back(*value);
            sample.sigmas.push_back(fit_sample_sigma(pk, sd));
        }
        // Keys come from one dict and are therefore distinct, so emplace never meets an existing
        // entry; the map keeps them sorted.
        if (kept) samples.emplace(quantity, std::move(sample));
    }
    return samples;
}

// Validates in a fixed order (points are dicts, results are BuildupResult, equal lengths, at least
// two, same axes everywhere), then reads coordinates and samples and hands them to the core fit;
// any failure leaves an error set and returns nullopt.
std::optional<FitState> build_state(PyObject* points_arg, PyObject* results_arg) {
    PyRef points = checked_items(points_arg, "points", "dict",
                                 [](PyObject* item) { return PyDict_Check(item) != 0; });
    if (!points) return std::nullopt;
    PyRef results = instance_items(results_arg, buildup_result_type(), "BuildupResult", "results");
    if (!results) return std::nullopt;

    // Both are tuples produced by the two item checks above, which is why the unchecked tuple
    // macros are used from here on.
    const Py_ssize_t n_points = PyTuple_GET_SIZE(points.get());
    const Py_ssize_t n_results = PyTuple_GET_SIZE(results.get());
    // For three points and two results the message reads "points (3) and results (2) must have
    // same length".
    if (n_points != n_results) {
        raise_value_error("points (" + std::to_string(n_points) + ") and results (" +
                          std::to_string(n_results) + ") must have same length");
        return std::nullopt;
    }
    // This also guarantees the non-empty results vector that collect_samples reads through
    // front().
    if (n_points < 2) {
        raise_value_error("Need at least 2 data points for interpolation");
        return std::nullopt;
    }

    std::vector<std::string> axis_names;
    std::vector<double> coordinates;
    // Coordinates are flattened point by point in sorted axis order, so point i's value on axis j
    // sits at index i * n_dims + j: [{"t2": 1, "t1": 5}, {"t1": 6, "t2": 2}] gives axes [t1, t2]
    // and coordinates [5, 1, 6, 2].
    for (Py_ssize_t i = 0; i < n_points; ++i) {
        auto items = sorted_items(PyTuple_GET_ITEM(points.get(), i));
        if (!items) return std::nullopt;
        std::vector<std::string> names = names_of(*items);
        // The first point defines the axes; since names are sorted, later points may list the same
        // keys in any order but must not add or omit one.
        if (i == 0) axis_names = names;
        if (names != axis_names) {
            raise_value_error("All points must have the same axes. Expected " +
                              render_text_list(axis_names) + ", got " + render_text_list(names));
            return std::nullopt;
        }
        for (const auto& [name, value] : *items) {
            auto coordinate = float_value(value.get());
            if (!coordinate) return std::nullopt;
            coordinates.push_back(*coordinate);
        }
    }

    std::vector<ResultDicts> dicts;
    for (Py_ssize_t i = 0; i < n_results; ++i) {
        PyObject* result = PyTuple_GET_ITEM(results.get(), i);
        // All three dicts are fetched before the check, and a single failure rejects the whole
        // construction.
        ResultDicts r{dict_attribute(result, "buildup"), dict_attribute(result, "pk"),
                      dict_attribute(result, "mc_std_dev")};
        if (!r.buildup || !r.pk || !r.mc_std_dev) return std::nullopt;
        dicts.push_back(std::move(r));
    }
    auto samples = collect_samples(dicts);
    if (!samples) return std::nullopt;
    if (samples->empty()) {
        raise_value_error(kNoQuantityMessage);
        return std::nullopt;
    }

    FitState state;
    for (const auto& entry : *samples) state.quantities.push_back(entry.first);  // map: sorted
    // With several quantities no default is chosen and interpolate demands quantity=.
    if (state.quantities.size() == 1) state.default_quantity = state.quantities.front();
    state.n_points = static_cast<std::size_t>(n_points);
    const std::size_t n_dims = axis_names.size();
    // create returns either the fit or an error value, which raise_calc_error turns into the
    // Python exception.
    auto fit =
        BuildupFit::create(std::move(axis_names), coordinates, state.n_points, n_dims, *samples);
    if (!fit) {
        raise_calc_error(fit.error());
        return std::nullopt;
    }
    state.fit = std::move(*fit);
    return state;
}

// The type argument is ignored and the object is always of buildup_fit_type(); the spec below
// lacks Py_TPFLAGS_BASETYPE, so no subclass can reach this with another type.
PyObject* buildup_fit_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"points", "results", nullptr};
        PyObject *points_arg = nullptr, *results_arg = nullptr;
        // "OO" makes both arguments required, by position or keyword; the name after the colon
        // labels the parser's error messages.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:BuildupFit", const_cast<char**>(names),
                                         &points_arg, &results_arg))
            return nullptr;
        auto state = build_state(points_arg, results_arg);
        if (!state) return nullptr;
        return new_value_object<PyBuildupFit>(buildup_fit_type(), std::move(*state));
    });
}

// UserWarning through the host's warnings module, so that filters and
// warnings.catch_warnings see it.
bool warn_extrapolation(const std::string& message) {
    // The module is looked up on every warning, a cost paid only when a query extrapolates and
    // warn is true.
    PyRef warnings = PyRef::steal(PyImport_ImportModule("warnings"));
    if (!warnings) return false;
    PyRef warn = PyRef::steal(PyObject_GetAttrString(warnings.get(), "warn"));
    if (!warn) return false;
    PyRef builtins = PyRef::steal(PyImport_ImportModule("builtins"));
    if (!builtins) return false;
    // UserWarning is fetched from builtins as an object so it can be passed as the category
    // argument of warnings.warn.
    PyRef category = PyRef::steal(PyObject_GetAttrString(builtins.get(), "UserWarning"));
    if (!category) return false;
    PyRef text = PyRef::steal(new_message(message));
    if (!text) return false;
    PyRef outcome =
        PyRef::steal(PyObject_CallFunctionObjArgs(warn.get(), text.get(), category.get(), nullptr));
    // warnings.warn raises when a filter turns the warning into an error; the empty outcome then
    // makes this false and interpolate returns with that exception set.
    return static_cast<bool>(outcome);
}

// The query's coordinates in axis order, from the keyword arguments that are not
// `quantity` or `warn`.
std::optional<std::vector<double>> query_point(const FitState& state, PyObject* coordinates) {
    const std::vector<std::string>& axes = state.fit.axis_names;
    // An empty keyword set gets its own message, listing the expected axes and "got none".
    if (PyDict_GET_SIZE(coordinates) == 0) {
        raise_value_error("Expected axes " + render_text_list(axes) + ", got none");
        return std::nullopt;
    }
    auto items = sorted_items(coordinates);
    if (!items) return std::nullopt;
    const std::vector<std::string> names = names_of(*items);
    // Compared after sorting, so keyword order does not matter, but a missing, extra or misspelt
    // axis fails.
    if (names != axes) {
        raise_value_error("Expected axes " + render_text_list(axes) + ", got " +
                          render_text_list(names));
        return std::nullopt;
    }
    std::vector<double> x;
    // x follows the sorted axis order, the same order build_state used for each point's
    // coordinates.
    for (const auto& [name, value] : *items) {
        auto coordinate = float_value(value.get());
        if (!coordinate) return std::nullopt;
        x.push_back(*coordinate);
    }
    return x;
}

PyObject* interpolate(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // `quantity` and `warn` go through the host's parser (positions, duplicates);
        // every other keyword is a coordinate.
        PyRef named = PyRef::steal(PyDict_New());
        // Copying keeps the caller's dict untouched when quantity and warn are removed; kwargs is
        // null when the call has no keywords at all.
        PyRef coordinates = PyRef::steal(kwargs ? PyDict_Copy(kwargs) : PyDict_New());
        if (!named || !coordinates) return nullptr;
        for (const char* name : {"quantity", "warn"}) {
            PyObject* value = PyDict_GetItemString(coordinates.get(), name);  // borrowed
            if (value == nullptr) continue;
            // The borrowed value is stored in named first, so named holds its own reference before
            // the copy lets go of it.
            if (PyDict_SetItemString(named.get(), name, value) < 0) return nullptr;
            if (PyDict_DelItemString(coordinates.get(), name) < 0) return nullptr;
        }
        static const char* names[] = {"quantity", "warn", nullptr};
        PyObject* quantity_arg = Py_None;
        PyObject* warn_arg = Py_True;
        // Both are optional; unset ones keep the defaults None and True, and more than two
        // positional arguments are rejected here.
        if (!PyArg_ParseTupleAndKeywords(args, named.get(), "|OO:BuildupFit.interpolate",
                                         const_cast<char**>(names), &quantity_arg, &warn_arg))
            return nullptr;
        std::optional<std::string> quantity;
        // None, whether passed or defaulted, means "use the default quantity".
        if (quantity_arg != Py_None) {
            quantity = to_text(quantity_arg, "quantity");
            if (!quantity) return nullptr;
        }
        const std::optional<bool> warn_or = to_bool(warn_arg, "warn");
        if (!warn_or) return nullptr;
        const bool warn = *warn_or;

        const FitState& state = state_of(self);
        // Only a fit with exactly one quantity has a default, so with several and no quantity= the
        // next check raises.
        if (!quantity) quantity = state.default_quantity;
        if (!quantity)
            return raise_value_error("Fit has multiple quantities " +
                                     render_text_list(state.quantities) +
                                     "; pass quantity= to disambiguate.");
        // binary_search relies on quantities being sorted, which the map in build_state
        // guarantees.
        if (!std::ranges::binary_search(state.quantities, *quantity))
            return raise_value_error("Quantity '" + *quantity + "' not available. Available: " +
                                     render_text_list(state.quantities));
        auto x = query_point(state, coordinates.get());
        if (!x) return nullptr;

        // Computed whether or not warn is set, because the result reports it either way.
        const std::vector<ExtrapolatedAxis> outside = extrapolated_axes(state.fit, *x);
        // warn=False only silences the warning; the result's flag and per-axis entries still
        // record the extrapolation.
        if (!outside.empty() && warn) {
            std::string parts;
            // Each outside axis adds "name=coordinate is outside simulated range [min, max]", the
            // parts joined with "; " inside one "Extrapolating: ... Build-up factor may be
            // inaccurate." message.
            for (const ExtrapolatedAxis& e : outside) {
                if (!parts.empty()) parts += "; ";
                parts += state.fit.axis_names[e.axis] + "=" + render_plain(e.coordinate) +
                         " is outside simulated range [" + render_plain(e.min) + ", " +
                         render_plain(e.max) + "]";
            }
            if (!warn_extrapolation("Extrapolating: " + parts +
                                    ". Build-up factor may be inaccurate."))
                return nullptr;
        }
        // predict returns nullopt for a quantity it has no fit for, which is reported as a
        // ValueError.
        const std::optional<double> value = predict(state.fit, *quantity, *x);
        if (!value) return raise_value_error("Quantity '" + *quantity + "' not in fits");

        // Maps each outside axis name to a (coordinate, min, max) tuple; it stays empty when the
        // query lies inside every range.
        PyRef axes = PyRef::steal(PyDict_New());
        if (!axes) return nullptr;
        for (const ExtrapolatedAxis& e : outside) {
            PyRef entry = PyRef::steal(Py_BuildValue("(ddd)", e.coordinate, e.min, e.max));
            if (!entry) return nullptr;
            PyRef name = PyRef::steal(new_text(state.fit.axis_names[e.axis]));
            if (!name || PyDict_SetItem(axes.get(), name.get(), entry.get()) < 0) return nullptr;
        }
        // The flag is true exactly when at least one axis was outside its range; NaN fills the
        // second argument.
        return new_interpolation_result(*value, std::nan(""), !outside.empty(), axes.get());
    });
}

// For example BuildupFit(axes=..., n_points=3, quantities=...), with both lists rendered by
// render_text_list.
PyObject* buildup_fit_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        const FitState& state = state_of(self);
        return new_text("BuildupFit(axes=" + render_text_list(state.fit.axis_names) +
                        ", n_points=" + std::to_string(state.n_points) +
                        ", quantities=" + render_text_list(state.quantities) + ")");
    });
}

PyObject* get_axis_names(PyObject* self, void*) {
    // Each access builds a new list, so mutating it does not change the fit.
    return guarded([&] { return new_text_list(state_of(self).fit.axis_names); });
}

PyObject* get_available_quantities(PyObject* self, void*) {
    return guarded([&] { return new_text_list(state_of(self).quantities); });
}

// Maps each axis name to its (min, max) pair, taken by index j from axis_ranges and axis_names,
// which share one order.
PyObject* get_axis_ranges(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        const BuildupFit& fit = state_of(self).fit;
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return nullptr;
        for (std::size_t j = 0; j < fit.n_dims; ++j) {
            PyRef range =
                PyRef::steal(Py_BuildValue("(dd)", fit.axis_ranges[j].min, fit.axis_ranges[j].max));
            PyRef name = PyRef::steal(new_text(fit.axis_names[j]));
            // A failed tuple, string or insertion returns null; the partly built dict is released
            // by its PyRef.
            if (!range || !name || PyDict_SetItem(dict.get(), name.get(), range.get()) < 0)
                return nullptr;
        }
        // release() hands the owned reference to the caller instead of dropping it at scope end.
        return dict.release();
    });
}

// The setters are null, so each attribute is read-only and assigning to it raises AttributeError.
PyGetSetDef buildup_fit_getset[] = {
    {"axis_names", get_axis_names, nullptr, nullptr, nullptr},
    {"axis_ranges", get_axis_ranges, nullptr, nullptr, nullptr},
    {"available_quantities", get_available_quantities, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Keyword support is required because every coordinate of the query arrives as a keyword argument.
PyMethodDef buildup_fit_methods[] = {
    {"interpolate", DRAVIK_KEYWORDS_FUNCTION(interpolate), METH_VARARGS | METH_KEYWORDS,
     kInterpolateDoc},
    {nullptr, nullptr, 0, nullptr},
};

// There is no tp_init slot: the whole object is built and validated in tp_new.
PyType_Slot buildup_fit_slots[] = {
    {Py_tp_doc, const_cast<char*>(kBuildupFitDoc)},
    {Py_tp_new, reinterpret_cast<void*>(buildup_fit_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_value_object<PyBuildupFit>)},
    {Py_tp_repr, reinterpret_cast<void*>(buildup_fit_repr)},
    {Py_tp_getset, buildup_fit_getset},
    {Py_tp_methods, buildup_fit_methods},
    {0, nullptr},
};

// Py_TPFLAGS_IMMUTABLETYPE forbids setting attributes on the type, and without Py_TPFLAGS_BASETYPE
// it cannot be subclassed; the item size is zero since each object has a fixed size.
PyType_Spec buildup_fit_spec = {
    "builtins.BuildupFit", sizeof(PyBuildupFit), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    buildup_fit_slots,
};

}  // namespace

PyTypeObject* buildup_fit_type() {
    // The static holds the type between calls, so type_once can reuse it after the first call.
    static PyTypeObject* type = nullptr;
    return type_once(type, buildup_fit_spec);
}

}  // namespace dravik::py
