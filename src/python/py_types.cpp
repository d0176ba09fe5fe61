// Layer (a spherical shell) and Source (particle and energy), the inputs of every calculation;
// CalcResult, SecondaryGammaResult and BuildupModel, the values the calculations hand back or take.
#include "py_types.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "buildup_gp.hpp"
#include "py_material.hpp"
#include "render.hpp"
#include "results.hpp"

namespace dravik::py {

namespace {

// ---- Layer ------------------------------------------------------------------------

constexpr const char* kLayerDoc =
    "Layer(thickness, material=None)\n--\n\n"
    "A spherical shell layer with thickness (cm) and optional material.\n\nLayers stack outward "
    "from the source. A layer with no material is void.\n\nArgs:\n    thickness: Layer "
    "thickness in cm.\n    material: Material filling the layer, or None for a void layer.";

// Shared accessor behind the repr and all three Layer getters, so each of them reads the same
// Layer record that self wraps.
const Layer& layer_of(PyObject* self) { return value_of<PyLayer>(self); }

// The steps run in a fixed order: parse, convert the thickness to a double, convert the material
// if one was given, then range-check the thickness. A bad material is therefore reported before a
// non-positive thickness. For example, with both arguments bad, the material error is the one the
// caller sees.
PyObject* layer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        // Keyword names, in the same order as the format's "O|O" slots. The array ends with a null
        // pointer as PyArg_ParseTupleAndKeywords requires.
        static const char* names[] = {"thickness", "material", nullptr};
        PyObject* thickness_arg = nullptr;
        // Defaulting to Py_None makes an omitted material and an explicit None take the same
        // void-layer path below. The pointer is borrowed, and no reference is taken.
        PyObject* material_arg = Py_None;
        // The thickness is required and the material is optional. The ":Layer" suffix names the
        // call in the parser's own error messages.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:Layer", const_cast<char**>(names),
                                         &thickness_arg, &material_arg))
            return nullptr;
        // This only converts the value to a double; zero, negative and non-finite values are
        // refused further down.
        auto thickness = to_double(thickness_arg, "thickness");
        if (!thickness) return nullptr;
        // A default Layer has an empty material optional, which is what a void layer is when no
        // material is given.
        Layer layer;
        if (material_arg != Py_None) {
            const Material* material = to_material(material_arg, "material");
            if (!material) return nullptr;
            // Assigning through the dereferenced pointer stores a copy of the Material in the
            // layer, so the Layer owns its own value.
            layer.material = *material;
        }
        // NaN and infinities are refused with zero and negatives: a NaN thickness would
        // turn every distance and attenuation into NaN, an infinite one makes 0 x inf
        // for a non-attenuating material and an unbounded radial mesh.
        if (!(*thickness > 0.0) || !std::isfinite(*thickness))
            return raise_calc_error(CalcError::invalid_thickness(*thickness));
        // Reached only for a finite value above zero, such as 2.5. Inputs like 0.0, -1.0, NaN or
        // +inf were raised above, because !(t > 0.0) is also true for NaN.
        layer.thickness = *thickness;
        // Built with the type passed to tp_new, and the layer is moved into the new object rather
        // than copied again.
        return new_value_object<PyLayer>(type, std::move(layer));
    });
}

// The material is shown only as "..." and never expanded. A layer without one prints as
// "Layer(thickness=<t>, void)".
PyObject* layer_repr(PyObject* self) {
    return guarded([&] {
        const Layer& layer = layer_of(self);
        std::string text = "Layer(thickness=" + render_plain(layer.thickness);
        text += layer.material ? ", material=...)" : ", void)";
        return new_text(text);
    });
}

// Returns a fresh Python float of the stored thickness on each read.
PyObject* get_thickness(PyObject* self, void*) { return new_float(layer_of(self).thickness); }

// The optional's has_value() becomes Python True or False; False means a void layer.
PyObject* get_has_material(PyObject* self, void*) {
    return PyBool_FromLong(layer_of(self).material.has_value());
}

// Gives None for a void layer, so callers can test for a material either through this getter or
// through has_material.
PyObject* get_material(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        const Layer& layer = layer_of(self);
        if (!layer.material) Py_RETURN_NONE;
        return new_material(*layer.material);  // a new object on every read
    });
}

