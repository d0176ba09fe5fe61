// Build-up fits: known curves come back from their own samples, the simplex stays bounded,
// the spline interpolates or smooths, degenerate inputs give errors or sound fits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "fit.hpp"
#include "stop_check.hpp"

namespace {

using namespace dravik;

// Shared by the validation cases, whose expected messages spell these values as NaN and inf.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Evaluates a form at a single thickness by wrapping x in a one-element vector, the shape
// predict_form takes.
double at(const FitForm& form, double x) { return predict_form(form, std::vector<double>{x}); }

// ---- the simplex ----------------------------------------------------------------------

TEST(FitNelderMead, FindsTheMinimumOfABowl) {
    // (p0 − 1)² + 2(p1 + 2)² + 3(p2 − 0.5)², minimum at (1, −2, 0.5).
    auto bowl = [](const Params3& p) {
        // A separable bowl weighted 1, 2 and 3 per axis, so each coordinate of the minimum can be
        // checked on its own; the minimum value is 0.
        return (p[0] - 1) * (p[0] - 1) + 2 * (p[1] + 2) * (p[1] + 2) +
               3 * (p[2] - 0.5) * (p[2] - 0.5);
    };
    // The run starts away from the minimum on every axis, with initial steps of 0.5. Reaching
    // within 1e-4 of (1, −2, 0.5) in fewer than the maximum iterations means it stopped on its
    // tolerance, not on its limit.
    const NelderMeadRun run = nelder_mead(bowl, {0.0, 0.0, 0.0}, {0.5, 0.5, 0.5});
    EXPECT_LT(run.iterations, kNelderMeadMaxIterations);
    EXPECT_NEAR(run.best[0], 1.0, 1e-4);
    EXPECT_NEAR(run.best[1], -2.0, 1e-4);
    EXPECT_NEAR(run.best[2], 0.5, 1e-4);
}

TEST(FitNelderMead, StopsAtTheIterationLimitWhenTheObjectiveNeverSettles) {
    // Each new point scores better than every earlier one, so the simplex keeps moving
    // and its spread never falls below the tolerance.
    int calls = 0;
    // The objective returns −1, −2, −3 and so on, so every evaluation beats all earlier ones.
    auto ever_better = [&](const Params3&) { return -static_cast<double>(++calls); };
    const NelderMeadRun run = nelder_mead(ever_better, {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
    EXPECT_EQ(run.iterations, kNelderMeadMaxIterations);
    // Four starting vertices, then at most reflection, contraction and three shrunk
    // vertices per pass.
    EXPECT_LE(calls, 4 + 5 * kNelderMeadMaxIterations);
}

// All four vertices score 1e30, so the spread is zero before any pass: no iterations run, and the
// starting point comes back unchanged.
TEST(FitNelderMead, AFlatObjectiveStopsAtOnceOnTheStart) {
    const NelderMeadRun run =
        nelder_mead([](const Params3&) { return 1e30; }, {0.5, 0.1, 0.1}, {0.2, 0.3, 0.3});
    EXPECT_EQ(run.iterations, 0);
    EXPECT_EQ(run.best, (Params3{0.5, 0.1, 0.1}));
}

// ---- the one-axis forms ---------------------------------------------------------------

TEST(FitForms, ShinIshiiIsOneAtZeroForAnyParameters) {
    // At zero thickness the ShinIshii form must give exactly 1 for any parameters, including huge
    // and sign-flipped ones, hence EXPECT_EQ rather than a tolerance.
    const ShinIshii cases[] = {
        {0.5, 0.1, 0.1}, {1.6, -0.12, 0.25}, {-3.0, 2.0, -5.0}, {1e6, -40.0, 40.0}};
    for (const ShinIshii& f : cases) EXPECT_EQ(at(f, 0.0), 1.0) << f.a;
}

// PowerSaturator{a, b, c} gives a·x^b·(1 − e^(−c·x)); at x = 4 that is 2·8·(1 − e^(−2)).
TEST(FitForms, PowerSaturatorByHand) {
    const PowerSaturator f{2.0, 1.5, 0.5};
    // 2 · 4^1.5 · (1 − e^−2) = 16 (1 − e^−2)
    EXPECT_DOUBLE_EQ(at(f, 4.0), 16.0 * (1.0 - std::exp(-2.0)));
    // At x = 0 the saturation factor is 1 − e^0 = 0, so the result is exactly 0.
    EXPECT_EQ(at(f, 0.0), 0.0);
    // A negative thickness is clamped to 1e-12 in the power, not raised to a real power.
    EXPECT_TRUE(std::isfinite(at(f, -1.0)));
}

// Samples of one quantity, held as parallel arrays of thickness, value and sigma.
struct Curve {
    std::vector<double> x;
    std::vector<double> values;
    std::vector<double> sigmas;
};

// Samples of `truth` at `x` with relative noise `noise` (Gaussian, fixed seed) and
// sigmas equal to that noise level (at least 1e-3 relative when there is no noise).
template <class Truth>
Curve sample(Truth truth, std::vector<double> x, double noise, unsigned seed = 7) {
    // A fixed seed makes every sample, and so every fit, identical on each run.
    std::mt19937 generator(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Curve c{std::move(x), {}, {}};
    for (double xi : c.x) {
        const double b = truth(xi);
        // The noise is relative: 5% noise on B = 2 draws values with a standard deviation of 0.1.
        c.values.push_back(b * (1.0 + noise * gauss(generator)));
        // The floor keeps exact samples weighted: with no noise, B = 2 gets a sigma of 0.002
        // rather than 0.
        c.sigmas.push_back(b * std::max(noise, 1e-3));
    }
    return c;
}

// Returns n evenly spaced thicknesses with both ends included: (1, 6, 6) gives 1, 2, 3, 4, 5, 6.
std::vector<double> thicknesses(double from, double to, int n) {
    std::vector<double> x;
    for (int i = 0; i < n; ++i) x.push_back(from + (to - from) * i / (n - 1));
    return x;
}

template <class Truth>
double largest_relative_deviation(const FitForm& form, Truth truth, double from, double to) {
    double worst = 0.0;
    for (double x : thicknesses(from, to, 200))
        worst = std::max(worst, std::abs(at(form, x) / truth(x) - 1.0));
    return worst;
}

struct RecoveryCase {
    const char* what;
    double noise;      // relative, per point
    double tolerance;  // largest relative deviation allowed over the sampled range
};

// A 3-parameter least-squares curve over 12 points has a prediction error near
// noise·sqrt(3/12) = noise/2; twice the noise is four such standard errors.
const RecoveryCase kRecoveryCases[] = {
    {"exact samples", 0.0, 1e-6},
    {"1% noise", 0.01, 0.02},
    {"5% noise", 0.05, 0.10},
};

TEST(FitShinIshii, RecoversAGrowingBuildupCurve) {
    const ShinIshii truth_form{1.6, -0.12, 0.25};
    auto truth = [&](double x) { return at(truth_form, x); };
    for (const RecoveryCase& c : kRecoveryCases) {
        const Curve data = sample(truth, thicknesses(0.5, 10.0, 12), c.noise);
        const FitForm fitted = fit_shin_ishii(data.x, data.values, data.sigmas);
        EXPECT_LT(largest_relative_deviation(fitted, truth, 0.5, 10.0), c.tolerance) << c.what;
    }
}

TEST(FitShinIshii, LeastSquaresBeatsTheTruthOnNoisyData) {
    // The fitted curve minimises χ², so it can score no worse than the curve that made
    // the data; a simplex stuck far from the minimum would fail this.
    const ShinIshii truth_form{1.6, -0.12, 0.25};
    const Curve data =
        sample([&](double x) { return at(truth_form, x); }, thicknesses(0.5, 10.0, 12), 0.05);
    const FitForm fitted = fit_shin_ishii(data.x, data.values, data.sigmas);
    // The sum of squared residuals, each weighted by its sigma, that the fit minimises.
    auto chi2 = [&](const FitForm& form) {
        double sum = 0.0;
        for (std::size_t i = 0; i < data.x.size(); ++i) {
            const double d = (at(form, data.x[i]) - data.values[i]) / data.sigmas[i];
            sum += d * d;
        }
        return sum;
    };
    // The 1e-6 slack allows only for the simplex stopping a little short of the exact minimum.
    EXPECT_LE(chi2(fitted), chi2(truth_form) * (1.0 + 1e-6));
}

TEST(FitShinIshii, ASmallSigmaPullsHarder) {
    // Pure attenuation-free data B = 1 + 0.3x, with one point moved up by 20%: a tiny
    // sigma on the moved point drags the curve through it, a large one lets it go.
    const std::vector<double> x = thicknesses(1.0, 6.0, 6);
    std::vector<double> values;
    for (double xi : x) values.push_back(1.0 + 0.3 * xi);
    values[3] *= 1.2;
    std::vector<double> loose(6, 0.05);
    std::vector<double> tight = loose;
    // The tight sigma weights the moved point (0.05/1e-4)² = 250000 times more than the others;
    // the loose sigma of 1.0 weights it 400 times less.
    tight[3] = 1e-4;
    loose[3] = 1.0;
    const double moved = values[3];
    EXPECT_NEAR(at(fit_shin_ishii(x, values, tight), x[3]), moved, 1e-3 * moved);
    // Pulled towards the straight line through the other points, the loosely weighted fit stays
    // below 0.95 × 2.64 ≈ 2.51.
    EXPECT_LT(at(fit_shin_ishii(x, values, loose), x[3]), 0.95 * moved);
}

// Only a sigma's magnitude counts: negated sigmas give parameters equal to the last bit.
TEST(FitShinIshii, ZeroAndNegativeSigmasFitLikeTheirMagnitude) {
    const ShinIshii truth_form{1.6, -0.12, 0.25};
    Curve data =
        sample([&](double x) { return at(truth_form, x); }, thicknesses(0.5, 10.0, 8), 0.02);
    const ShinIshii reference = fit_shin_ishii(data.x, data.values, data.sigmas);
    std::vector<double> negated;
    for (double s : data.sigmas) negated.push_back(-s);
    const ShinIshii from_negated = fit_shin_ishii(data.x, data.values, negated);
    EXPECT_EQ(from_negated.a, reference.a);
    EXPECT_EQ(from_negated.alpha1, reference.alpha1);
    EXPECT_EQ(from_negated.alpha2, reference.alpha2);

    // A zero sigma is the smallest usable one: the curve goes through that point.
    data.sigmas[4] = 0.0;
    // A zero sigma at point 4 must pull the curve through that point to within 1e-6 relative
    // rather than divide by zero.
    const FitForm pinned = fit_shin_ishii(data.x, data.values, data.sigmas);
    EXPECT_NEAR(at(pinned, data.x[4]), data.values[4], 1e-6 * data.values[4]);
}

// The fit keeps no random state, so two calls on the same samples give bitwise equal parameters.
TEST(FitShinIshii, SameSamplesGiveIdenticalParameters) {
    const Curve data = sample([](double x) { return 1.0 + 0.4 * x; }, thicknesses(1, 8, 7), 0.03);
    const ShinIshii first = fit_shin_ishii(data.x, data.values, data.sigmas);
    const ShinIshii second = fit_shin_ishii(data.x, data.values, data.sigmas);
    EXPECT_EQ(first.a, second.a);
    EXPECT_EQ(first.alpha1, second.alpha1);
    EXPECT_EQ(first.alpha2, second.alpha2);
}

// None of these inputs has enough distinct thicknesses to fix three parameters. The curve must
// still pass through B = 2 at x = 3, which is also the mean of 1.9 and 2.1 in the last case, and
// stay finite at x = 9.
TEST(FitShinIshii, OnePointOrDuplicatesStillGiveAFiniteCurveThroughTheData) {
    struct Case {
        const char* what;
        Curve data;
    };
    const Case cases[] = {
        {"a single point", {{3.0}, {2.0}, {0.02}}},
        {"the same point twice", {{3.0, 3.0}, {2.0, 2.0}, {0.02, 0.02}}},
        {"two values at one thickness", {{3.0, 3.0}, {1.9, 2.1}, {0.02, 0.02}}},
    };
    for (const Case& c : cases) {
        const FitForm fitted = fit_shin_ishii(c.data.x, c.data.values, c.data.sigmas);
        EXPECT_NEAR(at(fitted, 3.0), 2.0, 1e-3) << c.what;
        EXPECT_TRUE(std::isfinite(at(fitted, 9.0))) << c.what;
    }
}

// A saturating power law serves as the truth on 0.5 to 20, and the fitted parameters must also
// keep a > 0, b ≥ 0 and c > 0.
TEST(FitPowerSaturator, RecoversASaturatingPowerLaw) {
    const PowerSaturator truth_form{0.05, 1.2, 0.8};
    auto truth = [&](double x) { return at(truth_form, x); };
    for (const RecoveryCase& c : kRecoveryCases) {
        const Curve data = sample(truth, thicknesses(0.5, 20.0, 12), c.noise);
        const PowerSaturator fitted = fit_power_saturator(data.x, data.values, data.sigmas);
        EXPECT_GT(fitted.a, 0.0) << c.what;
        EXPECT_GE(fitted.b, 0.0) << c.what;
        EXPECT_GT(fitted.c, 0.0) << c.what;
        EXPECT_LT(largest_relative_deviation(fitted, truth, 0.5, 20.0), c.tolerance) << c.what;
    }
}

// The values halve each time x doubles, as 4/x does; a power law would follow that only with b =
// −1.
TEST(FitPowerSaturator, DataThatWantsInvalidParametersStaysInTheValidRegion) {
    // Falling data would like b < 0; the fit must keep a > 0, b ≥ 0, c > 0.
    const std::vector<double> x{1, 2, 4, 8}, values{4, 2, 1, 0.5}, sigmas{0.1, 0.1, 0.1, 0.1};
    const PowerSaturator fitted = fit_power_saturator(x, values, sigmas);
    EXPECT_GT(fitted.a, 0.0);
    EXPECT_GE(fitted.b, 0.0);
    EXPECT_GT(fitted.c, 0.0);
}

// ---- the spline -------------------------------------------------------------------------

struct Grid2 {
    // Coordinates flattened point by point as (t1, t2) pairs; n counts points, not numbers.
    std::vector<double> points;  // (t1, t2) rows
    std::size_t n = 0;
};

// A 4 × 3 lattice of 12 points with t2 varying fastest, so point 5 is (3, 4).
Grid2 grid_2d() {
    Grid2 g;
    for (double t1 : {1.0, 3.0, 5.0, 8.0})
        for (double t2 : {0.5, 2.0, 4.0}) {
            g.points.insert(g.points.end(), {t1, t2});
            ++g.n;
        }
    return g;
}

// A smooth surface whose log is not linear in t1 and t2, so the spline's polynomial part alone
// cannot give it exactly.
double smooth_2d(double t1, double t2) { return 1.0 + 0.3 * t1 + 0.1 * t1 * t2 + 0.05 * t2 * t2; }

// With every sigma zero the spline interpolates, so each node must come back within 1e-10
// relative. log_target marks that the spline works on ln B.
TEST(FitSpline, ZeroSigmasReproduceEveryNode) {
    const Grid2 g = grid_2d();
    std::vector<double> values;
    for (std::size_t i = 0; i < g.n; ++i)
        values.push_back(smooth_2d(g.points[2 * i], g.points[2 * i + 1]));
    const std::vector<double> sigmas(g.n, 0.0);
    const auto spline = fit_thin_plate_spline(g.points, g.n, 2, values, sigmas);
    ASSERT_TRUE(spline.has_value());
    EXPECT_TRUE(spline->log_target);
    for (std::size_t i = 0; i < g.n; ++i)
        EXPECT_NEAR(predict_form(*spline, {&g.points[2 * i], 2}), values[i], 1e-10 * values[i]);
}

TEST(FitSpline, ExponentialOfAPlaneIsExactEverywhere) {
    // ln B linear in the coordinates is the spline's own polynomial part, so the
    // kernel weights vanish and off-node predictions are exact too.
    auto truth = [](double t1, double t2) { return std::exp(0.1 * t1 - 0.05 * t2 + 0.2); };
    const Grid2 g = grid_2d();
    std::vector<double> values;
    for (std::size_t i = 0; i < g.n; ++i)
        values.push_back(truth(g.points[2 * i], g.points[2 * i + 1]));
    // The last argument is the point count above which the solve turns iterative. The default
    // leaves these 12 points to the dense solve, 0 forces the iterative one, and both must be
    // exact.
    for (const std::size_t iterative_above : {kSplineIterativeAbove, std::size_t{0}}) {
        const auto spline = fit_thin_plate_spline(g.points, g.n, 2, values,
                                                  std::vector<double>(g.n, 0.0), iterative_above);
        ASSERT_TRUE(spline.has_value());
        // (12, 9) lies outside the grid, whose t1 reaches 8 and t2 reaches 4, so extrapolation
        // must be exact as well.
        for (auto [t1, t2] : {std::pair{2.2, 1.1}, {6.5, 3.3}, {12.0, 9.0}}) {
            const double q[] = {t1, t2};
            EXPECT_NEAR(predict_form(*spline, q), truth(t1, t2), 1e-9 * truth(t1, t2))
                << "iterative above " << iterative_above;
        }
    }
}

TEST(FitSpline, SigmasSmoothAnOutlier) {
    const Grid2 g = grid_2d();
    std::vector<double> values;
    for (std::size_t i = 0; i < g.n; ++i)
        values.push_back(smooth_2d(g.points[2 * i], g.points[2 * i + 1]));
    // Point 5 is (3, 4), where smooth_2d gives 3.9; scaled by 1.5 it becomes 5.85.
    const std::size_t outlier = 5;
    const double clean = values[outlier];
    values[outlier] *= 1.5;
    auto prediction_at_outlier = [&](double relative_sigma) {
        std::vector<double> sigmas;
        for (double v : values) sigmas.push_back(relative_sigma * v);
        const auto spline = fit_thin_plate_spline(g.points, g.n, 2, values, sigmas);
        return predict_form(*spline, {&g.points[2 * outlier], 2});
    };
    EXPECT_NEAR(prediction_at_outlier(0.0), values[outlier], 1e-9 * values[outlier]);
    // With a 30% relative sigma the spline does not chase the 50% jump.
    const double smoothed = prediction_at_outlier(0.3);
    // With a sigma of 0.3 × 5.85 ≈ 1.76 on the outlier, the spline must sit below 0.97 × 5.85 ≈
    // 5.67 yet still above the clean 3.9.
    EXPECT_LT(smoothed, values[outlier] * 0.97);
    EXPECT_GT(smoothed, clean);
}

struct DegenerateCase {
    const char* what;
    std::vector<double> points;
    std::size_t n_points;
    std::size_t n_dims;
    std::vector<double> values;
    std::vector<double> expected_at_nodes;  // ln-average for duplicates with different values
};

class FitSplineDegenerate : public ::testing::TestWithParam<DegenerateCase> {};

// Each node must come back to within 1e-6 relative, and where one point carries two values the fit
// must meet their geometric mean. A point at 50 on every axis must still give a finite prediction.
TEST_P(FitSplineDegenerate, SolvesInTheLeastSquaresSense) {
    const DegenerateCase& c = GetParam();
    // Sigmas as small as the Python layer can make them (1e-10 absolute).
    const auto spline = fit_thin_plate_spline(c.points, c.n_points, c.n_dims, c.values,
                                              std::vector<double>(c.n_points, 1e-10));
    ASSERT_TRUE(spline.has_value()) << spline.error().message();
    for (std::size_t i = 0; i < c.n_points; ++i) {
        const double got = predict_form(*spline, {c.points.data() + i * c.n_dims, c.n_dims});
        EXPECT_NEAR(got, c.expected_at_nodes[i], 1e-6 * c.expected_at_nodes[i])
            << c.what << ", node " << i;
    }
    std::vector<double> far(c.n_dims, 50.0);
    EXPECT_TRUE(std::isfinite(predict_form(*spline, far))) << c.what;
}

// A duplicate holding 1 and 4 meets at 2, because ln 2 is the mean of ln 1 and ln 4. With no axes
// at all, the values 2 and 8 both meet at 4. A constant axis, two points in three dimensions and a
// single point must each still reproduce their values.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FitSplineDegenerate,
    ::testing::Values(
        DegenerateCase{"duplicate point with the same value",
                       {1, 1, 1, 1, 4, 2, 2, 5},
                       4,
                       2,
                       {1.5, 1.5, 3.0, 2.5},
                       {1.5, 1.5, 3.0, 2.5}},
        DegenerateCase{"duplicate point with two values meets their geometric mean",
                       {1, 1, 1, 1, 4, 2, 2, 5},
                       4,
                       2,
                       {1.0, 4.0, 3.0, 2.5},
                       {2.0, 2.0, 3.0, 2.5}},
        DegenerateCase{
            "an axis held constant", {1, 7, 3, 7, 5, 7}, 3, 2, {1.2, 1.8, 2.9}, {1.2, 1.8, 2.9}},
        DegenerateCase{"more axes than points", {1, 2, 3, 4, 5, 6}, 2, 3, {1.5, 2.5}, {1.5, 2.5}},
        DegenerateCase{"a single point", {2, 3}, 1, 2, {1.7}, {1.7}},
        DegenerateCase{"no axes at all", {}, 2, 0, {2.0, 8.0}, {4.0, 4.0}}));

// A scattered two-axis campaign (a lattice rule, so the points are well spread) of a
// smooth build-up surface, with relative sigmas `relative`.
struct Scattered {
    std::vector<double> points, values, sigmas;
};

// Points are spread by taking the fractional parts of i times two fixed steps, which puts t1 in
// [1, 30) and t2 in [0.5, 10).
Scattered scattered(std::size_t n, double relative) {
    Scattered c;
    for (std::size_t i = 0; i < n; ++i) {
        const double t1 = 1.0 + 29.0 * std::fmod(static_cast<double>(i) * 0.618034, 1.0);
        const double t2 = 0.5 + 9.5 * std::fmod(static_cast<double>(i) * 0.754878, 1.0);
        c.points.insert(c.points.end(), {t1, t2});
        // A smooth exponential surface times a sin(i) factor that stays within 1% of 1, so
        // neighbouring values are not exactly on the surface.
        const double b = std::exp(0.04 * t1 + 0.08 * t2 + 0.001 * t1 * t2) *
                         (1.0 + 0.01 * std::sin(static_cast<double>(i)));
        c.values.push_back(b);
        c.sigmas.push_back(relative * b);
    }
    return c;
}

// Passing n as the switch keeps that system on the dense solve, and passing 0 sends it to the
// iterative one. Predictions at every seventh node, and 0.137 off it, must agree to 1e-8 relative.
TEST(FitSplineIterative, AgreesWithTheDirectSolve) {
    // Each system solved both ways (the switch moved by the knob): just above the switch
    // with smoothing, and a small one without, where the iteration is least helped by the
    // diagonal. The predictions, at the nodes and between them, agree.
    const std::pair<std::size_t, double> cases[] = {{kSplineIterativeAbove + 100, 0.02},
                                                    {200, 0.0}};
    for (const auto& [n, relative] : cases) {
        const Scattered c = scattered(n, relative);
        const auto direct = fit_thin_plate_spline(c.points, n, 2, c.values, c.sigmas, n);
        const auto iterative = fit_thin_plate_spline(c.points, n, 2, c.values, c.sigmas, 0);
        ASSERT_TRUE(direct.has_value() && iterative.has_value()) << n << " " << relative;
        double worst = 0.0;
        for (std::size_t i = 0; i < n; i += 7)
            for (const double shift : {0.0, 0.137}) {
                const double q[] = {c.points[2 * i] + shift, c.points[2 * i + 1] - shift};
                const double a = predict_form(*direct, q), b = predict_form(*iterative, q);
                worst = std::max(worst, std::abs(a - b) / std::abs(a));
            }
        EXPECT_LT(worst, 1e-8) << n << " points, relative sigma " << relative;
    }
}

// Above the default switch the solve is iterative, and with zero sigmas it must still pass through
// every node within 1e-8.
TEST(FitSplineIterative, ZeroSigmasReproduceEveryNode) {
    const std::size_t n = kSplineIterativeAbove + 50;
    const Scattered c = scattered(n, 0.0);
    const auto spline = fit_thin_plate_spline(c.points, n, 2, c.values, c.sigmas);
    ASSERT_TRUE(spline.has_value());
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_NEAR(predict_form(*spline, {&c.points[2 * i], 2}), c.values[i], 1e-8 * c.values[i])
            << "node " << i;
}

TEST(FitSplineIterative, DegenerateSystemsFallBackToTheDenseSolve) {
    // Every point twice with two values and no sigma, and a constant axis: the iteration
    // cannot work there; the answers are the least-squares ones of the dense solve.
    const Scattered c = scattered(40, 0.0);
    // Each point appears twice, with values v and 4v and a sigma of 1e-10; sqrt(v · 4v) = 2v is
    // what both copies must predict.
    Scattered twice = c;
    twice.points.insert(twice.points.end(), c.points.begin(), c.points.end());
    for (const double v : c.values) twice.values.push_back(4.0 * v);
    twice.sigmas.resize(80, 1e-10);
    const auto spline = fit_thin_plate_spline(twice.points, 80, 2, twice.values, twice.sigmas, 0);
    ASSERT_TRUE(spline.has_value()) << spline.error().message();
    for (std::size_t i = 0; i < 40; ++i)  // the geometric mean of v and 4v
        EXPECT_NEAR(predict_form(*spline, {&c.points[2 * i], 2}), 2.0 * c.values[i],
                    1e-6 * c.values[i]);
    // Every t2 is 7, so all points lie on a line; flat[10] and flat[11] hold point 5, which must
    // return c.values[5].
    std::vector<double> flat;
    for (std::size_t i = 0; i < 40; ++i) flat.insert(flat.end(), {c.points[2 * i], 7.0});
    const auto line = fit_thin_plate_spline(flat, 40, 2, c.values, c.sigmas, 0);
    ASSERT_TRUE(line.has_value()) << line.error().message();
    EXPECT_NEAR(predict_form(*line, {&flat[10], 2}), c.values[5], 1e-6 * c.values[5]);
}

// 4200 points that are duplicates with zero sigma, on the default switch: the test expects this
// error naming the point count, not a fallback fit.
TEST(FitSplineIterative, ADegenerateSystemTooLargeForTheDenseSolveIsAnError) {
    const Scattered c = scattered(2100, 0.0);
    Scattered twice = c;
    twice.points.insert(twice.points.end(), c.points.begin(), c.points.end());
    for (const double v : c.values) twice.values.push_back(4.0 * v);
    twice.sigmas.resize(4200, 0.0);
    const auto spline = fit_thin_plate_spline(twice.points, 4200, 2, twice.values, twice.sigmas);
    ASSERT_FALSE(spline.has_value());
    EXPECT_EQ(spline.error().message(),
              "data loading error: build-up fit: the iterative solve of the spline system of "
              "4200 points did not converge (duplicate points with zero sigma, or points on a "
              "line or a plane?)");
}

// The matrix is row-major m × m. Its rows (0, 1, 1), (2, 1, 0) and (1, −1, 0) say y + z = 1, 2x +
// y = 5 and x − y = 1, giving x = 2, y = 1, z = 0.
TEST(FitSolveDense, WellPosedSystemIsSolvedExactly) {
    // 2x + y = 5, x − y = 1 → x = 2, y = 1 (the zero pivot at the top forces a swap).
    const auto z = solve_dense({0, 1, 1, 2, 1, 0, 1, -1, 0}, {1, 5, 1}, 3);
    ASSERT_TRUE(z.has_value());
    EXPECT_NEAR((*z)[0], 2.0, 1e-14);
    EXPECT_NEAR((*z)[1], 1.0, 1e-14);
    EXPECT_NEAR((*z)[2], 0.0, 1e-14);
}

// Two identical rows leave a whole line of solutions; of these, x = y = 1 has the least norm.
TEST(FitSolveDense, SingularSystemGetsItsMinimumNormSolution) {
    // x + y = 2 written twice: the minimum-norm solution is x = y = 1.
    const auto z = solve_dense({1, 1, 1, 1}, {2, 2}, 2);
    ASSERT_TRUE(z.has_value());
    EXPECT_NEAR((*z)[0], 1.0, 1e-9);
    EXPECT_NEAR((*z)[1], 1.0, 1e-9);
}

// The solve factors in blocks of pivots; every element still takes its updates one pivot
// at a time in pivot order, so the solution has the bits of plain Gaussian elimination
// with partial pivoting (written out here), on systems larger than one block.
std::vector<double> plain_elimination(std::vector<double> a, std::vector<double> b, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
        std::size_t p = k;
        for (std::size_t i = k + 1; i < m; ++i)
            if (std::abs(a[i * m + k]) > std::abs(a[p * m + k])) p = i;
        for (std::size_t j = 0; j < m; ++j) std::swap(a[k * m + j], a[p * m + j]);
        std::swap(b[k], b[p]);
        for (std::size_t i = k + 1; i < m; ++i) {
            const double f = a[i * m + k] / a[k * m + k];
            for (std::size_t j = k + 1; j < m; ++j) a[i * m + j] -= f * a[k * m + j];
            b[i] -= f * b[k];
        }
    }
    std::vector<double> x(m);
    for (std::size_t i = m; i-- > 0;) {
        double sum = b[i];
        for (std::size_t k = i + 1; k < m; ++k) sum -= a[i * m + k] * x[k];
        x[i] = sum / a[i * m + i];
    }
    return x;
}

TEST(FitSolveDense, BlockedEliminationHasThePlainBits) {
    for (const std::size_t m : {5u, 33u, 97u, 300u}) {
        std::vector<double> a(m * m), b(m);
        std::uint64_t state = 12345 + m;
        // A 64-bit linear congruential sequence: the top 53 bits scaled by 2^−52 lie in [0, 2),
        // and subtracting 1 gives [−1, 1).
        auto next = [&] {  // a fixed pseudo-random sequence in [-1, 1)
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<double>(state >> 11) * 0x1.0p-52 - 1.0;
        };
        for (double& v : a) v = next();
        for (double& v : b) v = next();
        const auto z = solve_dense(a, b, m);
        ASSERT_TRUE(z.has_value()) << m;
        // plain_elimination takes its own copies of a and b, so both solvers see the same system.
        const auto x = plain_elimination(a, b, m);
        for (std::size_t i = 0; i < m; ++i)
            ASSERT_EQ(std::bit_cast<std::uint64_t>((*z)[i]), std::bit_cast<std::uint64_t>(x[i]))
                << m << " " << i;
    }
}

// ---- the engine object --------------------------------------------------------------------

FitSamples samples_of(const std::vector<double>& values, double relative_sigma) {
    // Sigmas are proportional to the values: a relative 0.02 on 1.5 gives 0.03.
    FitSamples s{values, {}};
    for (double v : values) s.sigmas.push_back(relative_sigma * v);
    return s;
}

// The stop callback's allowance. With 3 left, polls one to three return false and the fourth
// returns true; with 0, the very first poll stops the work.
int fit_polls_allowed = 0;
bool stop_after_fit_polls() noexcept { return fit_polls_allowed-- <= 0; }

TEST(FitBuildupFit, AStopEndsEveryKindOfFitWithInterrupted) {
    const std::vector<double> x{1, 2, 4, 8};
    const std::vector<double> xy{1, 0, 2, 1, 4, 0, 8, 1};
    const std::map<std::string, FitSamples> samples{
        {"dose-AP-neutron", samples_of({1.3, 1.7, 2.6, 4.5}, 0.02)},
        {"dose-AP-coupled-photon", samples_of({0.05, 0.12, 0.3, 0.7}, 0.02)}};
    // Every allowance tried must end in interrupted, so the one-axis fit must poll more than 50
    // times and the two-axis fit more than 6.
    for (const int allowed : {0, 3, 50}) {
        fit_polls_allowed = allowed;
        const ScopedStopCheck stop(stop_after_fit_polls);
        EXPECT_EQ(BuildupFit::create({"t"}, x, 4, 1, samples).error(), CalcError::interrupted())
            << allowed;
    }
    for (const int allowed : {0, 3, 6}) {
        fit_polls_allowed = allowed;
        const ScopedStopCheck stop(stop_after_fit_polls);
        EXPECT_EQ(BuildupFit::create({"t1", "t2"}, xy, 4, 2, samples).error(),
                  CalcError::interrupted())
            << allowed;
    }
    // The iterative solve of a large spline: counted once without a stop, then stopped
    // at the first poll, a third and two thirds of the way, and at the very last one.
    const std::size_t n = kSplineIterativeAbove + 10;
    const Scattered c = scattered(n, 0.02);
    // An allowance that cannot run out turns the callback into a counter: after the run, the
    // maximum minus what is left is the number of polls made.
    fit_polls_allowed = std::numeric_limits<int>::max();
    {
        const ScopedStopCheck count(stop_after_fit_polls);
        ASSERT_TRUE(fit_thin_plate_spline(c.points, n, 2, c.values, c.sigmas).has_value());
    }
    const int polls = std::numeric_limits<int>::max() - fit_polls_allowed;
    // More than 100 polls keeps the thirds on distinct polls well inside the run.
    ASSERT_GT(polls, 100);
    // An allowance of polls − 1 stops at the very last poll, and 0 stops at the first.
    for (const int allowed : {0, polls / 3, 2 * polls / 3, polls - 1}) {
        fit_polls_allowed = allowed;
        const ScopedStopCheck stop(stop_after_fit_polls);
        EXPECT_EQ(fit_thin_plate_spline(c.points, n, 2, c.values, c.sigmas).error(),
                  CalcError::interrupted())
            << allowed;
    }
}

// One axis gives ShinIshii for every quantity except the coupled-photon one, which gets
// PowerSaturator; two axes give a ThinPlateSpline for every quantity.
TEST(FitBuildupFit, FormFollowsAxisCountAndQuantityName) {
    const std::vector<double> x{1, 2, 4, 8};
    const std::vector<double> b{1.3, 1.7, 2.6, 4.5};
    const std::map<std::string, FitSamples> samples{
        {"dose-AP-neutron", samples_of(b, 0.02)},
        {"dose-AP-coupled-photon", samples_of({0.05, 0.12, 0.3, 0.7}, 0.02)},
        {"flux-photon", samples_of(b, 0.02)}};
    const auto one_axis = BuildupFit::create({"t"}, x, 4, 1, samples);
    ASSERT_TRUE(one_axis.has_value());
    EXPECT_TRUE(std::holds_alternative<ShinIshii>(one_axis->forms.at("dose-AP-neutron")));
    EXPECT_TRUE(std::holds_alternative<ShinIshii>(one_axis->forms.at("flux-photon")));
    EXPECT_TRUE(
        std::holds_alternative<PowerSaturator>(one_axis->forms.at("dose-AP-coupled-photon")));

    const std::vector<double> xy{1, 0, 2, 1, 4, 0, 8, 1};
    const auto two_axes = BuildupFit::create({"t1", "t2"}, xy, 4, 2, samples);
    ASSERT_TRUE(two_axes.has_value());
    for (const auto& [key, form] : two_axes->forms)
        EXPECT_TRUE(std::holds_alternative<ThinPlateSpline>(form)) << key;
}

// With both parts sampled, the total gets no form of its own and predicts exactly the sum of the
// parts. With one part missing, no composite is formed and the total is fitted from its own
// samples, near 9.
TEST(FitBuildupFit, TotalIsTheSumOfItsPartsWhenBothAreSampled) {
    const std::vector<double> x{1, 2, 4, 8};
    const FitSamples neutron = samples_of({1.3, 1.7, 2.6, 4.5}, 0.02);
    const FitSamples photon = samples_of({0.05, 0.12, 0.3, 0.7}, 0.02);
    // Deliberately unrelated to the sum, so a fit of its own would show.
    const FitSamples total = samples_of({9.0, 9.0, 9.0, 9.0}, 0.02);

    const auto with_parts = BuildupFit::create({"t"}, x, 4, 1,
                                               {{"dose-AP-neutron", neutron},
                                                {"dose-AP-coupled-photon", photon},
                                                {"dose-AP-total", total}});
    ASSERT_TRUE(with_parts.has_value());
    EXPECT_FALSE(with_parts->forms.contains("dose-AP-total"));
    const double t[] = {3.0};
    EXPECT_EQ(*predict(*with_parts, "dose-AP-total", t),
              *predict(*with_parts, "dose-AP-neutron", t) +
                  *predict(*with_parts, "dose-AP-coupled-photon", t));

    const auto neutron_only = BuildupFit::create(
        {"t"}, x, 4, 1, {{"dose-AP-neutron", neutron}, {"dose-AP-total", total}});
    ASSERT_TRUE(neutron_only.has_value());
    EXPECT_TRUE(neutron_only->composites.empty());
    EXPECT_NEAR(*predict(*neutron_only, "dose-AP-total", t), 9.0, 1e-3);
}

// predict returns an empty optional for a quantity that was not fitted.
TEST(FitBuildupFit, UnknownQuantityHasNoPrediction) {
    const auto fit = BuildupFit::create({"t"}, std::vector<double>{1, 2}, 2, 1,
                                        {{"flux-neutron", samples_of({1.2, 1.5}, 0.01)}});
    ASSERT_TRUE(fit.has_value());
    const double t[] = {1.5};
    EXPECT_FALSE(predict(*fit, "flux-photon", t).has_value());
}

// Each axis range spans the smallest and largest coordinate on that axis: t1 from 1 to 5, t2 from
// 10 to 20.
TEST(FitBuildupFit, AxisRangesAndExtrapolation) {
    const std::vector<double> xy{1, 10, 5, 20, 3, 15};
    const auto fit = BuildupFit::create({"t1", "t2"}, xy, 3, 2,
                                        {{"flux-neutron", samples_of({1.2, 1.5, 1.4}, 0.01)}});
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->axis_ranges[0].min, 1.0);
    EXPECT_EQ(fit->axis_ranges[0].max, 5.0);
    EXPECT_EQ(fit->axis_ranges[1].min, 10.0);
    EXPECT_EQ(fit->axis_ranges[1].max, 20.0);

    struct Case {
        const char* what;
        std::vector<double> x;
        std::vector<std::size_t> outside;
    };
    // The bounds are inclusive, but one ulp below 1 is outside. Each outside axis is listed in
    // axis order with its coordinate and range, and a NaN coordinate is never listed.
    const Case cases[] = {
        {"both bounds are inside", {1.0, 20.0}, {}},
        {"just below the first minimum", {std::nextafter(1.0, 0.0), 15.0}, {0}},
        {"above the second maximum", {3.0, 21.0}, {1}},
        {"both outside, in axis order", {0.0, 30.0}, {0, 1}},
        {"NaN is never reported", {kNaN, 15.0}, {}},
    };
    for (const Case& c : cases) {
        const auto outside = extrapolated_axes(*fit, c.x);
        ASSERT_EQ(outside.size(), c.outside.size()) << c.what;
        for (std::size_t k = 0; k < outside.size(); ++k) {
            const std::size_t axis = c.outside[k];
            EXPECT_EQ(outside[k].axis, axis) << c.what;
            EXPECT_EQ(outside[k].coordinate, c.x[axis]) << c.what;
            EXPECT_EQ(outside[k].min, fit->axis_ranges[axis].min) << c.what;
            EXPECT_EQ(outside[k].max, fit->axis_ranges[axis].max) << c.what;
        }
    }
}

TEST(FitBuildupFit, NonFiniteOrMisshapenInputsAreErrors) {
    const FitSamples good = samples_of({1.2, 1.5}, 0.01);
    struct Case {
        const char* what;
        std::vector<double> points;
        std::size_t n_points;
        FitSamples samples;
        const char* message;
    };
    // Point indices in the messages are zero-based; "coordinate count off" gives three numbers for
    // two points on one axis.
    const Case cases[] = {
        {"NaN coordinate",
         {1.0, kNaN},
         2,
         good,
         "data loading error: build-up fit: coordinate NaN of point 1 on axis t is not finite"},
        {"NaN value",
         {1.0, 2.0},
         2,
         {{kNaN, 1.5}, {0.1, 0.1}},
         "data loading error: build-up fit: flux-neutron value NaN at point 0 is not finite"},
        {"infinite sigma",
         {1.0, 2.0},
         2,
         {{1.2, 1.5}, {0.1, kInf}},
         "data loading error: build-up fit: flux-neutron sigma inf at point 1 is not finite"},
        {"value list too short",
         {1.0, 2.0},
         2,
         {{1.2}, {0.1}},
         "data loading error: build-up fit: flux-neutron does not have one value and sigma per "
         "point"},
        {"no points", {}, 0, {{}, {}}, "data loading error: build-up fit: no points"},
        {"coordinate count off",
         {1.0, 2.0, 3.0},
         2,
         good,
         "data loading error: build-up fit: coordinates do not match the axis and point counts"},
    };
    for (const Case& c : cases) {
        const auto fit =
            BuildupFit::create({"t"}, c.points, c.n_points, 1, {{"flux-neutron", c.samples}});
        ASSERT_FALSE(fit.has_value()) << c.what;
        EXPECT_EQ(fit.error().kind, ErrorKind::DataLoading) << c.what;
        EXPECT_EQ(fit.error().message(), c.message) << c.what;
    }
}

}  // namespace

