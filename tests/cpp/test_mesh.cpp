// Weight-window planning: the importance function against e^(−μr), grid edges where the
// log ratio per bin puts them, merging, diagnostics, energy bounds, lower bounds, the
// skip gate, and the cached evaluation against the plain one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "data.hpp"
#include "mesh.hpp"
#include "nuclide_data.hpp"
#include "physics.hpp"
#include "stop_check.hpp"
#include "test_materials.hpp"

namespace dravik {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using test::concrete;
using test::make_material;
using test::water;

// One nuclide, so its removal coefficient can be worked out by hand from the tables.
Material iron56() { return make_material({{"Fe56", 1.0}}, 7.87); }
// Keys are resolved only when a layer is evaluated, so this fails there.
Material unknown_nuclide() { return make_material({{"Xx99", 1.0}}, 1.0); }
// The expected error is taken from resolution itself, so these tests follow its wording instead of
// copying it.
CalcError unknown_nuclide_error() { return mass_fractions(unknown_nuclide()).error(); }

Layer layer(double thickness, std::optional<Material> material = std::nullopt) {
    // A layer left without a material is a void.
    return Layer{std::move(material), thickness};
}

// 2 MeV monoenergetic neutrons, the source used by most cases below.
const SourceSpec kNeutron2MeV{Monoenergetic{2e6}, Particle::Neutron};

// ρ N_A / A × σ for Fe56, from the removal table and the nuclide mass.
double iron56_removal_per_cm(double energy_ev) {
    const double sigma = *get_removal_cross_section("Fe56", energy_ev);
    const double mass = *atomic_mass("Fe56");
    // ρ in g/cm³ times Avogadro's number over the molar mass gives atoms per cm³. The
    // cross-section is in barns, and 1e-24 converts it to cm², so the result is μ in 1/cm.
    return 7.87 * 6.02214076e23 / mass * sigma * 1e-24;
}

// ---- importance ---------------------------------------------------------------------

TEST(Importance, FluxThroughOneLayerIsExpOfMinusMuR) {
    const std::vector<Layer> layers{layer(30.0, iron56())};
    const double mu = iron56_removal_per_cm(2e6);
    // Inside a single layer the importance must be exactly the exponential attenuation to 1e-12
    // relative, out to the outer surface at 30 cm.
    for (const double r : {0.5, 3.0, 12.25, 30.0}) {
        auto value = importance_at(layers, kNeutron2MeV, FluxQuantity{}, r);
        ASSERT_TRUE(value) << r;
        EXPECT_NEAR(*value / std::exp(-mu * r), 1.0, 1e-12) << "r = " << r;
    }
}

TEST(Importance, NonPositiveAndTinyRadiiGiveOne) {
    const std::vector<Layer> layers{layer(30.0, iron56())};
    // Radii up to and including 1e-12 cm must return exactly 1 without any evaluation, which is
    // why the unknown geometry NOPE never surfaces.
    for (const double r : {0.0, -0.0, -5.0, 1e-13, 1e-12}) {
        auto value = importance_at(layers, kNeutron2MeV, DoseQuantity{"NOPE"}, r);
        ASSERT_TRUE(value) << r;  // nothing is evaluated, so not even the bad geometry shows
        EXPECT_EQ(*value, 1.0) << r;
    }
    // With no layers the result is 1 even at 5 cm.
    auto no_layers = importance_at({}, kNeutron2MeV, FluxQuantity{}, 5.0);
    ASSERT_TRUE(no_layers);
    EXPECT_EQ(*no_layers, 1.0);
}

// The stack at r: 4πr² times the flux of `stack`, computed as importance_at does.
double spread_flux(std::span<const Layer> stack, double r) {
    const double q = calculate_uncollided_flux(stack, Particle::Neutron, NoBuildup{}, 2e6)->flux;
    // The factors are multiplied in this order because callers compare with EXPECT_EQ, and a
    // different order can change the last bit.
    return r * (r * (q * 4.0 * std::numbers::pi));
}

TEST(Importance, RadiusNearABoundaryTakesTheBoundary) {
    const std::vector<Layer> layers{layer(2.0, iron56()), layer(3.0, water())};
    const std::vector<Layer> first_only{layer(2.0, iron56())};
    struct Case {
        const char* name;
        double r;
    };
    // Radii within 5e-13 of the 2 cm boundary all resolve to that boundary.
    for (const Case& c : {Case{"exactly on it", 2.0}, Case{"just outside", 2.0 + 5e-13},
                          Case{"just inside", 2.0 - 5e-13}}) {
        auto value = importance_at(layers, kNeutron2MeV, FluxQuantity{}, c.r);
        ASSERT_TRUE(value) << c.name;
        // No sliver layer; only the factor r² uses r itself.
        EXPECT_EQ(*value, spread_flux(first_only, c.r)) << c.name;
    }
}

TEST(Importance, BeyondTheSurfaceGrowsAsRSquared) {
    const std::vector<Layer> layers{layer(10.0, iron56()), layer(5.0, water())};
    const double at_surface = *importance_at(layers, kNeutron2MeV, FluxQuantity{}, 15.0);
    const double twice_out = *importance_at(layers, kNeutron2MeV, FluxQuantity{}, 30.0);
    // Past the outer surface at 15 cm no material remains, so the flux stays at its surface value
    // and the importance grows as r²: (30/15)² = 4.
    EXPECT_NEAR(twice_out / at_surface, 4.0, 1e-14);
}

TEST(Importance, VoidStackCarriesNoFallOff) {
    const std::vector<Layer> layers{layer(4.0), layer(6.0)};
    for (const double r : {2e-12, 1e-3, 4.0, 7.5, 10.0}) {
        // In a void stack the r² factor cancels the spreading of the flux, leaving 1 at every
        // radius, including the outer edge at 10 cm.
        EXPECT_NEAR(*importance_at(layers, kNeutron2MeV, FluxQuantity{}, r), 1.0, 1e-15) << r;
    }
}

TEST(Importance, DoseIsFluxTimesCoefficientAnyCase) {
    const std::vector<Layer> layers{layer(20.0, iron56())};
    const double flux = *importance_at(layers, kNeutron2MeV, FluxQuantity{}, 8.0);
    const double coefficient = *get_dose_coefficient(Particle::Neutron, "AP", 2e6);
    const double upper = *importance_at(layers, kNeutron2MeV, DoseQuantity{"AP"}, 8.0);
    const double lower = *importance_at(layers, kNeutron2MeV, DoseQuantity{"ap"}, 8.0);
    // Dose geometry names are matched regardless of case, so AP and ap give identical bits.
    EXPECT_EQ(upper, lower);
    // Dose is flux times the tabulated coefficient times 1e-12.
    EXPECT_NEAR(upper / (flux * coefficient * 1e-12), 1.0, 1e-14);
}

TEST(Importance, SecondaryPhotonsTreatAnySourceAsNeutronsAtItsTopEnergy) {
    const std::vector<Layer> layers{layer(30.0, concrete())};
    const SecondaryPhotonDoseQuantity quantity{"AP"};
    const double neutron = *importance_at(layers, kNeutron2MeV, quantity, 12.0);
    const SourceSpec photon{Monoenergetic{2e6}, Particle::Photon};
    // Weights and listing order are ignored: only the largest energy, 2e6, counts, so the photon
    // source and this spectrum both equal the 2 MeV neutron result.
    const SourceSpec spectrum{Spectrum{{{1e6, 5.0}, {2e6, 0.1}, {5e5, 1.0}}}, Particle::Neutron};
    EXPECT_GT(neutron, 0.0);
    EXPECT_EQ(*importance_at(layers, photon, quantity, 12.0), neutron);
    EXPECT_EQ(*importance_at(layers, spectrum, quantity, 12.0), neutron);
}

TEST(Importance, ErrorsOfThePhysicsSurfaceUnchanged) {
    const std::vector<Layer> layers{layer(10.0, concrete())};
    const std::vector<Layer> bad{layer(10.0, unknown_nuclide())};
    const SourceSpec empty_spectrum{Spectrum{}, Particle::Neutron};
    const SourceSpec too_fast{Monoenergetic{2.5e7}, Particle::Neutron};
    struct Case {
        const char* name;
        std::vector<Layer> layers;
        SourceSpec source;
        Quantity quantity;
        CalcError expected;
    };
    // An empty spectrum has no top energy and reports an invalid energy of 0.
    const Case cases[] = {
        {"unknown geometry, dose", layers, kNeutron2MeV, DoseQuantity{"FRONT"},
         CalcError::unknown_dose_geometry("FRONT")},
        {"unknown geometry, secondary photons", layers, kNeutron2MeV,
         SecondaryPhotonDoseQuantity{"FRONT"}, CalcError::unknown_dose_geometry("FRONT")},
        {"empty spectrum, secondary photons", layers, empty_spectrum,
         SecondaryPhotonDoseQuantity{"AP"}, CalcError::invalid_energy(0.0)},
        {"unresolvable material", bad, kNeutron2MeV, FluxQuantity{}, unknown_nuclide_error()},
    };
    for (const Case& c : cases) {
        auto value = importance_at(c.layers, c.source, c.quantity, 5.0);
        ASSERT_FALSE(value) << c.name;
        EXPECT_EQ(value.error(), c.expected) << c.name << ": " << value.error().message();
    }
    // 25 MeV lies above the tables; only the error kind is checked.
    auto out_of_range = importance_at(layers, too_fast, FluxQuantity{}, 5.0);
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error().kind, ErrorKind::EnergyOutOfRange);
}

