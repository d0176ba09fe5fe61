// What is done with a finished result: scaled to a source strength, and tallies of two
// independent parts summed into a total.
#pragma once

#include "secondary_gamma.hpp"
#include "types.hpp"

namespace dravik {

// A value that carries the source strength `stored`, made to carry `strength` instead:
// value × (strength / stored), so a second scale replaces the first. Where that factor
// leaves the normal range (strengths at opposite ends of the double range) the value is
// taken back to one source particle first, so that 0 stays 0 and ∞ stays ∞, never NaN.
double rescale(double value, double stored, double strength);

// The result for a source of `strength` particles per second instead of its own: flux
// and dose (CalcResult), the three doses (SecondaryGammaResult) rescaled; the geometry
// fields unchanged. `strength` is checked by the caller (above 0 and finite).
CalcResult scaled(CalcResult result, double strength);
SecondaryGammaResult scaled(SecondaryGammaResult result, double strength);

// A tally and its standard deviation.
struct Tally {
    double value = 0.0;
    double std_dev = 0.0;
};

// The total of two independent tallies (a neutron dose and the coupled-photon dose it
// brings): the values add, and so do the variances.
Tally independent_total(Tally a, Tally b);

}  // namespace dravik
