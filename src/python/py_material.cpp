// Material: construction from a dict, its attributes, nuclide resolution and the two mixes.
#include "py_material.hpp"

#include <cstdio>
#include <string>

#include "render.hpp"

namespace dravik::py {

namespace {

// The "Material(...)\n--\n\n" head follows CPython's signature convention: the text before "--"
// becomes the class's __text_signature__ and the rest becomes its __doc__.
constexpr const char* kMaterialDoc =
    "Material(composition, density, fraction=\"mass\")\n--\n\n"
    "A material defined by composition and density (g/cm³).\n\nComposition keys can be "
    "element symbols (\"Fe\"), nuclide names (\"Fe56\"),\nor chemical formulas (\"H2O\"). "
    "Fractions can be \"mass\" (default) or \"atom\".\n\nArgs:\n    composition: Dict mapping "
    "element/nuclide/formula to fraction.\n    density: Material density in g/cm³.\n    "
    "fraction: \"mass\" (default) or \"atom\".";

constexpr const char* kNuclideMassFractionsDoc =
    "nuclide_mass_fractions($self)\n--\n\nGet the resolved nuclide-level mass fractions as a "
    "dict.\nAll composition entries (elements, nuclides, formulas) are expanded\nto individual "
    "nuclides with normalized mass fractions summing to 1.0.";

constexpr const char* kMassMixDoc =
    "mass_mix(mat_a, frac_a, mat_b, frac_b)\n--\n\nMix two materials by mass fraction.\n\n"
    "Density is computed with the volume-additive rule\n(1 / rho_mix = w_a / rho_a + w_b / "
    "rho_b), matching how dense additives\ncombine with a lower-density matrix when each "
    "component retains its\nbulk density. Fractions are normalised if they don't sum to 1.\n\n"
    "Args:\n    mat_a: First material.\n    frac_a: Mass fraction of first material.\n    "
    "mat_b: Second material.\n    frac_b: Mass fraction of second material.\n\nReturns:\n    "
    "New Material with combined composition and volume-additive density.";

constexpr const char* kVolumeMixDoc =
    "volume_mix(mat_a, frac_a, mat_b, frac_b)\n--\n\nMix two materials by volume fraction.\n\n"
    "Returns a new Material with density and composition computed from the\nvolume-weighted "
    "combination. Fractions are normalised if they don't sum to 1.\n\nArgs:\n    mat_a: First "
    "material.\n    frac_a: Volume fraction of first material.\n    mat_b: Second material.\n"
    "    frac_b: Volume fraction of second material.\n\nReturns:\n    New Material with "
    "combined composition and volume-averaged density.";

// Reads the C++ Material held inside a Python Material object. It is used only on self in this
// type's own slots and methods, and on objects just produced through new_material.
const Material& material_of(PyObject* self) { return value_of<PyMaterial>(self); }

// Above this mass share of surrogate removal rows a new Material warns (once: at its
// construction or mix, never per calculation).
constexpr double kSurrogateWarnShare = 0.01;
// Caps the nuclide names listed in the warning: with eleven surrogate nuclides, the first eight
// are named and ", ..." follows them.
constexpr std::size_t kSurrogateNamesShown = 8;

// Warns when `object` (a new Material, or null) rests on surrogate rows; null when the
// warning became an error (the object is released).
PyObject* warn_surrogates(PyObject* object) {
    // A null object means the create or mix already failed with its exception set, and passing
    // null through keeps that exception as the result.
    if (object == nullptr) return nullptr;
    const auto share = surrogate_share(material_of(object));
    // With no surrogate share, or a share at or below 1 %, the object comes back unchanged: a mass
    // fraction of exactly 0.01 stays silent, while 0.0234 warns.
    if (!share || share->mass_fraction <= kSurrogateWarnShare) return object;
    std::string names;
    for (std::size_t i = 0; i < share->nuclides.size() && i < kSurrogateNamesShown; ++i) {
        if (i) names += ", ";
        names += share->nuclides[i];
    }
    if (share->nuclides.size() > kSurrogateNamesShown) names += ", ...";
    char percent[32];
    // Percent with three significant digits: a mass fraction of 0.0234 prints as "2.34", giving
    // "2.34 % of this material's mass ...".
    std::snprintf(percent, sizeof percent, "%.3g", 100.0 * share->mass_fraction);
    const std::string text = std::string(percent) +
                             " % of this material's mass has surrogate neutron removal data (" +
                             names +
                             "): a neighbouring nuclide's evaluation, wholly or above the "
                             "resolved resonances; neutron results are less accurate (see "
                             "docs/data.md)";
    // PyErr_WarnEx returns a negative value when a warnings filter turns the warning into an
    // exception. The new object is then released, so the caller gets only the exception and no
    // object.
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) < 0) {
        Py_DECREF(object);
        return nullptr;
    }
    return object;
}

// The object is built entirely in tp_new, with no tp_init. The type argument can be ignored
// because the spec lacks Py_TPFLAGS_BASETYPE, so Material cannot be subclassed. Checks run in this
// order: composition must be a dict, then density, then fraction, then the composition's content,
// and the first failure in that order is the error raised.
PyObject* material_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"composition", "density", "fraction", nullptr};
        PyObject* composition_arg = nullptr;
        PyObject* density_arg = nullptr;
        PyObject* fraction_arg = nullptr;  // absent: "mass"; an explicit None is a str error
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:Material", const_cast<char**>(names),
                                         &composition_arg, &density_arg, &fraction_arg))
            return nullptr;
        if (!check_dict(composition_arg, "composition")) return nullptr;
        auto density = to_double(density_arg, "density");
        if (!density) return nullptr;
        // Fraction is only converted to text here; nothing at this point checks that it is "mass"
        // or "atom".
        auto fraction = fraction_arg ? to_text(fraction_arg, "fraction") : std::string("mass");
        if (!fraction) return nullptr;
        auto composition = to_composition(composition_arg);
        if (!composition) return nullptr;
        return warn_surrogates(
            wrap_result(Material::create(std::move(*composition), std::move(*fraction), *density),
                        new_material));
    });
}

