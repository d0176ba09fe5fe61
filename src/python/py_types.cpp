// Layer (a spherical shell) and Source (particle and energy): the inputs of every calculation.
#include "py_types.hpp"

#include <cmath>

#include "py_material.hpp"
#include "render.hpp"

namespace dravik::py {

namespace {

// ---- Layer ------------------------------------------------------------------------

constexpr const char* layer_doc =
    "Layer(thickness, material=None)\n--\n\n"
    "A spherical shell layer with thickness (cm) and optional material.\n\nLayers stack outward "
    "from the source. A layer with no material is void.\n\nArgs:\n    thickness: Layer "
    "thickness in cm.\n    material: Material filling the layer, or None for a void layer.";

const Layer& layer_of(PyObject* self) { return value_of<PyLayer>(self); }

PyObject* layer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        static const char* names[] = {"thickness", "material", nullptr};
        PyObject* thickness_arg = nullptr;
        PyObject* material_arg = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:Layer", const_cast<char**>(names),
                                         &thickness_arg, &material_arg))
            return nullptr;
        auto thickness = to_double(thickness_arg, "thickness");
        if (!thickness) return nullptr;
        Layer layer;
        if (material_arg != Py_None) {
            const Material* material = to_material(material_arg, "material");
            if (!material) return nullptr;
            layer.material = *material;
        }
        // NaN and infinities are refused with zero and negatives: a NaN thickness would
        // turn every distance and attenuation into NaN, an infinite one makes 0 x inf
        // for a non-attenuating material and an unbounded radial mesh.
        if (!(*thickness > 0.0) || !std::isfinite(*thickness))
            return raise_calc_error(CalcError::invalid_thickness(*thickness));
        layer.thickness = *thickness;
        return new_value_object<PyLayer>(type, std::move(layer));
    });
}

PyObject* layer_repr(PyObject* self) {
    return guarded([&] {
        const Layer& layer = layer_of(self);
        std::string text = "Layer(thickness=" + render_plain(layer.thickness);
        text += layer.material ? ", material=...)" : ", void)";
        return new_text(text);
    });
}

PyObject* get_thickness(PyObject* self, void*) { return new_float(layer_of(self).thickness); }

PyObject* get_has_material(PyObject* self, void*) {
    return PyBool_FromLong(layer_of(self).material.has_value());
}

PyObject* get_material(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        const Layer& layer = layer_of(self);
        if (!layer.material) Py_RETURN_NONE;
        return new_material(*layer.material);  // a new object on every read
    });
}

PyGetSetDef layer_getset[] = {
    {"thickness", get_thickness, nullptr, "Get the layer thickness in cm.", nullptr},
    {"has_material", get_has_material, nullptr,
     "Check if this layer has a material (False = void).", nullptr},
    {"material", get_material, nullptr, "Get the material (None for void layers).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot layer_slots[] = {
    {Py_tp_doc, const_cast<char*>(layer_doc)},
    {Py_tp_new, reinterpret_cast<void*>(layer_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_value_object<PyLayer>)},
    {Py_tp_repr, reinterpret_cast<void*>(layer_repr)},
    {Py_tp_getset, layer_getset},
    {0, nullptr},
};

PyType_Spec layer_spec = {
    "builtins.Layer", sizeof(PyLayer), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    layer_slots,
};

// ---- Source -----------------------------------------------------------------------

constexpr const char* source_doc =
    "Source(particle, energy)\n--\n\n"
    "A radiation source with particle type and energy (eV).\n\nArgs:\n    particle: \"neutron\" "
    "or \"photon\".\n    energy: Energy in eV (float), or list of (energy_eV, weight) tuples for "
    "a spectrum.";

constexpr const char* source_energy_doc =
    "Get the energy specification (eV).\n\nReturns a float (eV) for monoenergetic, or list of "
    "(energy_eV, weight) for a spectrum.";

const SourceSpec& source_of(PyObject* self) { return value_of<PySource>(self); }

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
        if (*particle_text == particle_name(Particle::Neutron)) {
            source.particle = Particle::Neutron;
        } else if (*particle_text == particle_name(Particle::Photon)) {
            source.particle = Particle::Photon;
        } else {
            PyErr_Format(PyExc_ValueError, "particle must be 'neutron' or 'photon', got '%U'",
                         particle_arg);
            return nullptr;
        }
        auto energy = to_energy_spec(energy_arg, "energy");
        if (!energy) return nullptr;
        source.energy = std::move(*energy);
        return new_value_object<PySource>(type, std::move(source));
    });
}

PyObject* source_repr(PyObject* self) {
    return guarded([&] {
        const SourceSpec& source = source_of(self);
        std::string text = "Source(particle='";
        text += particle_name(source.particle);
        text += "', energy=";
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

PyObject* new_line_list(const Spectrum& spectrum) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(spectrum.lines.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < spectrum.lines.size(); ++i) {
        const SpectrumLine& line = spectrum.lines[i];
        PyObject* pair = Py_BuildValue("(dd)", line.energy_ev, line.weight);
        if (pair == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);  // steals
    }
    return list.release();
}

PyObject* get_energy(PyObject* self, void*) {
    return guarded([&] {
        const EnergySpec& energy = source_of(self).energy;
        if (const auto* mono = std::get_if<Monoenergetic>(&energy))
            return new_float(mono->energy_ev);
        return new_line_list(std::get<Spectrum>(energy));
    });
}

PyGetSetDef source_getset[] = {
    {"particle", get_particle, nullptr, "Get the particle type (\"neutron\" or \"photon\").",
     nullptr},
    {"energy", get_energy, nullptr, source_energy_doc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot source_slots[] = {
    {Py_tp_doc, const_cast<char*>(source_doc)},
    {Py_tp_new, reinterpret_cast<void*>(source_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_value_object<PySource>)},
    {Py_tp_repr, reinterpret_cast<void*>(source_repr)},
    {Py_tp_getset, source_getset},
    {0, nullptr},
};

PyType_Spec source_spec = {
    "builtins.Source", sizeof(PySource), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    source_slots,
};

}  // namespace

PyTypeObject* layer_type() {
    static PyTypeObject* type = nullptr;
    return type_once(type, layer_spec);
}

PyTypeObject* source_type() {
    static PyTypeObject* type = nullptr;
    return type_once(type, source_spec);
}

}  // namespace dravik::py
