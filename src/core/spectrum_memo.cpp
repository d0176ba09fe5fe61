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
#include "buildup_gp.hpp"
#include "data.hpp"
#include "prepared_material.hpp"
#include "stop_check.hpp"
#include "units.hpp"

namespace dravik {

namespace {

// One spectrum's lines and what is known of them: per material (by its resolution and
// density) μ per line and, for G-P build-up, the inverse mean free path and the
// equivalent-Z coefficients per line; the coefficients of the G-P library set last used;
// and the dose coefficients of one geometry. A vector is filled whole on first need:
// empty means not yet (a spectrum has at least one line).
struct SpectrumEntry {
    Particle particle = Particle::Neutron;
    std::vector<std::uint64_t> energy_bits;
    struct MaterialLines {
        std::uint64_t id = 0;
        std::uint64_t density_bits = 0;
        std::vector<double> mu;
        std::vector<double> mfp_mu;
        std::vector<GPCoefficients> gp;
    };
    std::vector<MaterialLines> materials;  // a handful; searched in order
    const GPLibrarySet* gp_set = nullptr;
    std::vector<GPCoefficients> gp_set_coefficients;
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
    for (const SpectrumLine& line : lines)
        e.energy_bits.push_back(std::bit_cast<std::uint64_t>(line.energy_ev));
    return e;
}

// The entry of a material, added if new; null when the memo is full.
SpectrumEntry::MaterialLines* lines_of(SpectrumEntry& e, const Material& material) {
    const std::uint64_t id = material.prepared->id;
    const auto density_bits = std::bit_cast<std::uint64_t>(material.density);
    for (auto& m : e.materials)
        if (m.id == id && m.density_bits == density_bits) return &m;
    if (e.materials.size() == kMaterialsPerSpectrum) return nullptr;
    e.materials.push_back({id, density_bits, {}, {}, {}});  // room reserved: pointers stay valid
    return &e.materials.back();
}

// Fills `out` with f(energy) for every line, all or nothing; false on any error.
template <typename T, typename F>
bool fill_lines(std::vector<T>& out, std::span<const SpectrumLine> lines, F f) {
    if (!out.empty()) return true;
    std::vector<T> values;
    values.reserve(lines.size());
    for (const SpectrumLine& line : lines) {
        auto v = f(line.energy_ev);
        if (!v) return false;
        values.push_back(*v);
    }
    out = std::move(values);
    return true;
}

// μ of the layer's material for every line, as layer_macro_xs gives it; null on any error.
SpectrumEntry::MaterialLines* material_lines(SpectrumEntry& e, const Layer& layer,
                                             Particle particle,
                                             std::span<const SpectrumLine> lines) {
    SpectrumEntry::MaterialLines* m = lines_of(e, *layer.material);
    if (m == nullptr) return nullptr;
    const bool filled = fill_lines(
        m->mu, lines, [&](double energy_ev) { return layer_macro_xs(layer, particle, energy_ev); });
    return filled ? m : nullptr;
}

bool fill_equivalent_coefficients(SpectrumEntry::MaterialLines& m, const Material& material,
                                  std::span<const SpectrumLine> lines) {
    return fill_lines(m.gp, lines, [&](double energy_ev) {
        return gp_material_coefficients(material, energy_ev);
    });
}

// What a G-P model needs of the memo, filled for every line: each layer's inverse mean
// free path, and the coefficients of its source. Null coefficients for a layer rule (the
// governing layer's own, per line); false on any error.
struct GPLines {
    std::array<const SpectrumEntry::MaterialLines*, kMaterialsPerSpectrum> layers{};  // null: void
    const std::vector<GPCoefficients>* coefficients = nullptr;
    const GPCoefficients* fixed = nullptr;  // the user's own, for every line
};

bool gp_lines(SpectrumEntry& e, std::span<const Layer> layers,
              std::span<SpectrumEntry::MaterialLines* const> layer_lines,
              std::span<const SpectrumLine> lines, const GeometricProgressionBuildup& model,
              GPLines& out) {
    const auto* rule = std::get_if<GPLayerRule>(&model.source);
    for (std::size_t j = 0; j < layers.size(); ++j) {
        if (!layers[j].material) continue;
        const Material& material = *layers[j].material;
        SpectrumEntry::MaterialLines& m = *layer_lines[j];
        if (!fill_lines(m.mfp_mu, lines,
                        [&](double energy_ev) { return gp_mfp_coefficient(material, energy_ev); }))
            return false;
        if (rule != nullptr && !fill_equivalent_coefficients(m, material, lines)) return false;
        out.layers[j] = &m;
    }
    if (const auto* own = std::get_if<GPCoefficients>(&model.source)) {
        out.fixed = own;
    } else if (const auto* set = std::get_if<const GPLibrarySet*>(&model.source)) {
        if (e.gp_set != *set) {
            e.gp_set = nullptr;
            e.gp_set_coefficients.clear();
            if (!fill_lines(e.gp_set_coefficients, lines, [&](double energy_ev) {
                    return gp_library_coefficients(**set, energy_ev);
                }))
                return false;
            e.gp_set = *set;
        }
        out.coefficients = &e.gp_set_coefficients;
    } else if (const auto* material = std::get_if<Material>(&model.source)) {
        if (!material->prepared) return false;
        SpectrumEntry::MaterialLines* m = lines_of(e, *material);
        if (m == nullptr || !fill_equivalent_coefficients(*m, *material, lines)) return false;
        out.coefficients = &m->gp;
    }
    return true;
}

// B of line i by G-P, as stack_buildup_factor forms it; absent where that is an error.
std::optional<double> gp_line_factor(const GPLines& gp, std::span<const Layer> layers,
                                     const GeometricProgressionBuildup& model, std::size_t i) {
    const auto* rule = std::get_if<GPLayerRule>(&model.source);
    double depth = 0.0;
    double most = -1.0;
    const SpectrumEntry::MaterialLines* governing = nullptr;
    for (std::size_t j = 0; j < layers.size(); ++j) {
        if (gp.layers[j] == nullptr) continue;
        const double mfp = gp.layers[j]->mfp_mu[i] * layers[j].thickness;
        depth += mfp;
        // Outermost: the last material met. Most mfp: ties go to the outer layer.
        if (rule != nullptr && (*rule == GPLayerRule::Outermost || mfp >= most)) {
            governing = gp.layers[j];
            most = mfp;
        }
    }
    if (rule != nullptr && governing == nullptr) return 1.0;
    const GPCoefficients& p = gp.fixed != nullptr          ? *gp.fixed
                              : gp.coefficients != nullptr ? (*gp.coefficients)[i]
                                                           : governing->gp[i];
    if (gp.fixed == nullptr && !(depth <= kGPMaxMfp)) return std::nullopt;
    auto b = gp_factor(p, depth);
    if (!b) return std::nullopt;
    return *b;
}

}  // namespace

std::optional<CalcResult> spectrum_from_memo(std::span<const Layer> layers, Particle particle,
                                             std::span<const SpectrumLine> lines,
                                             std::span<const double> weights,
                                             const BuildupModel& model,
                                             const std::string_view* geometry) {
    // A G-P model that names a material needs one entry more than the layers.
    const auto* gp_model = std::get_if<GeometricProgressionBuildup>(&model);
    const std::size_t needed = layers.size() + (gp_model != nullptr ? 1 : 0);
    if (lines.size() > kMaxLines || needed > kMaterialsPerSpectrum) return std::nullopt;
    // G-P factors are for photons: a neutron calculation's error is the plain path's.
    if (gp_model != nullptr && particle != Particle::Photon) return std::nullopt;
    for (const SpectrumLine& line : lines)
        if (!(line.energy_ev > 0.0)) return std::nullopt;
    for (const Layer& layer : layers)
        if (layer.material && !layer.material->prepared) return std::nullopt;
    SpectrumEntry& e = entry_for(particle, lines);
    // Room for every material, so that no pointer taken below moves.
    if (e.materials.size() + needed > kMaterialsPerSpectrum) e.materials.clear();
    // μ per layer and line; 0 for a void layer, as layer_macro_xs gives it.
    std::array<SpectrumEntry::MaterialLines*, kMaterialsPerSpectrum> layer_lines{};
    std::array<const std::vector<double>*, kMaterialsPerSpectrum> mu{};
    for (std::size_t j = 0; j < layers.size(); ++j) {
        if (!layers[j].material) continue;
        layer_lines[j] = material_lines(e, layers[j], particle, lines);
        if (layer_lines[j] == nullptr) return std::nullopt;
        mu[j] = &layer_lines[j]->mu;
    }
    GPLines gp;
    if (gp_model != nullptr && !gp_lines(e, layers, layer_lines, lines, *gp_model, gp))
        return std::nullopt;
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
        double b;
        if (gp_model != nullptr) {
            auto gp_b = gp_line_factor(gp, layers, *gp_model, i);
            if (!gp_b) return std::nullopt;
            b = *gp_b;
        } else {
            b = buildup_factor(model, tau);
        }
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
