// Weight-window planning: importance function, radial grid, energy bounds, lower
// bounds and the plan builder with its skip gate.
#include "mesh.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "data.hpp"
#include "physics.hpp"
#include "secondary_gamma.hpp"
#include "stop_check.hpp"

namespace dravik {
namespace {

// The grid and the lower bounds read the secondary-photon importance as ln-ratios about
// one e-fold apart, at about 1000 radii: a quarter of the kernel's default resolution
// keeps it within 2 % (0.02 in ln; a test holds it there) at an eighth of the cost.
// importance_at and the skip gate's two values stay at the default.
constexpr SecondaryPhotonQuadrature kPlannerQuadrature{0.25};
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
                                 const Quantity& quantity,
                                 const SecondaryPhotonQuadrature& secondary_quadrature) {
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
    auto result = calculate_secondary_photon_dose_rate(
        stack, secondary.geometry, none, largest_energy(source), secondary_quadrature);
    if (!result) return std::unexpected(std::move(result.error()));
    return result->secondary_photon_dose;
}

// The thicknesses of the stack truncated at r, as truncated_stack cuts it.
std::vector<double> truncated_thicknesses(std::span<const Layer> layers, double r) {
    std::vector<double> thickness;
    double inner = 0.0;
    for (const Layer& layer : layers) {
        if (inner + layer.thickness > r + kBoundaryTolerance) {
            if (inner < r - kBoundaryTolerance) thickness.push_back(r - inner);
            break;
        }
        thickness.push_back(layer.thickness);
        inner += layer.thickness;
    }
    return thickness;
}

// Geometric spreading taken out: 4πr² × Q, with r itself rather than the stack's radius.
double spread_out(double q, double r) { return r * (r * (q * 4.0 * std::numbers::pi)); }

// The importance function of one call. The cached form keeps what does not depend on
// the radius (attenuation and dose coefficients, production yields) between radii, in
// the secondary-photon kernel's own profile; the other quantities cost a few microseconds.
class Importance {
public:
    Importance(std::span<const Layer> layers, const SourceSpec& source, const Quantity& quantity,
               ImportanceEvaluation evaluation,
               const SecondaryPhotonQuadrature& secondary_quadrature = kPlannerQuadrature)
        : layers_(layers), source_(source), quantity_(quantity), quadrature_(secondary_quadrature) {
        if (evaluation == ImportanceEvaluation::Cached) {
            if (const auto* secondary = std::get_if<SecondaryPhotonDoseQuantity>(&quantity)) {
                secondary_.emplace(layers, secondary->geometry, largest_energy(source),
                                   quadrature_);
            }
        }
    }

    Result<double> operator()(double r) {
        if (stop_requested()) return std::unexpected(CalcError::interrupted());
        if (r <= 0.0) return 1.0;
        if (secondary_) {
            const std::vector<double> thickness = truncated_thicknesses(layers_, r);
            if (thickness.empty()) return 1.0;  // nothing left of the stack
            auto q = secondary_->photon_dose(thickness);
            if (!q) return std::unexpected(std::move(q.error()));
            return spread_out(*q, r);
        }
        const std::vector<Layer> stack = truncated_stack(layers_, r);
        if (stack.empty()) return 1.0;
        auto q = quantity_on_stack(stack, source_, quantity_, quadrature_);
        if (!q) return q;
        return spread_out(*q, r);
    }

private:
    std::span<const Layer> layers_;
    const SourceSpec& source_;
    const Quantity& quantity_;
    SecondaryPhotonQuadrature quadrature_;
    std::optional<SecondaryPhotonProfile> secondary_;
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
        StopPoll<4096> poll;
        double candidates = 0.0;
        for (std::size_t k = 0; k + 1 < base.size(); ++k) {
            if (poll()) return std::unexpected(CalcError::interrupted());
            const double rise = table->at(base[k + 1]) - table->at(base[k]);
            if (rise > log_ratio) candidates += std::floor(rise / log_ratio);
        }
        if (candidates + static_cast<double>(base.size()) > kMaxGridEdges) {
            return std::unexpected(CalcError::data_loading(
                "radial grid would need more than 1000000 edges (log_ratio_per_bin too small)"));
        }
        edges.push_back(base.front());
        for (std::size_t k = 0; k + 1 < base.size(); ++k) {
            if (poll()) return std::unexpected(CalcError::interrupted());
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

Result<std::vector<std::vector<double>>> lower_bound_table(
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
            // A failed evaluation takes the floor, but a stop ends the whole table.
            if (!value && value.error().kind == ErrorKind::Interrupted)
                return std::unexpected(std::move(value.error()));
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
    Importance importance(layers, source, quantity, ImportanceEvaluation::Plain,
                          SecondaryPhotonQuadrature{});
    return importance(r_cm);
}

Result<std::vector<double>> build_radial_grid(std::span<const Layer> layers,
                                              const SourceSpec& source, const Quantity& quantity,
                                              double log_ratio_per_bin, double min_bin_width_cm,
                                              ImportanceEvaluation evaluation) {
    Importance importance(layers, source, quantity, evaluation);
    return radial_grid(layers, importance, log_ratio_per_bin, min_bin_width_cm);
}

Result<GridDiagnostics> grid_diagnostics(std::span<const double> r_grid,
                                         std::span<const Layer> layers) {
    GridDiagnostics diagnostics;
    StopPoll<256> poll;
    diagnostics.n_bins = r_grid.empty() ? 0 : r_grid.size() - 1;
    double narrowest = INFINITY;
    double widest = 0.0;
    for (std::size_t k = 0; k + 1 < r_grid.size(); ++k) {
        if (poll()) return std::unexpected(CalcError::interrupted());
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

Result<std::vector<std::vector<double>>> lower_bounds_on_grid_energy(
    std::span<const Layer> layers, const SourceSpec& source, const Quantity& quantity,
    std::span<const double> r_grid, std::span<const double> energy_bounds,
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

    // The gate reads the importance at full resolution, as importance_at gives it.
    Importance exact(layers, source, quantity, evaluation, SecondaryPhotonQuadrature{});
    auto inside = exact(outer * 1e-6);
    if (!inside) return std::unexpected(std::move(inside.error()));
    auto outside = exact(outer);
    if (!outside) return std::unexpected(std::move(outside.error()));
    const double tau =
        std::log(std::max(*inside, kTinyImportance) / std::max(*outside, kTinyImportance));

    // The grid comes before the gate so that its errors surface for thin shields too.
    Importance importance(layers, source, quantity, evaluation);
    auto r_grid = radial_grid(layers, importance, log_ratio_per_bin, min_bin_width_cm);
    if (!r_grid) return std::unexpected(std::move(r_grid.error()));

    WeightWindowPlan plan;
    plan.tau_total = std::max(tau, 0.0);
    if (!(plan.tau_total >= kMinTauForPlan) || r_grid->size() < kMinEdgesForPlan)
        return std::nullopt;
    plan.r_grid = std::move(*r_grid);
    plan.energy_bounds = auto_energy_bounds(source, target);
    auto lower_bounds = lower_bound_table(layers, source, quantity, plan.r_grid, plan.energy_bounds,
                                          evaluation, &importance);
    if (!lower_bounds) return std::unexpected(std::move(lower_bounds.error()));
    plan.lower_bounds = std::move(*lower_bounds);
    return plan;
}

}  // namespace dravik
