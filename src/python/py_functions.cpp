// The calculate_* functions: each converts its arguments, runs one point-kernel
// calculation of the core and wraps the outcome as a CalcResult,
// SecondaryGammaResult or float.
#include "py_functions.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dose_geometry.hpp"
#include "physics.hpp"
#include "py_buildup.hpp"
#include "py_types.hpp"
#include "render.hpp"
#include "secondary_gamma.hpp"

namespace dravik::py {

namespace {

// As in every doc below, the first line and "--" give the host's text signature; the two
// transmission functions return a plain float, not a CalcResult.
constexpr const char* kCalculateNeutronTransmissionFractionDoc =
    "calculate_neutron_transmission_fraction(layers, energy_ev)\n--\n\n"
    "Calculate neutron transmission fraction through layers.\n\n"
    "Returns a float in [0, 1] representing exp(-Σ(Σ_r,i × t_i)),\n"
    "the pure material attenuation without geometric spreading.\n\nArgs:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    energy_ev: Neutron energy in eV, or list of (energy_eV, weight) tuples.\n\n"
    "Returns:\n    Transmission fraction (float).";

// Same layout as the neutron doc; both are served by transmission_fraction with a different
// particle and parser label.
constexpr const char* kCalculatePhotonTransmissionFractionDoc =
    "calculate_photon_transmission_fraction(layers, energy_ev)\n--\n\n"
    "Calculate photon transmission fraction through layers.\n\nArgs:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    energy_ev: Photon energy in eV, or list of (energy_eV, weight) tuples.\n\nReturns:\n"
    "    Transmission fraction (float).";

// buildup defaults to None, which to_buildup_model maps to the shared NoBuildup model; only a
// BuildupModel object is accepted here, not a BuildupResult or InterpolationResult.
constexpr const char* kCalculateNeutronUncollidedFluxDoc =
    "calculate_neutron_uncollided_flux(layers, energy_ev, buildup=None)\n--\n\n"
    "Calculate neutron uncollided flux per source particle at the outer surface.\n\n"
    "Returns 1 / (4πR²) × exp(-Σ(Σ_r,i × t_i)) × B, normalised to a unit source.\n"
    "Apply an absolute strength via `CalcResult.scale(strength)` post-hoc.\n\nArgs:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    energy_ev: Neutron energy in eV, or list of (energy_eV, weight) tuples.\n"
    "    buildup: Optional BuildupModel (default: no buildup, B=1).\n\nReturns:\n"
    "    CalcResult with flux, transmission_fraction, optical_thickness,\n"
    "    buildup_factor, and total_distance_cm.";

constexpr const char* kCalculatePhotonUncollidedFluxDoc =
    "calculate_photon_uncollided_flux(layers, energy_ev, buildup=None)\n--\n\n"
    "Calculate photon uncollided flux per source particle at the outer surface.\n\n"
    "Returns 1 / (4πR²) × exp(-Σ(Σ_r,i × t_i)) × B, normalised to a unit source.\n"
    "Apply an absolute strength via `CalcResult.scale(strength)` post-hoc.\n\nArgs:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    energy_ev: Photon energy in eV, or list of (energy_eV, weight) tuples.\n"
    "    buildup: Optional BuildupModel (default: no buildup, B=1).\n\nReturns:\n"
    "    CalcResult with flux, transmission_fraction, optical_thickness,\n"
    "    buildup_factor, and total_distance_cm.";

// The geometry names listed here must match kDoseGeometries exactly, case included, since
// validate_dose_geometry rejects anything else.
constexpr const char* kCalculateNeutronDoseRateDoc =
    "calculate_neutron_dose_rate(layers, energy_ev, geometry, buildup=None)\n--\n\n"
    "Calculate neutron dose per source particle at the outer surface.\n\n"
    "Apply an absolute source strength via `CalcResult.scale(strength)` to land\n"
    "in the unit you want (Sv/s for particles/s, Sv/shot for particles/shot,\netc.).\n\n"
    "Args:\n    layers: List of Layer objects defining the shield geometry.\n"
    "    energy_ev: Neutron energy in eV, or list of (energy_eV, weight) tuples.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"
    "    buildup: Optional BuildupModel (default: no buildup).\n\nReturns:\n"
    "    CalcResult with dose (per source particle), flux, transmission_fraction,\n"
    "    and other details.";

constexpr const char* kCalculatePhotonDoseRateDoc =
    "calculate_photon_dose_rate(layers, energy_ev, geometry, buildup=None)\n--\n\n"
    "Calculate photon dose per source particle at the outer surface.\n\n"
    "Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.\n\nArgs:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    energy_ev: Photon energy in eV, or list of (energy_eV, weight) tuples.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"
    "    buildup: Optional BuildupModel (default: no buildup).\n\nReturns:\n"
    "    CalcResult with dose (per source particle), flux, transmission_fraction,\n"
    "    and other details.";

// Both build-up arguments go through resolve_buildup_py with keys "dose-<geometry>-" plus the
// particle name, so one BuildupResult can supply a neutron entry and a photon entry for the same
// geometry.
constexpr const char* kCalculateSecondaryPhotonDoseDoc =
    "calculate_secondary_photon_dose(layers, source, geometry, neutron_buildup=None, "
    "photon_buildup=None)\n--\n\n"
    "Calculate coupled neutron → secondary photon dose per source particle.\n\n"
    "Apply an absolute source strength via\n"
    "`SecondaryGammaResult.scale(strength)` post-hoc.\n\nArgs:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Monoenergetic neutron Source object.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"
    "    neutron_buildup: Optional BuildupModel, BuildupResult, or InterpolationResult\n"
    "        applied to the neutron component.\n"
    "    photon_buildup: Optional BuildupModel, BuildupResult, or InterpolationResult\n"
    "        applied to the secondary photons, per chord from where they are made to\n"
    "        the detector (default: none, uncollided photons only). A G-P model is\n"
    "        taken at each photon energy and the chord's depth in mean free paths.\n\n"
    "Returns:\n"
    "    SecondaryGammaResult with neutron_dose, secondary_photon_dose,\n"
    "    and total_dose (all per source particle), plus total_distance_cm.";

// Unlike the energy-based transmission functions, particle and energy both come from the Source
// object.
constexpr const char* kCalculateTransmissionDoc =
    "calculate_transmission(layers, source)\n--\n\n"
    "Calculate transmission fraction for a Source.\n\nArgs:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Source object with particle type and energy.\n\nReturns:\n"
    "    Transmission fraction (float in [0, 1]).";

// The buildup argument is resolved with the flux key of the source's particle.
constexpr const char* kCalculateFluxDoc =
    "calculate_flux(layers, source, buildup=None)\n--\n\n"
    "Calculate uncollided flux per source particle for a Source.\n\n"
    "Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.\n\nArgs:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Source object with particle type and energy.\n"
    "    buildup: Optional BuildupModel, BuildupResult, or InterpolationResult.\n\nReturns:\n"
    "    CalcResult with flux (per source particle), transmission_fraction, etc.";

// The buildup argument is resolved with the dose key built from the geometry and the source's
// particle.
constexpr const char* kCalculateDoseDoc =
    "calculate_dose(layers, source, geometry, buildup=None)\n--\n\n"
    "Calculate dose per source particle for a Source.\n\n"
    "Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.\n\nArgs:\n"
    "    layers: List of Layer objects defining the shield geometry.\n"
    "    source: Source object with particle type and energy.\n"
    "    geometry: Dose geometry (\"AP\", \"PA\", \"RLAT\", \"LLAT\", \"ROT\", or \"ISO\").\n"
    "    buildup: Optional BuildupModel, BuildupResult, or InterpolationResult.\n\nReturns:\n"
    "    CalcResult with dose (per source particle), flux, transmission_fraction, etc.";

// ---- argument checks ---------------------------------------------------------------

}  // namespace

// Only the exact upper-case names pass here, although the core's lookup would accept
// any case: build-up result keys are built from this text and are case-sensitive.
bool validate_dose_geometry(const std::string& geometry) {
    // A linear scan over the fixed list; the comparison is exact, so "ap" fails even though "AP"
    // passes.
    for (std::string_view name : kDoseGeometries)
        if (geometry == name) return true;
    // On failure a ValueError is set and false returned, so every caller just returns null.
    raise_value_error("invalid geometry " + render_debug(geometry) + ": must be one of " +
                      render_text_list(kDoseGeometries));
    return false;
}

namespace {

// The build-up argument of the energy-based functions: only an analytic model, or none.
// The model the object holds, not a copy: a G-P model may hold a whole Material.
const BuildupModel* to_buildup_model(PyObject* obj, const char* name) {
    // None maps to one shared NoBuildup object with static lifetime, so the pointer stays valid
    // after the call and no model is built per call.
    static const BuildupModel kNone = NoBuildup{};
    if (obj == Py_None) return &kNone;
    // instance_value checks the type and yields the model inside the object; the pointer is usable
    // only while that object lives, which the call's arguments ensure for its duration.
    return instance_value<PyBuildupModel>(obj, buildup_model_type(), "BuildupModel", name);
}

// Gives "flux-" followed by particle_name of the particle; resolve_buildup_py receives it to pick
// a build-up entry.
std::string flux_key(Particle particle) { return "flux-" + std::string(particle_name(particle)); }

// Gives "dose-", the geometry, "-" and the particle name; the geometry has passed
// validate_dose_geometry, so the key uses the exact case of the allowed names.
std::string dose_key(const std::string& geometry, Particle particle) {
    return "dose-" + geometry + "-" + std::string(particle_name(particle));
}

// ---- the three calculations, dispatched on the energy ---------------------------------

Result<double> transmission(std::span<const Layer> layers, Particle particle,
                            const EnergySpec& energy) {
    // Monoenergetic goes to the single-energy core call; any other EnergySpec is read as a
    // Spectrum, whose lines are passed before the particle, the reverse of the single-energy
    // argument order.
    if (const auto* mono = std::get_if<Monoenergetic>(&energy))
        return calculate_transmission_fraction(layers, particle, mono->energy_ev);
    return calculate_transmission_fraction_spectrum(layers, std::get<Spectrum>(energy).lines,
                                                    particle);
}

Result<CalcResult> flux(std::span<const Layer> layers, Particle particle, const EnergySpec& energy,
                        const BuildupModel& model) {
    // Same dispatch as transmission; the model is the third argument of the single-energy call but
    // the fourth of the spectrum call.
    if (const auto* mono = std::get_if<Monoenergetic>(&energy))
        return calculate_uncollided_flux(layers, particle, model, mono->energy_ev);
    return calculate_uncollided_flux_spectrum(layers, std::get<Spectrum>(energy).lines, particle,
                                              model);
}

// Shared by the float-returning functions: wrap_result turns the core Result into the Python
// return value through new_float.
PyObject* wrap_float(Result<double>&& result) { return wrap_result(std::move(result), new_float); }

// The same for CalcResult values, through new_calc_result.
PyObject* wrap_calc_result(Result<CalcResult>&& result) {
    return wrap_result(std::move(result), new_calc_result);
}

// ---- energy-based functions ------------------------------------------------------------

PyObject* transmission_fraction(Particle particle, const char* format, PyObject* args,
                                PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // The list has one name per format unit; both are required, so the pointers need no
        // defaults.
        static const char* names[] = {"layers", "energy_ev", nullptr};
        PyObject *layers_arg, *energy_arg;
        // format comes from the wrapper, so parse errors name the public function, such as
        // calculate_photon_transmission_fraction.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names),
                                         &layers_arg, &energy_arg))
            return nullptr;
        // Layers are converted before the energy, so with both wrong the layers error is the one
        // raised.
        auto layers = to_layers(layers_arg);
        if (!layers) return nullptr;
        auto energy = to_energy_spec(energy_arg, "energy_ev");
        if (!energy) return nullptr;
        // particle is fixed by the wrapper, not taken from the arguments.
        return wrap_float(transmission(*layers, particle, *energy));
    });
}

