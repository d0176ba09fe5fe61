// BuildupResult (Monte-Carlo build-up measurements keyed by quantity, with JSON persistence),
// InterpolationResult (one fitted build-up factor) and their use as a calculation's build-up.
#include "py_buildup.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dose_geometry.hpp"
#include "py_file.hpp"
#include "py_types.hpp"
#include "render.hpp"
#include "results.hpp"

namespace dravik::py {

namespace {

// For the setters of the read-write attributes.
int raise_cannot_delete() {
    // Python calls a setter with a null value on `del obj.attr`; every read-write attribute here
    // answers that with AttributeError and the setter failure code -1.
    PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
    return -1;
}

// Both classes hold Python dicts that may (through their keys or values) refer back to
// the holder, so they take part in cycle collection. The held dicts have tp_clear,
// which is enough to break such a cycle; the holders themselves need none.
template <class Obj>
void dealloc_holder(PyObject* self) {
    // The type is read before tp_free, because the type pointer lives in the memory being freed;
    // its reference is dropped only after the object is gone.
    PyTypeObject* type = Py_TYPE(self);
    // Untracking first keeps the cycle collector from visiting the object while its references are
    // being released.
    PyObject_GC_UnTrack(self);
    // Py_CLEAR nulls each pointer before dropping the reference, so a destructor run by that drop
    // finds no pointer to a freed dict.
    reinterpret_cast<Obj*>(self)->release_references();
    type->tp_free(self);
    Py_DECREF(type);  // instances of heap types own a reference to their type
}

// dict[key] as a float: KeyError when absent, the host's TypeError when it does not convert.
std::optional<double> item_float(PyObject* dict, PyObject* key) {
    // PyDict_GetItemWithError returns null both for an absent key and on error; PyErr_Occurred
    // below tells the two apart, and only the absent case becomes KeyError.
    PyRef value = PyRef::borrow(PyDict_GetItemWithError(dict, key));
    if (!value) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key);
        return std::nullopt;
    }
    return float_value(value.get());  // a __float__ may run any code: `value` is held
}

// dict[key] as a float, or `fallback` when the key is absent.
std::optional<double> item_float_or(PyObject* dict, PyObject* key, double fallback) {
    // PyDict_Contains gives -1 on error (a key whose __hash__ or __eq__ raises), else 0 or 1;
    // testing first keeps an absent key from turning into KeyError.
    const int present = PyDict_Contains(dict, key);
    if (present < 0) return std::nullopt;
    if (present == 0) return fallback;
    return item_float(dict, key);
}

bool set_float_item(PyObject* dict, PyObject* key, double number) {
    // The new float is stolen into `value`; PyDict_SetItem takes its own reference, and a null
    // from new_float fails the call without touching the dict.
    PyRef value = PyRef::steal(new_float(number));
    return value && PyDict_SetItem(dict, key, value.get()) == 0;
}

// ---- BuildupResult ------------------------------------------------------------------

constexpr std::array<const char*, 4> kFieldNames = {"mc", "mc_std_dev", "pk", "buildup"};
// Index of "buildup" in kFieldNames and `dicts`; the three fields before it carry the source
// strength, and only they are rescaled by scale.
constexpr std::size_t kBuildupField = 3;

// Object layout of BuildupResult. tp_alloc zero-fills it, so the dict pointers stay null until
// make_buildup_result fills them; dicts[i] pairs with kFieldNames[i].
struct PyBuildupResult {
    PyObject ob_base;  // PyObject_HEAD
    // mc, mc_std_dev, pk, buildup: held by reference (callers see and mutate these very
    // dicts), never null once constructed.
    std::array<PyObject*, 4> dicts;
    // Set by the setter, from_dict or load; scale copies it unchanged, since it does not depend on
    // the source strength.
    double optical_thickness;
    double source_strength;  // already multiplied into mc, mc_std_dev and pk

    // Called from dealloc_holder only; the instance is never used after it.
    void release_references() {
        for (PyObject*& dict : dicts) Py_CLEAR(dict);
    }
};

// Holds only for objects of the BuildupResult type: callers reach it through this type's own slots
// or after the exact Py_IS_TYPE test in resolve_buildup_py.
PyBuildupResult& result_of(PyObject* self) { return *reinterpret_cast<PyBuildupResult*>(self); }

// The four held dicts, with a reference each, so that user code run meanwhile (a
// __float__, a key's __repr__) cannot free them under us by replacing an attribute.
std::array<PyRef, 4> held_dicts(PyObject* self) {
    const PyBuildupResult& result = result_of(self);
    return {PyRef::borrow(result.dicts[0]), PyRef::borrow(result.dicts[1]),
            PyRef::borrow(result.dicts[2]), PyRef::borrow(result.dicts[3])};
}

// The "--" line after the signature lets Python build __text_signature__ from the first line, so
// help() shows the parameters.
constexpr const char* kBuildupResultDoc =
    "BuildupResult()\n--\n\n"
    "Result of a single Monte Carlo build-up factor computation.\n\n`mc`, `mc_std_dev`, `pk`, "
    "and `buildup` are dicts keyed by quantity string\n(e.g. \"flux-neutron\", "
    "\"dose-AP-neutron\"). `mc`, `mc_std_dev`, and `pk` are stored per\nsource particle when "
    "`source_strength == 1.0`; multiply by an absolute\nstrength via `scale(strength)` to land "
    "in your chosen unit. `buildup` is\na dimensionless ratio (mc / pk) and is unaffected by "
    "scaling.";

