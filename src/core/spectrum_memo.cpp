// The spectrum memo: μ per line and material, dose coefficients per line.
#include "spectrum_memo.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "attenuation.hpp"
#include "buildup.hpp"
#include "data.hpp"
#include "prepared_material.hpp"
#include "stop_check.hpp"
#include "units.hpp"

namespace dravik {

namespace {

// One spectrum's lines and what is known of them: μ per line for each material (by its
// resolution and density), and the dose coefficients of one geometry.
struct SpectrumEntry {
    Particle particle = Particle::Neutron;
    std::vector<std::uint64_t> energy_bits;
    struct MaterialLines {
        std::uint64_t id = 0;
        std::uint64_t density_bits = 0;
        std::vector<double> mu;
    };
    std::vector<MaterialLines> materials;  // a handful; searched in order
    std::string geometry;
    std::vector<double> coefficients;  // empty: none yet
};

// Bounded: 8 spectra of at most 4096 lines, each with at most 16 materials.
constexpr std::size_t kSpectra = 8;
constexpr std::size_t kMaterialsPerSpectrum = 16;
constexpr std::size_t kMaxLines = 4096;
thread_local std::array<SpectrumEntry, kSpectra> spectra;
thread_local std::size_t next_spectrum = 0;

SpectrumEntry& entry_for(Particle particle, std::span<const SpectrumLine> lines) {
    for (SpectrumEntry& e : spectra) {
        if (e.particle != particle || e.energy_bits.size() != lines.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < lines.size() && same; ++i)
            same = e.energy_bits[i] == std::bit_cast<std::uint64_t>(lines[i].energy_ev);
        if (same) return e;
    }
    SpectrumEntry& e = spectra[next_spectrum];
    next_spectrum = (next_spectrum + 1) % kSpectra;
    e = SpectrumEntry{};
    e.particle = particle;
    e.materials.reserve(kMaterialsPerSpectrum);
    for (const SpectrumLine& line : lines) e.energy_bits.push_back(std::bit_cast<std::uint64_t>(line.energy_ev));
    return e;
}

// μ of the layer's material for every line, as layer_macro_xs gives it; null on any error.
const std::vector<double>* material_lines(SpectrumEntry& e, const Layer& layer, Particle particle,
                                          std::span<const SpectrumLine> lines) {
    const Material& material = *layer.material;
    const std::uint64_t id = material.prepared->id;
    const auto density_bits = std::bit_cast<std::uint64_t>(material.density);
    for (const auto& m : e.materials)
        if (m.id == id && m.density_bits == density_bits) return &m.mu;
    SpectrumEntry::MaterialLines m{id, density_bits, {}};
    m.mu.reserve(lines.size());
    for (const SpectrumLine& line : lines) {
        auto mu = layer_macro_xs(layer, particle, line.energy_ev);
        if (!mu) return nullptr;
        m.mu.push_back(*mu);
    }
    e.materials.push_back(std::move(m));  // room reserved: earlier pointers stay valid
    return &e.materials.back().mu;
}

}  // namespace

std::optional<CalcResult> spectrum_from_memo(std::span<const Layer> layers, Particle particle,
                                             std::span<const SpectrumLine> lines,
                                             std::span<const double> weights,
                                             const BuildupModel& model,
                                             const std::string_view* geometry) {
    if (lines.size() > kMaxLines || layers.size() > kMaterialsPerSpectrum) return std::nullopt;
    // A G-P factor depends on the stack and the energy, not on τ alone: the plain path.
    if (std::holds_alternative<GeometricProgressionBuildup>(model)) return std::nullopt;
    for (const SpectrumLine& line : lines)
        if (!(line.energy_ev > 0.0)) return std::nullopt;
    for (const Layer& layer : layers)
        if (layer.material && !layer.material->prepared) return std::nullopt;
    SpectrumEntry& e = entry_for(particle, lines);
    // Room for every layer's material, so that no pointer taken below moves.
    if (e.materials.size() + layers.size() > kMaterialsPerSpectrum) e.materials.clear();
    // μ per layer and line; 0 for a void layer, as layer_macro_xs gives it.
    std::vector<const std::vector<double>*> mu(layers.size(), nullptr);
    for (std::size_t j = 0; j < layers.size(); ++j) {
        if (!layers[j].material) continue;
        mu[j] = material_lines(e, layers[j], particle, lines);
        if (mu[j] == nullptr) return std::nullopt;
    }
    if (geometry != nullptr && (e.coefficients.empty() || e.geometry != *geometry)) {
        std::vector<double> coefficients;
        coefficients.reserve(lines.size());
        for (const SpectrumLine& line : lines) {
            auto c = remembered_dose_coefficient(particle, *geometry, line.energy_ev);
            if (!c) return std::nullopt;
            coefficients.push_back(*c);
        }
        e.geometry = std::string(*geometry);
        e.coefficients = std::move(coefficients);
    }
    // The arithmetic of calculate_uncollided_flux and of the spectrum sums, in their order.
    CalcResult sum;
    sum.buildup_factor = 0.0;
    double dose = 0.0;
    // A remembered spectrum is microseconds of arithmetic: one poll before it is enough. A
    // stop leaves the answer to the plain path, which reports it.
    if (stop_requested()) return std::nullopt;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        double tau = 0.0;
        double radius = 0.0;
        for (std::size_t j = 0; j < layers.size(); ++j) {
            const double m = mu[j] != nullptr ? (*mu[j])[i] : 0.0;
            tau = tau + m * layers[j].thickness;
            radius = radius + layers[j].thickness;
        }
        const double transmission = std::exp(-tau);
        const double g = 1.0 / (radius * (radius * kFourPi));
        const double b = buildup_factor(model, tau);
        // A factor that is not finite is the plain path's to report or to zero.
        if (!std::isfinite(b)) return std::nullopt;
        const double flux = (transmission * g) * b;
        const double w = weights[i];
        sum.flux += flux * w;
        sum.optical_thickness += tau * w;
        sum.transmission_fraction += transmission * w;
        sum.buildup_factor += b * w;
        sum.total_distance_cm = radius;
        if (geometry != nullptr) dose += ((flux * e.coefficients[i]) * kPsvToSv) * w;
    }
    if (geometry != nullptr) sum.dose = dose;
    return sum;
}

}  // namespace dravik
