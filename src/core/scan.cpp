// Scans over thickness or energy. The thickness scan looks every coefficient up once
// and then repeats, per thickness, exactly the arithmetic of physics.cpp in the same
// order, so that each value keeps the single calculation's bits.
#include "scan.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "data.hpp"
#include "exp_batch.hpp"
#include "physics.hpp"
#include "prepared_material.hpp"

namespace dravik {
namespace {

// What one line of the source contributes to every thickness: its μ per layer, its
// dose coefficient and its normalised weight.
struct LineTerms {
    std::vector<double> mu;
    double coefficient = 0.0;
    double weight = 1.0;
};

// μ of every layer at one energy, with the errors in the order of the single
// calculation: the energy, then the layers inside out, then the dose coefficient.
Result<LineTerms> line_terms(std::span<const Layer> layers, Particle particle, double energy_ev,
                             ScanQuantity quantity, std::string_view geometry) {
    if (energy_ev <= 0.0) return std::unexpected(CalcError::invalid_energy(energy_ev));
    LineTerms terms;
    terms.mu.reserve(layers.size());
    for (const Layer& layer : layers) {
        auto mu = layer_macro_xs(layer, particle, energy_ev);
        if (!mu) return std::unexpected(std::move(mu.error()));
        terms.mu.push_back(*mu);
    }
    if (quantity == ScanQuantity::Dose) {
        auto coefficient = remembered_dose_coefficient(particle, geometry, energy_ev);
        if (!coefficient) return std::unexpected(std::move(coefficient.error()));
        terms.coefficient = *coefficient;
    }
    return terms;
}

// τ and R summed over the layers inside the scanned one: the same for every thickness.
struct Path {
    double tau;
    double radius;
};

// One energy: τ and R of every thickness, summed layer by layer in the single
// calculation's order (each value sees the same additions, and the loops over thicknesses
// vectorise); e^(−τ) of all of them in one batch; then the rest. Built for AVX2 as well
// as for any x86-64 (the same operations either way, so the same bits; no FMA).
__attribute__((target_clones("avx2", "default"))) void scan_one_energy(
    std::span<const Layer> layers, std::span<const double> mu, std::size_t layer, Path before,
    std::span<const double> thicknesses, ScanQuantity quantity, double coefficient,
    const BuildupModel& model, std::span<double> out) {
    const std::size_t count = thicknesses.size();
    std::vector<double> tau(count), radius(count);
    const double mu_scanned = mu[layer];
    for (std::size_t n = 0; n < count; ++n) {
        tau[n] = before.tau + mu_scanned * thicknesses[n];
        radius[n] = before.radius + thicknesses[n];
    }
    for (std::size_t j = layer + 1; j < layers.size(); ++j) {
        const double step = mu[j] * layers[j].thickness;
        const double thickness = layers[j].thickness;
        for (std::size_t n = 0; n < count; ++n) {
            tau[n] = tau[n] + step;
            radius[n] = radius[n] + thickness;
        }
    }
    for (std::size_t n = 0; n < count; ++n) out[n] = -tau[n];
    exp_batch(out, out);
    if (quantity == ScanQuantity::Transmission) return;
    const bool dose = quantity == ScanQuantity::Dose;
    if (std::holds_alternative<NoBuildup>(model)) {  // B = 1 exactly, and x × 1 is x
        for (std::size_t n = 0; n < count; ++n) {
            const double flux = out[n] * (1.0 / (radius[n] * (radius[n] * kFourPi)));
            out[n] = dose ? (flux * coefficient) * kPsvToSv : flux;
        }
        return;
    }
    // The single calculation's (e^(−τ) × 1/(4πR²)) × B.
    for (std::size_t n = 0; n < count; ++n) {
        const double geometry = 1.0 / (radius[n] * (radius[n] * kFourPi));
        const double flux = (out[n] * geometry) * buildup_factor(model, tau[n]);
        out[n] = dose ? (flux * coefficient) * kPsvToSv : flux;
    }
}

}  // namespace

namespace {

// The single calculation at every thickness: for build-up that the fast sums below cannot
// form from τ alone (G-P), and where a factor is not finite.
Result<void> scan_thickness_one_by_one(std::span<const Layer> layers, const SourceSpec& source,
                                       std::size_t layer, std::span<const double> thicknesses,
                                       ScanQuantity quantity, std::string_view geometry,
                                       const BuildupModel& model, std::span<double> out) {
    std::vector<Layer> stack(layers.begin(), layers.end());
    for (std::size_t n = 0; n < thicknesses.size(); ++n) {
        stack[layer].thickness = thicknesses[n];
        if (quantity == ScanQuantity::Dose) {
            auto value = calculate_dose(stack, source, geometry, model);
            if (!value) return std::unexpected(std::move(value.error()));
            out[n] = *value->dose;
            continue;
        }
        const auto* mono = std::get_if<Monoenergetic>(&source.energy);
        if (quantity == ScanQuantity::Flux) {
            auto value =
                mono != nullptr
                    ? calculate_uncollided_flux(stack, source.particle, model, mono->energy_ev)
                    : calculate_uncollided_flux_spectrum(
                          stack, std::get<Spectrum>(source.energy).lines, source.particle, model);
            if (!value) return std::unexpected(std::move(value.error()));
            out[n] = value->flux;
            continue;
        }
        auto value = mono != nullptr
                         ? calculate_transmission_fraction(stack, source.particle, mono->energy_ev)
                         : calculate_transmission_fraction_spectrum(
                               stack, std::get<Spectrum>(source.energy).lines, source.particle);
        if (!value) return std::unexpected(std::move(value.error()));
        out[n] = *value;
    }
    return {};
}

}  // namespace

static Result<void> scan_thickness_fast(std::span<const Layer> layers, const SourceSpec& source,
                                        std::size_t layer, std::span<const double> thicknesses,
                                        ScanQuantity quantity, std::string_view geometry,
                                        const BuildupModel& model, std::span<double> out) {
    const Particle particle = source.particle;
    const auto* mono = std::get_if<Monoenergetic>(&source.energy);
    std::vector<LineTerms> lines;
    if (mono != nullptr) {
        auto terms = line_terms(layers, particle, mono->energy_ev, quantity, geometry);
        if (!terms) return std::unexpected(std::move(terms.error()));
        lines.push_back(std::move(*terms));
    } else {
        const auto& spectrum = std::get<Spectrum>(source.energy).lines;
        auto weights = normalised_weights(spectrum);
        if (!weights) return std::unexpected(std::move(weights.error()));
        lines.reserve(spectrum.size());
        for (std::size_t i = 0; i < spectrum.size(); ++i) {
            auto terms = line_terms(layers, particle, spectrum[i].energy_ev, quantity, geometry);
            if (!terms) return std::unexpected(std::move(terms.error()));
            terms->weight = (*weights)[i];
            lines.push_back(std::move(*terms));
        }
    }

    const bool no_buildup = std::holds_alternative<NoBuildup>(model);
    // Per line, the sums over the layers inside the scanned one.
    std::vector<Path> before(lines.size(), Path{0.0, 0.0});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        for (std::size_t j = 0; j < layer; ++j) {
            before[i].tau = before[i].tau + lines[i].mu[j] * layers[j].thickness;
            before[i].radius = before[i].radius + layers[j].thickness;
        }
    }

