// Point-kernel physics against analytic cases, hand calculations from the tables
// and published attenuation and dose values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "attenuation.hpp"
#include "data.hpp"
#include "nuclide_data.hpp"
#include "physics.hpp"
#include "stop_check.hpp"
#include "test_materials.hpp"
#include "units.hpp"

namespace dravik {
namespace {

// NaN serves as an energy to drive the error paths; infinity is the bound of a void layer's window
// and an overflowed buildup factor.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using test::concrete;
using test::make_material;
using test::steel;
using test::water;

// A fixed 55 cm three-material shield shared by the tests that compare spectrum and buildup
// results.
std::vector<Layer> stack() {
    return {Layer{concrete(), 30.0}, Layer{steel(), 5.0}, Layer{water(), 20.0}};
}

TEST(Physics, VoidLayerGivesInverseSquare) {
    const std::vector<Layer> layers{Layer{std::nullopt, 10.0}};
    // A void layer contributes no attenuation, so the flux is 1/(4πr²) for a unit source; with r =
    // 10 cm that is 1/(4π·100) = 1/1256.637….
    auto r = calculate_uncollided_flux(layers, Particle::Photon, NoBuildup{}, 1e6);
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->flux, 1.0 / 1256.6370614359172);
    EXPECT_EQ(r->optical_thickness, 0.0);
    EXPECT_EQ(r->transmission_fraction, 1.0);
    EXPECT_EQ(r->buildup_factor, 1.0);
    EXPECT_EQ(r->total_distance_cm, 10.0);
    // A flux-only call leaves the dose empty.
    EXPECT_FALSE(r->dose.has_value());
}

TEST(Physics, EmptyStackGivesInfiniteFluxWithoutError) {
    // With no layers the distance is 0, so 1/(4π·0) is infinite, and this comes back as a value,
    // not an error.
    auto r = calculate_uncollided_flux({}, Particle::Neutron, NoBuildup{}, 1e6);
    ASSERT_TRUE(r);
    EXPECT_TRUE(std::isinf(r->flux));
    EXPECT_EQ(r->total_distance_cm, 0.0);
}

// e^(−Nσt) with N = ρ N_A / A and σ read from the removal table.
TEST(Physics, SingleNuclideLayerAttenuatesByAtomDensityTimesSigma) {
    const double density = 2.0, thickness = 7.0, energy = 2e6;
    const std::vector<Layer> layers{Layer{make_material({{"Fe56", 1.0}}, density), thickness}};
    const double sigma = *get_removal_cross_section("Fe56", energy);
    const double atoms = density * 6.02214076e23 / *atomic_mass("Fe56");
    // The 1e-24 converts σ from barns to cm², so N·σ·t is dimensionless.
    const double expected_tau = atoms * sigma * 1e-24 * thickness;
    auto t = calculate_transmission_fraction(layers, Particle::Neutron, energy);
    ASSERT_TRUE(t);
    EXPECT_NEAR(*t, std::exp(-expected_tau), 1e-14);
    auto r = calculate_uncollided_flux(layers, Particle::Neutron, NoBuildup{}, energy);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->optical_thickness, expected_tau, 1e-13 * expected_tau);
    // The only distance is the 7 cm layer, so r² = 49.
    EXPECT_NEAR(r->flux, std::exp(-expected_tau) / (4 * M_PI * 49.0), 1e-12 * r->flux);
}

// Inside the window a photon lookup succeeds; a step outside it fails; a material with
// an element the photon table lacks has no window, a void layer an unbounded one.
TEST(Physics, PhotonAttenuationWindowBoundsTheLookupsThatSucceed) {
    const Layer layer{concrete(), 1.0};
    const auto window = photon_attenuation_window(layer);
    ASSERT_TRUE(window);
    const auto [low, high] = *window;
    ASSERT_LT(low, high);
    // The geometric mean of the bounds gives a point inside the window.
    for (const double e : {low, std::sqrt(low * high), high})
        EXPECT_TRUE(layer_macro_xs(layer, Particle::Photon, e)) << e;
    // std::nextafter gives the adjacent double, so the window bounds are exact: one step below low
    // or above high already fails.
    EXPECT_FALSE(layer_macro_xs(layer, Particle::Photon, std::nextafter(low, 0.0)));
    EXPECT_FALSE(layer_macro_xs(layer, Particle::Photon, std::nextafter(high, kInf)));
    // An unknown element gives no window at all, rather than an empty one.
    EXPECT_FALSE(photon_attenuation_window(Layer{make_material({{"Xx", 1.0}}, 1.0), 1.0}));
    // A void layer never limits the energy, so its window runs from −∞ to +∞.
    const auto void_window = photon_attenuation_window(Layer{std::nullopt, 1.0});
    ASSERT_TRUE(void_window);
    EXPECT_EQ(void_window->first, -kInf);
    EXPECT_EQ(void_window->second, kInf);
}