constexpr const char* kSourceStrengthDoc =
    "Source strength baked into `mc`, `mc_std_dev`, and `pk`. 1.0 means per\nsource particle "
    "(unscaled). Set via `scale()`.";

constexpr const char* kScaleDoc =
    "scale($self, strength)\n--\n\n"
    "Scale per-source-particle MC and PK values by an absolute source\nstrength. Returns a new "
    "BuildupResult; the original is unchanged.\n`buildup` (the mc/pk ratio) and "
    "`optical_thickness` are dimensionless\nand are not affected. Calling `.scale()` again "
    "replaces the previous\nstrength rather than compounding.";

constexpr const char* kToDictDoc = "to_dict($self)\n--\n\nConvert to a plain dict.";

constexpr const char* kFromDictDoc =
    "from_dict(d)\n--\n\n"
    "Construct from a dict produced by to_dict.\n\nAt least one of `mc`, `mc_std_dev`, `pk`, "
    "or `buildup` must be present;\na dict missing all four is rejected so a malformed cache or "
    "wrong-shape\npayload fails fast instead of returning an empty BuildupResult that\nbreaks "
    "downstream.";

constexpr const char* kSynthesizeDoseTotalsDoc =
    "synthesize_dose_totals($self)\n--\n\n"
    "Add a synthetic `dose-{geo}-total` entry for each geometry where both\nthe neutron and "
    "coupled-photon dose are present. Total dose equals\nthe sum of the two; the buildup factor "
    "uses the neutron PK as\nreference. Idempotent - safe to call repeatedly.\n\nUseful for "
    "results loaded from JSON files or dicts that hold the neutron and\ncoupled-photon doses but "
    "no total.";

constexpr const char* kSaveDoc =
    "save(results, path)\n--\n\nSave a list of BuildupResult to a JSON file.";

constexpr const char* kLoadDoc = "load(path)\n--\n\nLoad a list of BuildupResult from a JSON file.";

// Takes over the four dict references.
PyObject* make_buildup_result(std::array<PyRef, 4> dicts, double optical_thickness,
                              double source_strength) {
    // Built once per process on first use; a null here is passed on as a failure with the host
    // error already set.
    PyTypeObject* type = buildup_result_type();
    if (type == nullptr) return nullptr;
    // For a GC type the object may be visited right away, and Py_VISIT skips nulls, so traverse
    // accepts it before the dicts are filled.
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    PyBuildupResult& result = result_of(self);
    // release hands each reference to the object; from here on the dealloc slot owns them.
    for (std::size_t i = 0; i < dicts.size(); ++i) result.dicts[i] = dicts[i].release();
    result.optical_thickness = optical_thickness;
    result.source_strength = source_strength;
    return self;
}

PyObject* buildup_result_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // An empty keyword list with the ":BuildupResult" format makes any argument at all a
        // TypeError naming the class.
        static const char* names[] = {nullptr};
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":BuildupResult", const_cast<char**>(names)))
            return nullptr;
        std::array<PyRef, 4> dicts;
        for (PyRef& dict : dicts) {
            dict = PyRef::steal(PyDict_New());
            if (!dict) return nullptr;
        }
        // A fresh result has four empty dicts, zero optical thickness and strength 1.0, which
        // means per source particle.
        return make_buildup_result(std::move(dicts), 0.0, 1.0);
    });
}

int buildup_result_traverse(PyObject* self, visitproc visit, void* arg) {
    // A non-zero answer from the visitor makes Py_VISIT return it from traverse at once; null
    // entries are skipped.
    for (PyObject* dict : result_of(self).dicts) Py_VISIT(dict);
    // Heap-type instances own a reference to their type, so the type is visited too, matching the
    // Py_DECREF in dealloc_holder.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

PyObject* buildup_result_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        // Each repr below may run user code that reassigns an attribute and so frees the old dict;
        // the held references keep all four alive until the end.
        std::array<PyRef, 4> dicts = held_dicts(self);
        std::array<PyRef, 4> texts;
        for (std::size_t i = 0; i < dicts.size(); ++i) {
            texts[i] = PyRef::steal(PyObject_Repr(dicts[i].get()));
            if (!texts[i]) {
                PyErr_Clear();  // a failing repr shows as empty text, not as an error
                texts[i] = PyRef::steal(PyUnicode_FromString(""));
                if (!texts[i]) return nullptr;
            }
        }
        const PyBuildupResult& result = result_of(self);
        const std::string thickness = render_plain(result.optical_thickness);
        const std::string strength = render_plain(result.source_strength);
        // %U takes the four str objects and %s the UTF-8 numbers; the std::string buffers live
        // until this call returns.
        return PyUnicode_FromFormat(
            "BuildupResult(mc=%U, mc_std_dev=%U, pk=%U, buildup=%U, optical_thickness=%s, "
            "source_strength=%s)",
            texts[0].get(), texts[1].get(), texts[2].get(), texts[3].get(), thickness.c_str(),
            strength.c_str());
    });
}

