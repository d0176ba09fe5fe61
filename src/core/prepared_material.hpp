// A material resolved once for attenuation: its nuclide mass fractions with the
// table rows and atomic masses they need, so an evaluation does no parsing or
// key searches. Evaluating through it gives the same bits and the same errors as
// resolving the material afresh.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composition.hpp"
#include "data.hpp"
#include "error.hpp"

namespace dravik {

struct AttenuationTerm {
    std::string nuclide;
    double mass_fraction = 0.0;
    std::string element;                        // key of the photon table
    const GridTableRow* removal_row = nullptr;  // null: no removal data
    const GridTableRow* photon_row = nullptr;   // null: no photon data
    Result<double> atomic_mass{0.0};            // g/mol, or why there is none
};

struct PreparedMaterial {
    Result<std::vector<AttenuationTerm>> terms;  // the error of mass_fractions, if any
    std::uint64_t id = 0;  // unique in the process, never reused: the key of its memo
};

// From a material's mass_fractions (or the error resolving it gave).
std::shared_ptr<const PreparedMaterial> prepare_material(Result<NuclideFractions> fractions);

// The memo of Σ wᵢ N_A σᵢ / Aᵢ (cm²/g, the coefficient per unit density) of prepared
// materials, by material, particle and the exact bits of the energy. A scan or a spectrum
// reads the same few sums again and again. Each thread has its own fixed-size table
// (a new entry replaces the one in its slot), so it needs no lock and stays bounded.
// Only values are kept: a failed sum is worked out again, with its own error.
// True, with `value` set, when this thread has the sum. Inline: it is read once per
// layer and line of every calculation.
bool remembered_mass_attenuation(const PreparedMaterial& prepared, Particle particle,
                                 double energy_ev, double& value);
void remember_mass_attenuation(const PreparedMaterial& prepared, Particle particle,
                               double energy_ev, double value);

namespace memo_detail {

struct Entry {
    std::uint64_t key = 0;  // 2 × id + particle; 0: empty (ids start at 1)
    std::uint64_t energy_bits = 0;
    double value = 0.0;
};

// 4096 entries, 96 KiB a thread, in pairs: a 100-line spectrum through a dozen materials
// fits. A new entry goes first in its pair and moves the first one to second place, so
// two values that hash alike do not push each other out on every read.
inline constexpr unsigned kBits = 12;
extern constinit thread_local std::array<Entry, std::size_t{1} << kBits> table;

inline Entry* pair_of(std::uint64_t key, std::uint64_t energy_bits) {
    const std::uint64_t h = (key ^ (energy_bits * 0xC2B2AE3D27D4EB4FULL)) * 0x9E3779B97F4A7C15ULL;
    return &table[static_cast<std::size_t>(h >> (64 - kBits)) & ~std::size_t{1}];
}

}  // namespace memo_detail

inline bool remembered_mass_attenuation(const PreparedMaterial& prepared, Particle particle,
                                        double energy_ev, double& value) {
    const std::uint64_t key = 2 * prepared.id + static_cast<std::uint64_t>(particle);
    const auto bits = std::bit_cast<std::uint64_t>(energy_ev);
    const memo_detail::Entry* pair = memo_detail::pair_of(key, bits);
    for (int k = 0; k < 2; ++k) {
        if (pair[k].key == key && pair[k].energy_bits == bits) {
            value = pair[k].value;
            return true;
        }
    }
    return false;
}

}  // namespace dravik