// Published mass attenuation coefficients (with coherent scattering) at 1 MeV:
// water 0.07072 cm²/g, lead 0.07102 cm²/g, iron 0.05995 cm²/g.
TEST(Physics, PhotonAttenuationMatchesPublishedValuesAtOneMeV) {
    struct Case {
        const char* name;
        Material material;
        double mass_attenuation;
    };
    const Case cases[] = {
        {"water", water(), 0.07072},
        {"lead", make_material({{"Pb", 1.0}}, 1.0), 0.07102},
        {"iron", make_material({{"Fe", 1.0}}, 1.0), 0.05995},
    };
    for (const Case& c : cases) {
        auto mu = layer_macro_xs(Layer{c.material, 1.0}, Particle::Photon, 1e6);
        ASSERT_TRUE(mu) << c.name;
        // Dividing the macroscopic coefficient by density gives the mass attenuation coefficient,
        // compared within 1%.
        EXPECT_NEAR(*mu / c.material.density, c.mass_attenuation, 0.01 * c.mass_attenuation)
            << c.name;
    }
}

// 10 cm of water, 1 MeV photon, AP: flux by hand times the ICRP 116 value 4.49 pSv·cm².
TEST(Physics, PhotonDoseThroughWaterByHand) {
    const std::vector<Layer> layers{Layer{water(), 10.0}};
    const double mu = *layer_macro_xs(layers[0], Particle::Photon, 1e6);
    // Flux by hand: the attenuation through 10 cm divided by 4π·10².
    const double flux = std::exp(-mu * 10.0) / (4 * M_PI * 100.0);
    auto r =
        calculate_dose(layers, SourceSpec{Monoenergetic{1e6}, Particle::Photon}, "AP", NoBuildup{});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->dose);
    // 4.49 pSv·cm² times 1e-12 gives Sv·cm², so the dose is in Sv per unit source.
    EXPECT_NEAR(*r->dose, flux * 4.49 * 1e-12, 1e-12 * *r->dose);
    // With density 1, μ ≈ 0.07072 cm⁻¹, so μ·10 cm ≈ 0.7072 and the transmission is about
    // e^(−0.7072).
    EXPECT_NEAR(r->transmission_fraction, std::exp(-0.7072), 0.01);
}

TEST(Physics, BuildupModels) {
    EXPECT_EQ(buildup_factor(NoBuildup{}, 3.0), 1.0);
    // Linear: 1 + 0.5·2 = 2.
    EXPECT_EQ(buildup_factor(LinearBuildup{0.5}, 2.0), 2.0);
    // Polynomial with an implied leading 1: 1 + 0.5·2 + 0.1·2² = 2.4. With no coefficients it is
    // just 1.
    EXPECT_DOUBLE_EQ(buildup_factor(PolynomialBuildup{{0.5, 0.1}}, 2.0), 2.4);
    EXPECT_EQ(buildup_factor(PolynomialBuildup{}, 2.0), 1.0);
    // These values fit the two-exponential form A·e^(−α₁τ) + (1−A)·e^(−α₂τ). With A = 1 and α₁ = 0
    // the result is 1 whatever α₂ is. With both rates 0 the result is 0.5 + 0.5 = 1.
    EXPECT_EQ(buildup_factor(TaylorBuildup{1.0, 0.0, 5.0}, 2.0), 1.0);
    EXPECT_DOUBLE_EQ(buildup_factor(TaylorBuildup{0.5, 0.0, 0.0}, 9.0), 1.0);
    // A constant buildup ignores the optical thickness.
    EXPECT_EQ(buildup_factor(ConstantBuildup{2.5}, 7.0), 2.5);
}