// Every setter slot is null, so all three attributes are read-only. The all-null row ends the
// table.
PyGetSetDef layer_getset[] = {
    {"thickness", get_thickness, nullptr, "Get the layer thickness in cm.", nullptr},
    {"has_material", get_has_material, nullptr,
     "Check if this layer has a material (False = void).", nullptr},
    {"material", get_material, nullptr, "Get the material (None for void layers).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no tp_init: layer_new builds the whole value. The dealloc is the PyLayer instantiation,
// matching the record that layer_new stores.
PyType_Slot layer_slots[] = {
    {Py_tp_doc, const_cast<char*>(kLayerDoc)},
    {Py_tp_new, reinterpret_cast<void*>(layer_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_value_object<PyLayer>)},
    {Py_tp_repr, reinterpret_cast<void*>(layer_repr)},
    {Py_tp_getset, layer_getset},
    {0, nullptr},
};

// Py_TPFLAGS_IMMUTABLETYPE forbids setting attributes on the class. Without Py_TPFLAGS_BASETYPE
// the class cannot be subclassed. The "builtins." prefix becomes the type's __module__.
PyType_Spec layer_spec = {
    "builtins.Layer", sizeof(PyLayer), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    layer_slots,
};

// ---- Source -----------------------------------------------------------------------

constexpr const char* kSourceDoc =
    "Source(particle, energy)\n--\n\n"
    "A radiation source with particle type and energy (eV).\n\nArgs:\n    particle: \"neutron\" "
    "or \"photon\".\n    energy: Energy in eV (float), or list of (energy_eV, weight) tuples for "
    "a spectrum.";

// Docstring for the energy getter, kept apart because the getter returns either of two shapes.
constexpr const char* kSourceEnergyDoc =
    "Get the energy specification (eV).\n\nReturns a float (eV) for monoenergetic, or list of "
    "(energy_eV, weight) for a spectrum.";

// Shared accessor behind the Source repr and both getters.
const SourceSpec& source_of(PyObject* self) { return value_of<PySource>(self); }

// Both arguments are required. The particle is checked first, so a bad particle is reported even
// when the energy is also bad.
PyObject* source_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"particle", "energy", nullptr};
        PyObject* particle_arg = nullptr;
        PyObject* energy_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:Source", const_cast<char**>(names),
                                         &particle_arg, &energy_arg))
            return nullptr;
        auto particle_text = to_text(particle_arg, "particle");
        if (!particle_text) return nullptr;
        SourceSpec source;
        // The text is compared for exact equality with particle_name, so the only accepted
        // spellings are the ones the getter and repr print back. A Source therefore round-trips
        // through its own repr text.
        if (*particle_text == particle_name(Particle::Neutron)) {
            source.particle = Particle::Neutron;
        } else if (*particle_text == particle_name(Particle::Photon)) {
            source.particle = Particle::Photon;
        } else {
            // The message echoes the rejected value through the "%U" conversion.
            PyErr_Format(PyExc_ValueError, "particle must be 'neutron' or 'photon', got '%U'",
                         particle_arg);
            return nullptr;
        }
        // to_energy_spec decides between a single energy and a spectrum. Its result is moved into
        // the source.
        auto energy = to_energy_spec(energy_arg, "energy");
        if (!energy) return nullptr;
        source.energy = std::move(*energy);
        return new_value_object<PySource>(type, std::move(source));
    });
}

// A monoenergetic source shows its energy; a spectrum shows only its line count. For example,
// three lines print as "energy=3 lines)".
PyObject* source_repr(PyObject* self) {
    return guarded([&] {
        const SourceSpec& source = source_of(self);
        std::string text = "Source(particle='";
        text += particle_name(source.particle);
        text += "', energy=";
        // get_if yields null unless the variant holds Monoenergetic, and every other case is read
        // as a Spectrum.
        if (const auto* mono = std::get_if<Monoenergetic>(&source.energy)) {
            text += render_whole(mono->energy_ev) + " eV)";
        } else {
            text += std::to_string(std::get<Spectrum>(source.energy).lines.size()) + " lines)";
        }
        return new_text(text);
    });
}

PyObject* get_particle(PyObject* self, void*) {
    return new_text(particle_name(source_of(self).particle));
}

// Builds one Python list entry per spectrum line, in stored order, each a 2-tuple of floats from
// Py_BuildValue "(dd)". An empty spectrum gives an empty list.
PyObject* new_line_list(const Spectrum& spectrum) {
    return new_list(spectrum.lines.size(), [&](std::size_t i) {
        const SpectrumLine& line = spectrum.lines[i];
        return Py_BuildValue("(dd)", line.energy_ev, line.weight);
    });
}

// The getter's return shape follows the variant: a float for one energy, or a new list of
// (energy_eV, weight) tuples. Because the list is built on every read, changing it does not change
// the Source.
PyObject* get_energy(PyObject* self, void*) {
    return guarded([&] {
        const EnergySpec& energy = source_of(self).energy;
        if (const auto* mono = std::get_if<Monoenergetic>(&energy))
            return new_float(mono->energy_ev);
        return new_line_list(std::get<Spectrum>(energy));
    });
}

