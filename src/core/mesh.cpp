// Weight-window planning: importance function, radial grid, energy bounds, lower
// bounds and the plan builder with its skip gate.
#include "mesh.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <unordered_map>

#include "data.hpp"
#include "gamma_data.hpp"
#include "material.hpp"
#include "nuclide_data.hpp"
#include "physics.hpp"
#include "secondary_gamma.hpp"

namespace dravik {
namespace {

// A radius this close to a layer boundary takes the boundary: no sliver layers.
constexpr double kBoundaryTolerance = 1e-12;
// Stand-in for an importance of zero, so logarithms and ratios stay finite.
constexpr double kTinyImportance = 1e-300;
constexpr std::size_t kTableIntervals = 1024;
// Lower bounds span at most six decades below the table's maximum.
constexpr double kLowerBoundFloor = 1e-6;
// The skip gate: thinner shields gain nothing from weight windows.
constexpr double kMinTauForPlan = 3.0;
constexpr std::size_t kMinEdgesForPlan = 4;

// The stack as if the shield ended at r; a partial layer keeps its material.
std::vector<Layer> truncated_stack(std::span<const Layer> layers, double r) {
    std::vector<Layer> stack;
    double inner = 0.0;
    for (const Layer& layer : layers) {
        if (inner + layer.thickness > r + kBoundaryTolerance) {
            if (inner < r - kBoundaryTolerance) {
                Layer part = layer;
                part.thickness = r - inner;
                stack.push_back(std::move(part));
            }
            break;
        }
        stack.push_back(layer);
        inner += layer.thickness;
    }
    return stack;
}

// The single energy, or a spectrum's largest (weights ignored; 0 for an empty one).
double largest_energy(const SourceSpec& source) {
    if (const auto* mono = std::get_if<Monoenergetic>(&source.energy)) return mono->energy_ev;
    double largest = 0.0;
    for (const SpectrumLine& line : std::get<Spectrum>(source.energy).lines)
        largest = std::max(largest, line.energy_ev);
    return largest;
}

// The quantity at the outer surface of `stack`, without build-up.
Result<double> quantity_on_stack(std::span<const Layer> stack, const SourceSpec& source,
                                 const Quantity& quantity) {
    const BuildupModel none = NoBuildup{};
    if (std::holds_alternative<FluxQuantity>(quantity)) {
        auto result =
            std::holds_alternative<Monoenergetic>(source.energy)
                ? calculate_uncollided_flux(stack, source.particle, none,
                                            std::get<Monoenergetic>(source.energy).energy_ev)
                : calculate_uncollided_flux_spectrum(stack, std::get<Spectrum>(source.energy).lines,
                                                     source.particle, none);
        if (!result) return std::unexpected(std::move(result.error()));
        return result->flux;
    }
    if (const auto* dose = std::get_if<DoseQuantity>(&quantity)) {
        auto result = calculate_dose(stack, source, dose->geometry, none);
        if (!result) return std::unexpected(std::move(result.error()));
        if (!result->dose) return std::unexpected(CalcError::data_loading("dose missing"));
        return *result->dose;
    }
    // Secondary photons need a neutron energy: any source counts as neutrons at its top energy.
    const auto& secondary = std::get<SecondaryPhotonDoseQuantity>(quantity);
    auto result = calculate_secondary_photon_dose_rate(stack, secondary.geometry, none,
                                                       largest_energy(source));
    if (!result) return std::unexpected(std::move(result.error()));
    return result->secondary_photon_dose;
}

// The secondary-photon dose of calculate_secondary_photon_dose_rate (no build-up) on the
// stack truncated at r, for many radii of one stack. Everything that does not depend on
// the radius is looked up once: neutron removal and photon attenuation per layer, dose
// coefficients, atom densities, production lines and continua. The sums repeat that
// function's arithmetic operation for operation, and its errors come in the same order,
// so the results carry the same bits (a test compares the two).
class SecondaryPhotonImportance {
public:
    SecondaryPhotonImportance(std::span<const Layer> layers, std::string_view geometry,
                              double energy_ev)
        : layers_(layers),
          geometry_(geometry),
          energy_ev_(energy_ev),
          removal_(layers.size()),
          emitters_(layers.size()) {}