// ---- radial grid ----------------------------------------------------------------------

TEST(Grid, EdgesFallWhereTheLogRatioPerBinSays) {
    // L(r) = μ (r − r_ref) past the first table interval, so edge j sits at r_ref + jρ/μ.
    const double mu = iron56_removal_per_cm(2e6);
    // Sized so that the log fall-off across the whole layer is 4.5.
    const double thickness = 4.5 / mu;
    const std::vector<Layer> layers{layer(thickness, iron56())};
    // The inner reference radius is a thousandth of the thickness plus 1e-6 cm.
    const double r_ref = thickness * 0.001 + 1e-6;
    for (const double ratio : {1.0, 0.7}) {
        // A min width of 0 switches merging off, so every cut stays.
        auto grid = build_radial_grid(layers, kNeutron2MeV, FluxQuantity{}, ratio, 0.0);
        ASSERT_TRUE(grid);
        // There is one edge per whole ratio of fall-off past r_ref. For ratio 1 that is floor(4.5
        // − μ·r_ref) = 4; for 0.7 it is floor(6.43 − …) = 6. The grid adds 0 and the outer radius.
        const auto cuts = static_cast<std::size_t>(std::floor(mu * (thickness - r_ref) / ratio));
        ASSERT_EQ(grid->size(), cuts + 2) << ratio;
        EXPECT_EQ(grid->front(), 0.0);
        EXPECT_EQ(grid->back(), thickness);
        for (std::size_t j = 1; j <= cuts; ++j)
            EXPECT_NEAR((*grid)[j], r_ref + static_cast<double>(j) * ratio / mu, 1e-9) << j;
    }
}