namespace dravik {
namespace {

// fit_sample_sigma(pk, sd) gives sd / pk. Without sd it gives kFitFallbackSigma / pk, here 0.01 /
// 0.5 = 0.02. With pk missing, zero or negative it gives the fallback itself, and the result is
// never below 1e-10.
TEST(FitSamplePolicy, SigmaOfBuildupIsSigmaOfTallyOverPointKernel) {
    struct Case {
        const char* what;
        std::optional<double> pk, sd;
        double expected;
    };
    for (const Case& c : {
             Case{"σ_mc / pk", 4.0, 2.0, 0.5},
             Case{"no σ_mc: the fallback over pk", 0.5, std::nullopt, 0.02},
             Case{"no pk: the fallback", std::nullopt, 2.0, kFitFallbackSigma},
             Case{"pk zero: the fallback", 0.0, 2.0, kFitFallbackSigma},
             Case{"pk negative: the fallback", -1.0, 2.0, kFitFallbackSigma},
             Case{"σ zero: the floor", 1.0, 0.0, 1e-10},
             Case{"σ tiny: the floor", 1.0, 1e-12, 1e-10},
         }) {
        EXPECT_EQ(fit_sample_sigma(c.pk, c.sd), c.expected) << c.what;
    }
    EXPECT_EQ(kFitFallbackSigma, 0.01);
}

// Only ±0 is dropped; negative, tiny and infinite build-ups are all kept.
TEST(FitSamplePolicy, OnlyAZeroBuildupIsDropped) {
    EXPECT_FALSE(fit_keeps_value(0.0));
    EXPECT_FALSE(fit_keeps_value(-0.0));
    for (const double b : {1.0, 1e-300, -2.0, std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(fit_keeps_value(b)) << b;
}

}  // namespace
}  // namespace dravik