PyObject* uncollided_flux(Particle particle, const char* format, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"layers", "energy_ev", "buildup", nullptr};
        // buildup_arg starts as None because the parser leaves optional arguments it was not given
        // untouched.
        PyObject *layers_arg, *energy_arg, *buildup_arg = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names),
                                         &layers_arg, &energy_arg, &buildup_arg))
            return nullptr;
        auto layers = to_layers(layers_arg);
        if (!layers) return nullptr;
        // The build-up is checked before the energy, so a wrong build-up type is reported ahead of
        // a bad energy.
        auto model = to_buildup_model(buildup_arg, "buildup");
        if (!model) return nullptr;
        auto energy = to_energy_spec(energy_arg, "energy_ev");
        if (!energy) return nullptr;
        // model refers either to the shared NoBuildup or to the model inside the passed object.
        return wrap_calc_result(flux(*layers, particle, *energy, *model));
    });
}

PyObject* dose_rate(Particle particle, const char* format, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"layers", "energy_ev", "geometry", "buildup", nullptr};
        // geometry is required and buildup optional, matching "OOO|O" in the two wrappers below.
        PyObject *layers_arg, *energy_arg, *geometry_arg, *buildup_arg = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names),
                                         &layers_arg, &energy_arg, &geometry_arg, &buildup_arg))
            return nullptr;
        auto layers = to_layers(layers_arg);
        if (!layers) return nullptr;
        // The geometry is first read as text and checked against the allowed names only after the
        // build-up is converted, so errors come in the order layers, geometry type, build-up,
        // geometry name, energy.
        auto geometry = to_text(geometry_arg, "geometry");
        if (!geometry) return nullptr;
        auto model = to_buildup_model(buildup_arg, "buildup");
        if (!model) return nullptr;
        if (!validate_dose_geometry(*geometry)) return nullptr;
        auto energy = to_energy_spec(energy_arg, "energy_ev");
        if (!energy) return nullptr;
        // The core's dose takes a source; one built from the energy gives the same numbers
        // and error order (flux first, then the dose coefficient).
        const SourceSpec source{std::move(*energy), particle};
        // The geometry string is passed on unchanged; it has already passed the exact-name check.
        return wrap_calc_result(calculate_dose(*layers, source, *geometry, *model));
    });
}