// The getset closure of a dict attribute is its index in `kFieldNames`.
std::size_t field_index(void* closure) {
    // Example: the "pk" getset entry stores closure 2, which selects kFieldNames[2] for messages
    // and dicts[2] for storage.
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(closure));
}

PyObject* get_dict(PyObject* self, void* closure) {
    // A new reference to the held dict itself, not a copy, so a caller's changes show up in this
    // result.
    return Py_NewRef(result_of(self).dicts[field_index(closure)]);
}

int set_dict(PyObject* self, PyObject* value, void* closure) {
    return guarded([&]() -> int {
        if (value == nullptr) return raise_cannot_delete();
        // check_dict rejects a non-dict before validate_float_dict walks it.
        if (!check_dict(value, "value")) return -1;
        const std::size_t index = field_index(closure);
        if (!validate_float_dict(kFieldNames[index], value)) return -1;  // keeps the old dict
        // Py_SETREF stores the new dict before it drops the old one, so code run by that drop
        // already sees the new attribute.
        Py_SETREF(result_of(self).dicts[index], Py_NewRef(value));
        return 0;
    });
}

PyObject* get_optical_thickness(PyObject* self, void*) {
    return new_float(result_of(self).optical_thickness);
}

int set_optical_thickness(PyObject* self, PyObject* value, void*) {
    return guarded([&]() -> int {
        if (value == nullptr) return raise_cannot_delete();
        // Any value that converts to a double is accepted, with no range check.
        auto thickness = to_double(value, "value");
        if (!thickness) return -1;
        result_of(self).optical_thickness = *thickness;
        return 0;
    });
}

PyObject* get_source_strength(PyObject* self, void*) {
    return new_float(result_of(self).source_strength);
}

// A new dict with the same keys in the same order and every value rescaled from the
// strength `stored` to `strength`.
PyRef scaled_copy(PyObject* dict, double stored, double strength) {
    // Walk a snapshot: a value's __float__ may change the dict.
    PyRef items = PyRef::steal(PyDict_Items(dict));
    // An empty PyRef is the failure signal to buildup_result_scale, with the host error set.
    if (!items) return {};
    PyRef out = PyRef::steal(PyDict_New());
    if (!out) return {};
    // The loop walks a list that only this function holds, so its size stays fixed even while user
    // code runs.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        // Each item is a (key, value) tuple kept alive by the snapshot, so the borrowed key and
        // value stay valid across float_value.
        auto number = float_value(PyTuple_GET_ITEM(item, 1));
        if (!number) return {};
        if (!set_float_item(out.get(), PyTuple_GET_ITEM(item, 0),
                            rescale(*number, stored, strength)))
            return {};
    }
    return out;
}

PyObject* buildup_result_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"strength", nullptr};
        PyObject* strength_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:scale", const_cast<char**>(names),
                                         &strength_arg))
            return nullptr;
        // The new strength is read and checked before the stored one, so a bad argument fails
        // first.
        auto strength = to_source_strength(strength_arg);
        if (!strength) return nullptr;
        const PyBuildupResult& result = result_of(self);
        // from_dict and load take any stored strength; dividing by one that is not a
        // positive finite number would fill the dicts with inf or NaN.
        if (!(result.source_strength > 0.0) || !std::isfinite(result.source_strength))
            return raise_calc_error(CalcError::invalid_source_strength(result.source_strength));
        // Going through the current strength makes a second scale replace the first one
        // instead of compounding it.
        const double stored = result.source_strength;
        // Both numbers are copied out before held_dicts and scaled_copy run user code that could
        // reset optical_thickness meanwhile.
        const double optical_thickness = result.optical_thickness;
        std::array<PyRef, 4> held = held_dicts(self);
        std::array<PyRef, 4> dicts;
        // Indices 0 to 2 are mc, mc_std_dev and pk, each rebuilt as a new dict; on any failure the
        // dicts already made are released by their PyRefs.
        for (std::size_t i = 0; i < kBuildupField; ++i) {
            dicts[i] = scaled_copy(held[i].get(), stored, *strength);
            if (!dicts[i]) return nullptr;
        }
        // The mc / pk ratio does not depend on the source strength.
        dicts[kBuildupField] = PyRef::steal(PyDict_Copy(held[kBuildupField].get()));
        // PyDict_Copy is shallow: the new result gets its own buildup dict sharing the value
        // objects.
        if (!dicts[kBuildupField]) return nullptr;
        // The new result records the requested strength, so a later scale divides through it; the
        // object called on keeps its dicts and strength.
        return make_buildup_result(std::move(dicts), optical_thickness, *strength);
    });
}

PyObject* buildup_result_to_dict(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        const PyBuildupResult& result = result_of(self);
        PyRef out = PyRef::steal(PyDict_New());
        if (!out) return nullptr;
        for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
            // The held dicts go into the output as they are, not copied, so changing a returned
            // sub-dict changes this result.
            if (PyDict_SetItemString(out.get(), kFieldNames[i], result.dicts[i]) < 0)
                return nullptr;
        }
        // The two scalars follow the four dicts, giving six keys in this order; save writes this
        // shape and load reads it back.
        for (const auto& [name, number] : {std::pair{"optical_thickness", result.optical_thickness},
                                           std::pair{"source_strength", result.source_strength}}) {
            PyRef value = PyRef::steal(new_float(number));
            if (!value || PyDict_SetItemString(out.get(), name, value.get()) < 0) return nullptr;
        }
        return out.release();
    });
}

