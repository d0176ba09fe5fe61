// The memo of attenuation sums and dose coefficients, and the scans built on it: every
// remembered or scanned value has the bits of the plain calculation, and every error
// its message.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "data.hpp"
#include "gamma_data.hpp"
#include "physics.hpp"
#include "scan.hpp"
#include "test_materials.hpp"

namespace dravik {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using test::concrete;
using test::make_material;
using test::steel;
using test::water;

// Same bits, or errors with the same message (a NaN payload never compares equal).
template <class T>
void expect_same(const Result<T>& a, const Result<T>& b, const std::string& what) {
    ASSERT_EQ(a.has_value(), b.has_value()) << what;
    if (a) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*a), std::bit_cast<std::uint64_t>(*b)) << what;
    } else {
        EXPECT_EQ(a.error().message(), b.error().message()) << what;
    }
}

std::vector<Material> materials() {
    std::vector<Material> all = {concrete(),
                                 steel(),
                                 water(),
                                 make_material({{"Pb", 1.0}}, 11.35),
                                 make_material({{"B4C", 1.0}}, 2.52),
                                 make_material({{"H", 2.0}, {"O", 1.0}}, 1.0, "atom"),
                                 make_material({{"Li6", 0.5}, {"U238", 0.5}}, 5.0),
                                 make_material({{"Xx", 1.0}}, 1.0),
                                 make_material({{"Fe56", 1.0}}, 1.0, "volume"),
                                 make_material({{"H3", 1.0}}, 0.1)};
    auto mix = volume_mix(water(), 0.3, concrete(), 0.7);
    if (mix) all.push_back(*mix);
    return all;
}

std::vector<double> energies() {
    std::vector<double> all = {-1.0, -0.0, 0.0, 1e-5, 1e-3, 0.0253, 1.0, 2.5e7, 3e11, kNaN};
    for (int k = 0; k < 60; ++k) all.push_back(1e3 * std::pow(10.0, k / 8.0));
    return all;
}

// The memo is keyed by material, particle and energy bits, and bounded: a second and a
// third pass read it (and what later entries pushed out of it) with the same results.
TEST(Memo, RememberedAttenuationEqualsThePlainPath) {
    for (int pass = 0; pass < 3; ++pass) {
        for (const Material& created : materials()) {
            ASSERT_TRUE(created.prepared);
            const Material plain{created.composition, created.fraction, created.density};
            for (Particle particle : {Particle::Neutron, Particle::Photon}) {
                for (double energy : energies()) {
                    expect_same(layer_macro_xs(Layer{created, 1.0}, particle, energy),
                                layer_macro_xs(Layer{plain, 1.0}, particle, energy),
                                created.composition.front().first + " " + std::to_string(energy));
                }
            }
        }
    }
}

// Copies of one material share its memo entries; another material of the same
// composition and a different density has its own coefficient.
TEST(Memo, SharedByCopiesAndScaledByDensity) {
    const Material a = make_material({{"Fe", 1.0}}, 7.87);
    const Material b = make_material({{"Fe", 1.0}}, 3.935);
    const Layer la{a, 1.0};
    const Layer copy = la;
    auto mu_a = layer_macro_xs(la, Particle::Photon, 1e6);
    auto mu_copy = layer_macro_xs(copy, Particle::Photon, 1e6);
    auto mu_b = layer_macro_xs(Layer{b, 1.0}, Particle::Photon, 1e6);
    ASSERT_TRUE(mu_a && mu_copy && mu_b);
    EXPECT_EQ(*mu_a, *mu_copy);
    EXPECT_EQ(*mu_b, 0.5 * *mu_a);              // exact: halving the density halves the product
    EXPECT_EQ(&*copy.material, &*la.material);  // a copied layer shares its material
}

