// Coupled neutron and secondary-photon dose: the shell kernel against its analytic form
// and an independent Monte Carlo, independence of the layering, convergence of the
// quadrature, build-up, error order, and the planner's profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "data.hpp"
#include "gamma_data.hpp"
#include "nuclide_data.hpp"
#include "physics.hpp"
#include "secondary_gamma.hpp"
#include "test_materials.hpp"

namespace dravik {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kThermal = 0.0253;  // eV

using test::concrete;
using test::make_material;
using test::steel;
using test::water;

// Ten layers of 10 cm, concrete and steel by turns.
std::vector<Layer> concrete_steel_stack() {
    // Materials built once and copied into the layers: concrete at even indices and steel at odd
    // ones, 100 cm in all.
    const Material c = concrete(), s = steel();
    std::vector<Layer> layers;
    for (int k = 0; k < 10; ++k) layers.push_back(Layer{k % 2 == 0 ? c : s, 10.0});
    return layers;
}

// A failure is recorded as a non-fatal expectation, and the streamed message is evaluated only
// when the check fails. A default result is then returned so that the calling test carries on.
SecondaryGammaResult run(std::span<const Layer> layers, double energy_ev,
                         const BuildupModel& model = NoBuildup{},
                         std::string_view geometry = "AP") {
    auto r = calculate_secondary_photon_dose_rate(layers, geometry, model, energy_ev);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(SecondaryGammaResult{});
}

// Void layers neither attenuate nor produce photons. The neutron dose therefore reduces to
// B(0)·h·1e-12/(4πr²), with r the 50 cm total thickness (4π·2500 ≈ 31416 cm²), and the photon dose
// is exactly zero.
TEST(SecondaryGamma, OnlyVoidLayersGiveTheBareNeutronDose) {
    const std::vector<Layer> layers{Layer{std::nullopt, 30.0}, Layer{std::nullopt, 20.0}};
    const double r_cm = 50.0;
    const double h_n = *get_dose_coefficient(Particle::Neutron, "ISO", 1e6);
    // B(0) of a Taylor model is a + (1 − a) = 1; of a Constant model its value.
    struct Case {
        const char* what;
        BuildupModel model;
        double b0;
    };
    const Case cases[] = {
        {"no build-up", NoBuildup{}, 1.0},
        {"constant build-up", ConstantBuildup{2.5}, 2.5},
        {"Taylor build-up at depth zero", TaylorBuildup{3.0, 0.2, 0.1}, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SecondaryGammaResult r = run(layers, 1e6, c.model, "ISO");
        EXPECT_EQ(r.secondary_photon_dose, 0.0);
        // h is in pSv·cm², so the factor 1e-12 turns fluence times h into Sv. The tolerance is
        // relative, 1e-13 of the computed dose.
        EXPECT_NEAR(r.neutron_dose, c.b0 * h_n * 1e-12 / (4 * M_PI * r_cm * r_cm),
                    1e-13 * r.neutron_dose);
        EXPECT_EQ(r.total_dose, r.neutron_dose);
        EXPECT_EQ(r.total_distance_cm, r_cm);
    }
}

// He4 has no gamma production data, as the first assertion confirms. At every energy the photon
// dose is therefore exactly zero, while the neutron dose through 50 cm of it stays positive.
TEST(SecondaryGamma, NuclidesWithoutProductionDataAddNothing) {
    ASSERT_EQ(lookup_gamma_nuclide("He4"), nullptr);
    const std::vector<Layer> layers{Layer{make_material({{"He4", 1.0}}, 0.125), 50.0}};
    for (const double e : {kThermal, 2e6, 14e6}) {
        const SecondaryGammaResult r = run(layers, e);
        EXPECT_EQ(r.secondary_photon_dose, 0.0) << e;
        EXPECT_GT(r.neutron_dose, 0.0);
    }
}

// A constant build-up of 3 multiplies both the neutron and the secondary-photon dose by 3, to a
// relative 1e-13.
TEST(SecondaryGamma, ConstantBuildupScalesBothDoses) {
    const std::vector<Layer> layers{Layer{concrete(), 20.0}, Layer{steel(), 5.0}};
    for (const double e : {kThermal, 2e6, 14e6}) {
        SCOPED_TRACE(e);
        const SecondaryGammaResult plain = run(layers, e);
        const SecondaryGammaResult tripled = run(layers, e, ConstantBuildup{3.0});
        ASSERT_GT(plain.secondary_photon_dose, 0.0);
        EXPECT_NEAR(tripled.neutron_dose, 3.0 * plain.neutron_dose, 1e-13 * tripled.neutron_dose);
        EXPECT_NEAR(tripled.secondary_photon_dose, 3.0 * plain.secondary_photon_dose,
                    1e-13 * tripled.secondary_photon_dose);
    }
}

// The two assertions make sure the Fe56 data really has a grid that starts at 0 eV and contains a
// zero-width step, so the finiteness check below exercises those intervals.
TEST(SecondaryGamma, ContinuumIntervalsOfZeroWidthAreSkipped) {
    // Fe56 at 14 MeV has continuum spectra whose photon grids start at 0 eV and hold
    // doubled energies (steps); the sum over the other intervals stays finite.
    bool has_step = false, starts_at_zero = false;
    for (const GammaContinuum& c : get_gamma_continuum("Fe56", 14e6)) {
        starts_at_zero = starts_at_zero || c.photon_energies.front() == 0.0;
        for (std::size_t q = 0; q + 1 < c.photon_energies.size(); ++q)
            has_step = has_step || c.photon_energies[q + 1] == c.photon_energies[q];
    }
    ASSERT_TRUE(starts_at_zero);
    ASSERT_TRUE(has_step);
    const std::vector<Layer> layers{Layer{make_material({{"Fe56", 1.0}}, 7.87), 5.0}};
    const SecondaryGammaResult r = run(layers, 14e6);
    EXPECT_TRUE(std::isfinite(r.secondary_photon_dose));
    EXPECT_GT(r.secondary_photon_dose, 0.0);
}

// A 0 cm layer before or after 1 cm of water must leave the photon dose bit for bit equal to that
// of the water alone.
TEST(SecondaryGamma, ZeroThicknessLayersProduceNothing) {
    // Taken literally the formula gives ∞ × 0 for a shell of no thickness at the centre
    // (r_mid = 0) or at the surface (R − r_mid = 0).
    const Material w = water();
    const double alone = run(std::vector<Layer>{Layer{w, 1.0}}, kThermal).secondary_photon_dose;
    EXPECT_EQ(run(std::vector<Layer>{Layer{w, 0.0}, Layer{w, 1.0}}, kThermal).secondary_photon_dose,
              alone);
    EXPECT_EQ(run(std::vector<Layer>{Layer{w, 1.0}, Layer{w, 0.0}}, kThermal).secondary_photon_dose,
              alone);
}

// With no layers the detector sits at the source, at distance 0, so the point kernel 1/(4π·0²)
// makes the neutron and total doses infinite; with no material there is no photon dose.
TEST(SecondaryGamma, EmptyStackGivesInfiniteNeutronDose) {
    const SecondaryGammaResult r = run(std::span<const Layer>{}, 1e6);
    EXPECT_EQ(r.neutron_dose, kInf);
    EXPECT_EQ(r.secondary_photon_dose, 0.0);
    EXPECT_EQ(r.total_dose, kInf);
    EXPECT_EQ(r.total_distance_cm, 0.0);
}

// The total is exactly the floating-point sum of its two parts, here with linear build-up, and
// every energy must produce some photon dose.
TEST(SecondaryGamma, TotalIsExactlyTheSum) {
    const auto layers = concrete_steel_stack();
    for (const double e : {kThermal, 1e3, 2e6, 14e6}) {
        const SecondaryGammaResult r = run(layers, e, LinearBuildup{0.5});
        EXPECT_EQ(r.total_dose, r.neutron_dose + r.secondary_photon_dose) << e;
        EXPECT_GT(r.secondary_photon_dose, 0.0) << e;
    }
}

// Each case makes an earlier step fail while later steps would fail too, which pins the order:
// energy, neutron attenuation of the layers, removal-data range, geometry, then the neutron dose
// grid. The first case has an unknown element and an unknown geometry, yet energy 0 is what gets
// reported.
TEST(SecondaryGamma, ErrorsInStepOrder) {
    const Material w = water();
    const Material unknown_key = make_material({{"Xx", 1.0}}, 1.0);  // resolved on use
    struct Case {
        const char* what;
        std::vector<Layer> layers;
        const char* geometry;
        double energy_ev;
        ErrorKind expected;
        const char* name;
    };
    const Case cases[] = {
        {"energy first", {Layer{unknown_key, 1.0}}, "XX", 0.0, ErrorKind::InvalidEnergy, ""},
        {"negative energy", {Layer{w, 1.0}}, "AP", -1.0, ErrorKind::InvalidEnergy, ""},
        {"neutron flux before geometry",
         {Layer{unknown_key, 1.0}},
         "XX",
         1e6,
         ErrorKind::UnknownElement,
         "Xx"},
        {"removal data ends at 20 MeV for H1",
         {Layer{w, 1.0}},
         "XX",
         25e6,
         ErrorKind::EnergyOutOfRange,
         "H1"},
        {"geometry before any layer is examined for photons",
         {Layer{w, 1.0}, Layer{w, 2.0}},
         "XX",
         1e6,
         ErrorKind::UnknownDoseGeometry,
         "XX"},
        {"neutron dose grid starts at 1e-3 eV",
         {Layer{w, 1.0}},
         "AP",
         1e-4,
         ErrorKind::EnergyOutOfRange,
         "neutron dose AP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r =
            calculate_secondary_photon_dose_rate(c.layers, c.geometry, NoBuildup{}, c.energy_ev);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, c.expected) << r.error().message();
        // An empty name marks a case whose error name is not checked.
        if (*c.name != '\0') {
            EXPECT_EQ(r.error().name, c.name);
        }
    }
}

// The same shield cut into sub-layers of its own material. Merged or not (densities a
// hair apart keep the layers apart), the dose must not depend on the cut.
TEST(SecondaryGamma, SplittingALayerChangesNothing) {
    struct Case {
        const char* what;
        std::vector<std::pair<Material, double>> shield;
        double energy_ev;
    };
    const Case cases[] = {
        {"water 50 cm, thermal", {{water(), 50.0}}, kThermal},
        {"water 50 cm, 14 MeV", {{water(), 50.0}}, 14e6},
        {"concrete 1 m, 2 MeV", {{concrete(), 100.0}}, 2e6},
        {"concrete 1 m, 14 MeV", {{concrete(), 100.0}}, 14e6},
        {"steel 10 cm + water 40 cm, 2 MeV", {{steel(), 10.0}, {water(), 40.0}}, 2e6},
        {"steel 10 cm + water 40 cm, 14 MeV", {{steel(), 10.0}, {water(), 40.0}}, 14e6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto split = [&](int parts, bool apart) {
            std::vector<Layer> layers;
            for (const auto& [material, thickness] : c.shield) {
                for (int k = 0; k < parts; ++k) {
                    Material m = material;
                    // 1 + 2.3e-16 rounds to the double just above 1. Multiplying the odd-indexed
                    // densities by it moves each by at least one unit in the last place.
                    if (apart) m.density *= 1.0 + 2.3e-16 * (k % 2);
                    layers.push_back(Layer{m, thickness / parts});
                }
            }
            return run(layers, c.energy_ev).secondary_photon_dose;
        };
        // The unsplit shield is the reference; it must be positive for the relative tolerance of
        // 0.1 % to mean anything.
        const double whole = split(1, false);
        ASSERT_GT(whole, 0.0);
        for (const int parts : {2, 10, 100}) {
            EXPECT_NEAR(split(parts, false), whole, 1e-3 * whole) << parts;
        }
        EXPECT_NEAR(split(10, true), whole, 1e-3 * whole) << "10, unmerged";
    }
}

// A thin, dilute hydrogen shell at r = 50 cm in a void sphere of R = 100 cm, thermal
// source: S/(8πrR)·ln((R+r)/(R−r)) photons of 2.2233 MeV per cm², S the shell's capture
// photons per source neutron (a point at the shell's radius would give S/(4π(R−r)²)).
TEST(SecondaryGamma, ThinShellMatchesTheShellKernel) {
    // The shell spans 49.995 to 50.005 cm. With R = 100 the kernel's logarithm is ln(150/50) = ln
    // 3 ≈ 1.0986, and its denominator 8π·50·100 ≈ 125664.
    const double t = 0.01, r = 50.0, big_r = 100.0;
    const Material hydrogen = make_material({{"H1", 1.0}}, 1e-6);
    const std::vector<Layer> layers{Layer{std::nullopt, r - t / 2}, Layer{hydrogen, t},
                                    Layer{std::nullopt, big_r - r - t / 2}};
    // Hydrogen atoms per cm³: density times Avogadro's number over the atomic mass.
    const double atoms = 1e-6 * 6.02214076e23 / *atomic_mass("H1");
    double expected = 0.0;
    for (const auto& [e, sigma] : get_gamma_lines("H1", kThermal)) {
        const double shell = atoms * sigma * 1e-24 * t;  // photons per source neutron
        expected += shell / (8 * M_PI * r * big_r) * std::log((big_r + r) / (big_r - r)) *
                    *get_dose_coefficient(Particle::Photon, "AP", e) * 1e-12;
    }
    const double got = run(layers, kThermal).secondary_photon_dose;
    EXPECT_NEAR(got, expected, 5e-3 * expected);
}

// Halving every sub-interval and lattice step moves no result by 0.1 %.
TEST(SecondaryGamma, RefinedQuadratureAgrees) {
    const Material w = water(), c = concrete(), s = steel();
    const std::vector<Layer> skin{Layer{w, 50.0}, Layer{s, 0.1}};
    const std::vector<Layer> voids{Layer{std::nullopt, 20.0}, Layer{c, 30.0},
                                   Layer{std::nullopt, 10.0}, Layer{s, 5.0}};
    const auto alternating = concrete_steel_stack();
    // The outer half of these layers, thin against their radius, share pieces of the ray
    // angle at the default resolution; at twice it every layer has pieces of its own.
    std::vector<Layer> thin;
    for (int k = 0; k < 80; ++k) thin.push_back(Layer{k % 2 == 0 ? c : s, 1.25});
    struct Case {
        const char* what;
        const std::vector<Layer>* layers;
        double energy_ev;
    };
    const Case cases[] = {
        {"1 mm steel behind 50 cm water, 2 MeV", &skin, 2e6},
        {"1 mm steel behind 50 cm water, thermal", &skin, kThermal},
        {"voids, concrete and steel, 14 MeV", &voids, 14e6},
        {"concrete and steel by turns, 2 MeV", &alternating, 2e6},
        {"concrete and steel by turns, 14 MeV", &alternating, 14e6},
        {"80 layers of concrete and steel by turns, thermal", &thin, kThermal},
        {"80 layers of concrete and steel by turns, 14 MeV", &thin, 14e6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const double coarse = run(*k.layers, k.energy_ev).secondary_photon_dose;
        auto fine = calculate_secondary_photon_dose_rate(*k.layers, "AP", NoBuildup{}, k.energy_ev,
                                                         SecondaryPhotonQuadrature{2.0});
        ASSERT_TRUE(fine);
        ASSERT_GT(coarse, 0.0);
        EXPECT_NEAR(coarse, fine->secondary_photon_dose, 1e-3 * fine->secondary_photon_dose)
            << "relative " << coarse / fine->secondary_photon_dose - 1;
    }
}

// With the same Taylor build-up, the neutron dose equals the flux of calculate_uncollided_flux
// times the AP neutron coefficient times 1e-12, bit for bit.
TEST(SecondaryGamma, NeutronDoseIsTheUncollidedPointKernel) {
    const auto layers = concrete_steel_stack();
    for (const double e : {kThermal, 2e6, 14e6}) {
        const BuildupModel model = TaylorBuildup{1.2, 0.05, -0.1};
        const SecondaryGammaResult r = run(layers, e, model);
        const double flux = calculate_uncollided_flux(layers, Particle::Neutron, model, e)->flux;
        EXPECT_EQ(r.neutron_dose, flux * *get_dose_coefficient(Particle::Neutron, "AP", e) * 1e-12);
    }
}

// The planner's profile keeps lookups between radii; each value is still the dose of
// the shortened stack, bit for bit.
TEST(SecondaryGamma, ProfileEqualsTheShortenedStack) {
    const std::vector<Layer> layers{Layer{water(), 5.0},     Layer{std::nullopt, 3.0},
                                    Layer{steel(), 2.0},     Layer{concrete(), 0.0},
                                    Layer{concrete(), 15.0}, Layer{water(), 4.0}};
    // The profile is built once from the full stack, the geometry and the energy; each query
    // afterwards passes thicknesses only.
    SecondaryPhotonProfile profile(layers, "rlat", 5e6);
    // For each k the first k layers are kept and the last of them is cut to 0.6 of its thickness;
    // for k = 3 that is 5 cm of water, 3 cm of void and 1.2 cm of steel. A thickness vector
    // shorter than the stack stands for that prefix.
    for (std::size_t k = 1; k <= layers.size(); ++k) {
        std::vector<Layer> shortened(layers.begin(), layers.begin() + k);
        shortened.back().thickness *= 0.6;
        std::vector<double> thickness;
        for (const Layer& layer : shortened) thickness.push_back(layer.thickness);
        auto cached = profile.photon_dose(thickness);
        auto plain = calculate_secondary_photon_dose_rate(shortened, "rlat", NoBuildup{}, 5e6);
        ASSERT_TRUE(cached && plain) << k;
        EXPECT_EQ(*cached, plain->secondary_photon_dose) << k;
    }
}

// Calls on the same materials share their lookups; each result keeps the bits of a call
// that starts afresh (after a call on other materials), errors and other thicknesses too.
TEST(SecondaryGamma, RepeatedCallsGiveTheBitsOfAFreshOne) {
    // The call on other materials before fresh and before thinner_fresh replaces the shared
    // lookups. again and thinner_after follow a call on the same materials.
    const auto layers = concrete_steel_stack();
    auto thinner = layers;
    for (Layer& layer : thinner) layer.thickness *= 0.5;
    const std::vector<Layer> other{Layer{water(), 30.0}};
    for (const double e : {kThermal, 14e6}) {
        SCOPED_TRACE(e);
        run(other, e);
        const double fresh = run(layers, e).secondary_photon_dose;
        const double again = run(layers, e).secondary_photon_dose;
        const double thinner_after = run(thinner, e).secondary_photon_dose;
        run(other, e);
        const double thinner_fresh = run(thinner, e).secondary_photon_dose;
        EXPECT_EQ(again, fresh);
        EXPECT_EQ(thinner_after, thinner_fresh);
    }
    // An error, too, repeats with the same message on a second call.
    const std::vector<Layer> unknown{Layer{make_material({{"Xx", 1.0}}, 1.0), 5.0}};
    const auto first = calculate_secondary_photon_dose_rate(unknown, "AP", NoBuildup{}, 2e6);
    const auto second = calculate_secondary_photon_dose_rate(unknown, "AP", NoBuildup{}, 2e6);
    ASSERT_FALSE(first);
    ASSERT_FALSE(second);
    EXPECT_EQ(first.error().message(), second.error().message());
}

// The weight-window planner reads the kernel at a quarter of its resolution: still within
// 2 %, that is 0.02 in the ln-importance whose steps of 1 place the bins.
TEST(SecondaryGamma, QuarterResolutionStaysWithinTwoPerCent) {
    const Material w = water(), s = steel();
    const std::vector<Layer> skin{Layer{w, 50.0}, Layer{s, 0.1}};
    const auto alternating = concrete_steel_stack();
    const std::vector<Layer> thick{Layer{concrete(), 200.0}};
    for (const auto* layers : {&skin, &alternating, &thick}) {
        for (const double e : {kThermal, 2e6, 14e6}) {
            const double exact = run(*layers, e).secondary_photon_dose;
            auto coarse = calculate_secondary_photon_dose_rate(*layers, "AP", NoBuildup{}, e,
                                                               SecondaryPhotonQuadrature{0.25});
            ASSERT_TRUE(coarse);
            EXPECT_NEAR(coarse->secondary_photon_dose, exact, 2e-2 * exact)
                << layers->size() << " layers, " << e << " eV, relative "
                << coarse->secondary_photon_dose / exact - 1;
        }
    }
}

// An independent uncollided Monte Carlo: emission radius drawn from the production
// density, an isotropic direction (the distance ℓ to the detector point, drawn ∝ 1/ℓ
// and weighted back), the exact chord through the shells, scored at the detector.
struct Emission {
    // One photon group per unit neutron fluence.
    double energy = 0.0, yield = 0.0, h = 0.0;  // eV, per cm per unit fluence, pSv·cm²
};

// Each line keeps its energy and cross-section, and each continuum interval becomes one group at
// its midpoint with a trapezoidal yield. A line or interval without a photon dose coefficient, or
// an interval of zero or negative width, is left out.
std::vector<Emission> emissions_of(const Material& m, double e_n) {
    std::vector<Emission> out;
    const auto fractions = mass_fractions(m);
    for (const auto& [nuclide, w] : *fractions) {
        // Atoms per cm³ times 1e-24, so multiplying by σ in barns gives a production rate per cm.
        const double atoms = m.density * w * 6.02214076e23 / *atomic_mass(nuclide) * 1e-24;
        for (const auto& [e, sigma] : get_gamma_lines(nuclide, e_n)) {
            if (auto h = get_dose_coefficient(Particle::Photon, "AP", e))
                out.push_back({e, atoms * sigma, *h});
        }
        for (const GammaContinuum& c : get_gamma_continuum(nuclide, e_n)) {
            for (std::size_t q = 0; q + 1 < c.photon_energies.size(); ++q) {
                const double de = c.photon_energies[q + 1] - c.photon_energies[q];
                const double mid = (c.photon_energies[q + 1] + c.photon_energies[q]) / 2;
                auto h = get_dose_coefficient(Particle::Photon, "AP", mid);
                if (de <= 0.0 || !h) continue;
                // Trapezoid over the interval: for spectrum values 0.2 and 0.4 over 100 eV, the
                // yield is atoms·yield_value·30.
                out.push_back({mid,
                               atoms * c.yield_value * de * (c.spectrum[q] + c.spectrum[q + 1]) / 2,
                               *h});
            }
        }
    }
    return out;
}

// Returns the mean secondary-photon dose and its standard error over the given number of
// histories.
std::pair<double, double> monte_carlo(const std::vector<Layer>& layers, double e_n, int histories) {
    const std::size_t n = layers.size();
    // Per layer: outer radius, neutron Σ, neutron optical depth from the centre to each boundary,
    // sampling weight, unattenuated dose per unit fluence, and the chord length each history
    // spends in it.
    std::vector<double> outer(n), sigma(n), depth(n + 1, 0.0), mass(n, 0.0), worth(n, 0.0),
        length(n);
    std::vector<Emission> all;  // emissions of every layer, layer after layer
    // The emissions of layer i are all[first[i]] up to all[first[i+1]]; the range of a void layer
    // is empty.
    std::vector<std::size_t> first(n + 1, 0);
    double r_out = 0.0, total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = layers[i].thickness;
        r_out += t;
        outer[i] = r_out;
        sigma[i] = *layer_macro_xs(layers[i], Particle::Neutron, e_n);
        depth[i + 1] = depth[i] + sigma[i] * t;
        first[i] = all.size();
        // A void layer keeps zero weight and no emissions, but its Σ and depth are still recorded
        // for the layers outside it.
        if (!layers[i].material) continue;
        const auto made = emissions_of(*layers[i].material, e_n);
        all.insert(all.end(), made.begin(), made.end());
        // ∫ e^(−T) dρ over the layer times its unattenuated dose per unit fluence: the
        // layer is drawn in proportion.
        double dose = 0.0;
        for (const Emission& em : made) dose += em.yield * em.h;
        worth[i] = dose;
        // This is ∫ e^(−T(ρ)) dρ across the layer, with expm1 keeping thin layers accurate. The
        // neutron fluence 1/(4πρ²) times the shell volume 4πρ² dρ leaves just dρ, so no ρ²
        // appears.
        mass[i] = std::exp(-depth[i]) * -std::expm1(-sigma[i] * t) / sigma[i] * dose;
        total += mass[i];
    }
    first[n] = all.size();
    // Photon μ of each layer at every emission energy; a failed lookup counts as no attenuation.
    std::vector<std::vector<double>> mu(n);  // [layer][emission]
    for (std::size_t i = 0; i < n; ++i) {
        for (const Emission& em : all)
            mu[i].push_back(layer_macro_xs(layers[i], Particle::Photon, em.energy).value_or(0.0));
    }
    // A fixed seed makes the estimate, and so the tolerances below, the same on every run.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    double sum = 0.0, sum2 = 0.0;
    for (int k = 0; k < histories; ++k) {
        // A layer is picked in proportion to its weight. With weights {2, 0, 3} and a pick of 4,
        // layer 0 is passed (leaving 2), layer 1 is skipped, and layer 2 is chosen. If rounding
        // leaves something over, the last layer is taken.
        double pick = u01(rng) * total;
        std::size_t i = 0;
        while (i + 1 < n && (mass[i] == 0.0 || pick > mass[i])) pick -= mass[i++];
        const double t = layers[i].thickness;
        // Inverse of the distribution ∝ e^(−Σ(ρ − inner)) within the layer: u = 0 gives the inner
        // radius and u = 1 the outer.
        const double rho =
            outer[i] - t - std::log1p(u01(rng) * std::expm1(-sigma[i] * t)) / sigma[i];
        // Distance to the detector point, drawn ∝ 1/ℓ on [R − ρ, R + ρ].
        const double span = std::log((r_out + rho) / (r_out - rho));
        const double ell = (r_out - rho) * std::exp(u01(rng) * span);
        // The law of cosines gives the angle at the centre between the emission point and the
        // detector, which sits at (0, R) on the z axis.
        const double cos_t = (rho * rho + r_out * r_out - ell * ell) / (2 * rho * r_out);
        // max(0, …) stops rounding from pushing cos² above 1 inside the square root.
        const double x0 = rho * std::sqrt(std::max(0.0, 1 - cos_t * cos_t)), z0 = rho * cos_t;
        // The chord X + s (D − X), s ∈ [0, 1], cut where it crosses a boundary.
        const double dx = -x0, dz = r_out - z0;
        // |X + s(D − X)|² = a s² + b s + c, so each root of that quadratic equal to a boundary
        // radius squared is a crossing.
        const double a = dx * dx + dz * dz, b = 2 * (x0 * dx + z0 * dz), c = x0 * x0 + z0 * z0;
        std::vector<double> cuts{0.0, 1.0};
        for (std::size_t j = 0; j < n; ++j) {
            const double disc = b * b - 4 * a * (c - outer[j] * outer[j]);
            if (disc <= 0) continue;
            for (const double sgn : {-1.0, 1.0}) {
                const double s = (-b + sgn * std::sqrt(disc)) / (2 * a);
                if (s > 0 && s < 1) cuts.push_back(s);
            }
        }
        // The sorted cuts split the chord into pieces, each lying in a single shell. Each piece's
        // length is Δs·√a, √a being |D − X|.
        std::sort(cuts.begin(), cuts.end());
        std::fill(length.begin(), length.end(), 0.0);
        for (std::size_t q = 0; q + 1 < cuts.size(); ++q) {
            const double s = (cuts[q] + cuts[q + 1]) / 2;
            const double radius = std::sqrt(a * s * s + b * s + c);
            // The first shell whose outer radius reaches the radius at the piece's midpoint is the
            // shell the piece lies in.
            std::size_t j = 0;
            while (j + 1 < n && outer[j] < radius) ++j;
            length[j] += (cuts[q + 1] - cuts[q]) * std::sqrt(a);
        }
        double score = 0.0;
        // Only the chosen layer's emissions score, each attenuated along the whole chord. The
        // layer and ρ were drawn with joint density e^(−T(ρ))·worth[i]/total, so dividing by it
        // cancels the neutron attenuation and leaves total/worth[i].
        for (std::size_t e = first[i]; e < first[i + 1]; ++e) {
            double path = 0.0;
            for (std::size_t j = 0; j < n; ++j) path += mu[j][e] * length[j];
            score += all[e].yield * all[e].h * 1e-12 * std::exp(-path);
        }
        score *= total / worth[i] * span / (8 * M_PI * rho * r_out);
        sum += score;
        sum2 += score * score;
    }
    const double mean = sum / histories;
    // (E[x²] − mean²)/(N − 1) estimates the variance of the mean.
    const double var = (sum2 / histories - mean * mean) / (histories - 1);
    return {mean, std::sqrt(var)};
}

TEST(SecondaryGamma, AgreesWithAnUncollidedMonteCarlo) {
    const Material w = water(), c = concrete(), s = steel();
    struct Case {
        const char* what;
        std::vector<Layer> layers;
        double energy_ev;
        int histories;
    };
    const Case cases[] = {
        {"water 30 cm, thermal", {Layer{w, 30.0}}, kThermal, 400000},
        {"steel 5, water 20, steel 1 cm, 2 MeV",
         {Layer{s, 5.0}, Layer{w, 20.0}, Layer{s, 1.0}},
         2e6,
         2000000},
        {"void 10, concrete 15, steel 5 cm, 14 MeV",
         {Layer{std::nullopt, 10.0}, Layer{c, 15.0}, Layer{s, 5.0}},
         14e6,
         200000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const auto [mean, error] = monte_carlo(k.layers, k.energy_ev, k.histories);
        const double kernel = run(k.layers, k.energy_ev).secondary_photon_dose;
        // The Monte Carlo must reach a 1.1 % standard error for the comparison below to mean
        // anything.
        EXPECT_LT(error, 0.011 * mean);
        // Three standard errors, and the quadrature's own 0.1 %.
        EXPECT_NEAR(kernel, mean, 3 * error + 1e-3 * mean)
            << "relative " << (kernel / mean - 1) << ", σ " << error / mean;
    }
}

}  // namespace
}  // namespace dravik