// d[name] with a reference of its own, or null with no error when absent.
std::optional<PyRef> payload_item(PyObject* d, const char* name) {
    PyRef key = PyRef::steal(PyUnicode_FromString(name));
    if (!key) return std::nullopt;
    // An absent key yields an empty PyRef inside the optional; only a lookup error yields nullopt.
    PyRef value = PyRef::borrow(PyDict_GetItemWithError(d, key.get()));
    if (!value && PyErr_Occurred()) return std::nullopt;
    return value;
}

// A held payload scalar as a float, or `fallback` when it was absent; the host's
// TypeError when it does not convert.
std::optional<double> payload_float(const PyRef& value, double fallback) {
    // An absent scalar takes the default a fresh BuildupResult has: the callers pass 0.0 for
    // thickness and 1.0 for strength.
    if (!value) return fallback;
    return float_value(value.get());
}

// A new BuildupResult from a dict shaped like the output of to_dict; the sub-dicts are
// taken by reference.
PyObject* buildup_result_from_payload(PyObject* d) {
    // Only presence is checked, stopping at the first field found: a payload with just "pk" passes
    // and gets empty dicts for the other three.
    bool any_field = false;
    for (const char* name : kFieldNames) {
        PyRef key = PyRef::steal(PyUnicode_FromString(name));
        if (!key) return nullptr;
        const int present = PyDict_Contains(d, key.get());
        if (present < 0) return nullptr;
        if (present == 1) {
            any_field = true;
            break;
        }
    }
    if (!any_field) {
        return raise_value_error(
            "BuildupResult.from_dict: dict missing all of 'mc', 'mc_std_dev', 'pk', 'buildup' - "
            "looks like a malformed or wrong-shape payload.");
    }
    // Every field is read, and held, before any conversion runs: a value's __float__ is
    // user code, which may change or empty `d` (and free what it held) meanwhile.
    auto thickness_item = payload_item(d, "optical_thickness");
    if (!thickness_item) return nullptr;
    // Both scalars and all four fields are looked up in one pass before any float_value or
    // PyDict_Check below.
    auto strength_item = payload_item(d, "source_strength");
    if (!strength_item) return nullptr;
    std::array<PyRef, 4> items;
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        auto item = payload_item(d, kFieldNames[i]);
        if (!item) return nullptr;
        items[i] = std::move(*item);
    }

    auto optical_thickness = payload_float(*thickness_item, 0.0);
    if (!optical_thickness) return nullptr;
    auto source_strength = payload_float(*strength_item, 1.0);
    if (!source_strength) return nullptr;
    std::array<PyRef, 4> dicts;
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        // A missing field becomes a new empty dict; a present non-dict raises and leaves dicts[i]
        // empty, which the test below turns into a return.
        if (!items[i]) {
            dicts[i] = PyRef::steal(PyDict_New());
        } else if (PyDict_Check(items[i].get())) {
            // A dict is taken by reference: the new result shares it with the payload, so the
            // caller's later edits to it show in the result.
            dicts[i] = std::move(items[i]);
        } else {
            raise_cannot_convert(items[i].get(), "dict");
        }
        if (!dicts[i]) return nullptr;
    }
    // Validation starts only once all four dicts are held, so a __float__ that edits `d` cannot
    // change which dicts are checked or free them.
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (!validate_float_dict(kFieldNames[i], dicts[i].get())) return nullptr;
    }
    // The stored strength is kept as read, with no range check; scale rejects one that is not
    // positive and finite.
    return make_buildup_result(std::move(dicts), *optical_thickness, *source_strength);
}

PyObject* buildup_result_from_dict(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"d", nullptr};
        PyObject* d = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:from_dict", const_cast<char**>(names),
                                         &d))
            return nullptr;
        // from_dict insists on a dict at the top level; load makes the same check per list entry
        // before this payload path.
        if (!check_dict(d, "d")) return nullptr;
        return buildup_result_from_payload(d);
    });
}