    // The dose on the stack truncated at r; nullopt when nothing of the stack is left.
    Result<std::optional<double>> at(double r) {
        truncate(r);
        const std::size_t n = thickness_.size();
        if (n == 0) return std::optional<double>{};
        if (energy_ev_ <= 0.0) return std::unexpected(CalcError::invalid_energy(energy_ev_));

        double total_radius = 0.0;
        for (const double t : thickness_) total_radius += t;

        // The neutron dose itself is not wanted, but its errors come first.
        for (std::size_t j = 0; j < n; ++j) {
            if (const auto& sigma = removal(j); !sigma) return std::unexpected(sigma.error());
        }
        if (!neutron_coefficient_)
            neutron_coefficient_ = get_dose_coefficient(Particle::Neutron, geometry_, energy_ev_);
        if (!*neutron_coefficient_) return std::unexpected(neutron_coefficient_->error());

        depth_.assign(n + 1, 0.0);
        radius_.assign(n + 1, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            depth_[i + 1] = depth_[i] + *removal(i) * thickness_[i];
            radius_[i + 1] = radius_[i] + thickness_[i];
        }

        double photon_dose = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!layers_[i].material) continue;
            const auto& emitters = layer_emitters(i);
            if (!emitters) return std::unexpected(emitters.error());
            const double t = thickness_[i];
            const double tau_mid = t * *removal(i) * 0.5 + depth_[i];
            if (emitters->empty()) continue;

            const double r_mid = t * 0.5 + radius_[i];
            const double flux_mid =
                (1.0 / (kFourPi * (r_mid * r_mid))) * std::exp(-tau_mid) * kNoBuildupFactor;
            const double to_surface = total_radius - r_mid;
            const double geometric = 1.0 / (kFourPi * (to_surface * to_surface));
            const bool produces = t > 0.0;

            for (const Emitter& emitter : *emitters) {
                const NuclideData& data = nuclides_[emitter.nuclide];
                if (!data.atomic_mass) return std::unexpected(data.atomic_mass.error());
                const double atoms = emitter.atoms;

                for (const Line& line : data.lines) {
                    auto attenuation = strict_attenuation(line.photon, i);
                    if (!attenuation) return std::unexpected(std::move(attenuation.error()));
                    const PhotonEnergy& photon = photons_[line.photon];
                    if (!photon.dose_coefficient || !produces) continue;
                    photon_dose += atoms * line.yield * kBarn * flux_mid * kFourPi *
                                   (r_mid * r_mid) * t * geometric * *attenuation *
                                   *photon.dose_coefficient * kPsvToSv;
                }

                if (!produces) continue;
                for (const ContinuumRecord& record : data.continuum) {
                    const double per_interval =
                        record.yield * atoms * kBarn * flux_mid * kFourPi * (r_mid * r_mid) * t;
                    for (const Interval& interval : record.intervals) {
                        const double photons_per_neutron =
                            per_interval * interval.width * interval.value_sum * 0.5;
                        if (photons_per_neutron == 0.0) continue;
                        const PhotonEnergy& photon = photons_[interval.photon];
                        photon_dose += photons_per_neutron * geometric *
                                       lenient_attenuation(interval.photon, i) *
                                       *photon.dose_coefficient * kPsvToSv;
                    }
                }
            }
        }
        return std::optional<double>{photon_dose};
    }

private:
    static constexpr double kNoBuildupFactor = 1.0;

