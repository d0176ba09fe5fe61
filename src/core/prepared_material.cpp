// Resolving a material once for attenuation.
#include "prepared_material.hpp"

#include "nuclide_data.hpp"

namespace dravik {

std::shared_ptr<const PreparedMaterial> prepare_material(const Material& material) {
    auto prepared = std::make_shared<PreparedMaterial>();
    auto fractions = mass_fractions(material);
    if (!fractions) {
        prepared->terms = std::unexpected(std::move(fractions.error()));
        return prepared;
    }
    std::vector<AttenuationTerm> terms;
    terms.reserve(fractions->size());
    for (auto& [nuclide, w] : *fractions) {
        AttenuationTerm term;
        term.element = std::string(nuclide_to_element(nuclide));
        term.removal_row = find_row(removal_xs_table(), nuclide);
        term.photon_row = find_row(photon_xs_table(), term.element);
        term.atomic_mass = atomic_mass(nuclide);
        term.nuclide = std::move(nuclide);
        term.mass_fraction = w;
        terms.push_back(std::move(term));
    }
    prepared->terms = std::move(terms);
    return prepared;
}

}  // namespace dravik