PyObject* buildup_result_synthesize_dose_totals(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        // All four dicts are held for the whole loop, since item_float and PyDict_Contains may run
        // user code that reassigns the attributes.
        const auto [mc, mc_std_dev, pk, buildup] = held_dicts(self);
        for (const std::string_view geometry : kDoseGeometries) {
            // Example: for a geometry named AP the keys are "dose-AP-neutron",
            // "dose-AP-coupled-photon" and "dose-AP-total".
            const std::string stem = "dose-" + std::string(geometry);
            PyRef neutron_key = PyRef::steal(new_text(stem + "-neutron"));
            PyRef photon_key = PyRef::steal(new_text(stem + "-coupled-photon"));
            PyRef total_key = PyRef::steal(new_text(stem + "-total"));
            if (!neutron_key || !photon_key || !total_key) return nullptr;
            const int has_neutron = PyDict_Contains(mc.get(), neutron_key.get());
            if (has_neutron < 0) return nullptr;
            const int has_photon = PyDict_Contains(mc.get(), photon_key.get());
            if (has_photon < 0) return nullptr;
            // A geometry that lacks either mc dose is skipped without writing to any dict.
            if (!has_neutron || !has_photon) continue;
            auto mc_neutron = item_float(mc.get(), neutron_key.get());
            if (!mc_neutron) return nullptr;
            auto mc_photon = item_float(mc.get(), photon_key.get());
            if (!mc_photon) return nullptr;

            // A missing standard deviation counts as 0.0 instead of failing, so results without
            // uncertainties still get a total.
            auto sd_neutron = item_float_or(mc_std_dev.get(), neutron_key.get(), 0.0);
            if (!sd_neutron) return nullptr;
            auto sd_photon = item_float_or(mc_std_dev.get(), photon_key.get(), 0.0);
            if (!sd_photon) return nullptr;
            // The value and standard deviation of the total both come from independent_total; the
            // inputs are only read from the dicts.
            const Tally total =
                independent_total({*mc_neutron, *sd_neutron}, {*mc_photon, *sd_photon});
            const double mc_total = total.value;
            // Writing by key overwrites an earlier total, so a repeated call rewrites the same
            // entries from unchanged inputs.
            if (!set_float_item(mc.get(), total_key.get(), mc_total)) return nullptr;
            if (!set_float_item(mc_std_dev.get(), total_key.get(), total.std_dev)) return nullptr;

            // Without a neutron pk, the mc and mc_std_dev totals are still written, but no pk or
            // buildup entry.
            const int has_pk = PyDict_Contains(pk.get(), neutron_key.get());
            if (has_pk < 0) return nullptr;
            if (!has_pk) continue;
            auto pk_neutron = item_float(pk.get(), neutron_key.get());
            if (!pk_neutron) return nullptr;
            // The total's pk is written even when zero or negative; only the ratios below wait for
            // a positive one.
            if (!set_float_item(pk.get(), total_key.get(), *pk_neutron)) return nullptr;
            // The negated test also skips a NaN pk. Example: neutron pk 2, mc total 6 and photon
            // mc 1 give buildup 3 for the total and 0.5 for the photons.
            if (!(*pk_neutron > 0.0)) continue;
            // The coupled photons have no point-kernel value of their own: both ratios use
            // the neutron one, so that buildup = mc / pk holds for every entry written.
            if (!set_float_item(buildup.get(), total_key.get(), mc_total / *pk_neutron) ||
                !set_float_item(pk.get(), photon_key.get(), *pk_neutron) ||
                !set_float_item(buildup.get(), photon_key.get(), *mc_photon / *pk_neutron))
                return nullptr;
        }
        Py_RETURN_NONE;
    });
}

// Looked up at call time, so whatever json.dumps or json.loads is bound to then is the function
// used; repeat imports find the module in sys.modules.
PyObject* import_json_function(const char* name) {
    PyRef json = PyRef::steal(PyImport_ImportModule("json"));
    if (!json) return nullptr;
    return PyObject_GetAttrString(json.get(), name);
}

PyObject* buildup_result_save(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"results", "path", nullptr};
        PyObject* results_arg = nullptr;
        PyObject* path_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:save", const_cast<char**>(names),
                                         &results_arg, &path_arg))
            return nullptr;
        // The code below reads the result as a tuple, indexing it by position.
        PyRef results =
            instance_items(results_arg, buildup_result_type(), "BuildupResult", "results");
        if (!results) return nullptr;
        auto path = to_path(path_arg, "path");
        if (!path) return nullptr;

        const auto count = static_cast<std::size_t>(PyTuple_GET_SIZE(results.get()));
        // Each entry goes through to_dict, so the file holds exactly the shape
        // buildup_result_from_payload reads back.
        PyRef payload = PyRef::steal(new_list(count, [&](std::size_t i) {
            return buildup_result_to_dict(
                PyTuple_GET_ITEM(results.get(), static_cast<Py_ssize_t>(i)), nullptr);
        }));
        if (!payload) return nullptr;
        PyRef dumps = PyRef::steal(import_json_function("dumps"));
        if (!dumps) return nullptr;
        PyRef call_args = PyRef::steal(PyTuple_Pack(1, payload.get()));
        // indent=2 writes one key per line; json.dumps raises for values it cannot encode, and
        // that error is returned as is.
        PyRef call_kwargs = PyRef::steal(Py_BuildValue("{s:i}", "indent", 2));
        if (!call_args || !call_kwargs) return nullptr;
        PyRef text = PyRef::steal(PyObject_Call(dumps.get(), call_args.get(), call_kwargs.get()));
        if (!text) return nullptr;
        // A replaced dumps may return something other than str, and PyUnicode_AsUTF8AndSize
        // accepts only str.
        if (!PyUnicode_Check(text.get())) return raise_cannot_convert(text.get(), "str");
        Py_ssize_t size = 0;
        // The UTF-8 buffer belongs to `text`, which lives until the write has finished.
        const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
        if (data == nullptr) return nullptr;
        if (!write_text_file(*path, std::string_view(data, static_cast<std::size_t>(size))))
            return nullptr;
        Py_RETURN_NONE;
    });
}