// Read-only, like the Layer table, and ended by the all-null row.
PyGetSetDef source_getset[] = {
    {"particle", get_particle, nullptr, "Get the particle type (\"neutron\" or \"photon\").",
     nullptr},
    {"energy", get_energy, nullptr, kSourceEnergyDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Same slot layout as Layer: construction only in tp_new, and the dealloc matched to PySource.
PyType_Slot source_slots[] = {
    {Py_tp_doc, const_cast<char*>(kSourceDoc)},
    {Py_tp_new, reinterpret_cast<void*>(source_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_value_object<PySource>)},
    {Py_tp_repr, reinterpret_cast<void*>(source_repr)},
    {Py_tp_getset, source_getset},
    {0, nullptr},
};

// Immutable and not subclassable, on the same terms as Layer.
PyType_Spec source_spec = {
    "builtins.Source", sizeof(PySource), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    source_slots,
};

// ---- CalcResult -------------------------------------------------------------------

constexpr const char* kCalcResultDoc = "Result of a flux or dose calculation.";

constexpr const char* kFluxDoc =
    "Flux at the outer surface (geometry × transmission × B). Per source\nparticle when "
    "`source_strength == 1.0`; otherwise scaled by that\nstrength.";

constexpr const char* kDoseDoc =
    "Dose at the outer surface (None if dose conversion was not applied).\nPer source particle "
    "when `source_strength == 1.0`; otherwise scaled\nby that strength. The unit follows the "
    "unit of the strength supplied:\nparticles/sec gives Sv/s, particles/hr gives Sv/hr, "
    "particles/shot\ngives Sv/shot.";

constexpr const char* kCalcSourceStrengthDoc =
    "Source strength baked into `flux` and `dose`. 1.0 means per source\nparticle (unscaled).";

constexpr const char* kCalcScaleDoc =
    "scale($self, strength)\n--\n\nScale the per-source-particle flux and dose by an absolute "
    "source\nstrength. Returns a new CalcResult; the original is unchanged. Calling\n`.scale()` "
    "again replaces the previous strength rather than compounding.";

// A double field of the record an object wraps, as a new float.
template <class Obj, auto Field>
PyObject* get_double_field(PyObject* self, void*) {
    // Field is a pointer-to-member template argument, so each getset entry below is its own
    // instantiation reading one double of the wrapped record.
    return new_float(value_of<Obj>(self).*Field);
}

// The strength argument of a scale method, checked. Results carry the strength already
// applied, so the factor is new / stored: a second scale replaces it instead of compounding.
std::optional<double> scale_strength(PyObject* args, PyObject* kwargs, const char* format) {
    // The only keyword is "strength". The caller's format string supplies the method name used in
    // parse errors.
    static const char* names[] = {"strength", nullptr};
    PyObject* strength_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names),
                                     &strength_arg))
        return std::nullopt;
    // Both result types' scale methods go through this, so they accept and reject the same
    // strengths.
    return to_source_strength(strength_arg);
}

// Dose is optional in the record. An empty optional becomes None rather than a number, so callers
// can tell that no dose conversion was applied.
PyObject* get_dose(PyObject* self, void*) {
    const auto& dose = value_of<PyCalcResult>(self).dose;
    if (!dose) Py_RETURN_NONE;
    return new_float(*dose);
}

// self is only read, and scaled builds a new record, so the original object keeps its values.
// Worked example, by the rule above scale_strength: a flux of 3e-4 at strength 1.0, scaled to 1e6,
// gives 3e2. Scaling that result to 2e6 multiplies by 2e6/1e6 = 2, giving 6e2, the same as scaling
// the original by 2e6 once.
PyObject* calc_result_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        auto strength = scale_strength(args, kwargs, "O:CalcResult.scale");
        if (!strength) return nullptr;
        return new_calc_result(scaled(value_of<PyCalcResult>(self), *strength));
    });
}

// Shows flux, then dose only when present, then transmission and strength. The optical thickness,
// build-up factor and distance are left out of the text.
PyObject* calc_result_repr(PyObject* self) {
    return guarded([&] {
        const CalcResult& result = value_of<PyCalcResult>(self);
        std::string text = "CalcResult(flux=" + render_scientific(result.flux);
        if (result.dose) text += ", dose=" + render_scientific(*result.dose);
        text += ", transmission=" + render_scientific(result.transmission_fraction);
        text += ", source_strength=" + render_scientific(result.source_strength) + ")";
        return new_text(text);
    });
}

