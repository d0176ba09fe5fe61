// The embedded tables and their lookups: published values, errors and their texts,
// key order, and the shape of every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "data.hpp"
#include "gamma_data.hpp"
#include "interpolation.hpp"

namespace {

using dravik::ErrorKind;
using dravik::GridTableRow;
using dravik::Particle;

// Each energy here is a grid point of its dose table, so the lookup must return the tabulated
// value itself and not an interpolation between neighbours. The first and last grid points show
// that both range ends are inclusive. The geometry text is upper-cased before the key is matched:
// "ap" and "rLaT" find the AP and RLAT rows, and the two non-ASCII cases reach the ISO row only
// through that upper-casing.
TEST(DoseCoefficient, IcrpValuesExactlyAtTabulatedEnergies) {
    struct Case {
        const char* what;
        Particle particle;
        const char* geometry;
        double energy_ev;
        double expected;  // ICRP Publication 116, pSv cm²
    };
    // The photon grid runs from 1e4 to 1e10 eV and the neutron grid from 1e-3 eV, matching the
    // bounds printed in the range errors below.
    const Case cases[] = {
        {"photon AP at 10 keV, first grid point", Particle::Photon, "AP", 1e4, 0.0685},
        {"photon AP at 1 MeV", Particle::Photon, "AP", 1e6, 4.49},
        {"photon ISO at 10 keV", Particle::Photon, "ISO", 1e4, 0.0288},
        {"photon ISO at 10 GeV, last grid point", Particle::Photon, "ISO", 1e10, 276.0},
        {"neutron AP at 1e-3 eV, first grid point", Particle::Neutron, "AP", 1e-3, 3.09},
        {"neutron ISO at 1e-3 eV", Particle::Neutron, "ISO", 1e-3, 1.29},
        {"neutron AP at 1 MeV", Particle::Neutron, "AP", 1e6, 301.0},
        {"neutron ISO at 1 MeV", Particle::Neutron, "ISO", 1e6, 137.0},
        {"lower case geometry is upper-cased", Particle::Neutron, "ap", 1e6, 301.0},
        {"mixed case geometry", Particle::Photon, "rLaT", 1e4, 0.0182},
        {"dotless i upper-cases to I", Particle::Photon, "\xc4\xb1so", 1e4, 0.0288},
        {"long s upper-cases to S", Particle::Photon, "i\xc5\xbfo", 1e4, 0.0288},
    };
    for (const Case& c : cases) {
        // The result holds either a coefficient or an error with a kind and a message; the ASSERT
        // below ends the test before a missing value would be dereferenced.
        const auto got = dravik::get_dose_coefficient(c.particle, c.geometry, c.energy_ev);
        ASSERT_TRUE(got.has_value()) << c.what;
        // The tolerance scales with the coefficient: for photon AP at 1 MeV it is 4.49e-12, so
        // only round-off may separate the result from the table entry.
        EXPECT_NEAR(*got, c.expected, 1e-12 * c.expected) << c.what;
    }
}

// In log-log interpolation ln D is linear in ln E. E = sqrt(1e4 × 1.5e4) ≈ 12247 eV lies halfway
// between ln 1e4 and ln 1.5e4, so ln D lies halfway between ln 0.0685 and ln 0.156, giving D =
// sqrt(0.0685 × 0.156) ≈ 0.1034.
TEST(DoseCoefficient, LogLogBetweenTabulatedEnergies) {
    // photon AP: 0.0685 at 10 keV, 0.156 at 15 keV; at the geometric mean energy a log-log
    // interpolation gives the geometric mean of the two coefficients
    const auto got = dravik::get_dose_coefficient(Particle::Photon, "AP", std::sqrt(1e4 * 1.5e4));
    ASSERT_TRUE(got.has_value());
    // An absolute 1e-12 on a value near 0.1 leaves room only for round-off; a rule linear in
    // energy would give about 0.108 and fail.
    EXPECT_NEAR(*got, std::sqrt(0.0685 * 0.156), 1e-12);
}

// Every failure carries both a kind and a full message. Range errors name the table as "photon
// dose" or "neutron dose" followed by the geometry exactly as the caller passed it, not
// upper-cased. A geometry must equal a whole key after upper-casing, so a prefix or a longer
// string fails, and the unknown-geometry message repeats the input unchanged, even when it is
// empty.
TEST(DoseCoefficient, Errors) {
    struct Case {
        const char* what;
        Particle particle;
        const char* geometry;
        double energy_ev;
        ErrorKind kind;
        const char* message;
    };
    // Numbers print in plain decimal with no exponent and no trailing zeros: 5e3 as 5000, 1e-4 as
    // 0.0001, 2e10 as 20000000000. A NaN energy is reported as out of range and printed as NaN.
    const Case cases[] = {
        {"photon dose grid starts at 10 keV", Particle::Photon, "AP", 5e3,
         ErrorKind::EnergyOutOfRange,
         "energy 5000 eV is outside data range [10000, 10000000000] for nuclide photon dose AP"},
        {"out-of-range name keeps the geometry as passed", Particle::Neutron, "ap", 1e-4,
         ErrorKind::EnergyOutOfRange,
         "energy 0.0001 eV is outside data range [0.001, 10000000000] for nuclide neutron dose ap"},
        {"above the neutron grid", Particle::Neutron, "ROT", 2e10, ErrorKind::EnergyOutOfRange,
         "energy 20000000000 eV is outside data range [0.001, 10000000000] for nuclide neutron "
         "dose ROT"},
        {"NaN energy is outside", Particle::Photon, "PA", std::nan(""), ErrorKind::EnergyOutOfRange,
         "energy NaN eV is outside data range [10000, 10000000000] for nuclide photon dose PA"},
        {"unknown geometry keeps the text as passed", Particle::Photon, "lat", 1e6,
         ErrorKind::UnknownDoseGeometry,
         "unknown dose geometry: lat (expected AP, PA, RLAT, LLAT, ROT, or ISO)"},
        {"empty geometry", Particle::Neutron, "", 1e6, ErrorKind::UnknownDoseGeometry,
         "unknown dose geometry:  (expected AP, PA, RLAT, LLAT, ROT, or ISO)"},
        {"fullwidth letters do not upper-case to ASCII", Particle::Photon, "\xef\xbc\xa1P", 1e6,
         ErrorKind::UnknownDoseGeometry,
         "unknown dose geometry: \xef\xbc\xa1P (expected AP, PA, RLAT, LLAT, ROT, or ISO)"},
        {"sharp s upper-cases to SS, no key", Particle::Photon, "i\xc3\x9f", 1e6,
         ErrorKind::UnknownDoseGeometry,
         "unknown dose geometry: i\xc3\x9f (expected AP, PA, RLAT, LLAT, ROT, or ISO)"},
        {"a prefix of a key is not the key", Particle::Photon, "RLA", 1e6,
         ErrorKind::UnknownDoseGeometry,
         "unknown dose geometry: RLA (expected AP, PA, RLAT, LLAT, ROT, or ISO)"},
        {"longer than any key", Particle::Photon, "ISOISOISO", 1e6, ErrorKind::UnknownDoseGeometry,
         "unknown dose geometry: ISOISOISO (expected AP, PA, RLAT, LLAT, ROT, or ISO)"},
    };
    for (const Case& c : cases) {
        const auto got = dravik::get_dose_coefficient(c.particle, c.geometry, c.energy_ev);
        // ASSERT ends the test before error() would be read from a result that holds a value.
        ASSERT_FALSE(got.has_value()) << c.what;
        EXPECT_EQ(got.error().kind, c.kind) << c.what;
        // The message is compared in full, so spacing, punctuation and the list of six geometries
        // must match byte for byte.
        EXPECT_EQ(got.error().message(), c.message) << c.what;
    }
}

// Cross sections are in barns per atom at 1 MeV; the 0.1% relative tolerance covers the rounding
// of the expected figures.
TEST(PhotonCrossSection, PublishedValuesAtOneMeV) {
    // barns per atom; O 1.691 b is 0.0637 cm²/g
    struct Case {
        const char* element;
        double expected;
    };
    // Case has no constructor, so each element of the braced list names Case explicitly, which
    // lets the loop deduce an initializer_list<Case>.
    for (const Case& c : {Case{"H", 0.2111}, Case{"O", 1.691}, Case{"Pb", 24.3471}}) {
        const auto got = dravik::get_photon_removal_xs(c.element, 1e6);
        ASSERT_TRUE(got.has_value()) << c.element;
        EXPECT_NEAR(*got, c.expected, 1e-3 * c.expected) << c.element;
    }
}

// Element symbols match case-sensitively, so "o" does not find "O". The photon table spans [1,
// 1e11] eV, so 0.5 eV is out of range, and that message puts the element where a nuclide name
// would go.
TEST(PhotonCrossSection, Errors) {
    const auto unknown = dravik::get_photon_removal_xs("Xx", 1e6);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), "unknown element: Xx");
    const auto case_sensitive = dravik::get_photon_removal_xs("o", 1e6);
    ASSERT_FALSE(case_sensitive.has_value());
    EXPECT_EQ(case_sensitive.error().kind, ErrorKind::UnknownElement);
    const auto low = dravik::get_photon_removal_xs("O", 0.5);
    ASSERT_FALSE(low.has_value());
    EXPECT_EQ(low.error().message(),
              "energy 0.5 eV is outside data range [1, 100000000000] for nuclide O");
}