PyObject* neutron_transmission_fraction(PyObject*, PyObject* args, PyObject* kwargs) {
    // Layers and energy are required by "OO"; the label after the colon names the public function
    // in parser errors.
    return transmission_fraction(Particle::Neutron, "OO:calculate_neutron_transmission_fraction",
                                 args, kwargs);
}

PyObject* photon_transmission_fraction(PyObject*, PyObject* args, PyObject* kwargs) {
    return transmission_fraction(Particle::Photon, "OO:calculate_photon_transmission_fraction",
                                 args, kwargs);
}

PyObject* neutron_uncollided_flux(PyObject*, PyObject* args, PyObject* kwargs) {
    // "|O" makes buildup optional, by position or keyword.
    return uncollided_flux(Particle::Neutron, "OO|O:calculate_neutron_uncollided_flux", args,
                           kwargs);
}

PyObject* photon_uncollided_flux(PyObject*, PyObject* args, PyObject* kwargs) {
    return uncollided_flux(Particle::Photon, "OO|O:calculate_photon_uncollided_flux", args, kwargs);
}

PyObject* neutron_dose_rate(PyObject*, PyObject* args, PyObject* kwargs) {
    // Three required arguments, then the optional buildup.
    return dose_rate(Particle::Neutron, "OOO|O:calculate_neutron_dose_rate", args, kwargs);
}

