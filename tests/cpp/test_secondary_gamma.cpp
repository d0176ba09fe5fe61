// Coupled neutron and secondary-photon dose: hand calculations, the lumped-source
// geometry, build-up, error order, and the cached sums against the plain formula.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
    const Material c = concrete(), s = steel();
    std::vector<Layer> layers;
    for (int k = 0; k < 10; ++k) layers.push_back(Layer{k % 2 == 0 ? c : s, 10.0});
    return layers;
}

SecondaryGammaResult run(std::span<const Layer> layers, double energy_ev,
                         const BuildupModel& model = NoBuildup{}, std::string_view geometry = "AP") {
    auto r = calculate_secondary_photon_dose_rate(layers, geometry, model, energy_ev);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(SecondaryGammaResult{});
}

// The formula written out plainly: every line and interval looks up the photon
// attenuation of each layer on its way out again.
Result<SecondaryGammaResult> plain_secondary_dose(std::span<const Layer> layers,
                                                  std::string_view geometry,
                                                  const BuildupModel& model, double e_n) {
    if (e_n <= 0.0) return std::unexpected(CalcError::invalid_energy(e_n));
    const std::size_t n = layers.size();
    double big_r = 0.0;
    for (const Layer& layer : layers) big_r += layer.thickness;
    auto flux = calculate_uncollided_flux(layers, Particle::Neutron, model, e_n);
    if (!flux) return std::unexpected(flux.error());
    auto h_n = get_dose_coefficient(Particle::Neutron, geometry, e_n);
    if (!h_n) return std::unexpected(h_n.error());
    const double neutron_dose = flux->flux * *h_n * 1e-12;

    std::vector<double> big_t(n + 1, 0.0), r(n + 1, 0.0), sigma(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        auto s = layer_macro_xs(layers[i], Particle::Neutron, e_n);
        if (!s) return std::unexpected(s.error());
        sigma[i] = *s;
        big_t[i + 1] = big_t[i] + *s * layers[i].thickness;
        r[i + 1] = r[i] + layers[i].thickness;
    }

    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!layers[i].material) continue;
        auto fractions = mass_fractions(*layers[i].material);
        if (!fractions) return std::unexpected(fractions.error());
        const double t = layers[i].thickness;
        const double tau_mid = t * sigma[i] * 0.5 + big_t[i];
        const double b_mid = buildup_factor(model, tau_mid);
        if (fractions->empty()) continue;
        const double r_mid = t * 0.5 + r[i];
        const double phi_mid = (1.0 / (kFourPi * (r_mid * r_mid))) * std::exp(-tau_mid) * b_mid;
        const double g = 1.0 / (kFourPi * ((big_r - r_mid) * (big_r - r_mid)));
        const double rho = layers[i].material->density;
        for (const auto& [nuclide, w] : *fractions) {
            auto a = atomic_mass(nuclide);
            if (!a) return std::unexpected(a.error());
            const double atoms = rho * w * 6.02214076e23 / *a;
            for (const auto& [e_gamma, sigma_gamma] : get_gamma_lines(nuclide, e_n)) {
                auto mu_i = layer_macro_xs(layers[i], Particle::Photon, e_gamma);
                if (!mu_i) return std::unexpected(mu_i.error());
                double p = t * *mu_i * 0.5;
                for (std::size_t j = i + 1; j < n; ++j) {
                    auto mu_j = layer_macro_xs(layers[j], Particle::Photon, e_gamma);
                    if (!mu_j) return std::unexpected(mu_j.error());
                    p += *mu_j * layers[j].thickness;
                }
                auto h = get_dose_coefficient(Particle::Photon, geometry, e_gamma);
                if (!h || t == 0.0) continue;
                total += atoms * sigma_gamma * 1e-24 * phi_mid * kFourPi * (r_mid * r_mid) * t * g *
                         std::exp(-p) * *h * 1e-12;
            }
            if (t == 0.0) continue;
            for (const GammaContinuum& c : get_gamma_continuum(nuclide, e_n)) {
                const auto& e = c.photon_energies;
                const auto& v = c.spectrum;
                if (e.size() < 2) continue;
                for (std::size_t q = 0; q + 1 < e.size(); ++q) {
                    const double de = e[q + 1] - e[q];
                    if (de <= 0.0) continue;
                    const double e_mid = (e[q] + e[q + 1]) * 0.5;
                    if (e_mid <= 0.0) continue;
                    auto mu_i = layer_macro_xs(layers[i], Particle::Photon, e_mid);
                    double p = t * mu_i.value_or(0.0) * 0.5;
                    for (std::size_t j = i + 1; j < n; ++j) {
                        p += layer_macro_xs(layers[j], Particle::Photon, e_mid).value_or(0.0) *
                             layers[j].thickness;
                    }
                    auto h = get_dose_coefficient(Particle::Photon, geometry, e_mid);
                    if (!h) continue;
                    const double y = c.yield_value * atoms * 1e-24 * phi_mid * kFourPi *
                                     (r_mid * r_mid) * t * de * (v[q] + v[q + 1]) * 0.5;
                    total += y * g * std::exp(-p) * *h * 1e-12;
                }
            }
        }
    }
    return SecondaryGammaResult{neutron_dose, total, neutron_dose + total, big_r, 1.0};
}

