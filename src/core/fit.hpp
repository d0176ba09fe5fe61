// Fits of Monte-Carlo build-up factors over shield configurations: analytic forms over one
// thickness axis, a thin-plate spline over several, their predictions and range checks.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.hpp"

namespace dravik {

// B(x) = A·exp(−alpha1·x) + (1 − A)·exp(−alpha2·x); B(0) = 1 by construction.
struct ShinIshii {
    double a = 0.0;
    double alpha1 = 0.0;
    double alpha2 = 0.0;
};

// B(x) = a·x^b·(1 − exp(−c·x)): secondary photons grow from zero with the thickness
// that produces them and saturate into a power law.
struct PowerSaturator {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
};

// Thin-plate spline of ln B over coordinates divided by their axis scales.
struct ThinPlateSpline {
    std::vector<double> centres;     // n_points × n_dims, row-major, already scaled
    std::vector<double> weights;     // n_points
    std::vector<double> polynomial;  // n_dims + 1: constant first, then one per axis
    std::vector<double> scales;      // n_dims
    std::size_t n_points = 0;
    std::size_t n_dims = 0;
    bool log_target = true;  // fitted to ln B, so a prediction is exp of the sum
};

using FitForm = std::variant<ShinIshii, PowerSaturator, ThinPlateSpline>;

// The form's build-up factor at `x` (one coordinate for the 1-D forms, n_dims for the spline).
double predict_form(const FitForm& form, std::span<const double> x);

// Build-up values B_i and their one-sigma uncertainties s_i, one per point in point order.
struct FitSamples {
    std::vector<double> values;
    std::vector<double> sigmas;
};

// Which samples a fit takes, and with what weight. A quantity enters the fit only if its
// build-up factor is non-zero at every point: a zero cannot be fitted on a log scale, and
// dropping single points would give the quantities different point sets.
inline bool fit_keeps_value(double buildup) { return buildup != 0.0; }

// σ of one build-up sample B = mc / pk: σ_mc / pk, since pk has no statistical error, but
// at least 1e-10 (a zero σ would be an infinite weight). Without a positive pk, or without
// σ_mc, the fallback 0.01 stands in for what is missing.
inline constexpr double kFitFallbackSigma = 0.01;
double fit_sample_sigma(std::optional<double> pk, std::optional<double> mc_std_dev);

struct AxisRange {
    double min = 0.0;
    double max = 0.0;
};

struct ExtrapolatedAxis {
    std::size_t axis = 0;
    double coordinate = 0.0;
    double min = 0.0;
    double max = 0.0;
};

// One fitted form per quantity key; totals whose neutron and coupled-photon parts are
// both fitted are predicted as the sum of those two forms.
struct BuildupFit {
    std::vector<std::string> axis_names;
    std::vector<AxisRange> axis_ranges;
    std::map<std::string, FitForm> forms;
    std::map<std::string, std::vector<std::string>> composites;
    std::size_t n_dims = 0;

    // `points` holds n_points rows of n_dims coordinates, row-major. Fails with a
    // DataLoading error when the shapes disagree or a coordinate, value or sigma is
    // not finite (a fit through NaN would return an arbitrary curve).
    static Result<BuildupFit> create(std::vector<std::string> axis_names,
                                     std::span<const double> points, std::size_t n_points,
                                     std::size_t n_dims,
                                     const std::map<std::string, FitSamples>& samples);
};

// Absent when the quantity has no form (or a composite lacks a component).
std::optional<double> predict(const BuildupFit& fit, std::string_view quantity,
                              std::span<const double> x);

// Axes on which `x` lies strictly outside the points' range, in axis order.
std::vector<ExtrapolatedAxis> extrapolated_axes(const BuildupFit& fit, std::span<const double> x);

// ---- the pieces, exposed for tests and benchmarks -----------------------------------

using Params3 = std::array<double, 3>;

inline constexpr int kNelderMeadMaxIterations = 1000;

struct NelderMeadRun {
    Params3 best{};
    int iterations = 0;  // simplex updates made, at most kNelderMeadMaxIterations
};

// Downhill simplex over three parameters from `start` with per-parameter `steps`.
NelderMeadRun nelder_mead(const std::function<double(const Params3&)>& objective,
                          const Params3& start, const Params3& steps);

// Weighted least-squares fits over one axis; sigmas at or below 1e-10 in magnitude
// count as 1e-10 (a zero sigma means "pass as close as possible").
ShinIshii fit_shin_ishii(std::span<const double> x, std::span<const double> values,
                         std::span<const double> sigmas);
PowerSaturator fit_power_saturator(std::span<const double> x, std::span<const double> values,
                                   std::span<const double> sigmas);

// Above this many points the spline system is solved iteratively, without the dense
// (n + n_dims + 1)² matrix.
inline constexpr std::size_t kSplineIterativeAbove = 1500;

// Smoothing thin-plate spline of ln B; a zero sigma makes it pass through that point.
// `iterative_above` moves the switch to the iterative solve (tests force either path).
Result<ThinPlateSpline> fit_thin_plate_spline(std::span<const double> points, std::size_t n_points,
                                              std::size_t n_dims, std::span<const double> values,
                                              std::span<const double> sigmas,
                                              std::size_t iterative_above = kSplineIterativeAbove);

// Solves the dense row-major system a·z = rhs of size m by Gaussian elimination with
// partial pivoting; a rank-deficient system (duplicate points, a constant axis, more axes
// than points) gets the damped least-squares solution instead of a half-reduced one.
// Absent only if even that fails.
std::optional<std::vector<double>> solve_dense(std::vector<double> a, std::vector<double> rhs,
                                               std::size_t m);

}  // namespace dravik