PyObject* buildup_result_load(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"path", nullptr};
        PyObject* path_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:load", const_cast<char**>(names),
                                         &path_arg))
            return nullptr;
        auto path = to_path(path_arg, "path");
        if (!path) return nullptr;
        PyRef text = PyRef::steal(read_text_file(*path));
        if (!text) return nullptr;
        PyRef loads = PyRef::steal(import_json_function("loads"));
        if (!loads) return nullptr;
        PyRef parsed = PyRef::steal(PyObject_CallOneArg(loads.get(), text.get()));
        if (!parsed) return nullptr;
        // The top level must be a list, which is what save writes; a bare object is a conversion
        // error.
        if (!PyList_Check(parsed.get())) return raise_cannot_convert(parsed.get(), "list");
        PyRef results = PyRef::steal(PyList_New(0));
        if (!results) return nullptr;
        // Whoever made `parsed` (json.loads can be replaced) may still hold it, and the
        // conversions run user code: hold each entry, and re-read the size every time.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parsed.get()); ++i) {
            // Borrowed from the list, then held, because converting earlier entries may have run
            // user code that shrank or changed the list.
            PyRef entry = PyRef::borrow(PyList_GET_ITEM(parsed.get(), i));
            if (!PyDict_Check(entry.get())) return raise_cannot_convert(entry.get(), "dict");
            // Each entry takes the same path as from_dict: missing scalars default, absent fields
            // become empty dicts, and an entry with none of the four fields is rejected.
            PyRef result = PyRef::steal(buildup_result_from_payload(entry.get()));
            if (!result || PyList_Append(results.get(), result.get()) < 0) return nullptr;
        }
        // On any failure the partly filled list is dropped, so load returns all the results or
        // raises.
        return results.release();
    });
}

// Closures 0 to 3 are the kFieldNames indices read by field_index; source_strength has no setter,
// so it changes only through scale, from_dict or load.
PyGetSetDef buildup_result_getset[] = {
    {"mc", get_dict, set_dict, nullptr, reinterpret_cast<void*>(std::uintptr_t{0})},
    {"mc_std_dev", get_dict, set_dict, nullptr, reinterpret_cast<void*>(std::uintptr_t{1})},
    {"pk", get_dict, set_dict, nullptr, reinterpret_cast<void*>(std::uintptr_t{2})},
    {"buildup", get_dict, set_dict, nullptr, reinterpret_cast<void*>(std::uintptr_t{3})},
    {"optical_thickness", get_optical_thickness, set_optical_thickness, nullptr, nullptr},
    {"source_strength", get_source_strength, nullptr, kSourceStrengthDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// METH_STATIC entries are called on the class with no instance; from_dict, save and load build or
// write results without one.
PyMethodDef buildup_result_methods[] = {
    {"scale", DRAVIK_KEYWORDS_FUNCTION(buildup_result_scale), METH_VARARGS | METH_KEYWORDS,
     kScaleDoc},
    {"to_dict", buildup_result_to_dict, METH_NOARGS, kToDictDoc},
    {"from_dict", DRAVIK_KEYWORDS_FUNCTION(buildup_result_from_dict),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, kFromDictDoc},
    {"synthesize_dose_totals", buildup_result_synthesize_dose_totals, METH_NOARGS,
     kSynthesizeDoseTotalsDoc},
    {"save", DRAVIK_KEYWORDS_FUNCTION(buildup_result_save),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, kSaveDoc},
    {"load", DRAVIK_KEYWORDS_FUNCTION(buildup_result_load),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, kLoadDoc},
    {nullptr, nullptr, 0, nullptr},
};

// No tp_clear slot: as the note above dealloc_holder says, the held dicts' own tp_clear breaks any
// cycle through them.
PyType_Slot buildup_result_slots[] = {
    {Py_tp_doc, const_cast<char*>(kBuildupResultDoc)},
    {Py_tp_new, reinterpret_cast<void*>(buildup_result_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_holder<PyBuildupResult>)},
    {Py_tp_traverse, reinterpret_cast<void*>(buildup_result_traverse)},
    {Py_tp_repr, reinterpret_cast<void*>(buildup_result_repr)},
    {Py_tp_getset, buildup_result_getset},
    {Py_tp_methods, buildup_result_methods},
    {0, nullptr},
};

// IMMUTABLETYPE forbids setting attributes on the class, and HAVE_GC makes tp_alloc a
// collector-tracked allocation that the traverse slot serves.
PyType_Spec buildup_result_spec = {
    "builtins.BuildupResult",
    sizeof(PyBuildupResult),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_HAVE_GC,
    buildup_result_slots,
};

// ---- InterpolationResult ------------------------------------------------------------

struct PyInterpolationResult {
    PyObject ob_base;  // PyObject_HEAD
    double value;      // predicted build-up factor
    double sigma;      // its standard deviation, NaN when unknown
    bool is_extrapolated;
    PyObject* extrapolated_axes;  // a dict held by reference, never null once constructed

    // Called only from dealloc_holder, after untracking.
    void release_references() { Py_CLEAR(extrapolated_axes); }
};

PyInterpolationResult& interpolation_of(PyObject* self) {
    return *reinterpret_cast<PyInterpolationResult*>(self);
}

constexpr const char* kInterpolationResultDoc =
    "InterpolationResult(value, sigma, is_extrapolated=False, extrapolated_axes=None)\n--\n\n"
    "Result of a BuildupFit interpolation query.";

// Takes over the reference to `extrapolated_axes`.
PyObject* make_interpolation_result(double value, double sigma, bool is_extrapolated,
                                    PyRef extrapolated_axes) {
    // Same construction path as make_buildup_result: zeroed allocation, then the fields, with the
    // reference handed over by release.
    PyTypeObject* type = interpolation_result_type();
    if (type == nullptr) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    PyInterpolationResult& result = interpolation_of(self);
    result.value = value;
    result.sigma = sigma;
    result.is_extrapolated = is_extrapolated;
    // Callers pass a non-null dict (new_interpolation_result makes one when none is given),
    // keeping the never-null rule.
    result.extrapolated_axes = extrapolated_axes.release();
    return self;
}

PyObject* interpolation_result_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"value", "sigma", "is_extrapolated", "extrapolated_axes",
                                      nullptr};
        PyObject* value_arg = nullptr;
        PyObject* sigma_arg = nullptr;
        // The defaults are borrowed singletons, so no reference is taken or released for them.
        PyObject* extrapolated_arg = Py_False;
        PyObject* axes_arg = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OO:InterpolationResult",
                                         const_cast<char**>(names), &value_arg, &sigma_arg,
                                         &extrapolated_arg, &axes_arg))
            return nullptr;
        auto value = to_double(value_arg, "value");
        if (!value) return nullptr;
        auto sigma = to_double(sigma_arg, "sigma");
        if (!sigma) return nullptr;
        auto is_extrapolated = to_bool(extrapolated_arg, "is_extrapolated");
        if (!is_extrapolated) return nullptr;
        // None means no extrapolated axes; new_interpolation_result then makes an empty dict
        // instead of storing None.
        if (axes_arg != Py_None && !check_dict(axes_arg, "extrapolated_axes")) return nullptr;
        return new_interpolation_result(*value, *sigma, *is_extrapolated,
                                        axes_arg == Py_None ? nullptr : axes_arg);
    });
}

