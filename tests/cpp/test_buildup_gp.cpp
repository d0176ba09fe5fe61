// G-P build-up: the formula against the standard's tabulated factors, the library's
// energy interpolation and K edges, depth without coherent scattering, equivalent Z,
// the multilayer rules and the errors.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "buildup_gp.hpp"
#include "physics.hpp"
#include "test_materials.hpp"

namespace dravik {
namespace {

using test::make_material;

const GPLibrarySet& set(const char* name) {
    auto s = gp_library_set(name, GPResponse::Exposure);
    EXPECT_TRUE(s.has_value()) << name;
    return **s;
}

// ANSI/ANS-6.4.3 exposure coefficients and tabulated factors, typed from the standard's
// tables (b, c, a, Xk, d at the energy; B at 1, 10 and 40 mfp). B(1) is b by the form;
// elsewhere the form reproduces the tables to its fit quality, well within 2.5 % here.
TEST(BuildupGP, FormReproducesTabulatedFactors) {
    struct Case {
        const char* what;
        GPCoefficients p;
        double b1, b10, b40;
    };
    const Case cases[] = {
        {"iron 1 MeV", {1.841, 1.250, -0.048, 19.49, 0.0140}, 1.85, 15.8, 114},
        {"iron 0.5 MeV", {1.967, 1.240, -0.039, 8.34, -0.0074}, 1.99, 19.1, 177},
        {"lead 1 MeV", {1.367, 0.811, 0.051, 13.67, -0.0283}, 1.38, 3.51, 7.79},
        {"lead 0.5 MeV", {1.233, 0.634, 0.109, 14.20, -0.0556}, 1.24, 2.10, 3.31},
        {"water 1 MeV", {2.103, 1.441, -0.089, 14.22, 0.0378}, 2.08, 26.1, 218},
        {"concrete 6 MeV", {1.478, 0.940, 0.021, 13.11, -0.0163}, 1.49, 5.52, 20.5},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(*gp_factor(c.p, 1.0), c.p.b, 1e-12) << c.what;
        EXPECT_NEAR(*gp_factor(c.p, 1.0) / c.b1, 1.0, 0.025) << c.what;
        EXPECT_NEAR(*gp_factor(c.p, 10.0) / c.b10, 1.0, 0.025) << c.what;
        EXPECT_NEAR(*gp_factor(c.p, 40.0) / c.b40, 1.0, 0.025) << c.what;
        EXPECT_EQ(*gp_factor(c.p, 0.0), 1.0) << c.what;
    }
}

TEST(BuildupGP, FormAtKOfOneIsLinear) {
    // c = 1, a = 0, d = 0: K = 1 at every depth, so B = 1 + (b − 1)x.
    EXPECT_DOUBLE_EQ(*gp_factor({3.0, 1.0, 0.0, 14.0, 0.0}, 5.0), 11.0);
    // K a hair from 1: the same line, without cancellation.
    EXPECT_NEAR(*gp_factor({3.0, 1.0 + 1e-13, 0.0, 14.0, 0.0}, 5.0), 11.0, 1e-9);
}

TEST(BuildupGP, LibraryCoefficientsAtAndBetweenTabulatedEnergies) {
    // At a tabulated energy: the row itself (iron 1 MeV).
    auto at = gp_library_coefficients(set("iron"), 1e6);
    ASSERT_TRUE(at.has_value());
    EXPECT_DOUBLE_EQ(at->b, 1.841);
    EXPECT_DOUBLE_EQ(at->xk, 19.49);
    // Linear in ln E: the geometric mean of 1 and 1.5 MeV gives the rows' mean.
    auto mid = gp_library_coefficients(set("iron"), std::sqrt(1e6 * 1.5e6));
    EXPECT_NEAR(mid->b, (1.841 + 1.750) / 2, 1e-12);
    EXPECT_NEAR(mid->d, (0.0140 + 0.0110) / 2, 1e-12);
    // Case does not matter in the name.
    EXPECT_EQ(*gp_library_set("LEAD", GPResponse::Exposure), &set("lead"));
}

TEST(BuildupGP, NeverInterpolatesAcrossTheKEdge) {
    // Lead: 0.088 MeV below the edge (b = 1.067), 0.089 MeV above (b = 2.368); the edge
    // of the photo-atomic file, 88.011 keV, lies between.
    const GPLibrarySet& lead = set("lead");
    EXPECT_DOUBLE_EQ(gp_library_coefficients(lead, 88000.0)->b, 1.067);
    EXPECT_DOUBLE_EQ(gp_library_coefficients(lead, 88005.0)->b, 1.067);
    EXPECT_DOUBLE_EQ(gp_library_coefficients(lead, 88011.0)->b, 2.368);
    EXPECT_DOUBLE_EQ(gp_library_coefficients(lead, 88500.0)->b, 2.368);
    EXPECT_DOUBLE_EQ(gp_library_coefficients(lead, 89000.0)->b, 2.368);
}

TEST(BuildupGP, DepthCountsTotalWithoutCoherentScattering) {
    // Oxygen at 1 MeV: MT501 1.69089 b, MT502 0.00168 b per atom.
    const Material oxygen = make_material({{"O", 1.0}}, 1e-3);
    const Layer layer{oxygen, 10.0};
    auto total = layer_macro_xs(layer, Particle::Photon, 1e6);
    auto no_coherent = gp_mfp_coefficient(oxygen, 1e6);
    ASSERT_TRUE(total && no_coherent);
    EXPECT_NEAR(*no_coherent / *total, (1.69089 - 0.00168) / 1.69089, 2e-4);
    // Lead at 100 keV: coherent is a few per cent of the total.
    const Material lead = make_material({{"Pb", 1.0}}, 11.35);
    auto pb_total = layer_macro_xs(Layer{lead, 1.0}, Particle::Photon, 1e5);
    auto pb_mfp = gp_mfp_coefficient(lead, 1e5);
    EXPECT_LT(*pb_mfp / *pb_total, 0.99);
    EXPECT_GT(*pb_mfp / *pb_total, 0.9);
}

TEST(BuildupGP, PureElementMaterialHasItsOwnZAndCoefficients) {
    const Material iron = make_material({{"Fe", 1.0}}, 7.874);
    for (const double e : {5e4, 2e5, 1e6, 8e6}) {
        EXPECT_NEAR(*gp_equivalent_z(iron, e), 26.0, 1e-9) << e;
        auto own = gp_library_coefficients(set("iron"), e);
        auto equivalent = gp_material_coefficients(iron, e);
        ASSERT_TRUE(own && equivalent);
        EXPECT_NEAR(equivalent->b, own->b, 1e-9) << e;
        EXPECT_NEAR(equivalent->d, own->d, 1e-9) << e;
    }
}

TEST(BuildupGP, EquivalentZOfWaterLiesBetweenCarbonAndOxygen) {
    // Water's effective Z for Compton-dominated attenuation is about 7.4.
    const double z = *gp_equivalent_z(test::water(), 1e6);
    EXPECT_GT(z, 6.0);
    EXPECT_LT(z, 8.0);
}

TEST(BuildupGP, RememberedLookupsGiveTheComputedBits) {
    // The same material without its resolution is never remembered.
    const Material water = test::water();
    Material raw = water;
    raw.prepared.reset();
    for (const double e : {3e4, 1.17e6, 1.33e6}) {
        for (int pass = 0; pass < 2; ++pass) {
            auto memo = gp_material_coefficients(water, e);
            auto fresh = gp_material_coefficients(raw, e);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(memo->b),
                      std::bit_cast<std::uint64_t>(fresh->b));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(memo->d),
                      std::bit_cast<std::uint64_t>(fresh->d));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*gp_mfp_coefficient(water, e)),
                      std::bit_cast<std::uint64_t>(*gp_mfp_coefficient(raw, e)));
        }
    }
}