TEST(Grid, FallOffOfWholeBinsGetsNoZeroWidthBin) {
    const std::vector<Layer> layers{layer(20.0, iron56())};
    const double r_ref = 20.0 * 0.001 + 1e-6;
    // The log fall-off between r_ref and the outer surface, measured with the same importance
    // function the grid uses.
    const double fall_off = std::log(*importance_at(layers, kNeutron2MeV, FluxQuantity{}, r_ref) /
                                     *importance_at(layers, kNeutron2MeV, FluxQuantity{}, 20.0));
    struct Case {
        const char* name;
        double ratio;
        std::size_t bins;
    };
    // At 2.5 ratios' worth, cuts land at 1 and 2 ratios: 4 edges, 3 bins. At exactly 3, the third
    // cut would fall on the surface itself and must not add a zero-width bin.
    for (const Case& c : {Case{"2.5 bins' worth", fall_off / 2.5, 3},
                          Case{"exactly 3 bins' worth", fall_off / 3.0, 3}}) {
        auto grid = build_radial_grid(layers, kNeutron2MeV, FluxQuantity{}, c.ratio, 0.0);
        ASSERT_TRUE(grid) << c.name;
        EXPECT_EQ(grid->size(), c.bins + 1) << c.name;
    }
}

TEST(Grid, InvalidParametersSwitchSubdivisionAndMergingOff) {
    const std::vector<Layer> layers{layer(10.0, iron56()), layer(0.2, water()),
                                    layer(10.0, iron56())};
    struct Case {
        const char* name;
        double ratio;
        double min_width;
        std::vector<double> expected;
    };
    // With subdivision off, the grid is the layer boundaries 0, 10, 10.2, 20.2. A valid min width
    // of 0.5 then drops 10.2, which is only 0.2 cm from 10. Non-positive or NaN widths switch
    // merging off. The last two rows also use invalid ratios, so only the merging setting varies.
    const Case cases[] = {
        {"zero ratio: boundaries only, 10.2 merged away", 0.0, 0.5, {0.0, 10.0, 20.2}},
        {"negative ratio", -1.0, 0.5, {0.0, 10.0, 20.2}},
        {"NaN ratio", kNaN, 0.5, {0.0, 10.0, 20.2}},
        {"infinite ratio", kInf, 0.5, {0.0, 10.0, 20.2}},
        {"zero width keeps every boundary", 0.0, 0.0, {0.0, 10.0, 10.2, 20.2}},
        {"negative width", kNaN, -1.0, {0.0, 10.0, 10.2, 20.2}},
        {"NaN width", kInf, kNaN, {0.0, 10.0, 10.2, 20.2}},
    };
    for (const Case& c : cases) {
        auto grid = build_radial_grid(layers, kNeutron2MeV, FluxQuantity{}, c.ratio, c.min_width);
        ASSERT_TRUE(grid) << c.name;
        EXPECT_EQ(*grid, c.expected) << c.name;
    }
}