int interpolation_result_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(interpolation_of(self).extrapolated_axes);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

PyObject* interpolation_result_repr(PyObject* self) {
    // Only value, sigma and the flag are shown; the axes dict is left out of the text.
    return guarded([&] {
        const PyInterpolationResult& result = interpolation_of(self);
        std::string text = "InterpolationResult(value=" + render_plain(result.value);
        text += ", sigma=" + render_plain(result.sigma);
        text += result.is_extrapolated ? ", is_extrapolated=true)" : ", is_extrapolated=false)";
        return new_text(text);
    });
}

// The closure of the two float attributes says which one: null for value, else sigma.
double& float_field(PyObject* self, void* closure) {
    PyInterpolationResult& result = interpolation_of(self);
    // Example: the "sigma" getset entry passes &sigma_marker, which is non-null and so selects
    // sigma; "value" passes null.
    return closure == nullptr ? result.value : result.sigma;
}

PyObject* get_float_field(PyObject* self, void* closure) {
    return new_float(float_field(self, closure));
}

int set_float_field(PyObject* self, PyObject* value, void* closure) {
    return guarded([&]() -> int {
        if (value == nullptr) return raise_cannot_delete();
        auto number = to_double(value, "value");
        if (!number) return -1;
        // Written through the reference from float_field, so value and sigma share this one
        // setter.
        float_field(self, closure) = *number;
        return 0;
    });
}

PyObject* get_is_extrapolated(PyObject* self, void*) {
    // PyBool_FromLong returns a new reference to True or False.
    return PyBool_FromLong(interpolation_of(self).is_extrapolated);
}

int set_is_extrapolated(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) return raise_cannot_delete();
    auto flag = to_bool(value, "value");
    if (!flag) return -1;
    interpolation_of(self).is_extrapolated = *flag;
    return 0;
}

PyObject* get_extrapolated_axes(PyObject* self, void*) {
    return Py_NewRef(interpolation_of(self).extrapolated_axes);
}

int set_extrapolated_axes(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) return raise_cannot_delete();
    if (!check_dict(value, "value")) return -1;
    // Only a dict is stored, which keeps extrapolated_axes non-null; the old dict is dropped after
    // the new one is in place.
    Py_SETREF(interpolation_of(self).extrapolated_axes, Py_NewRef(value));
    return 0;
}

int sigma_marker = 0;  // any non-null closure selects sigma