TEST(BuildupGP, StackUsesTotalDepthAndTheRulesMaterial) {
    const Material lead = make_material({{"Pb", 1.0}}, 11.35);
    const Material water = test::water();
    const double e = 1e6;
    const std::vector<Layer> stack{{lead, 2.0}, {std::nullopt, 5.0}, {water, 30.0}};
    const double depth = *gp_mfp_coefficient(lead, e) * 2.0 + *gp_mfp_coefficient(water, e) * 30.0;
    struct Case {
        const char* what;
        GeometricProgressionBuildup model;
        const Material* governing;
    };
    const Case cases[] = {
        {"outermost: water", {GPLayerRule::Outermost}, &water},
        {"most mfp: water's 2.1 against lead's 1.6", {GPLayerRule::MostMfp}, &water},
        {"library lead", {&set("lead")}, nullptr},
    };
    for (const Case& c : cases) {
        auto coefficients = gp_coefficients(c.model, c.governing, e);
        ASSERT_TRUE(coefficients) << c.what;
        auto b = stack_buildup_factor(BuildupModel{c.model}, stack, Particle::Photon, e, 0.0);
        ASSERT_TRUE(b) << c.what;
        EXPECT_DOUBLE_EQ(*b, *gp_factor(*coefficients, depth)) << c.what;
    }
    // With 5 cm of lead the lead layer has the most mean free paths.
    const std::vector<Layer> thick{{lead, 5.0}, {water, 30.0}};
    const double thick_depth =
        *gp_mfp_coefficient(lead, e) * 5.0 + *gp_mfp_coefficient(water, e) * 30.0;
    EXPECT_DOUBLE_EQ(
        *stack_buildup_factor(BuildupModel{GeometricProgressionBuildup{GPLayerRule::MostMfp}},
                              thick, Particle::Photon, e, 0.0),
        *gp_factor(*gp_material_coefficients(lead, e), thick_depth));
    // No material at all: nothing builds up.
    const std::vector<Layer> empty{{std::nullopt, 3.0}};
    EXPECT_EQ(
        *stack_buildup_factor(BuildupModel{GeometricProgressionBuildup{GPLayerRule::Outermost}},
                              empty, Particle::Photon, e, 0.0),
        1.0);
}