TEST(Grid, MergingKeepsZeroAndTheOuterRadius) {
    struct Case {
        const char* name;
        std::vector<double> thicknesses;
        std::vector<double> expected;
    };
    // Void layers keep the importance at 1, so only boundaries appear. A bin narrower than 0.5
    // loses an inner edge, but 0 and the outer radius are never removed: from 0, 10, 10.3 the 10
    // goes, and from 0, 0.3, 10.3 the 0.3 goes.
    const Case cases[] = {
        {"last edge too close to R is replaced by R", {10.0, 0.3}, {0.0, 10.3}},
        {"no interior edge survives", {0.2, 0.2}, {0.0, 0.4}},
        {"a thin first layer", {0.3, 10.0}, {0.0, 10.3}},
        {"wide bins untouched", {1.0, 2.0}, {0.0, 1.0, 3.0}},
    };
    for (const Case& c : cases) {
        std::vector<Layer> layers;
        for (const double t : c.thicknesses) layers.push_back(layer(t));
        // Ratio 1 and min width 0.5 throughout.
        auto grid = build_radial_grid(layers, kNeutron2MeV, FluxQuantity{}, 1.0, 0.5);
        ASSERT_TRUE(grid) << c.name;
        EXPECT_EQ(*grid, c.expected) << c.name;
    }
}

TEST(Grid, NoLayersGiveTheSingleEdgeZero) {
    auto grid = build_radial_grid({}, kNeutron2MeV, FluxQuantity{}, 1.0, 0.5);
    ASSERT_TRUE(grid);
    // With no layers the grid is the single edge 0 and has no bins.
    EXPECT_EQ(*grid, std::vector<double>{0.0});
}

TEST(Grid, ZeroReferenceImportanceGivesMergedBoundariesOnly) {
    // Nothing produces photons in the void first layer, so the importance there is 0.
    const std::vector<Layer> layers{layer(5.0), layer(60.0, concrete()), layer(40.0, water())};
    auto grid =
        build_radial_grid(layers, kNeutron2MeV, SecondaryPhotonDoseQuantity{"AP"}, 1.0, 0.5);
    ASSERT_TRUE(grid);
    // Only the layer boundaries remain; all are more than 0.5 apart, so merging removes none.
    EXPECT_EQ(*grid, (std::vector<double>{0.0, 5.0, 65.0, 105.0}));
}

TEST(Grid, ImportanceErrorsEndTheGrid) {
    // The iron layer evaluates, but the importance in the outer layer cannot resolve Xx99, and
    // that error replaces the grid.
    const std::vector<Layer> layers{layer(5.0, iron56()), layer(5.0, unknown_nuclide())};
    auto grid = build_radial_grid(layers, kNeutron2MeV, FluxQuantity{}, 1.0, 0.5);
    ASSERT_FALSE(grid);
    EXPECT_EQ(grid.error(), unknown_nuclide_error()) << grid.error().message();
}

TEST(Grid, ARatioAskingForMillionsOfEdgesIsRefused) {
    const std::vector<Layer> layers{layer(30.0, iron56())};
    // Edges at 1e-6 of fall-off each would number in the millions. The refusal carries the
    // DataLoading kind, while 1e-3 is still accepted.
    auto grid = build_radial_grid(layers, kNeutron2MeV, FluxQuantity{}, 1e-6, 0.0);
    ASSERT_FALSE(grid);
    EXPECT_EQ(grid.error().kind, ErrorKind::DataLoading);
    EXPECT_TRUE(build_radial_grid(layers, kNeutron2MeV, FluxQuantity{}, 1e-3, 0.0));
}

// ---- stopping -------------------------------------------------------------------------

int evaluations_allowed = 0;
// Post-decrement: with 0 allowed the first check already returns true; with 5 allowed the sixth
// does.
bool stop_after_allowed() noexcept { return evaluations_allowed-- <= 0; }

