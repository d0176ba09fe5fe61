// Secondary-photon lookups: the line and continuum algorithms on small in-memory rows,
// and a few telling values of the embedded table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "gamma_data.hpp"

namespace dravik {
namespace {

// ---- continuum on a fixture: spectra at 1 and 2 MeV --------------------------

// Spectrum at 1 MeV on 3 points, at 2 MeV on 4 points (the longer grid).
constexpr std::array<double, 3> kE1 = {0.0, 1e6, 2e6};
constexpr std::array<double, 3> kV1 = {0.0, 2.0, 4.0};
constexpr std::array<double, 4> kE2 = {0.0, 0.5e6, 1e6, 2e6};
constexpr std::array<double, 4> kV2 = {0.0, 1.0, 4.0, 8.0};
// Constant yield 0.5 b from 1e-5 eV to 20 MeV, no cross-section factor.
constexpr std::array<double, 2> kYieldGrid = {1e-5, 2e7};
constexpr std::array<double, 2> kYieldValues = {0.5, 0.5};

struct ContinuumFixture {
    std::array<GammaYieldTerm, 1> terms{{{{}, {}, kYieldGrid, kYieldValues}}};
    std::array<ContinuumSpectrum, 2> spectra{{{1e6, kE1, kV1}, {2e6, kE2, kV2}}};
    std::array<ContinuumComponent, 1> components{{{{terms}, spectra}}};
    GammaNuclide nuclide{"Xx1", components, {}};
};

TEST(GammaContinuum, BelowFirstSpectrumIsCopyOfIt) {
    ContinuumFixture f;
    auto out = get_gamma_continuum(f.nuclide, 0.5e6);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].photon_energies, std::vector<double>(kE1.begin(), kE1.end()));
    EXPECT_EQ(out[0].spectrum, std::vector<double>(kV1.begin(), kV1.end()));
    EXPECT_DOUBLE_EQ(out[0].yield_value, 0.5);
}

TEST(GammaContinuum, BetweenSpectraAveragesOnLongerGrid) {
    ContinuumFixture f;
    auto out = get_gamma_continuum(f.nuclide, 1.5e6);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].photon_energies, std::vector<double>(kE2.begin(), kE2.end()));
    // 1 MeV spectrum at 0.5 MeV: linear from (0, 0) to (1 MeV, 2) gives 1.
    const std::vector<double> expected = {0.0, (1.0 + 1.0) / 2, (2.0 + 4.0) / 2, (4.0 + 8.0) / 2};
    ASSERT_EQ(out[0].spectrum.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(out[0].spectrum[k], expected[k], 1e-12) << "point " << k;
    }
}

TEST(GammaContinuum, EndsOfTheIncidentRange) {
    ContinuumFixture f;
    struct Case {
        const char* what;
        double energy;
        std::vector<double> grid;
        std::vector<double> values;
    };
    const std::vector<double> e1(kE1.begin(), kE1.end()), v1(kV1.begin(), kV1.end());
    const std::vector<double> e2(kE2.begin(), kE2.end()), v2(kV2.begin(), kV2.end());
    const Case cases[] = {
        // inside the range: the first spectrum read on the longer grid
        {"exactly the first incident energy", 1e6, e2, {0.0, 1.0, 2.0, 4.0}},
        {"exactly the last incident energy", 2e6, e2, v2},
        {"beyond the last incident energy: copy of the last", 5e6, e2, v2},
        {"far below the first: copy of the first", 1e-3, e1, v1},
    };
    for (const auto& c : cases) {
        auto out = get_gamma_continuum(f.nuclide, c.energy);
        ASSERT_EQ(out.size(), 1u) << c.what;
        EXPECT_EQ(out[0].photon_energies, c.grid) << c.what;
        ASSERT_EQ(out[0].spectrum.size(), c.values.size()) << c.what;
        for (std::size_t k = 0; k < c.values.size(); ++k) {
            EXPECT_NEAR(out[0].spectrum[k], c.values[k], 1e-12) << c.what << ", point " << k;
        }
    }
}

