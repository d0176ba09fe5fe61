// Scaling to a source strength, totals of independent tallies, and the list of dose
// geometries against the dose tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "data.hpp"
#include "dose_geometry.hpp"
#include "error.hpp"
#include "results.hpp"

namespace dravik {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

TEST(Rescale, ReplacesTheStoredStrength) {
    struct Case {
        double value, stored, strength, expected;
    };
    for (const Case& c : {
             Case{2.0, 1.0, 1e6, 2e6},    // per particle to a strength
             Case{2e6, 1e6, 1.0, 2.0},    // and back
             Case{3.0, 4.0, 2.0, 1.5},    // a second scale replaces the first
             Case{0.0, 1.0, kMax, 0.0},   // 0 stays 0
             Case{kInf, 1.0, 2.0, kInf},  // ∞ stays ∞
             // factor kTiny / kMax is 0: back to one particle first, never 0 × ∞ = NaN
             Case{kInf, kMax, kTiny, kInf},
             Case{kMax, kMax, kTiny, kTiny},
         }) {
        EXPECT_EQ(rescale(c.value, c.stored, c.strength), c.expected)
            << c.value << " " << c.stored << " " << c.strength;
    }
}

TEST(Scaled, CalcResultScalesFluxAndDoseOnly) {
    CalcResult r;
    r.flux = 2.0;
    r.dose = 3.0;
    r.optical_thickness = 5.0;
    r.transmission_fraction = 0.25;
    r.buildup_factor = 1.5;
    r.total_distance_cm = 7.0;
    const CalcResult s = scaled(r, 10.0);
    EXPECT_EQ(s.flux, 20.0);
    EXPECT_EQ(s.dose, 30.0);
    EXPECT_EQ(s.source_strength, 10.0);
    EXPECT_EQ(s.optical_thickness, 5.0);
    EXPECT_EQ(s.transmission_fraction, 0.25);
    EXPECT_EQ(s.buildup_factor, 1.5);
    EXPECT_EQ(s.total_distance_cm, 7.0);
    const CalcResult back = scaled(s, 1.0);  // replaces, does not compound
    EXPECT_EQ(back.flux, 2.0);
    EXPECT_EQ(back.dose, 3.0);
    r.dose.reset();
    EXPECT_FALSE(scaled(r, 4.0).dose.has_value());
}

TEST(Scaled, SecondaryGammaResultScalesTheThreeDoses) {
    const SecondaryGammaResult r{1.0, 2.0, 3.0, 9.0, 1.0};
    const SecondaryGammaResult s = scaled(scaled(r, 8.0), 4.0);
    EXPECT_EQ(s.neutron_dose, 4.0);
    EXPECT_EQ(s.secondary_photon_dose, 8.0);
    EXPECT_EQ(s.total_dose, 12.0);
    EXPECT_EQ(s.total_distance_cm, 9.0);
    EXPECT_EQ(s.source_strength, 4.0);
}

TEST(IndependentTotal, ValuesAndVariancesAdd) {
    const Tally total = independent_total({10.0, 3.0}, {5.0, 4.0});
    EXPECT_EQ(total.value, 15.0);
    EXPECT_EQ(total.std_dev, 5.0);  // √(3² + 4²)
    const Tally exact = independent_total({1.0, 0.0}, {2.0, 0.0});
    EXPECT_EQ(exact.std_dev, 0.0);
}

// The list names exactly the geometries that both dose tables hold, and the message of
// an unknown geometry names them in the list's order.
TEST(DoseGeometries, AreTheRowsOfBothDoseTables) {
    for (const auto table : {photon_dose_table(), neutron_dose_table()}) {
        std::set<std::string_view> keys;
        for (const GridTableRow& row : table) keys.insert(row.key);
        const std::set<std::string_view> listed(kDoseGeometries.begin(), kDoseGeometries.end());
        EXPECT_EQ(keys, listed);
    }
    EXPECT_EQ(CalcError::unknown_dose_geometry("XY").message(),
              "unknown dose geometry: XY (expected AP, PA, RLAT, LLAT, ROT, or ISO)");
}

}  // namespace
}  // namespace dravik
