// The material record: construction checks, resolution to nuclide mass
// fractions and the two mixing rules.
#include "material.hpp"

#include <cmath>
#include <map>

#include "composition.hpp"
#include "data.hpp"
#include "prepared_material.hpp"

namespace dravik {
namespace {

// NaN and infinities fail too: they would pass a plain `<= 0` test and turn
// every later fraction into NaN or zero.
bool is_positive_finite(double x) { return x > 0.0 && std::isfinite(x); }

// Each composition value must be positive and finite; an empty composition passes here, so create
// checks emptiness itself.
bool has_valid_fractions(const Material& material) {
    for (const auto& entry : material.composition) {
        if (!is_positive_finite(entry.second)) return false;
    }
    return true;
}

// Each fraction must be finite and non-negative, and their sum must be positive so the mixes can
// divide by it: (0, 2) passes and gives all of b, while (0, 0) fails.
bool valid_mixing_fractions(double fa, double fb) {
    return std::isfinite(fa) && std::isfinite(fb) && fa >= 0.0 && fb >= 0.0 &&
           is_positive_finite(fa + fb);
}

// Composition keys to nuclide mass fractions, below; a PreparedMaterial is built from them.
Result<NuclideFractions> resolve(const Material& material);

// Mass fractions of the two inputs of a mix.
struct Resolved {
    NuclideFractions a;
    NuclideFractions b;
};

// Goes through mass_fractions, so each input uses its shared resolution when it has one; a's error
// is reported before b's.
Result<Resolved> resolve_pair(const Material& a, const Material& b) {
    auto fractions_a = mass_fractions(a);
    if (!fractions_a) return std::unexpected(std::move(fractions_a.error()));
    auto fractions_b = mass_fractions(b);
    if (!fractions_b) return std::unexpected(std::move(fractions_b.error()));
    return Resolved{std::move(*fractions_a), std::move(*fractions_b)};
}

// The mixed composition is kept sorted by nuclide name so that it is reproducible.
Material mixed_material(const Resolved& parts, double weight_a, double weight_b, double density) {
    // Both parts sum to 1 and the weights sum to 1, so the merged fractions also sum to 1;
    // nuclides found in both parts are added together.
    std::map<std::string, double, std::less<>> result;
    for (const auto& [nuclide, x] : parts.a) result[nuclide] += weight_a * x;
    for (const auto& [nuclide, x] : parts.b) result[nuclide] += weight_b * x;
    Material mixed;
    mixed.composition.assign(result.begin(), result.end());
    mixed.fraction = "mass";
    mixed.density = density;
    // Prepared like a record from create, so every copy of the mix shares one resolution.
    mixed.prepared = prepare_material(resolve(mixed));
    return mixed;
}

}  // namespace

Result<Material> Material::create(std::vector<std::pair<std::string, double>> composition,
                                  std::string fraction, double density) {
    if (!is_positive_finite(density)) return std::unexpected(CalcError::invalid_density(density));
    Material material{std::move(composition), std::move(fraction), density};
    if (material.composition.empty() || !has_valid_fractions(material)) {
        return std::unexpected(CalcError::invalid_composition());
    }
    // A failed resolution (an unknown key, or a fraction kind other than "mass" or "atom") is not
    // returned here: it is stored in prepared->terms and surfaces at mass_fractions or
    // surrogate_share.
    material.prepared = prepare_material(resolve(material));
    return material;
}

std::shared_ptr<const PreparedMaterial> resolution(const Material& material) {
    // A record without `prepared` is resolved again on every call; nothing is cached.
    return material.prepared ? material.prepared : prepare_material(resolve(material));
}

Result<NuclideFractions> mass_fractions(const Material& material) {
    const auto prepared = resolution(material);
    if (!prepared->terms) return std::unexpected(prepared->terms.error());
    NuclideFractions fractions;
    fractions.reserve(prepared->terms->size());
    for (const AttenuationTerm& term : *prepared->terms)
        fractions.emplace_back(term.nuclide, term.mass_fraction);
    return fractions;
}

namespace {

Result<NuclideFractions> resolve(const Material& material) {
    if (!has_valid_fractions(material)) return std::unexpected(CalcError::invalid_composition());
    const bool by_mass = material.fraction == "mass";
    if (!by_mass && material.fraction != "atom")
        return std::unexpected(CalcError::invalid_composition());

    NuclideFractions values;
    for (const auto& [key, f] : material.composition) {
        auto weights = expand_entry(key);
        if (!weights) return std::unexpected(std::move(weights.error()));
        double molar_mass = -0.0;
        for (const auto& entry : *weights) molar_mass += entry.second;
        // A formula whose counts are all zero ("H0") has no mass to share out.
        if (!is_positive_finite(molar_mass))
            return std::unexpected(CalcError::invalid_composition());
        for (auto& [nuclide, m] : *weights) {
            // With weights summing to molar_mass M, a mass fraction f gives f·m/M to each nuclide,
            // and an atom fraction gives f·m: weights 2 and 16 (M = 18) with f = 0.9 give 0.1 and
            // 0.8 by mass, or 1.8 and 14.4 by atom.
            const double share = (f * m) / molar_mass;
            values.emplace_back(std::move(nuclide), by_mass ? share : molar_mass * share);
        }
    }
    double total = -0.0;
    for (const auto& entry : values) total += entry.second;
    // Positive for "mass" by construction; the test also catches an overflowing sum.
    if (values.empty() || !is_positive_finite(total)) {
        return std::unexpected(CalcError::invalid_composition());
    }
    // Normalising to a sum of 1 puts both bases on mass fractions; merge_nuclides then combines a
    // nuclide that several keys produced.
    for (auto& entry : values) entry.second /= total;
    return merge_nuclides(values);
}

}  // namespace

Result<SurrogateShare> surrogate_share(const Material& material) {
    const auto prepared = resolution(material);
    if (!prepared->terms) return std::unexpected(prepared->terms.error());
    SurrogateShare share;
    for (const AttenuationTerm& term : *prepared->terms) {
        // Only nuclides that have a row in the removal-surrogates table are counted.
        if (find_row(removal_surrogates_table(), term.nuclide) == nullptr) continue;
        share.mass_fraction += term.mass_fraction;
        share.nuclides.push_back(term.nuclide);
    }
    return share;
}

Result<Material> volume_mix(const Material& a, double fraction_a, const Material& b,
                            double fraction_b) {
    if (!valid_mixing_fractions(fraction_a, fraction_b)) {
        return std::unexpected(CalcError::invalid_composition());
    }
    const auto parts = resolve_pair(a, b);
    if (!parts) return std::unexpected(parts.error());
    // Volume fractions are normalised, then turned into mass per unit volume: va = vb = 0.5 with
    // densities 1 and 3 give ma = 0.5, mb = 1.5, density 2 and mass weights 0.25 and 0.75.
    const double va = fraction_a / (fraction_a + fraction_b);
    const double vb = fraction_b / (fraction_a + fraction_b);
    const double ma = va * a.density;
    const double mb = vb * b.density;
    const double density = ma + mb;
    // Catches inputs whose densities make the sum zero or non-finite, such as a record built
    // directly with density 0.
    if (!is_positive_finite(density)) return std::unexpected(CalcError::invalid_density(density));
    return mixed_material(*parts, ma / density, mb / density, density);
}

Result<Material> mass_mix(const Material& a, double fraction_a, const Material& b,
                          double fraction_b) {
    if (!valid_mixing_fractions(fraction_a, fraction_b)) {
        return std::unexpected(CalcError::invalid_composition());
    }
    const auto parts = resolve_pair(a, b);
    if (!parts) return std::unexpected(parts.error());
    const double wa = fraction_a / (fraction_a + fraction_b);
    const double wb = fraction_b / (fraction_a + fraction_b);
    // Volumes add: 1/rho = wa/rho_a + wb/rho_b.
    const double density = 1.0 / (wa / a.density + wb / b.density);
    if (!is_positive_finite(density)) return std::unexpected(CalcError::invalid_density(density));
    return mixed_material(*parts, wa, wb, density);
}

}  // namespace dravik
