// Point-kernel physics: the uncollided flux 1/(4πR²) × e^(−τ) × B at the outer surface
// of concentric shells around an isotropic point source, its dose and transmission.
#include "physics.hpp"

#include <cmath>
#include <limits>

#include "buildup_gp.hpp"
#include "data.hpp"
#include "spectrum_memo.hpp"
#include "stop_check.hpp"

namespace dravik {
namespace {

// τ = Σ μᵢ tᵢ over the layers, innermost first.
Result<double> stack_optical_thickness(std::span<const Layer> layers, Particle particle,
                                       double energy_ev) {
    // An empty stack leaves τ at 0. The first layer whose cross-section lookup fails ends the sum,
    // and its error is returned unchanged with no partial τ.
    double tau = 0.0;
    for (const Layer& layer : layers) {
        auto mu = layer_macro_xs(layer, particle, energy_ev);
        if (!mu) return std::unexpected(std::move(mu.error()));
        tau = tau + *mu * layer.thickness;
    }
    return tau;
}

// Adds one line's flux result with its normalised weight. Each line has its own τ in
// its build-up factor, so B and e^(−τ) are averaged, not recomputed from the mean τ.
void add_weighted_line(CalcResult& sum, const CalcResult& line, double w) {
    // The weights sum to 1, so each field becomes a weighted mean. For example, weights 0.25 and
    // 0.75 with B = 2 and B = 4 give B = 0.5 + 3 = 3.5.
    sum.flux += line.flux * w;
    sum.optical_thickness += line.optical_thickness * w;
    sum.transmission_fraction += line.transmission_fraction * w;
    sum.buildup_factor += line.buildup_factor * w;
    sum.total_distance_cm = line.total_distance_cm;  // the same for every line
}

// A spectrum sum starts with every weighted field at 0.
CalcResult empty_sum() {
    CalcResult sum;
    sum.buildup_factor = 0.0;
    return sum;
}

}  // namespace

// Spectrum weights divided by their sum, in a working copy. A sum that is not a
// positive finite number fails: NaN or infinite weights would otherwise turn every
// result into NaN without a word.
Result<std::vector<double>> normalised_weights(std::span<const SpectrumLine> lines) {
    double total = -0.0;
    for (const SpectrumLine& line : lines) total += line.weight;
    // The test !(total > 0.0) rejects zero, negative and NaN sums at once, since every comparison
    // with NaN is false. std::isfinite then rejects +∞. No single line is at fault, so energy 0 is
    // reported.
    if (lines.empty() || !(total > 0.0) || !std::isfinite(total))
        return std::unexpected(CalcError::invalid_energy(0.0));
    std::vector<double> weights;
    weights.reserve(lines.size());
    // Weights 1 and 3 give a total of 4, so the copy holds 0.25 and 0.75. The caller's lines are
    // left as given.
    for (const SpectrumLine& line : lines) weights.push_back(line.weight / total);
    return weights;
}

Result<CalcResult> calculate_uncollided_flux(std::span<const Layer> layers, Particle particle,
                                             const BuildupModel& model, double energy_ev) {
    if (energy_ev <= 0.0) return std::unexpected(CalcError::invalid_energy(energy_ev));
    double tau = 0.0;
    double radius = 0.0;
    // One pass gathers τ and the outer radius together, because the radius is the plain sum of
    // thicknesses and the flux is taken at the outer surface.
    for (const Layer& layer : layers) {
        auto mu = layer_macro_xs(layer, particle, energy_ev);
        if (!mu) return std::unexpected(std::move(mu.error()));
        tau = tau + *mu * layer.thickness;
        radius = radius + layer.thickness;
    }
    const double transmission = std::exp(-tau);
    // 1/(4πR²) is the point-source spreading at the outer radius. For example, R = 10 cm gives
    // 1/(400π) ≈ 7.96e-4 per cm².
    const double geometry = 1.0 / (radius * (radius * kFourPi));
    // The build-up factor needs the finished τ of the whole stack, so it is looked up only after
    // the loop.
    auto buildup_or = stack_buildup_factor(model, layers, particle, energy_ev, tau);
    if (!buildup_or) return std::unexpected(std::move(buildup_or.error()));
    const double buildup = *buildup_or;
    // Any error from combining the uncollided flux with B is returned as is, and no partial result
    // is built.
    auto flux = apply_buildup(transmission * geometry, buildup, tau);
    if (!flux) return std::unexpected(std::move(flux.error()));
    CalcResult result;
    result.flux = *flux;
    result.optical_thickness = tau;
    result.transmission_fraction = transmission;
    result.buildup_factor = buildup;
    result.total_distance_cm = radius;
    // Results are per source particle, so any scaling by a real source strength is left to
    // callers.
    result.source_strength = 1.0;
    return result;
}

Result<CalcResult> calculate_uncollided_flux_spectrum(std::span<const Layer> layers,
                                                      std::span<const SpectrumLine> lines,
                                                      Particle particle,
                                                      const BuildupModel& model) {
    auto weights = normalised_weights(lines);
    if (!weights) return std::unexpected(std::move(weights.error()));
    // The memo is tried first with the normalised weights. A null geometry marks a flux-only
    // entry, while the dose path passes its geometry. The line-by-line loop runs only on a miss.
    if (auto memo = spectrum_from_memo(layers, particle, lines, *weights, model, nullptr))
        return *memo;
    CalcResult sum = empty_sum();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The stop check runs before each line, so a long spectrum can be interrupted between
        // lines. The partial sum is then dropped.
        if (stop_requested()) return std::unexpected(CalcError::interrupted());
        auto line = calculate_uncollided_flux(layers, particle, model, lines[i].energy_ev);
        if (!line) return std::unexpected(std::move(line.error()));
        add_weighted_line(sum, *line, (*weights)[i]);
    }
    return sum;
}

