// Point-kernel physics: the uncollided flux 1/(4πR²) × e^(−τ) × B at the outer surface
// of concentric shells around an isotropic point source, its dose and transmission.
#include "physics.hpp"

#include <cmath>
#include <limits>

#include "buildup_gp.hpp"
#include "data.hpp"
#include "material.hpp"
#include "nuclide_data.hpp"
#include "prepared_material.hpp"
#include "scan.hpp"
#include "stop_check.hpp"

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

// τ = Σ μᵢ tᵢ over the layers, innermost first.
Result<double> stack_optical_thickness(std::span<const Layer> layers, Particle particle,
                                       double energy_ev) {
    double tau = 0.0;
    for (const Layer& layer : layers) {
        auto mu = layer_macro_xs(layer, particle, energy_ev);
        if (!mu) return std::unexpected(std::move(mu.error()));
        tau = tau + *mu * layer.thickness;
    }
    return tau;
}

// Spectrum weights divided by their sum, in a working copy. A sum that is not a
// positive finite number fails: NaN or infinite weights would otherwise turn every
// result into NaN without a word.
Result<std::vector<double>> normalised_weights(std::span<const SpectrumLine> lines) {
    double total = -0.0;
    for (const SpectrumLine& line : lines) total += line.weight;
    if (lines.empty() || !(total > 0.0) || !std::isfinite(total))
        return std::unexpected(CalcError::invalid_energy(0.0));
    std::vector<double> weights;
    weights.reserve(lines.size());
    for (const SpectrumLine& line : lines) weights.push_back(line.weight / total);
    return weights;
}

// Adds one line's flux result with its normalised weight. Each line has its own τ in
// its build-up factor, so B and e^(−τ) are averaged, not recomputed from the mean τ.
void add_weighted_line(CalcResult& sum, const CalcResult& line, double w) {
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

double buildup_factor(const BuildupModel& model, double tau) {
    struct Evaluate {
        double tau;
        double operator()(const NoBuildup&) const { return 1.0; }
        double operator()(const LinearBuildup& m) const { return tau * m.a + 1.0; }
        double operator()(const PolynomialBuildup& m) const {
            double b = 1.0;
            double power = tau;
            for (const double c : m.coeffs) {
                // A zero coefficient adds nothing, even where τⁿ has overflowed (∞ × 0 is NaN).
                if (c != 0.0) b = b + power * c;
                // Once τⁿ has underflowed to 0 the remaining terms add nothing either.
                if (power == 0.0 || std::isnan(b)) break;
                power = tau * power;
            }
            return b;
        }
        double operator()(const TaylorBuildup& m) const {
            return m.a * std::exp(-(m.alpha1 * tau)) + (1.0 - m.a) * std::exp(-(m.alpha2 * tau));
        }
        double operator()(const ConstantBuildup& m) const { return m.value; }
        // G-P needs the photon's energy and depth in mean free paths, not τ: the
        // calculations go through stack_buildup_factor or photon_buildup_factor.
        double operator()(const GeometricProgressionBuildup&) const {
            return std::numeric_limits<double>::quiet_NaN();
        }
    };
    return std::visit(Evaluate{tau}, model);
}

Result<double> apply_buildup(double uncollided, double buildup, double optical_thickness) {
    if (std::isfinite(buildup)) return uncollided * buildup;
    if (uncollided == 0.0) return 0.0;
    return std::unexpected(CalcError::non_finite_buildup(buildup, optical_thickness));
}

Result<CalcResult> calculate_uncollided_flux(std::span<const Layer> layers, Particle particle,
                                             const BuildupModel& model, double energy_ev) {
    if (energy_ev <= 0.0) return std::unexpected(CalcError::invalid_energy(energy_ev));
    double tau = 0.0;
    double radius = 0.0;
    for (const Layer& layer : layers) {
        auto mu = layer_macro_xs(layer, particle, energy_ev);
        if (!mu) return std::unexpected(std::move(mu.error()));
        tau = tau + *mu * layer.thickness;
        radius = radius + layer.thickness;
    }
    const double transmission = std::exp(-tau);
    const double geometry = 1.0 / (radius * (radius * kFourPi));
    auto buildup_or = stack_buildup_factor(model, layers, particle, energy_ev, tau);
    if (!buildup_or) return std::unexpected(std::move(buildup_or.error()));
    const double buildup = *buildup_or;
    auto flux = apply_buildup(transmission * geometry, buildup, tau);
    if (!flux) return std::unexpected(std::move(flux.error()));
    CalcResult result;
    result.flux = *flux;
    result.optical_thickness = tau;
    result.transmission_fraction = transmission;
    result.buildup_factor = buildup;
    result.total_distance_cm = radius;
    result.source_strength = 1.0;
    return result;
}

Result<CalcResult> calculate_uncollided_flux_spectrum(std::span<const Layer> layers,
                                                      std::span<const SpectrumLine> lines,
                                                      Particle particle,
                                                      const BuildupModel& model) {
    auto weights = normalised_weights(lines);
    if (!weights) return std::unexpected(std::move(weights.error()));
    if (auto memo = spectrum_from_memo(layers, particle, lines, *weights, model, nullptr))
        return *memo;
    CalcResult sum = empty_sum();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (stop_requested()) return std::unexpected(CalcError::interrupted());
        auto line = calculate_uncollided_flux(layers, particle, model, lines[i].energy_ev);
        if (!line) return std::unexpected(std::move(line.error()));
        add_weighted_line(sum, *line, (*weights)[i]);
    }
    return sum;
}

Result<CalcResult> calculate_dose(std::span<const Layer> layers, const SourceSpec& source,
                                  std::string_view geometry, const BuildupModel& model) {
    if (const auto* spectrum = std::get_if<Spectrum>(&source.energy)) {
        return calculate_dose_rate_spectrum(layers, source.particle, spectrum->lines, model,
                                            geometry);
    }
    const double energy_ev = std::get<Monoenergetic>(source.energy).energy_ev;
    auto result = calculate_uncollided_flux(layers, source.particle, model, energy_ev);
    if (!result) return result;
    auto coefficient = remembered_dose_coefficient(source.particle, geometry, energy_ev);
    if (!coefficient) return std::unexpected(std::move(coefficient.error()));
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
        auto coefficient = remembered_dose_coefficient(particle, geometry, energy_ev);
        if (!coefficient) return std::unexpected(std::move(coefficient.error()));
        const double w = (*weights)[i];
        add_weighted_line(sum, *line, w);
        dose += ((line->flux * *coefficient) * kPsvToSv) * w;
    }
    sum.dose = dose;
    return sum;
}

Result<double> calculate_transmission_fraction(std::span<const Layer> layers, Particle particle,
                                               double energy_ev) {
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
        transmission = transmission + std::exp(-*tau) * (*weights)[i];
    }
    return transmission;
}

}  // namespace dravik