// All seven attributes are read-only. Six use get_double_field; dose has its own getter because it
// can be None.
PyGetSetDef calc_result_getset[] = {
    {"flux", get_double_field<PyCalcResult, &CalcResult::flux>, nullptr, kFluxDoc, nullptr},
    {"dose", get_dose, nullptr, kDoseDoc, nullptr},
    {"optical_thickness", get_double_field<PyCalcResult, &CalcResult::optical_thickness>, nullptr,
     "Total optical thickness (sum of Σ_r,i × t_i).", nullptr},
    {"transmission_fraction", get_double_field<PyCalcResult, &CalcResult::transmission_fraction>,
     nullptr, "Transmission fraction exp(-optical_thickness).", nullptr},
    {"buildup_factor", get_double_field<PyCalcResult, &CalcResult::buildup_factor>, nullptr,
     "Build-up factor applied.", nullptr},
    {"total_distance_cm", get_double_field<PyCalcResult, &CalcResult::total_distance_cm>, nullptr,
     "Total distance from source to outer surface (cm).", nullptr},
    {"source_strength", get_double_field<PyCalcResult, &CalcResult::source_strength>, nullptr,
     kCalcSourceStrengthDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// scale is the type's only method and takes one argument, given by position or as the keyword
// "strength".
PyMethodDef calc_result_methods[] = {
    {"scale", DRAVIK_KEYWORDS_FUNCTION(calc_result_scale), METH_VARARGS | METH_KEYWORDS,
     kCalcScaleDoc},
    {nullptr, nullptr, 0, nullptr},
};

// tp_new is the shared no_constructor_new. Results made in C++ reach Python through
// new_calc_result further down.
PyType_Slot calc_result_slots[] = {
    {Py_tp_doc, const_cast<char*>(kCalcResultDoc)},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_value_object<PyCalcResult>)},
    {Py_tp_repr, reinterpret_cast<void*>(calc_result_repr)},
    {Py_tp_getset, calc_result_getset},
    {Py_tp_methods, calc_result_methods},
    {0, nullptr},
};

// Immutable and not subclassable, like the input types.
PyType_Spec calc_result_spec = {
    "builtins.CalcResult", sizeof(PyCalcResult), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    calc_result_slots,
};

// ---- SecondaryGammaResult ---------------------------------------------------------------

constexpr const char* kSecondaryGammaResultDoc =
    "Result of a coupled neutron → gamma dose calculation.";

constexpr const char* kNeutronDoseDoc =
    "Direct (uncollided) neutron dose at the detector. Per source particle\nwhen "
    "`source_strength == 1.0`.";

constexpr const char* kSecondaryPhotonDoseDoc =
    "Secondary gamma dose at the detector. Per source particle when\n`source_strength == 1.0`.";

constexpr const char* kTotalDoseDoc =
    "Total dose: neutron + secondary gamma. Per source particle when\n`source_strength == 1.0`.";

constexpr const char* kGammaSourceStrengthDoc =
    "Source strength baked into the dose fields. 1.0 means per source\nparticle (unscaled).";

constexpr const char* kGammaScaleDoc =
    "scale($self, strength)\n--\n\nScale the per-source-particle doses by an absolute source "
    "strength.\nReturns a new SecondaryGammaResult; calling `.scale()` again replaces\nthe "
    "previous strength rather than compounding.";

// Same path as calc_result_scale: parse and check the strength, then wrap a new scaled record,
// leaving self unchanged.
PyObject* secondary_gamma_result_scale(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        auto strength = scale_strength(args, kwargs, "O:SecondaryGammaResult.scale");
        if (!strength) return nullptr;
        return new_secondary_gamma_result(
            scaled(value_of<PySecondaryGammaResult>(self), *strength));
    });
}

// Prints the three doses and the strength; the distance is left out.
PyObject* secondary_gamma_result_repr(PyObject* self) {
    return guarded([&] {
        const SecondaryGammaResult& result = value_of<PySecondaryGammaResult>(self);
        std::string text = "SecondaryGammaResult(neutron=" + render_scientific(result.neutron_dose);
        text += ", gamma=" + render_scientific(result.secondary_photon_dose);
        text += ", total=" + render_scientific(result.total_dose);
        text += ", source_strength=" + render_scientific(result.source_strength) + ")";
        return new_text(text);
    });
}

using GammaObj = PySecondaryGammaResult;
using Gamma = SecondaryGammaResult;