    struct PhotonEnergy {
        double energy_ev = 0.0;
        std::optional<double> dose_coefficient;         // absent: outside the photon dose table
        std::vector<std::optional<Result<double>>> mu;  // per layer, looked up on first use
    };
    struct Line {
        std::size_t photon = 0;
        double yield = 0.0;  // barns
    };
    // Only intervals that can contribute: positive width and midpoint, a dose coefficient.
    struct Interval {
        std::size_t photon = 0;  // at the interval's midpoint
        double width = 0.0;      // eV
        double value_sum = 0.0;  // v_q + v_(q+1)
    };
    struct ContinuumRecord {
        double yield = 0.0;  // barns
        std::vector<Interval> intervals;
    };
    struct NuclideData {
        Result<double> atomic_mass{0.0};
        std::vector<Line> lines;
        std::vector<ContinuumRecord> continuum;
    };
    struct Emitter {
        std::size_t nuclide = 0;
        double atoms = 0.0;  // per cm³, when the atomic mass is known
    };

    // The thicknesses of the stack truncated at r, as truncated_stack cuts it.
    void truncate(double r) {
        thickness_.clear();
        double inner = 0.0;
        for (const Layer& layer : layers_) {
            if (inner + layer.thickness > r + kBoundaryTolerance) {
                if (inner < r - kBoundaryTolerance) thickness_.push_back(r - inner);
                return;
            }
            thickness_.push_back(layer.thickness);
            inner += layer.thickness;
        }
    }

    const Result<double>& removal(std::size_t j) {
        if (!removal_[j]) removal_[j] = layer_macro_xs(layers_[j], Particle::Neutron, energy_ev_);
        return *removal_[j];
    }

    const Result<double>& photon_mu(std::size_t photon, std::size_t j) {
        auto& mu = photons_[photon].mu[j];
        if (!mu) mu = layer_macro_xs(layers_[j], Particle::Photon, photons_[photon].energy_ev);
        return *mu;
    }

    std::size_t photon_index(double energy_ev) {
        auto [it, inserted] = photon_index_.try_emplace(energy_ev, photons_.size());
        if (inserted) {
            PhotonEnergy photon;
            photon.energy_ev = energy_ev;
            if (auto h = get_dose_coefficient(Particle::Photon, geometry_, energy_ev))
                photon.dose_coefficient = *h;
            photon.mu.resize(layers_.size());
            photons_.push_back(std::move(photon));
        }
        return it->second;
    }

    std::size_t nuclide_index(const std::string& nuclide) {
        auto [it, inserted] = nuclide_index_.try_emplace(nuclide, nuclides_.size());
        if (!inserted) return it->second;
        NuclideData data;
        data.atomic_mass = atomic_mass(nuclide);
        if (const GammaNuclide* row = lookup_gamma_nuclide(nuclide)) {
            for (const auto& [energy, yield] : get_gamma_lines(*row, energy_ev_))
                data.lines.push_back({photon_index(energy), yield});
            for (const GammaContinuum& continuum : get_gamma_continuum(*row, energy_ev_)) {
                const auto& e = continuum.photon_energies;
                const auto& v = continuum.spectrum;
                if (e.size() < 2) continue;
                ContinuumRecord record{continuum.yield_value, {}};
                for (std::size_t q = 0; q + 1 < e.size(); ++q) {
                    const double width = e[q + 1] - e[q];
                    if (width <= 0.0) continue;
                    const double e_mid = (e[q] + e[q + 1]) * 0.5;
                    if (e_mid <= 0.0) continue;
                    const std::size_t photon = photon_index(e_mid);
                    if (!photons_[photon].dose_coefficient) continue;
                    record.intervals.push_back({photon, width, v[q] + v[q + 1]});
                }
                data.continuum.push_back(std::move(record));
            }
        }
        nuclides_.push_back(std::move(data));
        return it->second;
    }

