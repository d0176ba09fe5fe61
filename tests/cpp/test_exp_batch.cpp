// The batch exponential gives std::exp's bits for every value: across the whole range of
// doubles, where the rounding of the table step changes, at the edges of the table path
// and for the special values, written in place or to another array.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "exp_batch.hpp"

namespace dravik {
namespace {

void expect_std_exp_bits(const std::vector<double>& x) {
    std::vector<double> out(x.size());
    exp_batch(x, out);
    std::vector<double> in_place = x;
    exp_batch(in_place, in_place);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto want = std::bit_cast<std::uint64_t>(std::exp(x[i]));
        if (std::bit_cast<std::uint64_t>(out[i]) != want ||
            std::bit_cast<std::uint64_t>(in_place[i]) != want) {
            if (++differ <= 5) ADD_FAILURE() << "exp(" << x[i] << ") differs";
        }
    }
    EXPECT_EQ(differ, 0u);
}

// On x86-64 with AVX2 and FMA and the C library's table-driven exp (glibc 2.28 on), the
// four-at-a-time path must pass its check at first use: else a constant is wrong.
TEST(ExpBatch, VectorisedWhereTheMachineAllowsIt) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 28)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        EXPECT_TRUE(exp_batch_is_vectorised());
        return;
    }
#endif
    GTEST_SKIP() << "no AVX2 and FMA, or not glibc 2.28 or later";
}

TEST(ExpBatch, SameBitsAsStdExp) {
    std::mt19937_64 random(20261212);
    std::vector<double> x;
    // Uniform over the range the shields see (τ up to a few hundred) and beyond 512.
    for (const auto& [lo, hi] :
         {std::pair{-40.0, 1e-3}, std::pair{-760.0, 720.0}, std::pair{-1e-6, 1e-6}}) {
        std::uniform_real_distribution<double> d(lo, hi);
        for (int i = 0; i < 1'000'001; ++i) x.push_back(d(random));
    }
    // Values a few ulps either side of the half-way points between table steps, where the
    // rounding of x·128/ln2 decides the step.
    const double steps_per_unit = 128.0 / std::log(2.0);
    std::uniform_real_distribution<double> anywhere(-700.0, 700.0);
    for (int i = 0; i < 200'000; ++i) {
        double v = (std::floor(anywhere(random) * steps_per_unit) + 0.5) / steps_per_unit;
        for (int s = static_cast<int>(random() % 6) - 3; s != 0; s += s > 0 ? -1 : 1)
            v = std::nextafter(v, s > 0 ? 1e300 : -1e300);
        x.push_back(v);
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {0.0, -0.0, 0x1p-54, -0x1p-54, 0x1.fffffffffffffp-55, 0x1p-1074, 511.0,
                     std::nextafter(512.0, 0.0), 512.0, -512.0, 709.78, 709.79, -745.13, -745.14,
                     -1e4, 1e4, inf, -inf, std::numeric_limits<double>::quiet_NaN()})
        x.push_back(v);
    expect_std_exp_bits(x);
}

TEST(ExpBatch, EveryLengthAndOffset) {
    for (std::size_t n = 0; n < 11; ++n) {
        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = -0.37 * static_cast<double>(i) - 1e4 * (i == 5);
        expect_std_exp_bits(x);
    }
}

}  // namespace
}  // namespace dravik