PyObject* photon_dose_rate(PyObject*, PyObject* args, PyObject* kwargs) {
    return dose_rate(Particle::Photon, "OOO|O:calculate_photon_dose_rate", args, kwargs);
}

// ---- source-based functions --------------------------------------------------------------

// The arguments of the two source-based dose functions, (layers, source, geometry,
// build-up=None[, second build-up=None]), converted in that order and the geometry checked.
struct SourceDoseArguments {
    // Converted values owned by the struct, so later steps read them without going back to the
    // Python arguments.
    std::vector<Layer> layers;
    SourceSpec source;
    // Already checked by validate_dose_geometry, so it can be used directly in dose keys.
    std::string geometry;
    // Held: converting the layers may run user code (a sequence's __getitem__).
    PyRef buildup;
    PyRef second_buildup;  // None where the function has no second
};

std::optional<SourceDoseArguments> source_dose_arguments(PyObject* args, PyObject* kwargs,
                                                         const char* format,
                                                         const char* buildup_name,
                                                         const char* second_name = nullptr) {
    // Not static because the build-up names vary by caller; with second_name null the list ends
    // after four names, matching a four-unit format such as "OOO|O".
    const char* names[] = {"layers", "source", "geometry", buildup_name, second_name, nullptr};
    PyObject *layers_arg, *source_arg, *geometry_arg, *buildup_arg = Py_None, *second_arg = Py_None;
    // &second_arg is always passed but only written when the format has a fifth unit, so it stays
    // None for calculate_dose.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), &layers_arg,
                                     &source_arg, &geometry_arg, &buildup_arg, &second_arg))
        return std::nullopt;
    // The order layers, source, geometry text, geometry name decides which error a call with
    // several bad arguments reports.
    auto layers = to_layers(layers_arg);
    if (!layers) return std::nullopt;
    auto source = to_source(source_arg);
    if (!source) return std::nullopt;
    auto geometry = to_text(geometry_arg, "geometry");
    if (!geometry) return std::nullopt;
    if (!validate_dose_geometry(*geometry)) return std::nullopt;
    // The build-up objects are not converted here; each caller resolves them with its own key, and
    // the struct's references keep them alive until then.
    return SourceDoseArguments{std::move(*layers), std::move(*source), std::move(*geometry),
                               PyRef::borrow(buildup_arg), PyRef::borrow(second_arg)};
}