    const Result<std::vector<Emitter>>& layer_emitters(std::size_t i) {
        if (emitters_[i]) return *emitters_[i];
        const Material& material = *layers_[i].material;
        auto fractions = mass_fractions(material);
        if (!fractions) {
            emitters_[i] = std::unexpected(std::move(fractions.error()));
            return *emitters_[i];
        }
        std::vector<Emitter> emitters;
        for (const auto& [nuclide, w] : *fractions) {
            Emitter emitter{nuclide_index(nuclide), 0.0};
            if (const auto& mass = nuclides_[emitter.nuclide].atomic_mass)
                emitter.atoms = material.density * w * kAvogadro / *mass;
            emitters.push_back(emitter);
        }
        emitters_[i] = std::move(emitters);
        return *emitters_[i];
    }

    // e^(−P) from the middle of layer i to the surface; the first failed lookup is the error.
    Result<double> strict_attenuation(std::size_t photon, std::size_t i) {
        double path = 0.0;
        for (std::size_t j = i; j < thickness_.size(); ++j) {
            double mu = 0.0;
            if (layers_[j].material) {
                const auto& value = photon_mu(photon, j);
                if (!value) return std::unexpected(value.error());
                mu = *value;
            }
            add_to_path(path, mu, i, j);
        }
        return std::exp(-path);
    }

    // The same for a continuum interval, where a failed lookup counts as no attenuation.
    double lenient_attenuation(std::size_t photon, std::size_t i) {
        double path = 0.0;
        for (std::size_t j = i; j < thickness_.size(); ++j) {
            double mu = 0.0;
            if (layers_[j].material) {
                const auto& value = photon_mu(photon, j);
                if (value) mu = *value;
            }
            add_to_path(path, mu, i, j);
        }
        return std::exp(-path);
    }

    // Half of the producing layer, then each outer layer whole.
    void add_to_path(double& path, double mu, std::size_t i, std::size_t j) const {
        if (j == i) {
            path = thickness_[j] * mu * 0.5;
        } else {
            path += mu * thickness_[j];
        }
    }

    std::span<const Layer> layers_;
    std::string geometry_;
    double energy_ev_;
    std::vector<std::optional<Result<double>>> removal_;
    std::optional<Result<double>> neutron_coefficient_;
    std::vector<std::optional<Result<std::vector<Emitter>>>> emitters_;
    std::vector<NuclideData> nuclides_;
    std::unordered_map<std::string, std::size_t> nuclide_index_;
    std::vector<PhotonEnergy> photons_;
    std::unordered_map<double, std::size_t> photon_index_;
    // Scratch of one evaluation: the truncated thicknesses, depths and radii.
    std::vector<double> thickness_;
    std::vector<double> depth_;
    std::vector<double> radius_;
};

// Geometric spreading taken out: 4πr² × Q, with r itself rather than the stack's radius.
double spread_out(double q, double r) { return r * (r * (q * 4.0 * std::numbers::pi)); }

// The importance function of one call. The cached form keeps what does not depend on
// the radius (attenuation and dose coefficients, production yields) between radii; only
// the secondary-photon dose needs it, the other quantities cost a few microseconds.
class Importance {
public:
    Importance(std::span<const Layer> layers, const SourceSpec& source, const Quantity& quantity,
               ImportanceEvaluation evaluation)
        : layers_(layers), source_(source), quantity_(quantity) {
        if (evaluation == ImportanceEvaluation::Cached) {
            if (const auto* secondary = std::get_if<SecondaryPhotonDoseQuantity>(&quantity)) {
                secondary_.emplace(layers, secondary->geometry, largest_energy(source));
            }
        }
    }

    Result<double> operator()(double r) {
        if (r <= 0.0) return 1.0;
        if (secondary_) {
            auto q = secondary_->at(r);
            if (!q) return std::unexpected(std::move(q.error()));
            if (!*q) return 1.0;  // nothing left of the stack
            return spread_out(**q, r);
        }
        const std::vector<Layer> stack = truncated_stack(layers_, r);
        if (stack.empty()) return 1.0;
        auto q = quantity_on_stack(stack, source_, quantity_);
        if (!q) return q;
        return spread_out(*q, r);
    }

private:
    std::span<const Layer> layers_;
    const SourceSpec& source_;
    const Quantity& quantity_;
    std::optional<SecondaryPhotonImportance> secondary_;
};