TEST(StopCheck, EveryPlannerStageEndsWithInterrupted) {
    const std::vector<Layer> layers{layer(20.0, water()), layer(20.0, iron56())};
    const std::vector<double> grid{0.0, 10.0, 20.0, 30.0, 40.0};
    const std::vector<double> energies{1e-5, 1e7};
    // Allowances from 0 to 1030 let the planner pass different numbers of checks, so the stop
    // lands in different stages. Each run must end with interrupted and no plan.
    for (const int allowed : {0, 5, 500, 1030}) {
        evaluations_allowed = allowed;
        const ScopedStopCheck stop(stop_after_allowed);
        auto plan = build_weight_windows_maybe(layers, kNeutron2MeV, FluxQuantity{},
                                               Particle::Neutron, 1.0, 0.0);
        ASSERT_FALSE(plan.has_value()) << allowed;
        EXPECT_EQ(plan.error(), CalcError::interrupted()) << allowed;
    }
    // A check that always asks to stop must interrupt each of these entry points on its own.
    const ScopedStopCheck stop([]() noexcept { return true; });
    EXPECT_EQ(build_radial_grid(layers, kNeutron2MeV, FluxQuantity{}, 1.0, 0.0).error(),
              CalcError::interrupted());
    EXPECT_EQ(importance_at(layers, kNeutron2MeV, FluxQuantity{}, 10.0).error(),
              CalcError::interrupted());
    EXPECT_EQ(
        lower_bounds_on_grid_energy(layers, kNeutron2MeV, FluxQuantity{}, grid, energies).error(),
        CalcError::interrupted());
    // The diagnostics get a thousand edges and must also report interrupted.
    const std::vector<double> many(1000, 1.0);
    EXPECT_EQ(grid_diagnostics(many, layers).error(), CalcError::interrupted());
}

// ---- diagnostics ----------------------------------------------------------------------

TEST(GridDiagnostics, SummarisesWidthsAndVoidBins) {
    const std::vector<Layer> layers{layer(2.0, water()), layer(3.0), layer(5.0, iron56())};
    // Bin widths are 1, 1, 0.5, 2.5, 5 and 2; the void spans 2 to 5 cm.
    const std::vector<double> grid{0.0, 1.0, 2.0, 2.5, 5.0, 10.0, 12.0};
    const GridDiagnostics d = grid_diagnostics(grid, layers).value();
    EXPECT_EQ(d.n_bins, 6u);
    EXPECT_EQ(d.min_bin_width_cm, 0.5);
    EXPECT_EQ(d.max_bin_width_cm, 5.0);
    EXPECT_EQ(d.bins_in_voids, 2u);  // midpoints 2.25 and 3.75; 11 lies outside: not counted
    EXPECT_EQ(d.total_thickness_cm, 10.0);
}

TEST(GridDiagnostics, EmptyAndSingleEdgeGridsHaveNoBins) {
    for (const std::vector<double>& grid : {std::vector<double>{}, std::vector<double>{0.0}}) {
        // One layer is passed, so the zeros come from the missing bins alone.
        const GridDiagnostics d = grid_diagnostics(grid, std::vector<Layer>{layer(1.0)}).value();
        EXPECT_EQ(d.n_bins, 0u);
        EXPECT_EQ(d.min_bin_width_cm, 0.0);
        EXPECT_EQ(d.max_bin_width_cm, 0.0);
        EXPECT_EQ(d.bins_in_voids, 0u);
    }
    const GridDiagnostics no_layers = grid_diagnostics(std::vector<double>{0.0, 1.0}, {}).value();
    EXPECT_EQ(no_layers.total_thickness_cm, 0.0);
    // EXPECT_EQ cannot tell −0 from +0, so the sign is checked separately.
    EXPECT_TRUE(std::signbit(no_layers.total_thickness_cm));  // the sum starts at −0
}

TEST(GridDiagnostics, NaNWidthsAreIgnored) {
    // Both widths next to the NaN edge are NaN. They still count as bins, but they leave the
    // minimum and maximum at the one finite width, 1.
    const GridDiagnostics d =
        grid_diagnostics(std::vector<double>{0.0, kNaN, 3.0, 4.0}, {}).value();
    EXPECT_EQ(d.n_bins, 3u);
    EXPECT_EQ(d.min_bin_width_cm, 1.0);
    EXPECT_EQ(d.max_bin_width_cm, 1.0);
}

// ---- energy bounds ----------------------------------------------------------------------