TEST(SecondaryGamma, ThermalNeutronsInThinWaterByHand) {
    // One 1 cm water shell around a thermal source: nearly every secondary photon is
    // the 2.2233 MeV line of capture on hydrogen.
    const double t = 1.0;
    const std::vector<Layer> layers{Layer{water(), t}};
    const SecondaryGammaResult r = run(layers, kThermal);

    double line_yield = 0.0;  // barns
    for (const auto& [e, sigma] : get_gamma_lines("H1", kThermal)) {
        if (std::abs(e - 2.2233e6) < 1e3) line_yield = sigma;
    }
    ASSERT_NEAR(line_yield, 0.332, 0.005);  // the thermal capture cross section of H1
    auto fractions = mass_fractions(water());
    ASSERT_TRUE(fractions);
    double w_h1 = 0.0;
    for (const auto& [nuclide, w] : *fractions)
        if (nuclide == "H1") w_h1 = w;
    const double h1_atoms = 1.0 * w_h1 * 6.02214076e23 / *atomic_mass("H1");  // per cm³
    const double sigma_removal = *layer_macro_xs(layers[0], Particle::Neutron, kThermal);
    const double mu = *layer_macro_xs(layers[0], Particle::Photon, 2.2233e6);
    const double h_photon = *get_dose_coefficient(Particle::Photon, "AP", 2.2233e6);
    const double h_neutron = *get_dose_coefficient(Particle::Neutron, "AP", kThermal);

    // Photons per source neutron: atoms × σ × t × e^(−Σt/2), the shell volume and the
    // flux at mid-radius cancelling; then spread over a sphere of radius t/2 about
    // the production point and attenuated through half the shell.
    const double photons = h1_atoms * line_yield * 1e-24 * t * std::exp(-sigma_removal * t / 2);
    const double photon_dose =
        photons / (4 * M_PI * (t / 2) * (t / 2)) * std::exp(-mu * t / 2) * h_photon * 1e-12;
    const double neutron_dose = std::exp(-sigma_removal * t) / (4 * M_PI * t * t) * h_neutron * 1e-12;

    EXPECT_NEAR(r.neutron_dose, neutron_dose, 1e-12 * neutron_dose);
    // Other lines (capture on H2 and O16) add far less than 0.1 %.
    EXPECT_GE(r.secondary_photon_dose, photon_dose * (1 - 1e-12));
    EXPECT_NEAR(r.secondary_photon_dose, photon_dose, 1e-3 * photon_dose);
    EXPECT_EQ(r.total_distance_cm, 1.0);
    EXPECT_EQ(r.source_strength, 1.0);
}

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
        EXPECT_NEAR(r.neutron_dose, c.b0 * h_n * 1e-12 / (4 * M_PI * r_cm * r_cm),
                    1e-13 * r.neutron_dose);
        EXPECT_EQ(r.total_dose, r.neutron_dose);
        EXPECT_EQ(r.total_distance_cm, r_cm);
    }
}

TEST(SecondaryGamma, NuclidesWithoutProductionDataAddNothing) {
    ASSERT_EQ(lookup_gamma_nuclide("He4"), nullptr);
    const std::vector<Layer> layers{Layer{make_material({{"He4", 1.0}}, 0.125), 50.0}};
    for (const double e : {kThermal, 2e6, 14e6}) {
        const SecondaryGammaResult r = run(layers, e);
        EXPECT_EQ(r.secondary_photon_dose, 0.0) << e;
        EXPECT_GT(r.neutron_dose, 0.0);
    }
}

TEST(SecondaryGamma, ProductionPointLiesAtMidLayer) {
    // r_mid² of the shell volume and of the flux cancel, so the photons of a layer
    // depend on what lies outside it, not on the void inside it.
    const Material w = water();
    const double alone = run(std::vector<Layer>{Layer{w, 1.0}}, kThermal).secondary_photon_dose;
    const double behind_void =
        run(std::vector<Layer>{Layer{std::nullopt, 100.0}, Layer{w, 1.0}}, kThermal)
            .secondary_photon_dose;
    EXPECT_NEAR(behind_void, alone, 1e-12 * alone);
    // 9 cm of void outside moves the surface from 0.5 cm to 9.5 cm of the production
    // point, and P stays half the water layer.
    const double void_outside =
        run(std::vector<Layer>{Layer{w, 1.0}, Layer{std::nullopt, 9.0}}, kThermal)
            .secondary_photon_dose;
    EXPECT_NEAR(void_outside, alone * (0.5 / 9.5) * (0.5 / 9.5), 1e-12 * alone);
}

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
    auto plain = plain_secondary_dose(layers, "AP", NoBuildup{}, 14e6);
    ASSERT_TRUE(plain);
    EXPECT_EQ(r.secondary_photon_dose, plain->secondary_photon_dose);
}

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