    if (mono != nullptr) {
        scan_one_energy(layers, lines.front().mu, layer, before.front(), thicknesses, quantity,
                        lines.front().coefficient, model, out);
        return {};
    }
    // Spectrum: R and the geometric factor are the same for every line; τ of all lines
    // is formed first (one loop the compiler can vectorise: the same operations, so the
    // same bits), then each line is added in line order, as the single calculation adds.
    const std::size_t count = lines.size();
    std::vector<double> tau_before(count), mu_scanned(count), tau(count), transmissions(count);
    std::vector<std::vector<double>> mu_after(layers.size() - layer - 1,
                                              std::vector<double>(count));
    for (std::size_t i = 0; i < count; ++i) {
        tau_before[i] = before[i].tau;
        mu_scanned[i] = lines[i].mu[layer];
        for (std::size_t j = layer + 1; j < layers.size(); ++j)
            mu_after[j - layer - 1][i] = lines[i].mu[j];
    }
    const double r_before = before.front().radius;
    for (std::size_t n = 0; n < thicknesses.size(); ++n) {
        const double t = thicknesses[n];
        double radius = r_before + t;
        for (std::size_t j = layer + 1; j < layers.size(); ++j)
            radius = radius + layers[j].thickness;
        const double geometry = 1.0 / (radius * (radius * kFourPi));
        for (std::size_t i = 0; i < count; ++i) tau[i] = tau_before[i] + mu_scanned[i] * t;
        for (std::size_t j = layer + 1; j < layers.size(); ++j) {
            const double thickness = layers[j].thickness;
            const double* mu = mu_after[j - layer - 1].data();
            for (std::size_t i = 0; i < count; ++i) tau[i] = tau[i] + mu[i] * thickness;
        }
        for (std::size_t i = 0; i < count; ++i) transmissions[i] = -tau[i];
        exp_batch(transmissions, transmissions);
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const LineTerms& line = lines[i];
            const double transmission = transmissions[i];
            if (quantity == ScanQuantity::Transmission) {
                sum = sum + transmission * line.weight;
                continue;
            }
            double flux = transmission * geometry;
            if (!no_buildup) flux = flux * buildup_factor(model, tau[i]);
            sum += quantity == ScanQuantity::Flux
                       ? flux * line.weight
                       : ((flux * line.coefficient) * kPsvToSv) * line.weight;
        }
        out[n] = sum;
    }
    return {};
}