// Produces text such as Material(composition={...}, density=7.87, fraction='mass'), with
// composition from render_debug, density from render_plain and the fraction placed as stored
// between single quotes.
PyObject* material_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        const Material& material = material_of(self);
        std::string text = "Material(composition=";
        text += render_debug(material.composition);
        text += ", density=";
        text += render_plain(material.density);
        text += ", fraction='";
        text += material.fraction;
        text += "')";
        return new_text(text);
    });
}

PyObject* get_density(PyObject* self, void*) { return new_float(material_of(self).density); }

PyObject* get_composition(PyObject* self, void*) {
    return guarded([&] { return new_float_dict(material_of(self).composition); });
}

PyObject* get_fraction(PyObject* self, void*) {
    return guarded([&] { return new_text(material_of(self).fraction); });
}

// Recomputed from the stored composition on each call, so every call returns a new dict, and
// editing that dict does not change the Material.
PyObject* nuclide_mass_fractions(PyObject* self, PyObject*) {
    return guarded([&] {
        return wrap_result(
            mass_fractions(material_of(self)),
            [](const NuclideFractions& fractions) { return new_float_dict(fractions); });
    });
}

using MixFunction = Result<Material> (*)(const Material&, double, const Material&, double);

// Both mixes take (mat_a, frac_a, mat_b, frac_b), converted in that order.
PyObject* mix(MixFunction mix_function, const char* format, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"mat_a", "frac_a", "mat_b", "frac_b", nullptr};
        // These can stay uninitialised because the format "OOOO" has no optional part: a
        // successful parse sets all four, and a failed parse returns before any of them is read.
        PyObject *mat_a_arg, *frac_a_arg, *mat_b_arg, *frac_b_arg;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names),
                                         &mat_a_arg, &frac_a_arg, &mat_b_arg, &frac_b_arg))
            return nullptr;
        // The Material pointers borrow from objects held by the argument tuple or dict, which stay
        // alive for the whole call.
        const Material* mat_a = to_material(mat_a_arg, "mat_a");
        if (!mat_a) return nullptr;
        auto frac_a = to_double(frac_a_arg, "frac_a");
        if (!frac_a) return nullptr;
        const Material* mat_b = to_material(mat_b_arg, "mat_b");
        if (!mat_b) return nullptr;
        auto frac_b = to_double(frac_b_arg, "frac_b");
        if (!frac_b) return nullptr;
        // A mixed material gets the same surrogate check as one built by the constructor.
        return warn_surrogates(
            wrap_result(mix_function(*mat_a, *frac_a, *mat_b, *frac_b), new_material));
    });
}

PyObject* material_mass_mix(PyObject*, PyObject* args, PyObject* kwargs) {
    return mix(mass_mix, "OOOO:Material.mass_mix", args, kwargs);
}

PyObject* material_volume_mix(PyObject*, PyObject* args, PyObject* kwargs) {
    return mix(volume_mix, "OOOO:Material.volume_mix", args, kwargs);
}

// No setter is given, so each attribute is read-only and assigning to it raises AttributeError.
PyGetSetDef material_getset[] = {
    {"density", get_density, nullptr, "Get the density in g/cm³.", nullptr},
    {"composition", get_composition, nullptr, "Get the composition as a dict.", nullptr},
    {"fraction", get_fraction, nullptr, "Get the fraction type (\"mass\" or \"atom\").", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// METH_STATIC lets the mixes be called on the class with no bound instance, as in
// Material.mass_mix(a, 0.3, b, 0.7); nuclide_mass_fractions takes no arguments.
PyMethodDef material_methods[] = {
    {"nuclide_mass_fractions", nuclide_mass_fractions, METH_NOARGS, kNuclideMassFractionsDoc},
    {"mass_mix", DRAVIK_KEYWORDS_FUNCTION(material_mass_mix),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, kMassMixDoc},
    {"volume_mix", DRAVIK_KEYWORDS_FUNCTION(material_volume_mix),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC, kVolumeMixDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot material_slots[] = {
    {Py_tp_doc, const_cast<char*>(kMaterialDoc)},
    {Py_tp_new, reinterpret_cast<void*>(material_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_value_object<PyMaterial>)},
    {Py_tp_repr, reinterpret_cast<void*>(material_repr)},
    {Py_tp_getset, material_getset},
    {Py_tp_methods, material_methods},
    {0, nullptr},
};

// The part of "builtins.Material" before the dot becomes __module__. Py_TPFLAGS_IMMUTABLETYPE
// forbids setting attributes on the class, and without Py_TPFLAGS_BASETYPE the class cannot be
// subclassed.
PyType_Spec material_spec = {
    "builtins.Material", sizeof(PyMaterial), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    material_slots,
};

}  // namespace

PyTypeObject* material_type() {
    // Cached across calls: type_once builds the type from material_spec on first use and keeps it
    // in this pointer.
    static PyTypeObject* type = nullptr;
    return type_once(type, material_spec);
}

// Takes the Material by value and moves it into the new Python object.
PyObject* new_material(Material value) {
    return new_value_object<PyMaterial>(material_type(), std::move(value));
}

const Material* to_material(PyObject* obj, const char* name) {
    return instance_value<PyMaterial>(obj, material_type(), "Material", name);
}

}  // namespace dravik::py
