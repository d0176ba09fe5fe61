// Weight-window planning for an external Monte-Carlo code: the importance function,
// the radial mesh built on it, energy bounds, lower bounds and the plan builder.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "error.hpp"
#include "types.hpp"

namespace dravik {

// The tally quantity whose fall-off drives the plan. Geometry texts are stored as
// given; the dose-coefficient lookup upper-cases and checks them when first needed.
struct FluxQuantity {};
struct DoseQuantity {
    std::string geometry;
};
struct SecondaryPhotonDoseQuantity {
    std::string geometry;
};
using Quantity = std::variant<FluxQuantity, DoseQuantity, SecondaryPhotonDoseQuantity>;

// How a plan evaluates the importance. Plain runs the full point kernel on every
// truncated stack. Cached keeps, for the secondary-photon dose, the lookups that do
// not depend on the radius for the duration of one call (flux and dose are cheap
// enough plain). Both give the same bits. The grid and the lower bounds read the
// secondary-photon kernel at a quarter of its default resolution (within 2 %);
// importance_at and the skip gate read it at the default.
enum class ImportanceEvaluation { Cached, Plain };

// 4πr² × the quantity on the stack truncated at r, with no build-up; 1 for r ≤ 0.
Result<double> importance_at(std::span<const Layer> layers, const SourceSpec& source,
                             const Quantity& quantity, double r_cm);

// A grid refined past this many edges is refused: a tiny log ratio per bin would
// otherwise ask for billions of edges.
inline constexpr double kMaxGridEdges = 1e6;

// Radial bin edges (cm) from 0 to the outer radius: the layer boundaries, split so no
// bin spans more than `log_ratio_per_bin` of ln-importance, then bins narrower than
// `min_bin_width_cm` merged. [0] with no layers.
Result<std::vector<double>> build_radial_grid(
    std::span<const Layer> layers, const SourceSpec& source, const Quantity& quantity,
    double log_ratio_per_bin, double min_bin_width_cm,
    ImportanceEvaluation evaluation = ImportanceEvaluation::Cached);

struct GridDiagnostics {
    std::size_t n_bins = 0;
    double min_bin_width_cm = 0.0;
    double max_bin_width_cm = 0.0;
    std::size_t bins_in_voids = 0;
    double total_thickness_cm = 0.0;
};

// Summary of any list of edges against a stack; the edges are not validated. Fails only
// when the calling thread's stop check asks it to (Interrupted).
Result<GridDiagnostics> grid_diagnostics(std::span<const double> r_grid,
                                         std::span<const Layer> layers);

struct WeightWindowPlan {
    std::vector<double> r_grid;                     // cm, 0 … R
    std::vector<double> energy_bounds;              // eV
    std::vector<std::vector<double>> lower_bounds;  // [energy bin][radial bin], in [1e-6, 1]
    double tau_total = 0.0;                         // effective optical thickness, ≥ 0
};

// [lower, upper] energy edges (eV) for weight windows on `target` particles.
std::vector<double> auto_energy_bounds(const SourceSpec& source, Particle target);

// Importance at each radial bin's midpoint, one row per energy bin, divided by the
// table's maximum and floored at 1e-6. Failed evaluations take the floor; fails only
// when the calling thread's stop check asks it to (Interrupted).
Result<std::vector<std::vector<double>>> lower_bounds_on_grid_energy(
    std::span<const Layer> layers, const SourceSpec& source, const Quantity& quantity,
    std::span<const double> r_grid, std::span<const double> energy_bounds,
    ImportanceEvaluation evaluation = ImportanceEvaluation::Cached);

// The whole plan, or no plan when the shield is too thin to need weight windows
// (effective τ below 3 or fewer than 3 radial bins).
Result<std::optional<WeightWindowPlan>> build_weight_windows_maybe(
    std::span<const Layer> layers, const SourceSpec& source, const Quantity& quantity,
    Particle target, double log_ratio_per_bin, double min_bin_width_cm,
    ImportanceEvaluation evaluation = ImportanceEvaluation::Cached);

}  // namespace dravik