TEST(GammaContinuum, OneSpectrumIsCopiedAtEveryEnergy) {
    ContinuumFixture f;
    f.components[0].spectra = std::span<const ContinuumSpectrum>(f.spectra).first(1);
    for (double e : {1e-3, 1e6, 1.5e7}) {
        auto out = get_gamma_continuum(f.nuclide, e);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].spectrum, std::vector<double>(kV1.begin(), kV1.end()));
    }
}

TEST(GammaContinuum, NoYieldNoRecord) {
    ContinuumFixture f;
    // outside the yield grid the yield is absent, taken as 0
    EXPECT_TRUE(get_gamma_continuum(f.nuclide, 3e7).empty());
    EXPECT_TRUE(get_gamma_continuum(f.nuclide, std::numeric_limits<double>::quiet_NaN()).empty());
}

TEST(GammaContinuum, StepsSurviveAtATabulatedIncidentEnergy) {
    // A histogram spectrum (a step at 1 MeV) on the longer grid: asked at its own
    // incident energy it comes back unchanged, the step included.
    static constexpr std::array<double, 4> kStepE = {0.0, 1e6, 1e6, 2e6};
    static constexpr std::array<double, 4> kStepV = {3.0, 3.0, 1.0, 1.0};
    static constexpr std::array<double, 2> kFlatE = {0.0, 2e6};
    static constexpr std::array<double, 2> kFlatV = {2.0, 2.0};
    ContinuumFixture f;
    f.spectra = {{{1e6, kStepE, kStepV}, {2e6, kFlatE, kFlatV}}};
    auto at_first = get_gamma_continuum(f.nuclide, 1e6);
    ASSERT_EQ(at_first.size(), 1u);
    EXPECT_EQ(at_first[0].photon_energies, std::vector<double>(kStepE.begin(), kStepE.end()));
    for (std::size_t k = 0; k < kStepV.size(); ++k) {
        EXPECT_NEAR(at_first[0].spectrum[k], kStepV[k], 1e-12) << "point " << k;
    }
    // half-way: the step halves, the flat spectrum read at both sides of it
    auto mid = get_gamma_continuum(f.nuclide, 1.5e6);
    ASSERT_EQ(mid.size(), 1u);
    const double expected[] = {2.5, 2.5, 1.5, 1.5};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(mid[0].spectrum[k], expected[k], 1e-12) << "point " << k;
    }
}

// ---- lines on a fixture --------------------------------------------------------

// A capture-like cross section (1/v: 2 b at 1 eV, 0.2 b at 100 eV) times multiplicities.
constexpr std::array<double, 2> kXsGrid = {1.0, 100.0};
constexpr std::array<double, 2> kXs = {2.0, 0.2};
constexpr std::array<double, 2> kMultGrid = {1.0, 100.0};
constexpr std::array<double, 2> kHalf = {0.5, 0.5};
constexpr std::array<double, 2> kQuarter = {0.25, 0.25};
// A threshold line: production only from 50 eV on, given directly in barns.
constexpr std::array<double, 2> kDirectGrid = {50.0, 100.0};
constexpr std::array<double, 2> kDirect = {0.0, 1.0};

TEST(GammaLines, ProductOfMultiplicityAndCrossSectionSummedPerLine) {
    const std::array<GammaYieldTerm, 2> two_terms{
        {{kXsGrid, kXs, kMultGrid, kHalf}, {kXsGrid, kXs, kMultGrid, kQuarter}}};
    const std::array<GammaYieldTerm, 1> direct{{{{}, {}, kDirectGrid, kDirect}}};
    const std::array<GammaLine, 2> lines{{{1e6, {two_terms}}, {2e6, {direct}}}};
    const GammaNuclide nuc{"Xx2", {}, lines};

    auto at1 = get_gamma_lines(nuc, 1.0);  // threshold line has no production yet
    ASSERT_EQ(at1.size(), 1u);
    EXPECT_DOUBLE_EQ(at1[0].first, 1e6);
    EXPECT_NEAR(at1[0].second, 2.0 * 0.75, 1e-12);

    auto at100 = get_gamma_lines(nuc, 100.0);
    ASSERT_EQ(at100.size(), 2u);
    EXPECT_NEAR(at100[0].second, 0.2 * 0.75, 1e-12);
    EXPECT_DOUBLE_EQ(at100[1].first, 2e6);
    EXPECT_NEAR(at100[1].second, 1.0, 1e-12);

    EXPECT_TRUE(get_gamma_lines(nuc, 1e3).empty());  // beyond every grid
}