TEST(EnergyBounds, FollowTheSourceAndTheTargetParticle) {
    struct Case {
        const char* name;
        SourceSpec source;
        Particle target;
        std::vector<double> expected;
    };
    // The lower bound is 1e-5 eV for neutron windows and 1000 eV for photon windows. The upper
    // bound is 1.1 times the top source energy, but never under 1e7 except when both source and
    // windows are photons. At 500 eV it falls below the lower bound and is kept that way.
    const Case cases[] = {
        {"2 MeV neutrons, photon windows", kNeutron2MeV, Particle::Photon, {1000.0, 1e7}},
        {"2 MeV neutrons, neutron windows", kNeutron2MeV, Particle::Neutron, {1e-5, 1e7}},
        {"14.1 MeV neutrons reach above 10 MeV",
         {Monoenergetic{1.41e7}, Particle::Neutron},
         Particle::Neutron,
         {1e-5, 1.41e7 * 1.1}},
        {"Cs-137 photons, no 10 MeV floor",
         {Monoenergetic{6.62e5}, Particle::Photon},
         Particle::Photon,
         {1000.0, 6.62e5 * 1.1}},
        {"Cs-137 photons, neutron windows",
         {Monoenergetic{6.62e5}, Particle::Photon},
         Particle::Neutron,
         {1e-5, 1e7}},
        {"500 eV photons: upper edge below the lower",
         {Monoenergetic{500.0}, Particle::Photon},
         Particle::Photon,
         {1000.0, 550.0}},
        {"spectrum: largest energy, weights ignored",
         {Spectrum{{{2e7, 0.001}, {1e6, 100.0}}}, Particle::Neutron},
         Particle::Neutron,
         {1e-5, 2e7 * 1.1}},
    };
    // Compared exactly, so for example 1.41e7 × 1.1 must match bit for bit.
    for (const Case& c : cases)
        EXPECT_EQ(auto_energy_bounds(c.source, c.target), c.expected) << c.name;
}

// ---- lower bounds -----------------------------------------------------------------------

TEST(LowerBounds, OneRowNormalisedToTheInnermostBin) {
    const std::vector<Layer> layers{layer(40.0, iron56())};
    const double mu = iron56_removal_per_cm(2e6);
    const std::vector<double> grid{0.0, 10.0, 20.0, 30.0, 40.0};
    const std::vector<double> energies{1e-5, 1e7};
    // Two energy edges give one energy row, and five radial edges give four bins.
    const auto table =
        lower_bounds_on_grid_energy(layers, kNeutron2MeV, FluxQuantity{}, grid, energies).value();
    ASSERT_EQ(table.size(), 1u);
    ASSERT_EQ(table[0].size(), 4u);
    // Normalised to the innermost bin, which is exactly 1.
    EXPECT_EQ(table[0][0], 1.0);
    for (std::size_t k = 0; k < 4; ++k) {
        // Midpoints 5, 15, 25, 35 cm: e^(−μ (m − 5)) down to the floor of 1e-6.
        const double expected = std::max(std::exp(-mu * 10.0 * static_cast<double>(k)), 1e-6);
        EXPECT_NEAR(table[0][k] / expected, 1.0, 1e-12) << k;
        EXPECT_GE(table[0][k], 1e-6);
        EXPECT_LE(table[0][k], 1.0);
    }
}

TEST(LowerBounds, FailedCellsTakeTheFloor) {
    const std::vector<double> grid{0.0, 2.5, 5.0, 10.0};
    const std::vector<double> energies{1e-5, 1e7};
    const std::vector<Layer> outer_bad{layer(5.0, iron56()), layer(5.0, unknown_nuclide())};
    // The iron bins evaluate. The bin with midpoint 7.5 cm lies in the unresolvable layer and gets
    // the floor 1e-6.
    const auto some =
        lower_bounds_on_grid_energy(outer_bad, kNeutron2MeV, FluxQuantity{}, grid, energies)
            .value();
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0][0], 1.0);
    EXPECT_EQ(some[0][2], 1e-6);

    const std::vector<Layer> all_bad{layer(10.0, unknown_nuclide())};
    const auto all =
        lower_bounds_on_grid_energy(all_bad, kNeutron2MeV, FluxQuantity{}, grid, energies).value();
    // When every cell fails, every cell reads 1.0, not the floor.
    EXPECT_EQ(all, (std::vector<std::vector<double>>{{1.0, 1.0, 1.0}}));
}

