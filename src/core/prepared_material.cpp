// Resolving a material once for attenuation.
#include "prepared_material.hpp"

#include <array>
#include <atomic>
#include <bit>

#include "nuclide_data.hpp"

namespace dravik {
namespace {

// Shared by every thread, and each id is the counter plus one, so no material gets id 0, which the
// memo uses to mark an empty slot. Relaxed ordering is enough because only the uniqueness of each
// value matters.
std::atomic<std::uint64_t> last_id{0};

}  // namespace

constinit thread_local std::array<memo_detail::Entry, std::size_t{1} << memo_detail::kBits>
    memo_detail::table{};

void remember_mass_attenuation(const PreparedMaterial& prepared, Particle particle,
                               double energy_ev, double value) {
    // Doubling the id leaves room for the particle's value, so the two particles of one material
    // get neighbouring keys: id 3 gives keys 6 and 7 for particle values 0 and 1.
    const std::uint64_t key = 2 * prepared.id + static_cast<std::uint64_t>(particle);
    const auto bits = std::bit_cast<std::uint64_t>(energy_ev);
    memo_detail::Entry* pair = memo_detail::pair_of(key, bits);
    // The old first entry moves to second place before the new one is written, so the pair keeps
    // its two most recent values and drops the older second one.
    pair[1] = pair[0];
    pair[0] = memo_detail::Entry{key, bits, value};
}

std::shared_ptr<const PreparedMaterial> prepare_material(Result<NuclideFractions> fractions) {
    auto prepared = std::make_shared<PreparedMaterial>();
    // An id is drawn even when resolving failed, so a material that carries an error still has its
    // own memo key.
    prepared->id = last_id.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!fractions) {
        prepared->terms = std::unexpected(std::move(fractions.error()));
        return prepared;
    }
    std::vector<AttenuationTerm> terms;
    terms.reserve(fractions->size());
    for (auto& [nuclide, w] : *fractions) {
        AttenuationTerm term;
        // The element is found before `nuclide` is moved into the term below, because after the
        // move it could no longer be read for these lookups.
        term.element = std::string(nuclide_to_element(nuclide));
        // A missing row stays null here and is not reported; the same holds for the photon row.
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