Result<CalcResult> calculate_dose(std::span<const Layer> layers, const SourceSpec& source,
                                  std::string_view geometry, const BuildupModel& model) {
    // The source's energy alternative picks the path: a spectrum goes to the line-by-line dose,
    // otherwise the single energy is used directly.
    if (const auto* spectrum = std::get_if<Spectrum>(&source.energy)) {
        return calculate_dose_rate_spectrum(layers, source.particle, spectrum->lines, model,
                                            geometry);
    }
    const double energy_ev = std::get<Monoenergetic>(source.energy).energy_ev;
    auto result = calculate_uncollided_flux(layers, source.particle, model, energy_ev);
    // If the flux fails, that error is returned and the dose is never set.
    if (!result) return result;
    auto coefficient = remembered_dose_coefficient(source.particle, geometry, energy_ev);
    if (!coefficient) return std::unexpected(std::move(coefficient.error()));
    // The coefficient is taken at the same energy as the flux, and the product is scaled by
    // kPsvToSv.
    result->dose = (result->flux * *coefficient) * kPsvToSv;
    return result;
}

Result<CalcResult> calculate_dose_rate_spectrum(std::span<const Layer> layers, Particle particle,
                                                std::span<const SpectrumLine> lines,
                                                const BuildupModel& model,
                                                std::string_view geometry) {
    auto weights = normalised_weights(lines);
    if (!weights) return std::unexpected(std::move(weights.error()));
    if (auto memo = spectrum_from_memo(layers, particle, lines, *weights, model, &geometry))
        return *memo;
    CalcResult sum = empty_sum();
    double dose = 0.0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (stop_requested()) return std::unexpected(CalcError::interrupted());
        const double energy_ev = lines[i].energy_ev;
        auto line = calculate_uncollided_flux(layers, particle, model, energy_ev);
        if (!line) return std::unexpected(std::move(line.error()));
        // Each line gets the coefficient at its own energy, because coefficients vary with energy.
        auto coefficient = remembered_dose_coefficient(particle, geometry, energy_ev);
        if (!coefficient) return std::unexpected(std::move(coefficient.error()));
        const double w = (*weights)[i];
        add_weighted_line(sum, *line, w);
        // The dose is a weighted sum of per-line doses rather than mean flux times one
        // coefficient. For example, fluxes 1 and 3 with coefficients 2 and 1 at equal weights give
        // 2.5, not 2 × 1.5 = 3.
        dose += ((line->flux * *coefficient) * kPsvToSv) * w;
    }
    sum.dose = dose;
    return sum;
}

Result<double> calculate_transmission_fraction(std::span<const Layer> layers, Particle particle,
                                               double energy_ev) {
    // Only this single-energy path checks the energy up front; the spectrum version checks each
    // line inside its loop.
    if (energy_ev <= 0.0) return std::unexpected(CalcError::invalid_energy(energy_ev));
    auto tau = stack_optical_thickness(layers, particle, energy_ev);
    if (!tau) return std::unexpected(std::move(tau.error()));
    return std::exp(-*tau);
}

Result<double> calculate_transmission_fraction_spectrum(std::span<const Layer> layers,
                                                        std::span<const SpectrumLine> lines,
                                                        Particle particle) {
    auto weights = normalised_weights(lines);
    if (!weights) return std::unexpected(std::move(weights.error()));
    double transmission = 0.0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (stop_requested()) return std::unexpected(CalcError::interrupted());
        const double energy_ev = lines[i].energy_ev;
        if (energy_ev <= 0.0) return std::unexpected(CalcError::invalid_energy(energy_ev));
        auto tau = stack_optical_thickness(layers, particle, energy_ev);
        if (!tau) return std::unexpected(std::move(tau.error()));
        // This is a weighted mean of e^(−τ) per line, not e^(−mean τ). For example, τ = 1 and τ =
        // 3 at equal weights give (0.368 + 0.050)/2 ≈ 0.209, whereas e^(−2) ≈ 0.135.
        transmission = transmission + std::exp(-*tau) * (*weights)[i];
    }
    return transmission;
}

}  // namespace dravik