// All five attributes are plain doubles, so every row uses get_double_field and all of them are
// read-only.
PyGetSetDef secondary_gamma_result_getset[] = {
    {"neutron_dose", get_double_field<GammaObj, &Gamma::neutron_dose>, nullptr, kNeutronDoseDoc,
     nullptr},
    {"secondary_photon_dose", get_double_field<GammaObj, &Gamma::secondary_photon_dose>, nullptr,
     kSecondaryPhotonDoseDoc, nullptr},
    {"total_dose", get_double_field<GammaObj, &Gamma::total_dose>, nullptr, kTotalDoseDoc, nullptr},
    {"total_distance_cm", get_double_field<GammaObj, &Gamma::total_distance_cm>, nullptr,
     "Total distance from source to detector (cm).", nullptr},
    {"source_strength", get_double_field<GammaObj, &Gamma::source_strength>, nullptr,
     kGammaSourceStrengthDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The table has a single scale method, registered with the same flags as CalcResult's.
PyMethodDef secondary_gamma_result_methods[] = {
    {"scale", DRAVIK_KEYWORDS_FUNCTION(secondary_gamma_result_scale), METH_VARARGS | METH_KEYWORDS,
     kGammaScaleDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The same construction rule as CalcResult applies: new_secondary_gamma_result is the route into
// Python.
PyType_Slot secondary_gamma_result_slots[] = {
    {Py_tp_doc, const_cast<char*>(kSecondaryGammaResultDoc)},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_value_object<PySecondaryGammaResult>)},
    {Py_tp_repr, reinterpret_cast<void*>(secondary_gamma_result_repr)},
    {Py_tp_getset, secondary_gamma_result_getset},
    {Py_tp_methods, secondary_gamma_result_methods},
    {0, nullptr},
};

// Immutable and not subclassable, like CalcResult.
PyType_Spec secondary_gamma_result_spec = {
    "builtins.SecondaryGammaResult",
    sizeof(PySecondaryGammaResult),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    secondary_gamma_result_slots,
};

// ---- BuildupModel -----------------------------------------------------------------------

constexpr const char* kBuildupModelDoc = "Build-up factor model.";

constexpr const char* kNoneDoc = "none()\n--\n\nNo build-up correction (B = 1).";
constexpr const char* kLinearDoc = "linear(a)\n--\n\nLinear build-up: B = 1 + a * mu_t.";
constexpr const char* kPolynomialDoc =
    "polynomial(coeffs)\n--\n\nPolynomial build-up: B = 1 + a1*(mu_t) + a2*(mu_t)^2 + ...";
constexpr const char* kTaylorDoc =
    "taylor(a, alpha1, alpha2)\n--\n\nTaylor build-up: B = A*exp(-alpha1*mu_t) + "
    "(1-A)*exp(-alpha2*mu_t).";
constexpr const char* kConstantDoc =
    "constant(value)\n--\n\nConstant build-up: B = value (fixed scalar, e.g. from MC-computed "
    "buildup).";

constexpr const char* kGeometricProgressionDoc =
    "geometric_progression(b, c, a, xk, d)\n--\n\n"
    "G-P (geometric progression) build-up of ANSI/ANS-6.4.3 with one coefficient set,\n"
    "used as given at every energy:\n"
    "    K(x) = c*x^a + d*(tanh(x/xk - 2) - tanh(-2)) / (1 - tanh(-2))\n"
    "    B = 1 + (b - 1)*(K^x - 1)/(K - 1)   (1 + (b - 1)*x where K = 1)\n"
    "with x the depth in photon mean free paths without coherent scattering.\n"
    "Photon calculations only.";
constexpr const char* kForMaterialDoc =
    "for_material(material, response=\"exposure\")\n--\n\n"
    "G-P build-up from the compiled-in ANSI/ANS-6.4.3 library, evaluated at each photon\n"
    "line's own energy and at the stack's depth in mean free paths without coherent\n"
    "scattering.\n\n"
    "Args:\n"
    "    material: a library name (any letter case): one of the 23 elements beryllium,\n"
    "        boron, carbon, nitrogen, oxygen, sodium, magnesium, aluminum, silicon,\n"
    "        phosphorus, sulfur, argon, potassium, calcium, iron, copper, molybdenum, tin,\n"
    "        lanthanum, gadolinium, tungsten, lead, uranium, or water, air, concrete; or a\n"
    "        Material, whose coefficients are interpolated between the two library\n"
    "        elements that bracket its Compton fraction at each energy (the standard's\n"
    "        equivalent atomic number).\n"
    "    response: \"exposure\" (air kerma: dose behind a shield), or \"energy absorption\"\n"
    "        (energy deposited in the medium; air and water only).\n\n"
    "The data cover 15 keV (30 keV for lead and uranium) to 15 MeV and up to 40 mean\n"
    "free paths; outside them a calculation raises ValueError (invalid build-up).\n"
    "Photon calculations only.";
constexpr const char* kForLayersDoc =
    "for_layers(rule=\"outermost\")\n--\n\n"
    "G-P build-up for a stack of different materials: the coefficients of one layer's\n"
    "material (by equivalent atomic number, exposure response) at the whole stack's\n"
    "depth in mean free paths.\n\n"
    "Args:\n"
    "    rule: \"outermost\" (the outermost layer with a material: the medium the\n"
    "        scattered photons last cross, the usual choice) or \"most_mfp\" (the layer\n"
    "        with the most mean free paths at the photon's energy; ties go outward).\n\n"
    "Range and errors as for_material. Photon calculations only.";

// Every factory below ends here. Static methods receive no class argument, so the type comes from
// buildup_model_type() rather than from a parameter.
PyObject* new_buildup_model(BuildupModel model) {
    return new_value_object<PyBuildupModel>(buildup_model_type(), std::move(model));
}

// No parameter value is checked: a model is a formula, and any number is a valid one.
PyObject* buildup_none(PyObject*, PyObject*) {
    // Registered as METH_NOARGS, so the second parameter is always null and is ignored.
    return guarded([] { return new_buildup_model(NoBuildup{}); });
}

// One required argument, a, stored as given in the linear model.
PyObject* buildup_linear(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"a", nullptr};
        PyObject* a_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:BuildupModel.linear",
                                         const_cast<char**>(names), &a_arg))
            return nullptr;
        auto a = to_double(a_arg, "a");
        if (!a) return nullptr;
        return new_buildup_model(LinearBuildup{*a});
    });
}