// A spectrum through materials resolved at creation is served from the per-thread memo;
// the same materials built field by field take the line-by-line path. Every G-P source
// gives the same bits both ways, on the call that fills the memo and on the next, and
// the same error where the depth passes the library's 40 mfp.
TEST(BuildupGP, RememberedSpectrumEqualsLineByLine) {
    const Material lead = make_material({{"Pb", 1.0}}, 11.35);
    const Material water = test::water();
    auto unresolved = [](Material m) {
        m.prepared.reset();
        return m;
    };
    const std::vector<SpectrumLine> lines{
        {6.617e5, 0.851}, {1173228.0, 0.9985}, {1332492.0, 0.999826}, {2.614e6, 0.36}};
    const BuildupModel models[] = {
        GeometricProgressionBuildup{GPCoefficients{1.8, 1.2, -0.05, 15.0, 0.02}},
        GeometricProgressionBuildup{&set("lead")},
        GeometricProgressionBuildup{water},
        GeometricProgressionBuildup{GPLayerRule::Outermost},
        GeometricProgressionBuildup{GPLayerRule::MostMfp},
    };
    for (const double lead_cm : {3.0, 40.0}) {  // 40 cm of lead is past 40 mfp
        const std::vector<Layer> resolved{{lead, lead_cm}, {std::nullopt, 5.0}, {water, 30.0}};
        const std::vector<Layer> plain{
            {unresolved(lead), lead_cm}, {std::nullopt, 5.0}, {unresolved(water), 30.0}};
        for (std::size_t m = 0; m < std::size(models); ++m) {
            auto expected =
                calculate_dose_rate_spectrum(plain, Particle::Photon, lines, models[m], "AP");
            for (int pass = 0; pass < 2; ++pass) {
                auto got = calculate_dose_rate_spectrum(resolved, Particle::Photon, lines,
                                                        models[m], "AP");
                ASSERT_EQ(got.has_value(), expected.has_value()) << m << " " << lead_cm;
                if (!got) {
                    EXPECT_EQ(got.error().message(), expected.error().message());
                    continue;
                }
                EXPECT_EQ(std::bit_cast<std::uint64_t>(*got->dose),
                          std::bit_cast<std::uint64_t>(*expected->dose))
                    << m << " " << lead_cm;
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got->buildup_factor),
                          std::bit_cast<std::uint64_t>(expected->buildup_factor));
            }
        }
    }
}

TEST(BuildupGP, FluxCarriesTheFactor) {
    const Material lead = make_material({{"Pb", 1.0}}, 11.35);
    const std::vector<Layer> stack{{lead, 5.0}};
    const BuildupModel model = GeometricProgressionBuildup{&set("lead")};
    auto bare = calculate_uncollided_flux(stack, Particle::Photon, NoBuildup{}, 1.25e6);
    auto built = calculate_uncollided_flux(stack, Particle::Photon, model, 1.25e6);
    ASSERT_TRUE(bare && built);
    const double depth = *gp_mfp_coefficient(lead, 1.25e6) * 5.0;
    EXPECT_DOUBLE_EQ(built->buildup_factor,
                     *gp_factor(*gp_library_coefficients(set("lead"), 1.25e6), depth));
    EXPECT_DOUBLE_EQ(built->flux, bare->flux * built->buildup_factor);
    EXPECT_EQ(built->optical_thickness, bare->optical_thickness);
}