TEST(SecondaryGamma, EmptyStackGivesInfiniteNeutronDose) {
    const SecondaryGammaResult r = run(std::span<const Layer>{}, 1e6);
    EXPECT_EQ(r.neutron_dose, kInf);
    EXPECT_EQ(r.secondary_photon_dose, 0.0);
    EXPECT_EQ(r.total_dose, kInf);
    EXPECT_EQ(r.total_distance_cm, 0.0);
}

TEST(SecondaryGamma, TotalIsExactlyTheSum) {
    const auto layers = concrete_steel_stack();
    for (const double e : {kThermal, 1e3, 2e6, 14e6}) {
        const SecondaryGammaResult r = run(layers, e, LinearBuildup{0.5});
        EXPECT_EQ(r.total_dose, r.neutron_dose + r.secondary_photon_dose) << e;
        EXPECT_GT(r.secondary_photon_dose, 0.0) << e;
    }
}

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
        {"neutron flux before geometry", {Layer{unknown_key, 1.0}}, "XX", 1e6,
         ErrorKind::UnknownElement, "Xx"},
        {"removal data ends at 20 MeV for H1", {Layer{w, 1.0}}, "XX", 25e6,
         ErrorKind::EnergyOutOfRange, "H1"},
        {"geometry before any layer is examined for photons", {Layer{w, 1.0}, Layer{w, 2.0}},
         "XX", 1e6, ErrorKind::UnknownDoseGeometry, "XX"},
        {"neutron dose grid starts at 1e-3 eV", {Layer{w, 1.0}}, "AP", 1e-4,
         ErrorKind::EnergyOutOfRange, "neutron dose AP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = calculate_secondary_photon_dose_rate(c.layers, c.geometry, NoBuildup{},
                                                      c.energy_ev);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, c.expected) << r.error().message();
        if (*c.name != '\0') {
            EXPECT_EQ(r.error().name, c.name);
        }
        auto plain = plain_secondary_dose(c.layers, c.geometry, NoBuildup{}, c.energy_ev);
        ASSERT_FALSE(plain.has_value());
        EXPECT_EQ(r.error(), plain.error());
    }
}

TEST(SecondaryGamma, CachedSumsAreBitIdenticalToThePlainFormula) {
    const Material w = water();
    const auto alternating = concrete_steel_stack();
    // A record built field by field has no resolution and is resolved on each use.
    Material unresolved_steel = steel();
    unresolved_steel.prepared.reset();
    const std::vector<Layer> mixed{Layer{w, 5.0},          Layer{std::nullopt, 3.0},
                                   Layer{steel(), 2.0},    Layer{concrete(), 0.0},
                                   Layer{concrete(), 15.0}, Layer{unresolved_steel, 4.0},
                                   Layer{w, 1.0}};
    struct Case {
        const char* what;
        const std::vector<Layer>* layers;
        BuildupModel model;
        double energy_ev;
    };
    const Case cases[] = {
        {"concrete and steel, 2 MeV", &alternating, NoBuildup{}, 2e6},
        {"concrete and steel, 14 MeV", &alternating, NoBuildup{}, 14e6},
        {"concrete and steel, thermal, Taylor", &alternating, TaylorBuildup{1.2, 0.05, -0.1}, kThermal},
        {"water, void, steel and concrete, 5 MeV, polynomial", &mixed, PolynomialBuildup{{0.3, 0.01}}, 5e6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cached = calculate_secondary_photon_dose_rate(*c.layers, "rlat", c.model, c.energy_ev);
        auto plain = plain_secondary_dose(*c.layers, "rlat", c.model, c.energy_ev);
        ASSERT_TRUE(cached && plain);
        EXPECT_GT(cached->secondary_photon_dose, 0.0);
        EXPECT_EQ(cached->secondary_photon_dose, plain->secondary_photon_dose);
        EXPECT_EQ(cached->neutron_dose, plain->neutron_dose);
        EXPECT_EQ(cached->total_dose, plain->total_dose);
        EXPECT_EQ(cached->total_distance_cm, plain->total_distance_cm);
    }
}

}  // namespace
}  // namespace dravik