TEST(GammaLines, FactorsAreReadLinLin) {
    // Multiplicity 1 at 1 eV to 3 at 100 eV, cross section 2 b to 0.2 b: at 10 eV
    // lin-lin gives 1 + 2 × 9/99 and 2 − 1.8 × 9/99 (log-log would give √3 and 0.632).
    static constexpr std::array<double, 2> kMult = {1.0, 3.0};
    const std::array<GammaYieldTerm, 1> terms{{{kXsGrid, kXs, kMultGrid, kMult}}};
    const std::array<GammaLine, 1> lines{{{1e6, {terms}}}};
    const GammaNuclide nuc{"Xx3", {}, lines};
    auto out = get_gamma_lines(nuc, 10.0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].second, (1.0 + 2.0 * 9.0 / 99.0) * (2.0 - 1.8 * 9.0 / 99.0), 1e-12);
}

// ---- the embedded table ------------------------------------------------------------

double line_value(std::string_view name, double neutron_ev, double photon_ev, double tol_ev) {
    for (const auto& [e, v] : get_gamma_lines(name, neutron_ev)) {
        if (std::abs(e - photon_ev) <= tol_ev) return v;
    }
    return 0.0;
}

TEST(GammaTable, SortedByNameAndSearchable) {
    auto rows = gamma_nuclide_table();
    ASSERT_GT(rows.size(), 300u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LT(rows[i - 1].name, rows[i].name);
    }
    for (const auto& row : rows) {
        EXPECT_EQ(lookup_gamma_nuclide(row.name), &row);
    }
}

TEST(GammaTable, UnknownNuclideGivesNothing) {
    EXPECT_EQ(lookup_gamma_nuclide("Xx99"), nullptr);
    EXPECT_EQ(lookup_gamma_nuclide("h1"), nullptr);  // names are case-sensitive
    EXPECT_TRUE(get_gamma_lines("Xx99", 1.0).empty());
    EXPECT_TRUE(get_gamma_continuum("Xx99", 1.0).empty());
}

TEST(GammaTable, HydrogenCaptureLines) {
    // H1(n,γ): 0.332 b thermal capture, one 2.2233 MeV photon per capture.
    EXPECT_NEAR(line_value("H1", 0.0253, 2.2233e6, 1e3), 0.332, 0.005);
    // H2(n,γ): MF3 capture 0.0253 b at 1e-5 eV, one primary photon at 6.251 MeV.
    EXPECT_NEAR(line_value("H2", 1e-5, 6.251e6, 2e3), 0.0253, 0.0003);
}

TEST(GammaTable, OxygenInelasticLinePeak) {
    // O16 6.13 MeV line (first excited 3- state): peak production about 0.36 b.
    const GammaNuclide* o16 = lookup_gamma_nuclide("O16");
    ASSERT_NE(o16, nullptr);
    double peak = 0.0;
    for (double e = 6.0e6; e <= 2.0e7; e += 2.5e4) {
        peak = std::max(peak, line_value("O16", e, 6.1299e6, 2e3));
    }
    EXPECT_NEAR(peak, 0.36, 0.01);
}

TEST(GammaTable, ContinuumGridsStartAtZero) {
    for (const auto& row : gamma_nuclide_table()) {
        for (const auto& comp : row.continuum) {
            ASSERT_FALSE(comp.spectra.empty()) << row.name;
            for (const auto& s : comp.spectra) {
                ASSERT_GE(s.photon_energies.size(), 2u) << row.name;
                EXPECT_EQ(s.photon_energies.front(), 0.0) << row.name;
            }
        }
    }
}

}  // namespace
}  // namespace dravik