TEST(LowerBounds, TooFewEdgesGiveAnEmptyTable) {
    const std::vector<Layer> layers{layer(10.0, iron56())};
    const std::vector<double> two{0.0, 10.0};
    const std::vector<double> one{0.0};
    // Fewer than two edges in either the radial or the energy list gives an empty table, not an
    // error.
    EXPECT_TRUE(
        lower_bounds_on_grid_energy(layers, kNeutron2MeV, FluxQuantity{}, one, two)->empty());
    EXPECT_TRUE(
        lower_bounds_on_grid_energy(layers, kNeutron2MeV, FluxQuantity{}, two, one)->empty());
}

TEST(LowerBounds, ABinWithoutSourceEnergyUsesItsGeometricMean) {
    // 500 eV photons with photon windows: the bin [1000, 550] holds no source energy.
    const std::vector<Layer> layers{layer(10.0, water())};
    const std::vector<double> grid{0.0, 2.0, 6.0, 10.0};
    const SourceSpec low{Monoenergetic{500.0}, Particle::Photon};
    // sqrt(1000 × 550) ≈ 741.6 eV. A source placed there, with an energy bin around it, must give
    // exactly the same table.
    const double mean = std::sqrt(1000.0 * 550.0);
    const SourceSpec at_mean{Monoenergetic{mean}, Particle::Photon};
    const std::vector<double> around_mean{mean * 0.5, mean * 2.0};
    EXPECT_EQ(
        lower_bounds_on_grid_energy(layers, low, FluxQuantity{}, grid,
                                    auto_energy_bounds(low, Particle::Photon))
            .value(),
        lower_bounds_on_grid_energy(layers, at_mean, FluxQuantity{}, grid, around_mean).value());
}

// ---- plan builder -------------------------------------------------------------------------

TEST(Mesh, TauTotalIsMuR) {
    const double mu = iron56_removal_per_cm(2e6);
    const std::vector<Layer> layers{layer(60.0, iron56())};
    auto plan = build_weight_windows_maybe(layers, kNeutron2MeV, FluxQuantity{}, Particle::Neutron,
                                           1.0, 0.5);
    ASSERT_TRUE(plan);
    // The outer result reports success; the inner one holds the plan, if one was made.
    ASSERT_TRUE(*plan);
    // The inner reference sits at R × 1e-6, not at 0.
    EXPECT_NEAR((*plan)->tau_total / (mu * 60.0 * (1.0 - 1e-6)), 1.0, 1e-12);
    // Neutron windows for a 2 MeV source span 1e-5 to 1e7 eV. That gives one energy row with one
    // lower bound per radial bin, the innermost equal to 1.
    EXPECT_EQ((*plan)->energy_bounds, (std::vector<double>{1e-5, 1e7}));
    ASSERT_EQ((*plan)->lower_bounds.size(), 1u);
    EXPECT_EQ((*plan)->lower_bounds[0].size(), (*plan)->r_grid.size() - 1);
    EXPECT_EQ((*plan)->lower_bounds[0].front(), 1.0);
}

TEST(Mesh, SkipGateDropsThinShieldsAndCoarseGrids) {
    const double mu = iron56_removal_per_cm(2e6);
    struct Case {
        const char* name;
        double thickness;
        double min_width;
        bool planned;
    };
    // In these rows a plan appears only when τ exceeds 3 and more than two radial bins remain. The
    // last row merges the thick shield to 3 edges, which is 2 bins, and gets no plan.
    const Case cases[] = {
        {"thin: τ just below 3", 2.999 / mu, 0.5, false},
        {"τ just above 3", 3.001 / mu, 0.5, true},
        {"thick", 12.0 / mu, 0.5, true},
        {"thick, but merged to 2 bins", 12.0 / mu, 0.45 * 12.0 / mu, false},
    };
    for (const Case& c : cases) {
        const std::vector<Layer> layers{layer(c.thickness, iron56())};
        auto plan = build_weight_windows_maybe(layers, kNeutron2MeV, FluxQuantity{},
                                               Particle::Neutron, 1.0, c.min_width);
        ASSERT_TRUE(plan) << c.name;
        EXPECT_EQ(plan->has_value(), c.planned) << c.name;
    }
    // Confirms that the min width in the last row really merges the grid to 3 edges.
    auto coarse = build_radial_grid(std::vector<Layer>{layer(12.0 / mu, iron56())}, kNeutron2MeV,
                                    FluxQuantity{}, 1.0, 0.45 * 12.0 / mu);
    ASSERT_TRUE(coarse);
    EXPECT_EQ(coarse->size(), 3u);
}

TEST(Mesh, NoLayersGiveNoPlan) {
    // With no layers the result is success without a plan, and the unknown geometry is not
    // reported.
    auto plan = build_weight_windows_maybe({}, kNeutron2MeV, DoseQuantity{"NOPE"},
                                           Particle::Neutron, 1.0, 0.5);
    ASSERT_TRUE(plan);
    EXPECT_FALSE(*plan);
}