Result<void> scan_thickness(std::span<const Layer> layers, const SourceSpec& source,
                            std::size_t layer, std::span<const double> thicknesses,
                            ScanQuantity quantity, std::string_view geometry,
                            const BuildupModel& model, std::span<double> out) {
    if (thicknesses.empty()) return {};
    const bool tau_only_buildup = !std::holds_alternative<GeometricProgressionBuildup>(model);
    if (tau_only_buildup || quantity == ScanQuantity::Transmission) {
        auto fast =
            scan_thickness_fast(layers, source, layer, thicknesses, quantity, geometry, model, out);
        if (!fast) return fast;
        // A build-up factor that is not finite is zeroed or reported by the single calculation.
        if (std::holds_alternative<NoBuildup>(model) ||
            std::ranges::all_of(out, [](double v) { return std::isfinite(v); }))
            return {};
    }
    return scan_thickness_one_by_one(layers, source, layer, thicknesses, quantity, geometry, model,
                                     out);
}

Result<void> scan_energy(std::span<const Layer> layers, Particle particle,
                         std::span<const double> energies, ScanQuantity quantity,
                         std::string_view geometry, const BuildupModel& model,
                         std::span<double> out) {
    // Each energy is a calculation of its own; the memo of μ makes repeated stacks cheap.
    for (std::size_t n = 0; n < energies.size(); ++n) {
        const double energy_ev = energies[n];
        if (quantity == ScanQuantity::Transmission) {
            auto value = calculate_transmission_fraction(layers, particle, energy_ev);
            if (!value) return std::unexpected(std::move(value.error()));
            out[n] = *value;
            continue;
        }
        if (quantity == ScanQuantity::Flux) {
            auto value = calculate_uncollided_flux(layers, particle, model, energy_ev);
            if (!value) return std::unexpected(std::move(value.error()));
            out[n] = value->flux;
            continue;
        }
        const SourceSpec source{Monoenergetic{energy_ev}, particle};
        auto value = calculate_dose(layers, source, geometry, model);
        if (!value) return std::unexpected(std::move(value.error()));
        out[n] = *value->dose;
    }
    return {};
}

}  // namespace dravik