// ln(I_ref / I) sampled on 1025 radii and made non-decreasing, read by linear interpolation.
class LogImportanceTable {
public:
    static Result<LogImportanceTable> build(Importance& importance, double outer_radius,
                                            double reference_radius) {
        auto reference = importance(reference_radius);
        if (!reference) return std::unexpected(std::move(reference.error()));
        const double reference_value = std::max(*reference, kTinyImportance);
        LogImportanceTable table;
        table.r_.resize(kTableIntervals + 1);
        table.l_.resize(kTableIntervals + 1);
        for (std::size_t s = 0; s <= kTableIntervals; ++s) {
            const double r = (static_cast<double>(s) * outer_radius) / kTableIntervals;
            auto value = importance(r);
            if (!value) return std::unexpected(std::move(value.error()));
            const double l = std::log(reference_value / std::max(*value, kTinyImportance));
            table.r_[s] = r;
            table.l_[s] = l >= 0.0 ? l : 0.0;  // negative or NaN: no fall-off
            if (s > 0 && table.l_[s] < table.l_[s - 1]) table.l_[s] = table.l_[s - 1];
        }
        return table;
    }

    double at(double r) const {
        if (r <= r_.front()) return l_.front();
        if (r >= r_.back()) return l_.back();
        std::size_t lo = 0;
        std::size_t hi = kTableIntervals;
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            if (r_[mid] <= r) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        return l_[lo] + (r - r_[lo]) / std::max(r_[hi] - r_[lo], 1e-30) * (l_[hi] - l_[lo]);
    }

private:
    std::vector<double> r_;
    std::vector<double> l_;
};

// Where the table reaches `target` inside [a, b].
double radius_of_log_importance(const LogImportanceTable& table, double a, double b,
                                double target) {
    double lo = a;
    double hi = b;
    for (int step = 0; step < 64; ++step) {
        const double mid = (lo + hi) * 0.5;
        if (table.at(mid) < target) {
            lo = mid;
        } else {
            hi = mid;
        }
        if (hi - lo < 1e-12) break;
    }
    return (lo + hi) * 0.5;
}

// Drops edges closer than `min_width` to the previous kept one; 0 and R always stay.
std::vector<double> merge_narrow_bins(const std::vector<double>& edges, double min_width) {
    std::vector<double> kept{edges.front()};
    for (std::size_t k = 1; k + 1 < edges.size(); ++k) {
        if (edges[k] - kept.back() >= min_width) kept.push_back(edges[k]);
    }
    const double outer = edges.back();
    if (outer - kept.back() >= min_width || kept.size() == 1) {
        kept.push_back(outer);
    } else {
        kept.back() = outer;
    }
    return kept;
}

