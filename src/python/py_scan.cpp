// scan_thickness and scan_energy: the arguments of a calculate_* function, with the one
// value that varies given as many values, and the results as one array.
#include "py_scan.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "py_buildup.hpp"
#include "py_functions.hpp"
#include "py_types.hpp"
#include "render.hpp"
#include "scan.hpp"

namespace dravik::py {
namespace {

// CPython splits this text at "\n--\n\n": the part before it becomes the function's
// __text_signature__ (read by inspect.signature), and the rest becomes __doc__.
constexpr const char* kScanThicknessDoc =
    "scan_thickness(layers, source, layer, thickness_cm, quantity, geometry=None, buildup=None)"
    "\n--\n\n"
    "Calculate one quantity for many thicknesses of one layer, in one call.\n\n"
    "Each value is exactly (bit for bit) what calculate_transmission,\n"
    "calculate_flux(...).flux or calculate_dose(...).dose returns for the same\n"
    "layers with layers[layer] made that thick; the cross sections are looked up\n"
    "once for the whole scan.\n\nArgs:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Source object with particle type and energy.\n"
    "    layer: Index into layers of the layer whose thickness varies\n"
    "        (negative counts from the end).\n"
    "    thickness_cm: The thicknesses in cm: a float64 array (any object with\n"
    "        a contiguous float64 buffer, such as a NumPy array) or a sequence\n"
    "        of floats. Each must be > 0 and finite.\n"
    "    quantity: \"transmission\", \"flux\" or \"dose\".\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\");\n"
    "        required for \"dose\", None otherwise.\n"
    "    buildup: Optional BuildupModel, BuildupResult, or InterpolationResult, for\n"
    "        \"flux\" and \"dose\".\n\nReturns:\n"
    "    array.array('d') of the values, per source particle, in the order of\n"
    "    thickness_cm (numpy.asarray takes it without a copy).";

// Unlike scan_thickness, this binding checks no single energy value before the scan, so any check
// on the energies is left to dravik::scan_energy.
constexpr const char* kScanEnergyDoc =
    "scan_energy(layers, particle, energy_ev, quantity, geometry=None, buildup=None)\n--\n\n"
    "Calculate one quantity for many source energies, in one call.\n\n"
    "Each value is exactly (bit for bit) what calculate_transmission,\n"
    "calculate_flux(...).flux or calculate_dose(...).dose returns for\n"
    "Source(particle, energy).\n\nArgs:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    particle: \"neutron\" or \"photon\".\n"
    "    energy_ev: The energies in eV: a float64 array (any object with a\n"
    "        contiguous float64 buffer, such as a NumPy array) or a sequence of\n"
    "        floats.\n"
    "    quantity: \"transmission\", \"flux\" or \"dose\".\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\");\n"
    "        required for \"dose\", None otherwise.\n"
    "    buildup: Optional BuildupModel, BuildupResult, or InterpolationResult, for\n"
    "        \"flux\" and \"dose\".\n\nReturns:\n"
    "    array.array('d') of the values, per source particle, in the order of\n"
    "    energy_ev (numpy.asarray takes it without a copy).";

// The values of a float64 buffer, read in place, or of a sequence of floats, copied.
// The buffer stays held (so it cannot be resized) until this object goes.
class Float64Values {
public:
    Float64Values() = default;
    // Copying is refused because a copy would release the same Py_buffer a second time in its
    // destructor, and its values_ could still point into the other object's copy_.
    Float64Values(const Float64Values&) = delete;
    Float64Values& operator=(const Float64Values&) = delete;
    ~Float64Values() {
        // Release the buffer only when the view is held, since a default or fallen-back object
        // never acquired one.
        if (held_) PyBuffer_Release(&view_);
    }

    // False with the Python error set.
    bool read(PyObject* obj, const char* name) {
        // bytes and bytearray are sequences of ints, so without this check the fallback below
        // would read each byte as a number. A str is refused here too, with this message rather
        // than the sequence path's.
        if (PyUnicode_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj)) {
            raise_type_error(std::string("argument '") + name +
                             "': expected a float64 array or a sequence of floats, got " +
                             Py_TYPE(obj)->tp_name);
            return false;
        }
        // Contiguity and a format string are both requested, so an exporter that cannot give them
        // fails here. Its error is then cleared below, and the object is read as a sequence
        // instead.
        if (PyObject_CheckBuffer(obj) &&
            PyObject_GetBuffer(obj, &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) == 0) {
            held_ = true;
            // A 0-d buffer yields one value. A buffer with more dimensions, or of another type
            // such as an int64 array, is released and read item by item through the float
            // protocol.
            if (is_float64(view_) && view_.ndim <= 1) {
                // len counts bytes, not items: three doubles give len 24 and a span of 24 / 8 = 3
                // values.
                values_ = {static_cast<const double*>(view_.buf),
                           static_cast<std::size_t>(view_.len) / sizeof(double)};
                return true;
            }
            // The view must not stay held once the sequence path is taken, or the destructor would
            // release a buffer whose values are not used.
            PyBuffer_Release(&view_);
            held_ = false;
        }
        // This also runs when no buffer was tried, and no error is pending then.
        PyErr_Clear();  // no usable buffer: read it as a sequence instead
        auto list = to_double_list(obj, name);
        if (!list) return false;
        copy_ = std::move(*list);
        // values_ points into copy_, so this object must not be moved or copied while the span is
        // in use.
        values_ = copy_;
        return true;
    }