TEST(Memo, RememberedDoseCoefficientEqualsTheLookup) {
    const char* geometries[] = {"AP", "PA",  "RLAT", "LLAT", "ROT",       "ISO",
                                "ap", "Iso", "XX",   "",     "APAPAPAPAP"};
    for (int pass = 0; pass < 2; ++pass) {
        for (Particle particle : {Particle::Neutron, Particle::Photon}) {
            for (const char* geometry : geometries) {
                for (double energy : energies()) {
                    expect_same(remembered_dose_coefficient(particle, geometry, energy),
                                get_dose_coefficient(particle, geometry, energy),
                                std::string(geometry) + " " + std::to_string(energy));
                }
            }
        }
    }
}

// Each thread has its own memo; both give the plain bits.
TEST(Memo, ThreadsGiveTheSameBits) {
    const Material m = concrete();
    const Material plain{m.composition, m.fraction, m.density};
    auto work = [&](std::vector<double>& out) {
        for (double e = 1e4; e < 1e7; e *= 1.01)
            out.push_back(*layer_macro_xs(Layer{m, 1.0}, Particle::Photon, e));
    };
    std::vector<double> one, two;
    std::thread a(work, std::ref(one)), b(work, std::ref(two));
    a.join();
    b.join();
    ASSERT_EQ(one.size(), two.size());
    std::size_t k = 0;
    for (double e = 1e4; e < 1e7; e *= 1.01, ++k) {
        const double expected = *layer_macro_xs(Layer{plain, 1.0}, Particle::Photon, e);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(one[k]), std::bit_cast<std::uint64_t>(expected));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(two[k]), std::bit_cast<std::uint64_t>(expected));
    }
}