// Only sigma has a non-null closure; float_field relies on that to pick between value and sigma.
PyGetSetDef interpolation_result_getset[] = {
    {"value", get_float_field, set_float_field, nullptr, nullptr},
    {"sigma", get_float_field, set_float_field, nullptr, &sigma_marker},
    {"is_extrapolated", get_is_extrapolated, set_is_extrapolated, nullptr, nullptr},
    {"extrapolated_axes", get_extrapolated_axes, set_extrapolated_axes, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No methods or tp_clear slot: the one held dict breaks any cycle itself.
PyType_Slot interpolation_result_slots[] = {
    {Py_tp_doc, const_cast<char*>(kInterpolationResultDoc)},
    {Py_tp_new, reinterpret_cast<void*>(interpolation_result_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_holder<PyInterpolationResult>)},
    {Py_tp_traverse, reinterpret_cast<void*>(interpolation_result_traverse)},
    {Py_tp_repr, reinterpret_cast<void*>(interpolation_result_repr)},
    {Py_tp_getset, interpolation_result_getset},
    {0, nullptr},
};

PyType_Spec interpolation_result_spec = {
    "builtins.InterpolationResult",
    sizeof(PyInterpolationResult),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_HAVE_GC,
    interpolation_result_slots,
};

}  // namespace

// ---- shared operations -------------------------------------------------------------

PyTypeObject* buildup_result_type() {
    // Made once per process and cached in this static, so every caller, including the module
    // registry, gets the same type object.
    static PyTypeObject* type = nullptr;
    return type_once(type, buildup_result_spec);
}

PyTypeObject* interpolation_result_type() {
    static PyTypeObject* type = nullptr;
    return type_once(type, interpolation_result_spec);
}

PyObject* new_interpolation_result(double value, double sigma, bool is_extrapolated,
                                   PyObject* extrapolated_axes) {
    // A given dict is borrowed and then held by the new result; without one a fresh empty dict is
    // made, so extrapolated_axes is never null.
    PyRef axes = extrapolated_axes ? PyRef::borrow(extrapolated_axes) : PyRef::steal(PyDict_New());
    if (!axes) return nullptr;
    return make_interpolation_result(value, sigma, is_extrapolated, std::move(axes));
}

bool validate_float_dict(const char* field, PyObject* dict) {
    // Walk a snapshot: a value's __float__ may change the dict.
    PyRef items = PyRef::steal(PyDict_Items(dict));
    if (!items) return false;
    // Stops at the first value that does not convert; keys earlier in dict order pass and later
    // ones are not checked.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        PyObject* value = PyTuple_GET_ITEM(item, 1);
        if (float_value(value)) continue;
        // The conversion error is replaced by a TypeError naming the BuildupResult field, the
        // key's repr and the value's type name.
        PyErr_Clear();  // the message names the field and key instead
        PyRef key_text = PyRef::steal(PyObject_Repr(PyTuple_GET_ITEM(item, 0)));
        if (!key_text) {
            PyErr_Clear();
            // A key whose repr fails is shown as "<unrepr>" so the TypeError is still raised.
            key_text = PyRef::steal(PyUnicode_FromString("<unrepr>"));
            if (!key_text) return false;
        }
        PyErr_Format(PyExc_TypeError, "BuildupResult.%s value at key %U must be float, got %s",
                     field, key_text.get(), _PyType_Name(Py_TYPE(value)));
        return false;
    }
    return true;
}

// The pointer points either into the BuildupModel object itself or at `made`, so the caller must
// keep both `obj` and `made` alive while using it.
const BuildupModel* resolve_buildup_py(PyObject* obj, std::string_view key, BuildupModel& made) {
    if (obj == nullptr || obj == Py_None) {
        made = NoBuildup{};
        return &made;
    }
    PyTypeObject* model_type = buildup_model_type();
    PyTypeObject* interpolation_type = interpolation_result_type();
    PyTypeObject* result_type = buildup_result_type();
    if (model_type == nullptr || interpolation_type == nullptr || result_type == nullptr)
        return nullptr;
    // An exact type test, with no subclass match; the returned pointer lives inside the Python
    // object.
    if (Py_IS_TYPE(obj, model_type)) return &value_of<PyBuildupModel>(obj);
    if (Py_IS_TYPE(obj, interpolation_type)) {
        // An InterpolationResult adds only its value, as a constant factor; sigma and the axes are
        // dropped.
        made = ConstantBuildup{interpolation_of(obj).value};
        return &made;
    }
    if (!Py_IS_TYPE(obj, result_type)) {
        raise_type_error("buildup must be BuildupModel, BuildupResult, or InterpolationResult");
        return nullptr;
    }

    // Held in case the item's __float__ replaces the buildup attribute and frees this dict while
    // it is read.
    PyRef buildup = PyRef::borrow(result_of(obj).dicts[kBuildupField]);
    PyRef key_text = PyRef::steal(new_message(key));
    if (!key_text) return nullptr;
    const int present = PyDict_Contains(buildup.get(), key_text.get());
    if (present < 0) return nullptr;
    // Example: a key "dose-AP-neutron" stored as 2.5 gives ConstantBuildup{2.5}, whatever the
    // layers or energy.
    if (present == 1) {
        auto factor = item_float(buildup.get(), key_text.get());
        if (!factor) return nullptr;
        made = ConstantBuildup{*factor};
        return &made;
    }

    // Failure path: the available keys are collected only to name them in the ValueError.
    PyRef keys = PyRef::steal(PyDict_Keys(buildup.get()));
    if (!keys) return nullptr;
    std::vector<std::string> available;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        // A key that is not text ends the lookup with the error from text_value instead of the
        // ValueError below.
        auto name = text_value(PyList_GET_ITEM(keys.get(), i));
        if (!name) return nullptr;
        available.push_back(std::move(*name));
    }
    // std::string compares bytes, so "Zeta" sorts before "alpha"; the message lists keys in this
    // order, not in dict order.
    std::stable_sort(available.begin(), available.end());  // byte order
    raise_value_error("BuildupResult doesn't contain '" + std::string(key) +
                      "'. Available: " + render_text_list(available));
    return nullptr;
}

}  // namespace dravik::py