    std::span<const double> values() const { return values_; }

private:
    // The buffer is accepted only when each item is 8 bytes and a format string is present, since
    // the format decides whether those bytes are a double.
    static bool is_float64(const Py_buffer& view) {
        if (view.itemsize != sizeof(double) || view.format == nullptr) return false;
        const std::string_view format(view.format);
        // Only the native and little-endian spellings of 'd' are taken. Any other format, such as
        // ">d" or "!d", is read through the sequence path.
        return format == "d" || format == "<d" || format == "=d" || format == "@d";
    }

    Py_buffer view_{};
    bool held_ = false;
    std::vector<double> copy_;
    std::span<const double> values_;
};

// A new array.array('d') of n values written by `fill`, which gets storage for them as a
// span: a bytes object not yet shared with anyone, which the array then copies in one go
// (cheaper than writing n zeros first).
template <class Fill>
PyObject* new_double_array(std::size_t n, Fill&& fill) {
    // The bytes object is created uninitialised, n * 8 bytes long. Writing into it is allowed only
    // because no other reference to it exists yet.
    PyRef bytes = PyRef::steal(
        PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n * sizeof(double))));
    if (!bytes) return nullptr;
    // When fill returns false it has already set the Python error, and the bytes object is dropped
    // by its PyRef.
    if (!fill(std::span<double>(reinterpret_cast<double*>(PyBytes_AS_STRING(bytes.get())), n)))
        return nullptr;
    PyRef module = PyRef::steal(PyImport_ImportModule("array"));
    if (!module) return nullptr;
    // array.array('d', some_bytes) copies the bytes as native doubles; on failure it returns null
    // with the error set.
    return PyObject_CallMethod(module.get(), "array", "sO", "d", bytes.get());
}

// The match is exact and case-sensitive, so "Flux" is refused with a ValueError that quotes the
// text as given.
std::optional<ScanQuantity> to_quantity(PyObject* obj) {
    auto text = to_text(obj, "quantity");
    if (!text) return std::nullopt;
    if (*text == "transmission") return ScanQuantity::Transmission;
    if (*text == "flux") return ScanQuantity::Flux;
    if (*text == "dose") return ScanQuantity::Dose;
    raise_value_error("invalid quantity " + render_debug(*text) +
                      ": must be one of [\"transmission\", \"flux\", \"dose\"]");
    return std::nullopt;
}

// Geometry and build-up as the quantity needs them; the build-up goes through the key
// that calculate_flux or calculate_dose would use.
struct QuantityArguments {
    // The geometry stays empty unless the quantity is dose, and it is part of the dose build-up
    // key.
    std::string geometry;
    BuildupModel model;
};

// Dose requires a geometry and the other quantities refuse one. Transmission refuses any build-up.
// For flux and dose, the build-up is resolved under a key such as "flux-" or "dose-AP-" followed
// by the particle's name.
std::optional<QuantityArguments> quantity_arguments(ScanQuantity quantity, Particle particle,
                                                    PyObject* geometry_arg, PyObject* buildup_arg) {
    QuantityArguments a{"", NoBuildup{}};
    const std::string particle_word(particle_name(particle));
    if (quantity == ScanQuantity::Dose) {
        if (geometry_arg == Py_None) {
            raise_value_error("quantity \"dose\" needs a geometry");
            return std::nullopt;
        }
        auto geometry = to_text(geometry_arg, "geometry");
        if (!geometry || !validate_dose_geometry(*geometry)) return std::nullopt;
        a.geometry = std::move(*geometry);
    } else if (geometry_arg != Py_None) {
        raise_value_error("a geometry is given for quantity \"dose\" only");
        return std::nullopt;
    }
    if (quantity == ScanQuantity::Transmission) {
        if (buildup_arg != Py_None) {
            raise_value_error("quantity \"transmission\" takes no build-up");
            return std::nullopt;
        }
        // Transmission keeps the NoBuildup set above.
        return a;
    }
    const std::string key = quantity == ScanQuantity::Flux
                                ? "flux-" + particle_word
                                : "dose-" + a.geometry + "-" + particle_word;
    // resolve_buildup_py gets `made` as local storage, so the model it points to is copied into
    // a.model before `made` goes out of scope.
    BuildupModel made;
    const BuildupModel* model = resolve_buildup_py(buildup_arg, key, made);
    if (!model) return std::nullopt;
    a.model = *model;
    return a;
}

