// The table interpolation rule: bounds, doubled energies, log-log versus linear, NaN.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "interpolation.hpp"

namespace {

using dravik::interpolate_on_grid;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    const char* what;
    std::vector<double> grid;
    std::vector<double> values;
    double x;
    std::optional<double> expected;
};

class InterpolateOnGrid : public ::testing::TestWithParam<Case> {};

TEST_P(InterpolateOnGrid, Case) {
    const Case& c = GetParam();
    const auto got = interpolate_on_grid(c.grid, c.values, c.x);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (c.expected) {
        EXPECT_NEAR(*got, *c.expected, 1e-12 * std::abs(*c.expected)) << c.what;
    }
}

// y = 10 x on [1, 4] with a step at 2 (20 -> 25) and one at 3 (0 -> 30).
const std::vector<double> kGrid{1.0, 2.0, 2.0, 3.0, 3.0, 4.0};
const std::vector<double> kValues{10.0, 20.0, 25.0, 0.0, 30.0, 40.0};

INSTANTIATE_TEST_SUITE_P(
    Rule, InterpolateOnGrid,
    ::testing::Values(
        Case{"empty grid is absent", {}, {}, 1.0, std::nullopt},
        Case{"one-point grid is absent even on its point", {1.0}, {5.0}, 1.0, std::nullopt},
        Case{"first point is inside", kGrid, kValues, 1.0, 10.0},
        Case{"last point is inside", kGrid, kValues, 4.0, 40.0},
        Case{"just below the grid is absent", kGrid, kValues, std::nextafter(1.0, 0.0), std::nullopt},
        Case{"just above the grid is absent", kGrid, kValues, std::nextafter(4.0, 5.0), std::nullopt},
        Case{"doubled energy gives the later value", kGrid, kValues, 2.0, 25.0},
        Case{"doubled energy after a zero gives the later value", kGrid, kValues, 3.0, 30.0},
        Case{"log-log is exact on a power law: y = 10 x", kGrid, kValues, 1.5, 15.0},
        Case{"log-log on y = x to the -1/2 between 1 and 100", {1.0, 100.0}, {1.0, 0.1}, 25.0, 0.2},
        Case{"an interval ending at a zero value is linear", kGrid, kValues, 2.5, 12.5},
        Case{"an interval starting at zero value is linear", {1.0, 3.0}, {0.0, 8.0}, 2.0, 4.0},
        Case{"a zero abscissa makes the interval linear", {0.0, 2.0}, {1.0, 3.0}, 1.0, 2.0},
        Case{"negative values are linear", {1.0, 3.0}, {-2.0, -4.0}, 2.0, -3.0},
        Case{"NaN query is absent", kGrid, kValues, kNaN, std::nullopt},
        Case{"infinite query is absent", kGrid, kValues, std::numeric_limits<double>::infinity(),
             std::nullopt}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

TEST(InterpolateOnGridLong, LogLogMatchesTheFormulaOnAManyPointGrid) {
    // y = x^2 sampled on 4000 points: every query between points must come out as x^2
    std::vector<double> grid, values;
    for (int i = 0; i < 4000; ++i) {
        const double x = std::pow(10.0, -5.0 + 12.0 * i / 3999.0);
        grid.push_back(x);
        values.push_back(x * x);
    }
    for (double q : {1e-5, 3.3e-3, 0.0253, 1.0, 7.7e4, 1e7}) {
        const auto got = interpolate_on_grid(grid, values, q);
        ASSERT_TRUE(got.has_value());
        EXPECT_NEAR(*got, q * q, 1e-10 * q * q) << q;
    }
}

}  // namespace