// The coefficients come in as one list argument; element k is the docstring's a(k+1), the factor
// on mu_t^(k+1).
PyObject* buildup_polynomial(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"coeffs", nullptr};
        PyObject* coeffs_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:BuildupModel.polynomial",
                                         const_cast<char**>(names), &coeffs_arg))
            return nullptr;
        auto coeffs = to_double_list(coeffs_arg, "coeffs");
        if (!coeffs) return nullptr;
        return new_buildup_model(PolynomialBuildup{std::move(*coeffs)});
    });
}

// All three arguments are required, and each is converted in the order a, alpha1, alpha2. The
// first one that fails to convert is the one reported.
PyObject* buildup_taylor(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"a", "alpha1", "alpha2", nullptr};
        // Left uninitialised because the format has no optional part: a successful parse sets all
        // three.
        PyObject *a_arg, *alpha1_arg, *alpha2_arg;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:BuildupModel.taylor",
                                         const_cast<char**>(names), &a_arg, &alpha1_arg,
                                         &alpha2_arg))
            return nullptr;
        auto a = to_double(a_arg, "a");
        if (!a) return nullptr;
        auto alpha1 = to_double(alpha1_arg, "alpha1");
        if (!alpha1) return nullptr;
        auto alpha2 = to_double(alpha2_arg, "alpha2");
        if (!alpha2) return nullptr;
        return new_buildup_model(TaylorBuildup{*a, *alpha1, *alpha2});
    });
}

// Stores one fixed value; the model's B is that number whatever the depth.
PyObject* buildup_constant(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"value", nullptr};
        PyObject* value_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:BuildupModel.constant",
                                         const_cast<char**>(names), &value_arg))
            return nullptr;
        auto value = to_double(value_arg, "value");
        if (!value) return nullptr;
        return new_buildup_model(ConstantBuildup{*value});
    });
}

// Each of the five values is converted under its own keyword name, so an error points at the right
// argument.
PyObject* buildup_geometric_progression(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"b", "c", "a", "xk", "d", nullptr};
        // Filled in the order of names, which is also the order of the format's five O slots.
        PyObject* objs[5];
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOO:BuildupModel.geometric_progression",
                                         const_cast<char**>(names), &objs[0], &objs[1], &objs[2],
                                         &objs[3], &objs[4]))
            return nullptr;
        double v[5];
        // The loop index ties objs[k] to names[k]. Reordering one array without the other would
        // mislabel errors and scramble the coefficients.
        for (std::size_t k = 0; k < 5; ++k) {
            auto x = to_double(objs[k], names[k]);
            if (!x) return nullptr;
            v[k] = *x;
        }
        // Aggregate order b, c, a, xk, d; the GP repr reads the fields back under those same
        // names.
        return new_buildup_model(
            GeometricProgressionBuildup{GPCoefficients{v[0], v[1], v[2], v[3], v[4]}});
    });
}

// "exposure" or "energy absorption"; anything else is the core's invalid build-up.
std::optional<GPResponse> to_gp_response(PyObject* obj) {
    // A non-text response fails here before any name is compared.
    auto text = to_text(obj, "response");
    if (!text) return std::nullopt;
    // Accepted spellings are whatever gp_response_name returns for the two enumerators, compared
    // by exact string equality.
    for (const GPResponse r : {GPResponse::Exposure, GPResponse::EnergyAbsorption})
        if (*text == gp_response_name(r)) return r;
    // Unmatched text is reported as a calculation error quoting the rejected value, not as a plain
    // argument error.
    raise_calc_error(
        CalcError::invalid_buildup("response must be \"exposure\" or \"energy "
                                   "absorption\", not " +
                                   render_debug(*text)));
    return std::nullopt;
}

