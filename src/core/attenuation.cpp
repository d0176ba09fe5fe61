// μ of a layer: Σ over the material's nuclides of N σ, per unit density, times the density.
#include "attenuation.hpp"

#include <cmath>

#include "data.hpp"
#include "material.hpp"
#include "nuclide_data.hpp"
#include "prepared_material.hpp"
#include "units.hpp"

namespace dravik {
namespace {

// One nuclide's atom density times its cross section, per unit density; the order of
// the operations is fixed so that every path gives the same bits.
double nuclide_term(double sigma_barn, double mass_fraction, double atomic_mass) {
    return (((sigma_barn * kBarn) * mass_fraction) * kAvogadro) / atomic_mass;
}

// The material resolved afresh: parse, then one key search per nuclide and table.
Result<double> resolved_macro_xs(const Material& material, Particle particle, double energy_ev) {
    auto fractions = mass_fractions(material);
    if (!fractions) return std::unexpected(std::move(fractions.error()));
    double sum = 0.0;
    for (const auto& [nuclide, w] : *fractions) {
        // Photons see the element: every isotope carries its element's per-atom value.
        auto sigma = particle == Particle::Neutron
                         ? get_removal_cross_section(nuclide, energy_ev)
                         : get_photon_removal_xs(nuclide_to_element(nuclide), energy_ev);
        if (!sigma) return std::unexpected(std::move(sigma.error()));
        auto mass = atomic_mass(nuclide);
        if (!mass) return std::unexpected(std::move(mass.error()));
        sum += nuclide_term(*sigma, w, *mass);
    }
    return material.density * sum;
}

// The same sum, per unit density, over a material resolved at construction.
Result<double> prepared_mass_attenuation(const PreparedMaterial& prepared, Particle particle,
                                         double energy_ev) {
    if (!prepared.terms) return std::unexpected(prepared.terms.error());
    const bool neutron = particle == Particle::Neutron;
    const double log_energy = std::log(energy_ev);  // one log for every row read
    double sum = 0.0;
    // Isotopes of one element sit next to each other in name order and share the
    // element's photon row: read it once for them.
    const GridTableRow* last_row = nullptr;
    double sigma = 0.0;
    for (const AttenuationTerm& term : *prepared.terms) {
        const GridTableRow* row = neutron ? term.removal_row : term.photon_row;
        if (row == nullptr) {
            return std::unexpected(neutron ? CalcError::unknown_nuclide(term.nuclide)
                                           : CalcError::unknown_element(term.element));
        }
        if (row != last_row) {
            auto value = row_cross_section(*row, neutron ? term.nuclide : term.element, energy_ev,
                                           log_energy);
            if (!value) return std::unexpected(std::move(value.error()));
            sigma = *value;
            last_row = row;
        }
        if (!term.atomic_mass) return std::unexpected(term.atomic_mass.error());
        sum += nuclide_term(sigma, term.mass_fraction, *term.atomic_mass);
    }
    return sum;
}

}  // namespace

Result<double> layer_macro_xs(const Layer& layer, Particle particle, double energy_ev) {
    if (!layer.material) return 0.0;
    const Material& material = *layer.material;
    if (!material.prepared) return resolved_macro_xs(material, particle, energy_ev);
    const PreparedMaterial& prepared = *material.prepared;
    if (double sum; remembered_mass_attenuation(prepared, particle, energy_ev, sum))
        return material.density * sum;
    auto sum = prepared_mass_attenuation(prepared, particle, energy_ev);
    if (!sum) return sum;
    remember_mass_attenuation(prepared, particle, energy_ev, *sum);
    return material.density * *sum;
}

}  // namespace dravik