// Looking one nuclide up decodes that nuclide; the whole table, decoded after, holds
// the same row at the same address.
TEST(GammaTable, DecodedPerNuclideAndStable) {
    const GammaNuclide* o16 = lookup_gamma_nuclide("O16");
    ASSERT_NE(o16, nullptr);
    EXPECT_FALSE(o16->lines.empty());
    const auto table = gamma_nuclide_table();
    bool found = false;
    for (const GammaNuclide& row : table) {
        if (row.name == "O16") {
            EXPECT_EQ(&row, o16);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

// The scans in the core, against single calculations (the Python tests cover every
// quantity; this is the core's own check with a void layer and build-up).
// Every quantity and kind of build-up, for thicknesses in and out of groups of four (the
// batch exponential) and thick enough that τ passes 512 (where it hands over to std::exp).
TEST(Scan, ThicknessScanEqualsSingleCalculations) {
    std::vector<Layer> layers{Layer{concrete(), 30.0}, Layer{std::nullopt, 2.0},
                              Layer{steel(), 5.0}, Layer{water(), 20.0}};
    const std::vector<double> ts = {0.001, 0.1,  1.0, 10.0, 100.0, 3.7,  12.5,
                                    0.25,  40.0, 1e3, 5e3,  2e4,   77.0, 0.0};
    const SourceSpec mono{Monoenergetic{1.25e6}, Particle::Photon};
    const SourceSpec lines{Spectrum{{{1e5, 1.0}, {6.6e5, 2.0}, {2e6, 0.5}, {3e6, 0.1}, {4e6, 0.2}}},
                           Particle::Photon};
    const BuildupModel models[] = {NoBuildup{}, TaylorBuildup{0.8, -0.1, 0.05}};
    for (const SourceSpec& source : {mono, lines}) {
        for (const BuildupModel& model : models) {
            for (std::size_t k = 0; k < layers.size(); ++k) {
                for (const ScanQuantity q :
                     {ScanQuantity::Dose, ScanQuantity::Flux, ScanQuantity::Transmission}) {
                    std::vector<double> out(ts.size());
                    ASSERT_TRUE(scan_thickness(layers, source, k, ts, q, "AP", model, out));
                    for (std::size_t n = 0; n < ts.size(); ++n) {
                        std::vector<Layer> changed = layers;
                        changed[k].thickness = ts[n];
                        double single;
                        if (q == ScanQuantity::Transmission) {
                            single = std::holds_alternative<Monoenergetic>(source.energy)
                                         ? *calculate_transmission_fraction(changed,
                                                                            source.particle, 1.25e6)
                                         : *calculate_transmission_fraction_spectrum(
                                               changed, std::get<Spectrum>(source.energy).lines,
                                               source.particle);
                        } else {
                            auto r = calculate_dose(changed, source, "AP", model);
                            ASSERT_TRUE(r);
                            single = q == ScanQuantity::Dose ? *r->dose : r->flux;
                        }
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(out[n]),
                                  std::bit_cast<std::uint64_t>(single))
                            << "layer " << k << ", thickness " << ts[n];
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace dravik

namespace dravik {
namespace {

// Spectra go through a memo of their lines' μ and dose coefficients; the results and
// errors must be those of materials resolved afresh on every use (which the memo never
// serves), on the first call and on later ones, and with more materials than it holds.
TEST(SpectrumMemo, SameBitsAndErrorsAsThePlainPath) {
    std::vector<Material> created = materials();
    std::vector<Layer> memo_layers, plain_layers;
    for (std::size_t k = 0; k < 20; ++k) {
        const Material& m = created[k % created.size()];
        const double t = 1.0 + static_cast<double>(k);
        memo_layers.push_back(k % 5 == 4 ? Layer{std::nullopt, t} : Layer{m, t});
        plain_layers.push_back(k % 5 == 4
                                   ? Layer{std::nullopt, t}
                                   : Layer{Material{m.composition, m.fraction, m.density}, t});
    }
    const std::vector<std::vector<SpectrumLine>> spectra = {
        {{1e5, 1.0}, {6.6e5, 2.0}, {2e6, 0.5}, {1e7, 0.1}},
        {{2e6, 1.0}},
        {{1e6, 1.0}, {1e3, 1.0}},    // below the photon dose grid
        {{1e6, 1.0}, {2.5e7, 1.0}},  // above the removal data
    };
    const BuildupModel taylor = TaylorBuildup{0.8, -0.1, 0.05};
    auto same = [](const Result<CalcResult>& a, const Result<CalcResult>& b,
                   const std::string& what) {
        ASSERT_EQ(a.has_value(), b.has_value()) << what;
        if (!a) {
            EXPECT_EQ(a.error().message(), b.error().message()) << what;
            return;
        }
        for (auto field : {&CalcResult::flux, &CalcResult::optical_thickness,
                           &CalcResult::transmission_fraction, &CalcResult::buildup_factor,
                           &CalcResult::total_distance_cm, &CalcResult::source_strength})
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*a.*field),
                      std::bit_cast<std::uint64_t>(*b.*field))
                << what;
        ASSERT_EQ(a->dose.has_value(), b->dose.has_value()) << what;
        if (a->dose) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*a->dose),
                      std::bit_cast<std::uint64_t>(*b->dose))
                << what;
        }
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t n : {std::size_t{1}, std::size_t{3}, std::size_t{20}}) {
            const std::span<const Layer> memo(memo_layers.data(), n), plain(plain_layers.data(), n);
            for (Particle particle : {Particle::Neutron, Particle::Photon}) {
                for (std::size_t s = 0; s < spectra.size(); ++s) {
                    const std::string what = std::to_string(pass) + " " + std::to_string(n) + " " +
                                             std::to_string(s) + " " +
                                             std::string(particle_name(particle));
                    for (const BuildupModel& model : {BuildupModel{NoBuildup{}}, taylor}) {
                        same(calculate_uncollided_flux_spectrum(memo, spectra[s], particle, model),
                             calculate_uncollided_flux_spectrum(plain, spectra[s], particle, model),
                             what);
                        for (const char* geometry : {"AP", "ISO", "XX"})
                            same(calculate_dose_rate_spectrum(memo, particle, spectra[s], model,
                                                              geometry),
                                 calculate_dose_rate_spectrum(plain, particle, spectra[s], model,
                                                              geometry),
                                 what + " " + geometry);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace dravik