// The material is either a library name or an exact Material object, and the response defaults to
// exposure. A Material is accepted only with the exposure response. A name is resolved through
// gp_library_set, whose failure becomes the raised error.
PyObject* buildup_for_material(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"material", "response", nullptr};
        // A null response_arg means the response was omitted, which is not the same as being
        // given. material_arg is required, so a successful parse always sets it.
        PyObject *material_arg, *response_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:BuildupModel.for_material",
                                         const_cast<char**>(names), &material_arg, &response_arg))
            return nullptr;
        // A null type here means the Material type could not be obtained, and the call fails.
        PyTypeObject* mtype = material_type();
        if (mtype == nullptr) return nullptr;
        const bool is_name = PyUnicode_Check(material_arg);
        // Py_IS_TYPE tests exact type identity, so only a str or the Material type itself gets
        // past this check.
        if (!is_name && !Py_IS_TYPE(material_arg, mtype)) {
            raise_cannot_convert(material_arg, "str or Material");
            // Runs after the conversion error is raised so that it can add the argument name to
            // that error.
            prefix_argument_error("material");
            return nullptr;
        }
        GPResponse response = GPResponse::Exposure;
        // The response is validated before the material branch, so a misspelled response is
        // reported even when a Material is given.
        if (response_arg != nullptr) {
            auto r = to_gp_response(response_arg);
            if (!r) return nullptr;
            response = *r;
        }
        if (!is_name) {
            // Only the exposure response can be built from a Material. For example, Material plus
            // "energy absorption" is refused here.
            if (response != GPResponse::Exposure) {
                return raise_calc_error(CalcError::invalid_buildup(
                    "energy-absorption G-P data exist for air and water only, not for a "
                    "Material"));
            }
            return new_buildup_model(
                GeometricProgressionBuildup{*to_material(material_arg, "material")});
        }
        // The name branch converts the str and hands the exact text to the library lookup; any
        // letter-case handling happens there.
        auto name = to_text(material_arg, "material");
        if (!name) return nullptr;
        // The model stores the GPLibrarySet pointer itself. The repr later reads the set's name
        // and response through that pointer.
        return wrap_result(gp_library_set(*name, response), [](const GPLibrarySet* set) {
            return new_buildup_model(GeometricProgressionBuildup{set});
        });
    });
}

// The one optional argument chooses which layer's coefficients are used. Leaving it out keeps the
// Outermost rule.
PyObject* buildup_for_layers(PyObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"rule", nullptr};
        PyObject* rule_arg = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:BuildupModel.for_layers",
                                         const_cast<char**>(names), &rule_arg))
            return nullptr;
        GPLayerRule rule = GPLayerRule::Outermost;
        if (rule_arg != nullptr) {
            auto text = to_text(rule_arg, "rule");
            if (!text) return nullptr;
            // The most_mfp name is tested first; any other text must equal the outermost name. For
            // example, "most_mfp" selects MostMfp, "outermost" leaves the default, and anything
            // else raises.
            if (*text == gp_layer_rule_name(GPLayerRule::MostMfp)) {
                rule = GPLayerRule::MostMfp;
            } else if (*text != gp_layer_rule_name(GPLayerRule::Outermost)) {
                return raise_calc_error(CalcError::invalid_buildup(
                    "rule must be \"outermost\" or \"most_mfp\", not " + render_debug(*text)));
            }
        }
        // This model carries only the rule. Coefficients are picked later from the stack the
        // calculation is given.
        return new_buildup_model(GeometricProgressionBuildup{rule});
    });
}

// "[0.5, 0.25]": each coefficient in debug rendering.
std::string render_debug_list(const std::vector<double>& values) {
    // A separator goes before each element except the first, so an empty vector gives "[]".
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += ", ";
        text += render_debug(values[i]);
    }
    return text + "]";
}

// One overload per BuildupModel alternative. Each string reads as the factory call that would
// build the same model. std::visit requires every alternative to be covered, so adding a model
// kind without an overload fails to compile.
struct BuildupModelRepr {
    std::string operator()(const NoBuildup&) const { return "BuildupModel.none()"; }
    std::string operator()(const LinearBuildup& m) const {
        return "BuildupModel.linear(a=" + render_plain(m.a) + ")";
    }
    std::string operator()(const PolynomialBuildup& m) const {
        return "BuildupModel.polynomial(coeffs=" + render_debug_list(m.coeffs) + ")";
    }
    std::string operator()(const TaylorBuildup& m) const {
        return "BuildupModel.taylor(a=" + render_plain(m.a) + ", alpha1=" + render_plain(m.alpha1) +
               ", alpha2=" + render_plain(m.alpha2) + ")";
    }
    std::string operator()(const ConstantBuildup& m) const {
        return "BuildupModel.constant(value=" + render_plain(m.value) + ")";
    }
    // A GP model has four possible sources, each printed as the factory that creates it: explicit
    // coefficients, a library set, a Material, or a layer rule.
    std::string operator()(const GeometricProgressionBuildup& m) const {
        // A local visitor over the GP source variant; it is unrelated to the Source Python type
        // above.
        struct Source {
            std::string operator()(const GPCoefficients& p) const {
                return "BuildupModel.geometric_progression(b=" + render_plain(p.b) +
                       ", c=" + render_plain(p.c) + ", a=" + render_plain(p.a) +
                       ", xk=" + render_plain(p.xk) + ", d=" + render_plain(p.d) + ")";
            }
            // Reads the name and response stored in the library set, printing the for_material
            // call that would select it.
            std::string operator()(const GPLibrarySet* set) const {
                return "BuildupModel.for_material(" + render_debug(set->name) +
                       ", response=" + render_debug(gp_response_name(set->response)) + ")";
            }
            // The response is always printed as "exposure": for_material refuses any other
            // response for a Material, so no other value can reach this case.
            std::string operator()(const Material& material) const {
                return "BuildupModel.for_material(Material(composition=" +
                       render_debug(material.composition) +
                       ", density=" + render_plain(material.density) + ", fraction='" +
                       material.fraction + "'), response=\"exposure\")";
            }
            std::string operator()(GPLayerRule rule) const {
                return "BuildupModel.for_layers(rule=" + render_debug(gp_layer_rule_name(rule)) +
                       ")";
            }
        };
        // The outer visit has already chosen the GP alternative; this visit picks among its
        // sources.
        return std::visit(Source{}, m.source);
    }
};