TEST(Physics, PolynomialSkipsZeroCoefficientsBeyondOverflow) {
    // 2^1100 overflows; 1 + 2 + 0·∞ would be NaN.
    std::vector<double> coeffs(1100, 0.0);
    coeffs[0] = 1.0;
    // Coefficient k multiplies x^(k+1), so only coeffs[0] is live: 1 + 1·2 = 3. The zero terms
    // whose power overflows must be skipped rather than multiplied.
    EXPECT_EQ(buildup_factor(PolynomialBuildup{coeffs}, 2.0), 3.0);
    coeffs.back() = 1.0;
    // A nonzero top coefficient makes the result genuinely infinite; at x = 0 every power is 0 and
    // the result is 1.
    EXPECT_EQ(buildup_factor(PolynomialBuildup{coeffs}, 2.0), kInf);
    EXPECT_EQ(buildup_factor(PolynomialBuildup{coeffs}, 0.0), 1.0);
}

TEST(Physics, ApplyBuildup) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 0.25·3 = 0.75.
    EXPECT_EQ(apply_buildup(0.25, 3.0, 1.0).value(), 0.75);
    // A zero input with an infinite or NaN buildup gives 0, not the NaN that IEEE multiplication
    // would give.
    EXPECT_EQ(apply_buildup(0.0, kInf, 800.0).value(), 0.0);  // nothing arrives: 0
    EXPECT_EQ(apply_buildup(0.0, nan, 800.0).value(), 0.0);
    EXPECT_TRUE(std::signbit(apply_buildup(0.0, -2.0, 800.0).value()));  // plain IEEE product
    // A nonzero input with an infinite buildup is an error, and the error carries both the buildup
    // and the third argument.
    EXPECT_EQ(apply_buildup(1e-300, kInf, 690.5).error(),
              CalcError::non_finite_buildup(kInf, 690.5));
    EXPECT_EQ(apply_buildup(kInf, nan, 0.0).error().kind, ErrorKind::NonFiniteBuildup);
}

TEST(Physics, OverflowingBuildupBehindAnOpaqueShieldGivesZeroFlux) {
    const std::vector<Layer> layers{{steel(), 10.0}};
    // At 10 keV in 10 cm of steel the transmission underflows to 0, while a negative first rate
    // makes the Taylor factor overflow to infinity.
    auto result =
        calculate_uncollided_flux(layers, Particle::Photon, TaylorBuildup{10.0, -0.1, 0.05}, 1e4);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->transmission_fraction, 0.0);
    EXPECT_EQ(result->buildup_factor, kInf);
    // The zero-transmission rule turns that into zero flux rather than NaN or an error.
    EXPECT_EQ(result->flux, 0.0);
}

namespace {
// This counter is shared by the callback and the test, so the test resets it before each use.
int stop_calls = 0;
bool stop_on_third_call() noexcept { return ++stop_calls >= 3; }
bool never_stop() noexcept { return false; }
}  // namespace

TEST(StopCheck, SpectrumStopsOnRequestAndTheAnswerSticks) {
    const std::vector<Layer> layers{{water(), 10.0}};
    // More lines than the spectrum memo keeps, so that the line-by-line path runs (a
    // remembered spectrum is a few microseconds of arithmetic and is not polled).
    const std::vector<SpectrumLine> lines(5000, SpectrumLine{1e6, 1.0});
    // The reset makes the count of 3 below exact.
    stop_calls = 0;
    {
        // The callback applies only while this object lives; the test's scopes depend on that.
        const ScopedStopCheck stop(stop_on_third_call);
        auto result =
            calculate_uncollided_flux_spectrum(layers, lines, Particle::Photon, NoBuildup{});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), CalcError::interrupted());
        // Exactly three polls: the callback returns true on the third call and the calculation
        // stops there.
        EXPECT_EQ(stop_calls, 3);
        EXPECT_TRUE(stop.stop_was_requested());
        // Once a stop has been seen the answer is remembered, so the counter stays at 3.
        EXPECT_TRUE(stop_requested());  // without asking the callback again
        EXPECT_EQ(stop_calls, 3);
        {
            const ScopedStopCheck inner(never_stop);
            // A nested check answers from its own callback, not the outer remembered stop.
            EXPECT_FALSE(stop_requested());
        }
        // When the inner check ends, the outer check's remembered stop is in effect again.
        EXPECT_TRUE(stop_requested());
    }
    EXPECT_FALSE(stop_requested());  // nothing installed: never stops
    // With no check installed the same 5000-line calculation runs to completion.
    EXPECT_TRUE(calculate_uncollided_flux_spectrum(layers, lines, Particle::Photon, NoBuildup{})
                    .has_value());
}

