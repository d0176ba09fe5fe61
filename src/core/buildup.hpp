// The closed-form build-up factors B(τ) and the one way build-up is applied to a flux;
// the G-P form, which needs energy and depth, is in buildup_gp.hpp.
#pragma once

#include "error.hpp"
#include "types.hpp"

namespace dravik {

// B(τ) of a build-up model; NaN for G-P, which needs energy and depth (buildup_gp.hpp).
double buildup_factor(const BuildupModel& model, double optical_thickness);

// uncollided × B, the one way build-up is applied. Where nothing arrives (uncollided
// exactly 0, e.g. e^(−τ) underflowed) the answer is 0 whatever B is, so a factor that
// overflows there gives 0, not NaN; a factor that is not finite where something
// arrives is NonFiniteBuildup.
Result<double> apply_buildup(double uncollided, double buildup, double optical_thickness);

}  // namespace dravik