// std::visit runs over the model record that self wraps, and the resulting string becomes the
// repr.
PyObject* buildup_model_repr(PyObject* self) {
    return guarded(
        [&] { return new_text(std::visit(BuildupModelRepr{}, value_of<PyBuildupModel>(self))); });
}

// Every entry is METH_STATIC, so the factories are called on the class. Only none takes no
// arguments.
PyMethodDef buildup_model_methods[] = {
    {"none", buildup_none, METH_NOARGS | METH_STATIC, kNoneDoc},
    {"linear", DRAVIK_KEYWORDS_FUNCTION(buildup_linear), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     kLinearDoc},
    {"polynomial", DRAVIK_KEYWORDS_FUNCTION(buildup_polynomial),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, kPolynomialDoc},
    {"taylor", DRAVIK_KEYWORDS_FUNCTION(buildup_taylor), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     kTaylorDoc},
    {"constant", DRAVIK_KEYWORDS_FUNCTION(buildup_constant),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, kConstantDoc},
    {"geometric_progression", DRAVIK_KEYWORDS_FUNCTION(buildup_geometric_progression),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, kGeometricProgressionDoc},
    {"for_material", DRAVIK_KEYWORDS_FUNCTION(buildup_for_material),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, kForMaterialDoc},
    {"for_layers", DRAVIK_KEYWORDS_FUNCTION(buildup_for_layers),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, kForLayersDoc},
    {nullptr, nullptr, 0, nullptr},
};

// There is no getset table: a BuildupModel exposes no attributes, only its repr.
PyType_Slot buildup_model_slots[] = {
    {Py_tp_doc, const_cast<char*>(kBuildupModelDoc)},
    {Py_tp_new, reinterpret_cast<void*>(no_constructor_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_value_object<PyBuildupModel>)},
    {Py_tp_repr, reinterpret_cast<void*>(buildup_model_repr)},
    {Py_tp_methods, buildup_model_methods},
    {0, nullptr},
};

PyType_Spec buildup_model_spec = {
    "builtins.BuildupModel",
    sizeof(PyBuildupModel),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    buildup_model_slots,
};

}  // namespace

// Each of the five accessors keeps its own function-local pointer and passes it, with its spec, to
// type_once. The factories and converters in this file obtain their types through these accessors.
PyTypeObject* layer_type() {
    static PyTypeObject* type = nullptr;
    return type_once(type, layer_spec);
}

PyTypeObject* source_type() {
    static PyTypeObject* type = nullptr;
    return type_once(type, source_spec);
}

PyTypeObject* calc_result_type() {
    static PyTypeObject* type = nullptr;
    return type_once(type, calc_result_spec);
}

PyTypeObject* buildup_model_type() {
    static PyTypeObject* type = nullptr;
    return type_once(type, buildup_model_spec);
}

PyTypeObject* secondary_gamma_result_type() {
    static PyTypeObject* type = nullptr;
    return type_once(type, secondary_gamma_result_spec);
}

// Entry point used by the scale method above, among others: wraps a moved CalcResult in the
// CalcResult type.
PyObject* new_calc_result(CalcResult value) {
    return new_value_object<PyCalcResult>(calc_result_type(), std::move(value));
}

// The same wrapping for SecondaryGammaResult, used by that type's scale method.
PyObject* new_secondary_gamma_result(SecondaryGammaResult value) {
    return new_value_object<PySecondaryGammaResult>(secondary_gamma_result_type(),
                                                    std::move(value));
}

// Each item must be a Layer instance. The caller's argument name is captured so that a bad item's
// error refers to that argument.
std::optional<std::vector<Layer>> to_layers(PyObject* obj, const char* name) {
    return convert_items<Layer>(obj, name, [name](PyObject* item) {
        return instance_value<PyLayer>(item, layer_type(), "Layer", name);
    });
}

// The SourceSpec is copied out of the Python object into the optional, so the caller's value does
// not depend on the object staying alive.
std::optional<SourceSpec> to_source(PyObject* obj, const char* name) {
    const SourceSpec* source = instance_value<PySource>(obj, source_type(), "Source", name);
    if (source == nullptr) return std::nullopt;
    return *source;
}

}  // namespace dravik::py