PyObject* secondary_photon_dose(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // Five units, so both build-up names are in the keyword list.
        auto a = source_dose_arguments(args, kwargs, "OOO|OO:calculate_secondary_photon_dose",
                                       "neutron_buildup", "photon_buildup");
        if (!a) return nullptr;
        // Checked after all arguments are converted, so argument errors take precedence over this
        // one.
        if (a->source.particle != Particle::Neutron)
            return raise_value_error("calculate_secondary_photon_dose requires a neutron source");
        // A spectrum source is refused; only the single energy is passed to the core.
        const auto* mono = std::get_if<Monoenergetic>(&a->source.energy);
        if (mono == nullptr)
            return raise_value_error(
                "calculate_secondary_photon_dose requires a monoenergetic source");
        // Storage handed to resolve_buildup_py; it lives until the lambda ends, so a model the
        // resolver places there outlasts the calculation.
        BuildupModel made;
        const BuildupModel* model =
            resolve_buildup_py(a->buildup.get(), dose_key(a->geometry, Particle::Neutron), made);
        if (!model) return nullptr;
        BuildupModel photon_made;
        // The photon build-up is resolved with the photon dose key of the same geometry and has
        // its own storage, so the two resolved models never share one object.
        const BuildupModel* photon_model = resolve_buildup_py(
            a->second_buildup.get(), dose_key(a->geometry, Particle::Photon), photon_made);
        // A null result ends the call before any calculation runs.
        if (!photon_model) return nullptr;
        // The outcome is wrapped as a SecondaryGammaResult instead of a CalcResult.
        return wrap_result(calculate_secondary_photon_dose_rate(a->layers, a->geometry, *model,
                                                                mono->energy_ev, {}, *photon_model),
                           new_secondary_gamma_result);
    });
}

PyObject* transmission_for_source(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // No build-up here: transmission takes only layers and source.
        static const char* names[] = {"layers", "source", nullptr};
        PyObject *layers_arg, *source_arg;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:calculate_transmission",
                                         const_cast<char**>(names), &layers_arg, &source_arg))
            return nullptr;
        auto layers = to_layers(layers_arg);
        if (!layers) return nullptr;
        auto source = to_source(source_arg);
        if (!source) return nullptr;
        // Particle and energy both come from the converted source.
        return wrap_float(transmission(*layers, source->particle, source->energy));
    });
}