TEST(Physics, ConstantBuildupOfTwoDoublesFluxAndDose) {
    const auto layers = stack();
    const SourceSpec source{Monoenergetic{1.25e6}, Particle::Photon};
    auto plain = calculate_dose(layers, source, "ISO", NoBuildup{});
    auto doubled = calculate_dose(layers, source, "ISO", ConstantBuildup{2.0});
    ASSERT_TRUE(plain && doubled);
    // Multiplying by 2 is exact in binary, so exact equality holds.
    EXPECT_EQ(doubled->flux, 2.0 * plain->flux);
    EXPECT_EQ(*doubled->dose, 2.0 * *plain->dose);
    EXPECT_EQ(doubled->buildup_factor, 2.0);
    // Buildup scales the flux but leaves the transmission untouched.
    EXPECT_EQ(doubled->transmission_fraction, plain->transmission_fraction);
}

TEST(Physics, TwoEqualLinesGiveTheMeanOfTheSingleLines) {
    const auto layers = stack();
    const double e1 = 1.1732e6, e2 = 1.3325e6;
    const std::vector<SpectrumLine> lines{{e1, 1.0}, {e2, 1.0}};
    auto spectrum = calculate_dose(layers, SourceSpec{Spectrum{lines}, Particle::Photon}, "AP",
                                   LinearBuildup{0.3});
    auto a = calculate_dose(layers, SourceSpec{Monoenergetic{e1}, Particle::Photon}, "AP",
                            LinearBuildup{0.3});
    auto b = calculate_dose(layers, SourceSpec{Monoenergetic{e2}, Particle::Photon}, "AP",
                            LinearBuildup{0.3});
    ASSERT_TRUE(spectrum && a && b);
    auto mean = [](double x, double y) { return (x + y) / 2; };
    // Weights 1 and 1 are normalized to ½ each, so every field is the mean of the two single-line
    // results.
    EXPECT_DOUBLE_EQ(spectrum->flux, mean(a->flux, b->flux));
    EXPECT_DOUBLE_EQ(*spectrum->dose, mean(*a->dose, *b->dose));
    EXPECT_DOUBLE_EQ(spectrum->optical_thickness, mean(a->optical_thickness, b->optical_thickness));
    EXPECT_DOUBLE_EQ(spectrum->transmission_fraction,
                     mean(a->transmission_fraction, b->transmission_fraction));
    EXPECT_DOUBLE_EQ(spectrum->buildup_factor, mean(a->buildup_factor, b->buildup_factor));
    // The spectrum transmission is a mean of exponentials, which differs from the exponential of
    // the mean thickness whenever the lines' thicknesses differ.
    EXPECT_NE(spectrum->transmission_fraction, std::exp(-spectrum->optical_thickness));
    auto t = calculate_transmission_fraction_spectrum(layers, lines, Particle::Photon);
    ASSERT_TRUE(t);
    // The dedicated transmission function must agree with the transmission reported by the dose
    // calculation.
    EXPECT_DOUBLE_EQ(*t, spectrum->transmission_fraction);
}

TEST(Physics, OneLineSpectrumIsExactlyTheMonoenergeticResult) {
    const auto layers = stack();
    // A weight of 7 on a single line normalizes to 1, so the results must match the monoenergetic
    // ones bit for bit.
    const std::vector<SpectrumLine> lines{{2e6, 7.0}};
    for (Particle particle : {Particle::Neutron, Particle::Photon}) {
        auto spectrum = calculate_dose(layers, SourceSpec{Spectrum{lines}, particle}, "PA",
                                       TaylorBuildup{0.8, -0.1, 0.05});
        auto mono = calculate_dose(layers, SourceSpec{Monoenergetic{2e6}, particle}, "PA",
                                   TaylorBuildup{0.8, -0.1, 0.05});
        ASSERT_TRUE(spectrum && mono);
        EXPECT_EQ(spectrum->flux, mono->flux);
        EXPECT_EQ(*spectrum->dose, *mono->dose);
        EXPECT_EQ(spectrum->optical_thickness, mono->optical_thickness);
        EXPECT_EQ(spectrum->buildup_factor, mono->buildup_factor);
        EXPECT_EQ(*calculate_transmission_fraction_spectrum(layers, lines, particle),
                  *calculate_transmission_fraction(layers, particle, 2e6));
    }
}