// The secondary-photon kernel's lattice runs past the data: there the nearest end's
// coefficients, the set's own ends for the library, 30 keV where equivalent Z needs lead.
TEST(BuildupGP, NearestCoefficientsOutsideTheData) {
    const Material lead = make_material({{"Pb", 1.0}}, 11.35);
    const GeometricProgressionBuildup library{&set("lead")};
    const GeometricProgressionBuildup water{&set("water")};
    const GeometricProgressionBuildup by_z{lead};
    const GeometricProgressionBuildup rule{GPLayerRule::Outermost};
    const GeometricProgressionBuildup own{GPCoefficients{1.5, 1.0, 0.0, 14.0, 0.0}};
    struct Case {
        const char* what;
        const GeometricProgressionBuildup* model;
        double energy_ev;
        double same_as_ev;
    };
    const Case cases[] = {
        {"lead library below", &library, 2e4, 3e4},
        {"lead library above", &library, 2e7, 1.5e7},
        {"water library below", &water, 1e4, 1.5e4},
        {"lead by Z below its data", &by_z, 2e4, 3e4},
        {"water library above", &water, 2e7, 1.5e7},
        {"rule above", &rule, 3e7, 1.5e7},
        {"inside", &by_z, 1e6, 1e6},
    };
    for (const Case& c : cases) {
        auto near = gp_coefficients_nearest(*c.model, &lead, c.energy_ev);
        auto same = gp_coefficients(*c.model, &lead, c.same_as_ev);
        ASSERT_TRUE(near && same) << c.what;
        EXPECT_EQ(near->b, same->b) << c.what;
        EXPECT_EQ(near->c, same->c) << c.what;
        EXPECT_EQ(near->a, same->a) << c.what;
        EXPECT_EQ(near->xk, same->xk) << c.what;
        EXPECT_EQ(near->d, same->d) << c.what;
    }
    EXPECT_EQ(gp_coefficients_nearest(own, nullptr, 1.0)->b, 1.5);
    EXPECT_FALSE(gp_coefficients(library, nullptr, 2e4).has_value());
}

TEST(BuildupGP, Errors) {
    const Material lead = make_material({{"Pb", 1.0}}, 11.35);
    const std::vector<Layer> thin{{lead, 0.5}};
    const std::vector<Layer> thick{{lead, 60.0}};
    const BuildupModel library = GeometricProgressionBuildup{&set("lead")};
    const BuildupModel own = GeometricProgressionBuildup{GPCoefficients{1.5, 1.0, 0.0, 14.0, 0.0}};
    struct Case {
        const char* what;
        const std::vector<Layer>* layers;
        Particle particle;
        const BuildupModel* model;
        double energy_ev;
        const char* message;
    };
    const Case cases[] = {
        {"neutron", &thin, Particle::Neutron, &library, 1e6,
         "invalid build-up: G-P factors are for photons, not for a neutron calculation"},
        {"below lead's data", &thin, Particle::Photon, &library, 2e4,
         "invalid build-up: G-P data for lead cover 30000 to 15000000 eV, not 20000 eV"},
        {"above the data", &thin, Particle::Photon, &library, 1.6e7,
         "invalid build-up: G-P data for lead cover 30000 to 15000000 eV, not 16000000 eV"},
        {"beyond 40 mfp", &thick, Particle::Photon, &library, 1e6, nullptr},
        {"depth not countable", &thin, Particle::Photon, &own, 5e3,
         "invalid build-up: depth in mean free paths is counted from 10000 to 20000000 eV, not "
         "at 5000 eV"},
    };
    for (const Case& c : cases) {
        auto r = calculate_uncollided_flux(*c.layers, c.particle, *c.model, c.energy_ev);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidBuildup) << c.what;
        if (c.message != nullptr) {
            EXPECT_EQ(r.error().message(), c.message) << c.what;
        }
    }
    // The user's own coefficients go beyond 40 mfp; the library's do not.
    EXPECT_TRUE(calculate_uncollided_flux(thick, Particle::Photon, own, 1e6).has_value());
    auto deep = calculate_uncollided_flux(thick, Particle::Photon, library, 1e6);
    EXPECT_EQ(deep.error().message().rfind("invalid build-up: depth ", 0), 0u);
    EXPECT_NE(deep.error().message().find(" mfp is beyond the 40 mfp of the G-P data"),
              std::string::npos);
    // A form that overflows is an error, not inf.
    EXPECT_FALSE(gp_factor({2.0, 1e10, 1.0, 14.0, 0.0}, 40.0).has_value());
    // Unknown names and the responses without data.
    EXPECT_EQ(gp_library_set("steel", GPResponse::Exposure)
                  .error()
                  .message()
                  .rfind("invalid build-up: no exposure G-P data for \"steel\" (the library has "
                         "beryllium, boron",
                         0),
              0u);
    EXPECT_EQ(gp_library_set("lead", GPResponse::EnergyAbsorption).error().message(),
              "invalid build-up: no energy absorption G-P data for \"lead\" (the library has "
              "water, air)");
}

}  // namespace
}  // namespace dravik