TEST(RemovalCrossSection, HandCalculatedValues) {
    // σ_total − ½ σ_elastic: H1 at 0.0253 eV 20.77 − ½ × 20.44, at 1 MeV 4.250 − ½ × 4.250
    struct Case {
        const char* what;
        const char* nuclide;
        double energy_ev;
        double expected;
        double rel;
    };
    const Case cases[] = {
        {"H1 thermal", "H1", 0.0253, 20.77 - 0.5 * 20.44, 0.005},
        {"H1 at 1 MeV", "H1", 1e6, 4.250 - 0.5 * 4.250, 0.005},
        {"O16 at 1 MeV", "O16", 1e6, 4.0, 0.05},
    };
    for (const Case& c : cases) {
        const auto got = dravik::get_removal_cross_section(c.nuclide, c.energy_ev);
        ASSERT_TRUE(got.has_value()) << c.what;
        EXPECT_NEAR(*got, c.expected, c.rel * c.expected) << c.what;
    }
}

// Nuclide keys are case-sensitive and include "n1". The removal table spans [1e-5, 2e7] eV, so 25
// MeV on H1 is out of range, and 1e-5 prints as 0.00001.
TEST(RemovalCrossSection, KeysAndErrors) {
    EXPECT_TRUE(dravik::get_removal_cross_section("n1", 1e6).has_value());
    const auto unknown = dravik::get_removal_cross_section("Xx99", 1e6);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message(), "unknown nuclide: Xx99");
    EXPECT_EQ(dravik::get_removal_cross_section("h1", 1e6).error().kind, ErrorKind::UnknownNuclide);
    const auto high = dravik::get_removal_cross_section("H1", 25e6);
    ASSERT_FALSE(high.has_value());
    EXPECT_EQ(high.error().message(),
              "energy 25000000 eV is outside data range [0.00001, 20000000] for nuclide H1");
}

