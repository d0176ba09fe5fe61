// μ of a layer: Σ over the material's nuclides of N σ, per unit density, times the density.
#include "attenuation.hpp"

#include <algorithm>
#include <cmath>

#include "data.hpp"
#include "material.hpp"
#include "prepared_material.hpp"
#include "units.hpp"

namespace dravik {
namespace {

// One nuclide's atom density times its cross section, per unit density; the order of
// the operations is fixed so that every path gives the same bits.
double nuclide_term(double sigma_barn, double mass_fraction, double atomic_mass) {
    return (((sigma_barn * kBarn) * mass_fraction) * kAvogadro) / atomic_mass;
}

// Σ over the material's nuclides of N σ, per unit density, over its resolution.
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
    if (!material.prepared) {  // a record built directly: resolved now, not remembered
        auto sum = prepared_mass_attenuation(*resolution(material), particle, energy_ev);
        if (!sum) return sum;
        return material.density * *sum;
    }
    const PreparedMaterial& prepared = *material.prepared;
    if (double sum; remembered_mass_attenuation(prepared, particle, energy_ev, sum))
        return material.density * sum;
    auto sum = prepared_mass_attenuation(prepared, particle, energy_ev);
    if (!sum) return sum;
    remember_mass_attenuation(prepared, particle, energy_ev, *sum);
    return material.density * *sum;
}

std::optional<std::pair<double, double>> photon_attenuation_window(const Layer& layer) {
    if (!layer.material) return std::pair{-INFINITY, INFINITY};  // void: always 0
    if (!layer.material->prepared) return std::nullopt;
    const PreparedMaterial& prepared = *layer.material->prepared;
    if (!prepared.terms) return std::nullopt;
    double low = -INFINITY, high = INFINITY;
    for (const AttenuationTerm& term : *prepared.terms) {
        const GridTableRow* row = term.photon_row;
        if (row == nullptr || !term.atomic_mass) return std::nullopt;
        // The interpolation reads the first min(grid, values) points.
        const std::size_t n = std::min(row->grid.size(), row->values.size());
        if (n < 2) return std::nullopt;
        low = std::max(low, row->grid[0]);
        high = std::min(high, row->grid[n - 1]);
    }
    if (!(low <= high)) return std::nullopt;
    return std::pair{low, high};
}

}  // namespace dravik