TEST(Mesh, ErrorsSurfaceEvenForShieldsThatGetNoPlan) {
    const std::vector<Layer> thin{layer(1.0, iron56())};
    // The 1 cm shield is too thin for a plan, yet the bad geometry is still returned as an error.
    auto geometry = build_weight_windows_maybe(thin, kNeutron2MeV, DoseQuantity{"NOPE"},
                                               Particle::Neutron, 1.0, 0.5);
    ASSERT_FALSE(geometry);
    EXPECT_EQ(geometry.error(), CalcError::unknown_dose_geometry("NOPE"));
    // Only the grid can fail here: the thin shield would get no plan, yet the error shows.
    auto grid = build_weight_windows_maybe(thin, kNeutron2MeV, FluxQuantity{}, Particle::Neutron,
                                           1e-9, 0.5);
    ASSERT_FALSE(grid);
    EXPECT_EQ(grid.error().kind, ErrorKind::DataLoading);
}

// The kept lookups must not change a bit: every plan equals the plain one.
TEST(Mesh, CachedPlanEqualsPlainPlan) {
    const SourceSpec spectrum{Spectrum{{{1e6, 1.0}, {2.5e6, 3.0}}}, Particle::Neutron};
    const SourceSpec neutron_1kev{Monoenergetic{1e3}, Particle::Neutron};
    struct Case {
        const char* name;
        std::vector<Layer> layers;
        SourceSpec source;
        Quantity quantity;
        Particle target;
        bool planned = false;  // so that a plan, not just its absence, is compared
    };
    const Case cases[] = {
        {"secondary photons, 2 m concrete",
         {layer(200.0, concrete())},
         kNeutron2MeV,
         SecondaryPhotonDoseQuantity{"AP"},
         Particle::Photon,
         true},
        {"secondary photons, mixed stack with a void",
         {layer(20.0, water()), layer(5.0), layer(10.0, iron56()), layer(150.0, concrete())},
         neutron_1kev,
         SecondaryPhotonDoseQuantity{"iso"},
         Particle::Photon,
         true},
        {"secondary photons, bad outer layer",
         {layer(30.0, concrete()), layer(5.0, unknown_nuclide())},
         kNeutron2MeV,
         SecondaryPhotonDoseQuantity{"AP"},
         Particle::Photon},
        {"secondary photons, bad geometry",
         {layer(30.0, concrete())},
         kNeutron2MeV,
         SecondaryPhotonDoseQuantity{"NOPE"},
         Particle::Photon},
        {"dose, 1 m concrete",
         {layer(100.0, concrete())},
         kNeutron2MeV,
         DoseQuantity{"AP"},
         Particle::Neutron,
         true},
        {"flux, spectrum",
         {layer(100.0, concrete())},
         spectrum,
         FluxQuantity{},
         Particle::Neutron,
         true},
    };
    // Each case runs both evaluation modes with the same ratio of 1 and min width of 0.5.
    for (const Case& c : cases) {
        auto cached = build_weight_windows_maybe(c.layers, c.source, c.quantity, c.target, 1.0, 0.5,
                                                 ImportanceEvaluation::Cached);
        auto plain = build_weight_windows_maybe(c.layers, c.source, c.quantity, c.target, 1.0, 0.5,
                                                ImportanceEvaluation::Plain);
        ASSERT_EQ(cached.has_value(), plain.has_value()) << c.name;
        if (!plain) {
            // Failures must match as well: the same error from either mode.
            EXPECT_EQ(cached.error(), plain.error()) << c.name;
            continue;
        }
        ASSERT_EQ(cached->has_value(), plain->has_value()) << c.name;
        // A case flagged as planned must really produce a plan, so the exact comparisons below are
        // not skipped.
        ASSERT_TRUE(*plain || !c.planned) << c.name;
        if (!*plain) continue;
        const WeightWindowPlan& a = **cached;
        const WeightWindowPlan& b = **plain;
        // Exact comparisons on purpose: the caches must reproduce every bit.
        EXPECT_EQ(a.r_grid, b.r_grid) << c.name;
        EXPECT_EQ(a.energy_bounds, b.energy_bounds) << c.name;
        EXPECT_EQ(a.lower_bounds, b.lower_bounds) << c.name;
        EXPECT_EQ(a.tau_total, b.tau_total) << c.name;
    }
}

}  // namespace
}  // namespace dravik