Result<std::vector<double>> radial_grid(std::span<const Layer> layers, Importance& importance,
                                        double log_ratio, double min_width) {
    std::vector<double> outer_radii;
    double outer = 0.0;
    for (const Layer& layer : layers) {
        outer += layer.thickness;
        outer_radii.push_back(outer);
    }
    const double first_outer = outer_radii.empty() ? 0.0 : outer_radii.front();
    const double reference_radius = std::max(first_outer, 1e-6) * 0.001 + 1e-6;
    auto table = LogImportanceTable::build(importance, outer, reference_radius);
    if (!table) return std::unexpected(std::move(table.error()));
    if (layers.empty()) return std::vector<double>{0.0};

    std::vector<double> base{0.0};
    base.insert(base.end(), outer_radii.begin(), outer_radii.end());

    std::vector<double> edges;
    if (std::isfinite(log_ratio) && log_ratio > 0.0) {
        double candidates = 0.0;
        for (std::size_t k = 0; k + 1 < base.size(); ++k) {
            const double rise = table->at(base[k + 1]) - table->at(base[k]);
            if (rise > log_ratio) candidates += std::floor(rise / log_ratio);
        }
        if (candidates + static_cast<double>(base.size()) > kMaxGridEdges) {
            return std::unexpected(CalcError::data_loading(
                "radial grid would need more than 1000000 edges (log_ratio_per_bin too small)"));
        }
        edges.push_back(base.front());
        for (std::size_t k = 0; k + 1 < base.size(); ++k) {
            const double a = base[k];
            const double b = base[k + 1];
            const double la = table->at(a);
            const double lb = table->at(b);
            if (lb - la > log_ratio) {
                const auto cuts = static_cast<std::size_t>(std::floor((lb - la) / log_ratio));
                for (std::size_t j = 1; j <= cuts; ++j) {
                    const double target = la + log_ratio * static_cast<double>(j);
                    // A target on the boundary itself would only add a zero-width bin.
                    if (std::abs(lb - target) >= 1e-9)
                        edges.push_back(radius_of_log_importance(*table, a, b, target));
                }
            }
            edges.push_back(b);
        }
    } else {
        edges = std::move(base);
    }

    if (min_width > 0.0 && edges.size() >= 2) edges = merge_narrow_bins(edges, min_width);
    return edges;
}

std::vector<std::vector<double>> lower_bound_table(
    std::span<const Layer> layers, const SourceSpec& source, const Quantity& quantity,
    std::span<const double> r_grid, std::span<const double> energy_bounds,
    ImportanceEvaluation evaluation, Importance* source_importance = nullptr) {
    std::vector<std::vector<double>> table;
    if (r_grid.size() < 2 || energy_bounds.size() < 2) return table;

    std::vector<double> source_energies;
    if (const auto* mono = std::get_if<Monoenergetic>(&source.energy)) {
        source_energies.push_back(mono->energy_ev);
    } else {
        for (const SpectrumLine& line : std::get<Spectrum>(source.energy).lines)
            source_energies.push_back(line.energy_ev);
    }

    double largest = kTinyImportance;
    for (std::size_t e = 0; e + 1 < energy_bounds.size(); ++e) {
        const double e_lo = energy_bounds[e];
        const double e_hi = energy_bounds[e + 1];
        const bool source_in_bin = std::any_of(source_energies.begin(), source_energies.end(),
                                               [&](double s) { return e_lo <= s && s <= e_hi; });
        // A bin without a source energy is represented by its geometric mean.
        const SourceSpec representative =
            source_in_bin ? source
                          : SourceSpec{Monoenergetic{std::sqrt(e_lo * e_hi)}, source.particle};
        std::optional<Importance> own_importance;
        if (!source_in_bin || source_importance == nullptr)
            own_importance.emplace(layers, representative, quantity, evaluation);
        Importance& importance = own_importance ? *own_importance : *source_importance;
        std::vector<double> row;
        row.reserve(r_grid.size() - 1);
        for (std::size_t k = 0; k + 1 < r_grid.size(); ++k) {
            auto value = importance((r_grid[k] + r_grid[k + 1]) * 0.5);
            // fmax also turns a NaN into the floor, like a failed evaluation.
            const double v = value ? std::fmax(*value, kTinyImportance) : kTinyImportance;
            largest = std::fmax(largest, v);
            row.push_back(v);
        }
        table.push_back(std::move(row));
    }
    for (auto& row : table) {
        for (double& v : row) v = std::max(v, largest * kLowerBoundFloor) / largest;
    }
    return table;
}

}  // namespace

Result<double> importance_at(std::span<const Layer> layers, const SourceSpec& source,
                             const Quantity& quantity, double r_cm) {
    Importance importance(layers, source, quantity, ImportanceEvaluation::Plain);
    return importance(r_cm);
}