// One embedded table as the generic checks see it: a label for failure messages, a view of its
// rows, and a lower bound on the row count, so a table that came out empty or cut short fails.
struct Table {
    const char* name;
    std::span<const GridTableRow> rows;
    std::size_t min_rows;
};

// The four tables the generic checks run over. The minimum is 6 rows for each dose table, one per
// geometry, and floors of 100 and 500 rows for the two cross-section tables.
std::vector<Table> all_tables() {
    return {{"photon dose", dravik::photon_dose_table(), 6},
            {"neutron dose", dravik::neutron_dose_table(), 6},
            {"photon cross sections", dravik::photon_xs_table(), 100},
            {"removal cross sections", dravik::removal_xs_table(), 500}};
}

// find_row bisects, and bisection needs keys in strictly ascending byte order. The first loop
// proves that order pair by pair; the second proves that bisection lands on each row itself.
TEST(Tables, KeysStrictlyAscendingInByteOrderAndFoundByBisection) {
    for (const Table& t : all_tables()) {
        ASSERT_GE(t.rows.size(), t.min_rows) << t.name;
        for (std::size_t i = 1; i < t.rows.size(); ++i) {
            const auto& a = t.rows[i - 1].key;
            const auto& b = t.rows[i].key;
            // bytes compared unsigned; a prefix sorts first
            EXPECT_TRUE(std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                     [](char x, char y) {
                                                         // Plain char may be signed, which would make bytes
                                                         // at or above 0x80 compare as negative; the casts
                                                         // order them as unsigned bytes. The comparison is
                                                         // strict, so two equal keys fail.
                                                         return static_cast<unsigned char>(x) <
                                                                static_cast<unsigned char>(y);
                                                     }))
                << t.name << ": " << a << " / " << b;
        }
        // The comparison is on addresses: find_row must return a pointer into this same span, to
        // the row that holds the key.
        for (const GridTableRow& row : t.rows) EXPECT_EQ(dravik::find_row(t.rows, row.key), &row);
    }
}