PyObject* flux_for_source(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"layers", "source", "buildup", nullptr};
        PyObject *layers_arg, *source_arg, *buildup_arg = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:calculate_flux",
                                         const_cast<char**>(names), &layers_arg, &source_arg,
                                         &buildup_arg))
            return nullptr;
        auto layers = to_layers(layers_arg);
        if (!layers) return nullptr;
        auto source = to_source(source_arg);
        if (!source) return nullptr;
        // Storage for the resolver, as in secondary_photon_dose.
        BuildupModel made;
        const BuildupModel* model =
            resolve_buildup_py(buildup_arg, flux_key(source->particle), made);
        if (!model) return nullptr;
        return wrap_calc_result(flux(*layers, source->particle, source->energy, *model));
    });
}

PyObject* dose_for_source(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // Only one build-up name, so the keyword list and the four-unit format end together and
        // the second build-up stays None.
        auto a = source_dose_arguments(args, kwargs, "OOO|O:calculate_dose", "buildup");
        if (!a) return nullptr;
        BuildupModel made;
        const BuildupModel* model =
            resolve_buildup_py(a->buildup.get(), dose_key(a->geometry, a->source.particle), made);
        if (!model) return nullptr;
        // calculate_dose takes the SourceSpec directly, so monoenergetic and spectrum sources both
        // work here.
        return wrap_calc_result(calculate_dose(a->layers, a->source, a->geometry, *model));
    });
}

}  // namespace

// Each definition pairs the public function name with its wrapper, the shared flags and its doc
// string.
const PyMethodDef kCalculateNeutronTransmissionFractionDef = {
    "calculate_neutron_transmission_fraction",
    DRAVIK_KEYWORDS_FUNCTION(neutron_transmission_fraction), kFunctionFlags,
    kCalculateNeutronTransmissionFractionDoc};
const PyMethodDef kCalculatePhotonTransmissionFractionDef = {
    "calculate_photon_transmission_fraction",
    DRAVIK_KEYWORDS_FUNCTION(photon_transmission_fraction), kFunctionFlags,
    kCalculatePhotonTransmissionFractionDoc};
const PyMethodDef kCalculateNeutronUncollidedFluxDef = {
    "calculate_neutron_uncollided_flux", DRAVIK_KEYWORDS_FUNCTION(neutron_uncollided_flux),
    kFunctionFlags, kCalculateNeutronUncollidedFluxDoc};
const PyMethodDef kCalculatePhotonUncollidedFluxDef = {
    "calculate_photon_uncollided_flux", DRAVIK_KEYWORDS_FUNCTION(photon_uncollided_flux),
    kFunctionFlags, kCalculatePhotonUncollidedFluxDoc};
const PyMethodDef kCalculateNeutronDoseRateDef = {"calculate_neutron_dose_rate",
                                                  DRAVIK_KEYWORDS_FUNCTION(neutron_dose_rate),
                                                  kFunctionFlags, kCalculateNeutronDoseRateDoc};
const PyMethodDef kCalculatePhotonDoseRateDef = {"calculate_photon_dose_rate",
                                                 DRAVIK_KEYWORDS_FUNCTION(photon_dose_rate),
                                                 kFunctionFlags, kCalculatePhotonDoseRateDoc};
const PyMethodDef kCalculateSecondaryPhotonDoseDef = {
    "calculate_secondary_photon_dose", DRAVIK_KEYWORDS_FUNCTION(secondary_photon_dose),
    kFunctionFlags, kCalculateSecondaryPhotonDoseDoc};
const PyMethodDef kCalculateTransmissionDef = {"calculate_transmission",
                                               DRAVIK_KEYWORDS_FUNCTION(transmission_for_source),
                                               kFunctionFlags, kCalculateTransmissionDoc};
// This one and calculate_transmission and calculate_dose take a Source; the definitions above take
// layers and an energy directly.
const PyMethodDef kCalculateFluxDef = {"calculate_flux", DRAVIK_KEYWORDS_FUNCTION(flux_for_source),
                                       kFunctionFlags, kCalculateFluxDoc};
const PyMethodDef kCalculateDoseDef = {"calculate_dose", DRAVIK_KEYWORDS_FUNCTION(dose_for_source),
                                       kFunctionFlags, kCalculateDoseDoc};

}  // namespace dravik::py