// Every argument is converted and checked before the result array is allocated or any calculation
// runs, so a bad argument never leaves a partial result.
PyObject* scan_thickness(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"layers",   "source",   "layer",   "thickness_cm",
                                      "quantity", "geometry", "buildup", nullptr};
        PyObject *layers_arg, *source_arg, *layer_arg, *thickness_arg, *quantity_arg;
        PyObject *geometry_arg = Py_None, *buildup_arg = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOO|OO:scan_thickness",
                                         const_cast<char**>(names), &layers_arg, &source_arg,
                                         &layer_arg, &thickness_arg, &quantity_arg, &geometry_arg,
                                         &buildup_arg))
            return nullptr;
        auto layers = to_layers(layers_arg);
        if (!layers) return nullptr;
        auto source = to_source(source_arg);
        if (!source) return nullptr;
        // Only int (bool included, as a subclass, so True means 1) is taken as a layer index, not
        // a float.
        if (!PyLong_Check(layer_arg)) {
            raise_cannot_convert(layer_arg, "int");
            prefix_argument_error("layer");
            return nullptr;
        }
        const Py_ssize_t count = static_cast<Py_ssize_t>(layers->size());
        Py_ssize_t index = PyLong_AsSsize_t(layer_arg);
        // An int too large for Py_ssize_t sets OverflowError. That error is cleared and the index
        // stays -1, so the check below raises IndexError instead. With three layers, -1 becomes 2
        // and -4 becomes -1, which is out of range.
        if (index == -1 && PyErr_Occurred())
            PyErr_Clear();
        else if (index < 0)
            index += count;
        if (index < 0 || index >= count) {
            PyErr_SetString(PyExc_IndexError, "layer index out of range");
            return nullptr;
        }
        // The thickness values stay valid until the scan below has written its output, because the
        // buffer is held for this object's lifetime.
        Float64Values thicknesses;
        if (!thicknesses.read(thickness_arg, "thickness_cm")) return nullptr;
        auto quantity = to_quantity(quantity_arg);
        if (!quantity) return nullptr;
        auto a = quantity_arguments(*quantity, source->particle, geometry_arg, buildup_arg);
        if (!a) return nullptr;
        // The checks of Layer(thickness) for each thickness, before any calculation.
        for (const double t : thicknesses.values())
            if (!(t > 0.0) || !std::isfinite(t))
                return raise_calc_error(CalcError::invalid_thickness(t));
        return new_double_array(thicknesses.values().size(), [&](std::span<double> out) {
            // The core writes one value per thickness into `out`, the uninitialised storage of the
            // bytes object.
            auto done =
                dravik::scan_thickness(*layers, *source, static_cast<std::size_t>(index),
                                       thicknesses.values(), *quantity, a->geometry, a->model, out);
            // For an Interrupted error, raise_calc_error keeps a pending KeyboardInterrupt rather
            // than turning it into a ValueError.
            if (!done) raise_calc_error(done.error());
            return done.has_value();
        });
    });
}

PyObject* scan_energy(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"layers",   "particle", "energy_ev", "quantity",
                                      "geometry", "buildup",  nullptr};
        PyObject *layers_arg, *particle_arg, *energy_arg, *quantity_arg;
        PyObject *geometry_arg = Py_None, *buildup_arg = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO|OO:scan_energy",
                                         const_cast<char**>(names), &layers_arg, &particle_arg,
                                         &energy_arg, &quantity_arg, &geometry_arg, &buildup_arg))
            return nullptr;
        auto layers = to_layers(layers_arg);
        if (!layers) return nullptr;
        auto particle_text = to_text(particle_arg, "particle");
        if (!particle_text) return nullptr;
        Particle particle;
        // The particle is compared with the names particle_name gives, so the accepted spellings
        // follow that function.
        if (*particle_text == particle_name(Particle::Neutron)) {
            particle = Particle::Neutron;
        } else if (*particle_text == particle_name(Particle::Photon)) {
            particle = Particle::Photon;
        } else {
            // %U takes a str object, and particle_arg is one because to_text has already accepted
            // it.
            PyErr_Format(PyExc_ValueError, "particle must be 'neutron' or 'photon', got '%U'",
                         particle_arg);
            return nullptr;
        }
        Float64Values energies;
        if (!energies.read(energy_arg, "energy_ev")) return nullptr;
        auto quantity = to_quantity(quantity_arg);
        if (!quantity) return nullptr;
        auto a = quantity_arguments(*quantity, particle, geometry_arg, buildup_arg);
        if (!a) return nullptr;
        return new_double_array(energies.values().size(), [&](std::span<double> out) {
            auto done = dravik::scan_energy(*layers, particle, energies.values(), *quantity,
                                            a->geometry, a->model, out);
            if (!done) raise_calc_error(done.error());
            return done.has_value();
        });
    });
}

}  // namespace

// The cast lets a three-argument function sit in a PyMethodDef. kFunctionFlags makes CPython pass
// it the keyword dict as well.
const PyMethodDef kScanThicknessDef = {"scan_thickness", DRAVIK_KEYWORDS_FUNCTION(scan_thickness),
                                       kFunctionFlags, kScanThicknessDoc};
const PyMethodDef kScanEnergyDef = {"scan_energy", DRAVIK_KEYWORDS_FUNCTION(scan_energy),
                                    kFunctionFlags, kScanEnergyDoc};

}  // namespace dravik::py
