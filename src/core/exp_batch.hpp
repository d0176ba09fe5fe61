// e^x of many values at once, each with the very bits std::exp gives it.
#pragma once

#include <span>

namespace dravik {

// out[i] = std::exp(x[i]), bit for bit; `out` may be `x`. Four values at a time where
// the processor has AVX2 and FMA and a check at first use finds that the table-driven
// algorithm below reproduces this system's std::exp; std::exp one by one otherwise.
// The scans use it so that a thickness scan keeps the single calculation's bits.
void exp_batch(std::span<const double> x, std::span<double> out);

// Whether exp_batch takes the four-at-a-time path on this machine.
bool exp_batch_is_vectorised();

}  // namespace dravik
