// The batch exponential: exp(x) = 2^(k/128) · e^r, x = k·ln2/128 + r, |r| ≤ ln2/256, with
// 2^(k/128) from a table and e^r − 1 from a degree-5 polynomial. These are the constants
// and the order of operations (fused multiply-adds included) of the C library's exp on
// x86-64 (glibc 2.28 and later), so on such a system the results are its own bits; the
// check at first use makes sure of it. Values whose exp that path does not form (|x| ≥ 512,
// |x| < 2^-54, infinities, NaN) go to std::exp.
#include "exp_batch.hpp"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace dravik {
namespace {

// (bits of T, bits of H − k·2^45) with 2^(k/128) = H·(1 + T): tools/exp_table.py.
alignas(64) constexpr std::uint64_t kTable[256] = {
#include "exp_table.inc"
};
constexpr double kInvLn2N = 0x1.71547652b82fep0 * 128;  // 128/ln 2
constexpr double kShift = 0x1.8p52;                     // rounds to an integer when added
constexpr double kNegLn2HiN = -0x1.62e42fefa0000p-8;    // −ln2/128, high part
constexpr double kNegLn2LoN = -0x1.cf79abc9e3b3ap-47;   // −ln2/128, low part
// e^r ≈ 1 + r + C2 r² + C3 r³ + C4 r⁴ + C5 r⁵ on |r| ≤ ln2/256 (minimax).
constexpr double kC2 = 0x1.ffffffffffdbdp-2;
constexpr double kC3 = 0x1.555555555543cp-3;
constexpr double kC4 = 0x1.55555cf172b91p-5;
constexpr double kC5 = 0x1.1111167a4d017p-7;
// |x| in [2^-54, 512) by the top 12 bits of x: the range the table path forms.
constexpr std::uint64_t kTopSmall = 0x3c9;  // top 12 bits of 2^-54
constexpr std::uint64_t kTopLarge = 0x408;  // top 12 bits of 512

__attribute__((target("avx2,fma"))) void exp_four_at_a_time(const double* x, double* out,
                                                            std::size_t n) {
    const __m256d inv_ln2n = _mm256_set1_pd(kInvLn2N);
    const __m256d shift = _mm256_set1_pd(kShift);
    const __m256d neg_ln2_hi = _mm256_set1_pd(kNegLn2HiN);
    const __m256d neg_ln2_lo = _mm256_set1_pd(kNegLn2LoN);
    const __m256d c2 = _mm256_set1_pd(kC2);
    const __m256d c3 = _mm256_set1_pd(kC3);
    const __m256d c4 = _mm256_set1_pd(kC4);
    const __m256d c5 = _mm256_set1_pd(kC5);
    const __m256i index_mask = _mm256_set1_epi64x(127);
    const __m256i top_mask = _mm256_set1_epi64x(0x7ff);
    const __m256i top_small = _mm256_set1_epi64x(kTopSmall);
    const __m256i top_span = _mm256_set1_epi64x(kTopLarge - kTopSmall - 1);
    const auto* table = reinterpret_cast<const long long*>(kTable);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d xv = _mm256_loadu_pd(x + i);
        // k = round(x·128/ln2) by the shift; r = x − k·ln2/128 in two parts.
        __m256d kd = _mm256_fmadd_pd(inv_ln2n, xv, shift);
        const __m256i ki = _mm256_castpd_si256(kd);
        kd = _mm256_sub_pd(kd, shift);
        const __m256d r = _mm256_fmadd_pd(kd, neg_ln2_lo, _mm256_fmadd_pd(kd, neg_ln2_hi, xv));
        // 2^(k/128) = scale·(1 + tail): the table's entry for k mod 128, k's high bits
        // added to the exponent.
        const __m256i index = _mm256_slli_epi64(_mm256_and_si256(ki, index_mask), 1);
        const __m256d tail = _mm256_castsi256_pd(_mm256_i64gather_epi64(table, index, 8));
        const __m256d scale = _mm256_castsi256_pd(_mm256_add_epi64(
            _mm256_i64gather_epi64(table + 1, index, 8), _mm256_slli_epi64(ki, 45)));
        const __m256d r2 = _mm256_mul_pd(r, r);
        const __m256d low = _mm256_fmadd_pd(r, c3, c2);
        const __m256d high = _mm256_fmadd_pd(r, c5, c4);
        const __m256d tmp = _mm256_fmadd_pd(_mm256_mul_pd(r2, r2), high,
                                            _mm256_fmadd_pd(r2, low, _mm256_add_pd(tail, r)));
        // Lanes outside the table path's range: top − small, unsigned, past the span.
        const __m256i top =
            _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(xv), 52), top_mask);
        const __m256i offset = _mm256_sub_epi64(top, top_small);
        // Unsigned offset > span, as a signed compare with the sign bits flipped.
        const __m256i flip = _mm256_set1_epi64x(static_cast<long long>(1ULL << 63));
        const __m256i outside =
            _mm256_cmpgt_epi64(_mm256_xor_si256(offset, flip), _mm256_xor_si256(top_span, flip));
        const int lanes = _mm256_movemask_pd(_mm256_castsi256_pd(outside));
        // `out` may be `x`: keep the inputs of those lanes before the store.
        alignas(32) double inputs[4];
        if (lanes != 0) _mm256_store_pd(inputs, xv);
        _mm256_storeu_pd(out + i, _mm256_fmadd_pd(scale, tmp, scale));
        if (lanes != 0) {
            for (int lane = 0; lane < 4; ++lane)
                if (lanes & (1 << lane)) out[i + lane] = std::exp(inputs[lane]);
        }
    }
    for (; i < n; ++i) out[i] = std::exp(x[i]);
}

// The check at first use: values across the table path's range, each side of the points
// where the rounding of k changes, and the edges of the range, against std::exp.
bool table_path_matches_std_exp() {
    std::vector<double> x;
    for (int j = 0; j <= 4096; ++j) {
        const double v = -512.0 + j * (1024.0 / 4096.0);
        x.push_back(v);
        x.push_back(std::nextafter(v * 0.999, 0.0) + j * 1e-9);
        // Each side of the half-way point between two table steps.
        const double tie = (std::floor(v * kInvLn2N) + 0.5) / kInvLn2N;
        x.push_back(std::nextafter(tie, -1e3));
        x.push_back(std::nextafter(tie, 1e3));
    }
    for (double v : {0x1p-54, -0x1p-54, 0x1p-53, 511.99, -511.99, 512.0, -745.2, 709.8, 0.0, -0.0,
                     double{INFINITY}, double{-INFINITY}, double{NAN}})
        x.push_back(v);
    std::vector<double> got(x.size());
    exp_four_at_a_time(x.data(), got.data(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(std::exp(x[i])))
            return false;
    }
    return true;
}

bool vectorised() {
    static const bool usable = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                               table_path_matches_std_exp();
    return usable;
}

}  // namespace

void exp_batch(std::span<const double> x, std::span<double> out) {
    if (vectorised()) {
        exp_four_at_a_time(x.data(), out.data(), x.size());
        return;
    }
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = std::exp(x[i]);
}

bool exp_batch_is_vectorised() { return vectorised(); }

}  // namespace dravik