// In byte order the six geometries sort as AP, ISO, LLAT, PA, RLAT, ROT, which is not the order
// listed in the unknown-geometry message.
TEST(Tables, DoseKeysAreTheSixGeometriesInByteOrder) {
    for (auto rows : {dravik::photon_dose_table(), dravik::neutron_dose_table()}) {
        std::vector<std::string> keys;
        for (const auto& r : rows) keys.emplace_back(r.key);
        EXPECT_EQ(keys, (std::vector<std::string>{"AP", "ISO", "LLAT", "PA", "RLAT", "ROT"}));
    }
    // The grid sizes are fixed: the first row, AP, has 55 photon energies and 68 neutron energies.
    EXPECT_EQ(dravik::photon_dose_table().front().grid.size(), 55u);
    EXPECT_EQ(dravik::neutron_dose_table().front().grid.size(), 68u);
}

// A grid may repeat an energy once, forming a step where the value jumps, but never three times,
// and its last two energies must differ. Every value must be finite and non-negative. Photon
// cross-section rows must also run exactly from 1 eV to 1e11 eV, with strictly positive values.
TEST(Tables, EveryRowIsAscendingWithSingleStepsAndValidValues) {
    for (const Table& t : all_tables()) {
        for (const GridTableRow& row : t.rows) {
            // a compressed row is read once decoded
            ASSERT_TRUE(dravik::unpack_row(row)) << t.name << " " << row.key;
            // Two points are the fewest that form one interval.
            ASSERT_GE(row.grid.size(), 2u) << t.name << " " << row.key;
            // Grid and values are parallel arrays; a size mismatch would make the loops below read
            // past the end of one of them.
            ASSERT_EQ(row.grid.size(), row.values.size());
            for (std::size_t i = 1; i < row.grid.size(); ++i) {
                EXPECT_LE(row.grid[i - 1], row.grid[i]) << t.name << " " << row.key;
                if (i >= 2) {
                    // Checking grid[i−2] against grid[i] is enough because the grid never falls:
                    // {1, 2, 2, 3} passes, while {1, 2, 2, 2, 3} fails at i = 3.
                    EXPECT_FALSE(row.grid[i - 2] == row.grid[i]) << "triple energy in " << row.key;
                }
            }
            // a step at the very end would leave the last energy without an interval
            EXPECT_LT(row.grid[row.grid.size() - 2], row.grid.back()) << t.name << " " << row.key;
            // isfinite rejects NaN and infinities before the sign is checked.
            for (double v : row.values) EXPECT_TRUE(std::isfinite(v) && v >= 0.0) << row.key;
        }
    }
    for (const GridTableRow& row : dravik::photon_xs_table()) {
        EXPECT_EQ(row.grid.front(), 1.0) << row.key;
        EXPECT_EQ(row.grid.back(), 1e11) << row.key;
        for (double v : row.values) EXPECT_GT(v, 0.0) << row.key;
    }
}

// The parser must return no rows in three cases: a blob without the 8-byte magic, one whose header
// counts more rows than the bytes can hold, and an empty one.
TEST(ParseGridTable, MalformedBlobsGiveNoRows) {
    std::vector<unsigned char> bytes(64, 0);
    EXPECT_TRUE(dravik::parse_grid_table(bytes).empty()) << "no magic";
    // Only the eight magic bytes are copied, with no terminator, so the following header bytes
    // stay as written.
    std::memcpy(bytes.data(), "DRVKGRID", 8);
    // The header fields at offsets 8 and 12 are written as single bytes into an otherwise zero
    // buffer.
    bytes[8] = 1;     // version
    bytes[12] = 200;  // 200 rows cannot fit in 64 bytes
    EXPECT_TRUE(dravik::parse_grid_table(bytes).empty()) << "row directory past the end";
    // {} converts to an empty byte view.
    EXPECT_TRUE(dravik::parse_grid_table({}).empty()) << "empty";
}

}  // namespace