Result<std::vector<double>> build_radial_grid(std::span<const Layer> layers,
                                              const SourceSpec& source, const Quantity& quantity,
                                              double log_ratio_per_bin, double min_bin_width_cm,
                                              ImportanceEvaluation evaluation) {
    Importance importance(layers, source, quantity, evaluation);
    return radial_grid(layers, importance, log_ratio_per_bin, min_bin_width_cm);
}

GridDiagnostics grid_diagnostics(std::span<const double> r_grid, std::span<const Layer> layers) {
    GridDiagnostics diagnostics;
    diagnostics.n_bins = r_grid.empty() ? 0 : r_grid.size() - 1;
    double narrowest = INFINITY;
    double widest = 0.0;
    for (std::size_t k = 0; k + 1 < r_grid.size(); ++k) {
        const double width = r_grid[k + 1] - r_grid[k];
        if (width < narrowest) narrowest = width;  // a NaN width compares false: ignored
        if (width > widest) widest = width;
        const double mid = (r_grid[k] + r_grid[k + 1]) * 0.5;
        double inner = 0.0;
        for (const Layer& layer : layers) {
            const double outer = inner + layer.thickness;
            if (inner <= mid && mid < outer) {
                if (!layer.material) ++diagnostics.bins_in_voids;
                break;
            }
            inner = outer;
        }
    }
    diagnostics.min_bin_width_cm = std::isfinite(narrowest) ? narrowest : 0.0;
    diagnostics.max_bin_width_cm = widest;
    double total = -0.0;
    for (const Layer& layer : layers) total += layer.thickness;
    diagnostics.total_thickness_cm = total;
    return diagnostics;
}

std::vector<double> auto_energy_bounds(const SourceSpec& source, Particle target) {
    const double top = largest_energy(source) * 1.1;
    if (target == Particle::Photon) {
        // Neutrons make photons up to about 10 MeV whatever their own energy.
        const double upper = source.particle == Particle::Neutron ? std::max(top, 1e7) : top;
        return {1000.0, upper};
    }
    return {1e-5, std::max(top, 1e7)};
}

std::vector<std::vector<double>> lower_bounds_on_grid_energy(std::span<const Layer> layers,
                                                             const SourceSpec& source,
                                                             const Quantity& quantity,
                                                             std::span<const double> r_grid,
                                                             std::span<const double> energy_bounds,
                                                             ImportanceEvaluation evaluation) {
    return lower_bound_table(layers, source, quantity, r_grid, energy_bounds, evaluation);
}

Result<std::optional<WeightWindowPlan>> build_weight_windows_maybe(
    std::span<const Layer> layers, const SourceSpec& source, const Quantity& quantity,
    Particle target, double log_ratio_per_bin, double min_bin_width_cm,
    ImportanceEvaluation evaluation) {
    double outer = 0.0;
    for (const Layer& layer : layers) outer += layer.thickness;
    if (layers.empty() || !(outer > 0.0)) return std::nullopt;

    Importance importance(layers, source, quantity, evaluation);
    auto inside = importance(outer * 1e-6);
    if (!inside) return std::unexpected(std::move(inside.error()));
    auto outside = importance(outer);
    if (!outside) return std::unexpected(std::move(outside.error()));
    const double tau =
        std::log(std::max(*inside, kTinyImportance) / std::max(*outside, kTinyImportance));

    // The grid comes before the gate so that its errors surface for thin shields too.
    auto r_grid = radial_grid(layers, importance, log_ratio_per_bin, min_bin_width_cm);
    if (!r_grid) return std::unexpected(std::move(r_grid.error()));

    WeightWindowPlan plan;
    plan.tau_total = std::max(tau, 0.0);
    if (!(plan.tau_total >= kMinTauForPlan) || r_grid->size() < kMinEdgesForPlan)
        return std::nullopt;
    plan.r_grid = std::move(*r_grid);
    plan.energy_bounds = auto_energy_bounds(source, target);
    plan.lower_bounds = lower_bound_table(layers, source, quantity, plan.r_grid, plan.energy_bounds,
                                          evaluation, &importance);
    return plan;
}

}  // namespace dravik