// μ as Σ ρ wᵢ N_A σᵢ / Aᵢ from the public lookups, nuclide by nuclide, in the core's
// order of operations; photons see the element, so each isotope carries its element's σ.
Result<double> summed_lookups(const Material& material, Particle particle, double energy_ev) {
    // Lookup errors are passed on unchanged, so the first failing nuclide names the error.
    auto fractions = mass_fractions(material);
    if (!fractions) return std::unexpected(fractions.error());
    double sum = 0.0;
    for (const auto& [nuclide, w] : *fractions) {
        auto sigma = particle == Particle::Neutron
                         ? get_removal_cross_section(nuclide, energy_ev)
                         : get_photon_removal_xs(nuclide_to_element(nuclide), energy_ev);
        if (!sigma) return std::unexpected(sigma.error());
        auto mass = atomic_mass(nuclide);
        if (!mass) return std::unexpected(mass.error());
        // The grouping of operations and the final multiply by density are kept exactly, so the
        // sum can be compared with EXPECT_EQ.
        sum += (((*sigma * kBarn) * w) * kAvogadro) / *mass;
    }
    return material.density * sum;
}

// A material built by create is resolved once; one built field by field is resolved on
// every use. Both must give the same bits and the same errors as the sum of the lookups.
TEST(Physics, ResolvedOnceEqualsResolvedEachTime) {
    const Material materials[] = {concrete(), steel(), water(), make_material({{"Xx", 1.0}}, 1.0),
                                  make_material({{"Fe56", 1.0}}, 1.0, "volume")};
    for (const Material& created : materials) {
        ASSERT_TRUE(created.prepared);
        // Built from its fields only, this copy skips the preparation that created did.
        Material direct{created.composition, created.fraction, created.density};
        for (Particle particle : {Particle::Neutron, Particle::Photon}) {
            // The energies cover thermal, table-edge and out-of-range values, and NaN, so both the
            // success and the error paths are compared.
            for (double energy : {1e-3, 0.0253, 1e3, 1e6, 2e6, 1.4e7, 2.5e7, kNaN}) {
                auto a = layer_macro_xs(Layer{created, 1.0}, particle, energy);
                auto b = layer_macro_xs(Layer{direct, 1.0}, particle, energy);
                auto c = summed_lookups(direct, particle, energy);
                // All three must agree on whether the lookup succeeds before their values or
                // messages are compared.
                ASSERT_EQ(a.has_value(), b.has_value());
                ASSERT_EQ(a.has_value(), c.has_value());
                if (a) {
                    EXPECT_EQ(*a, *b);
                    EXPECT_EQ(*a, *c);
                } else {  // by message: a NaN energy in the payload never compares equal
                    EXPECT_EQ(a.error().message(), b.error().message());
                    EXPECT_EQ(a.error().message(), c.error().message());
                }
            }
        }
    }
}