namespace dravik {
namespace {

// The cross-section tables keep the logs of their grids and values so a lookup needs one
// log and one exp, and remember the interval read last; every read must give the bits
// of the plain rule.
TEST(DataLogs, LoggedRowsReadTheSameBitsAsThePlainRule) {
    for (const auto table : {removal_xs_table(), photon_xs_table()}) {
        ASSERT_FALSE(table.empty());
        for (const GridTableRow& row : table) {
            // row_logs returns the stored logs of the row's grid and values; each array must match
            // the length of the array it came from.
            const Logs& logs = row_logs(row);
            ASSERT_EQ(logs.grid.size(), row.grid.size()) << row.key;
            ASSERT_EQ(logs.values.size(), row.values.size()) << row.key;
            const std::size_t n = row.grid.size();
            // About 40 intervals are checked in each row: n = 55 gives a step of 1, n = 400 a step
            // of 10.
            const std::size_t step = std::max<std::size_t>(1, n / 40);
            // The condition i + 1 < n keeps grid[i + 1] in range.
            for (std::size_t i = 0; i + 1 < n; i += step) {
                for (const double x :
                     {row.grid[i], 0.5 * (row.grid[i] + row.grid[i + 1]),
                      std::sqrt(row.grid[i] * row.grid[i + 1]), row.grid[n - 1], row.grid[i + 1]}) {
                    // interpolate_on_grid is the plain rule; the logged path must reproduce it
                    // exactly.
                    const auto plain = interpolate_on_grid(row.grid, row.values, x);
                    const auto logged =
                        interpolate_with_logs(row.grid, row.values, logs.grid, logs.values, x);
                    // Through the row's remembered interval, asked twice: once after a
                    // different interval, once straight after itself.
                    const auto hinted = interpolate_with_logs(row.grid, row.values, logs.grid,
                                                              logs.values, x, row.interval_hint);
                    const auto again = interpolate_with_logs(row.grid, row.values, logs.grid,
                                                             logs.values, x, row.interval_hint);
                    // The two paths must reject the same energies before their values are
                    // compared.
                    ASSERT_EQ(plain.has_value(), logged.has_value()) << row.key << " " << x;
                    // With ln x handed in, as a caller reading several rows at x does.
                    const auto given = interpolate_with_logs(row.grid, row.values, logs.grid,
                                                             logs.values, x, std::log(x));
                    ASSERT_EQ(plain.has_value(), hinted.has_value()) << row.key << " " << x;
                    ASSERT_EQ(plain.has_value(), given.has_value()) << row.key << " " << x;
                    if (plain) {
                        // Bits are compared rather than values, so a one-ulp difference or a
                        // flipped sign of zero fails.
                        const auto bits = std::bit_cast<std::uint64_t>(*plain);
                        ASSERT_EQ(bits, std::bit_cast<std::uint64_t>(*logged))
                            << row.key << " " << x;
                        ASSERT_EQ(bits, std::bit_cast<std::uint64_t>(*hinted))
                            << row.key << " " << x;
                        ASSERT_EQ(bits, std::bit_cast<std::uint64_t>(*again))
                            << row.key << " " << x;
                        ASSERT_EQ(bits, std::bit_cast<std::uint64_t>(*given))
                            << row.key << " " << x;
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

// Every table linked in is the one the build wrote, and reads as a whole table.
TEST(EmbeddedTables, AreTheOnesTheBuildWrote) {
    // verify_embedded_tables returns a value when every linked table checks out, and otherwise an
    // error with a message.
    const auto verified = verify_embedded_tables();
    // error() is read only when verified holds no value.
    EXPECT_TRUE(verified.has_value()) << (verified ? "" : verified.error().message());
    // gamma_table_problem must return an empty optional for the test to pass.
    EXPECT_FALSE(gamma_table_problem().has_value());
}

}  // namespace
}  // namespace dravik