TEST(Physics, Errors) {
    const std::vector<Layer> water_layer{Layer{water(), 10.0}};
    const SourceSpec photon_1kev{Monoenergetic{1e3}, Particle::Photon};
    struct Case {
        const char* name;
        Result<CalcResult> result;
        const char* message;
    };
    // The energy is checked before the layers, so even an empty stack reports zero energy.
    const Case cases[] = {
        {"zero energy", calculate_uncollided_flux({}, Particle::Photon, NoBuildup{}, 0.0),
         "invalid energy: 0 eV (must be > 0)"},
        {"negative energy",
         calculate_uncollided_flux(water_layer, Particle::Neutron, NoBuildup{}, -5.0),
         "invalid energy: -5 eV (must be > 0)"},
        {"25 MeV neutron names H1, first in byte order",
         calculate_uncollided_flux(water_layer, Particle::Neutron, NoBuildup{}, 2.5e7), nullptr},
        {"weights summing to zero",
         calculate_uncollided_flux_spectrum(water_layer,
                                            std::vector<SpectrumLine>{{1e6, 1.0}, {2e6, -1.0}},
                                            Particle::Photon, NoBuildup{}),
         "invalid energy: 0 eV (must be > 0)"},
        {"empty spectrum",
         calculate_dose_rate_spectrum(water_layer, Particle::Photon, {}, NoBuildup{}, "AP"),
         "invalid energy: 0 eV (must be > 0)"},
        {"NaN weight",
         calculate_uncollided_flux_spectrum(water_layer, std::vector<SpectrumLine>{{1e6, kNaN}},
                                            Particle::Photon, NoBuildup{}),
         "invalid energy: 0 eV (must be > 0)"},
        {"infinite weight",
         calculate_uncollided_flux_spectrum(water_layer,
                                            std::vector<SpectrumLine>{{1e6, INFINITY}, {2e6, 1.0}},
                                            Particle::Photon, NoBuildup{}),
         "invalid energy: 0 eV (must be > 0)"},
        {"bad material in a zero-thickness layer",
         calculate_uncollided_flux(
             std::vector<Layer>{Layer{make_material({{"Xx", 1.0}}, 1.0), 0.0}}, Particle::Photon,
             NoBuildup{}, 1e6),
         "unknown element: Xx"},
        {"bad material before bad geometry",
         calculate_dose(std::vector<Layer>{Layer{make_material({{"Xx", 1.0}}, 1.0), 1.0}},
                        SourceSpec{Monoenergetic{1e6}, Particle::Neutron}, "XX", NoBuildup{}),
         "unknown element: Xx"},
        {"bad geometry",
         calculate_dose(water_layer, SourceSpec{Monoenergetic{1e6}, Particle::Neutron}, "XX",
                        NoBuildup{}),
         "unknown dose geometry: XX (expected AP, PA, RLAT, LLAT, ROT, or ISO)"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.name;
        if (c.message != nullptr) {
            EXPECT_EQ(c.result.error().message(), c.message) << c.name;
        }
    }
    // Index 2 is the 25 MeV neutron case.
    const auto& h1 = cases[2].result.error();
    EXPECT_EQ(h1.kind, ErrorKind::EnergyOutOfRange);
    EXPECT_EQ(h1.name, "H1");

    // Below 10 keV the photon flux exists but the dose table does not reach.
    ASSERT_TRUE(calculate_uncollided_flux(water_layer, Particle::Photon, NoBuildup{}, 1e3));
    // The flux at 1 keV succeeds, but the dose lookup fails and names the table "photon dose AP".
    auto dose = calculate_dose(water_layer, photon_1kev, "AP", NoBuildup{});
    ASSERT_FALSE(dose);
    EXPECT_EQ(dose.error().kind, ErrorKind::EnergyOutOfRange);
    EXPECT_EQ(dose.error().name, "photon dose AP");

    // A spectrum line's energy is checked when its turn comes.
    auto t = calculate_transmission_fraction_spectrum(
        water_layer, std::vector<SpectrumLine>{{1e6, 1.0}, {-2.0, 1.0}}, Particle::Photon);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), "invalid energy: -2 eV (must be > 0)");
    // An empty stack still validates the energy.
    EXPECT_FALSE(calculate_transmission_fraction({}, Particle::Neutron, 0.0));
}

TEST(Physics, TransmissionSpectrumWithoutLayersIsTheWeightSum) {
    auto t = calculate_transmission_fraction_spectrum(
        {}, std::vector<SpectrumLine>{{1e6, 3.0}, {2e6, 1.0}}, Particle::Neutron);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, 1.0);
}

TEST(Physics, ThickShieldUnderflowsToZero) {
    // 1e4 cm of lead at 1 MeV gives τ ≈ 0.071·11.35·1e4 ≈ 8000, and e^(−τ) underflows to exactly
    // 0.
    const std::vector<Layer> layers{Layer{make_material({{"Pb", 1.0}}, 11.35), 1e4}};
    auto r = calculate_uncollided_flux(layers, Particle::Photon, NoBuildup{}, 1e6);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->flux, 0.0);
    EXPECT_EQ(r->transmission_fraction, 0.0);
}

}  // namespace
}  // namespace dravik
