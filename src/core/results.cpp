// Scaling to a source strength and totals of independent tallies.
#include "results.hpp"

#include <cmath>

namespace dravik {

// Example: with stored 1e-300 and strength 1e300, the factor overflows to infinity and is not
// normal. The value is then divided by stored first, so 0 stays 0 instead of becoming 0 × ∞ = NaN.
double rescale(double value, double stored, double strength) {
    const double factor = strength / stored;
    if (std::isnormal(factor)) return value * factor;
    return (value / stored) * strength;
}

CalcResult scaled(CalcResult result, double strength) {
    const double stored = result.source_strength;
    result.flux = rescale(result.flux, stored, strength);
    // The dose is optional and is rescaled only when present, while the flux always is.
    if (result.dose) *result.dose = rescale(*result.dose, stored, strength);
    result.source_strength = strength;
    return result;
}

SecondaryGammaResult scaled(SecondaryGammaResult result, double strength) {
    const double stored = result.source_strength;
    result.neutron_dose = rescale(result.neutron_dose, stored, strength);
    result.secondary_photon_dose = rescale(result.secondary_photon_dose, stored, strength);
    result.total_dose = rescale(result.total_dose, stored, strength);
    result.source_strength = strength;
    return result;
}

// The standard deviations are squared, summed and square-rooted: 3 and 4 give 5.
Tally independent_total(Tally a, Tally b) {
    double variance = 0.0;
    variance += a.std_dev * a.std_dev;
    variance += b.std_dev * b.std_dev;
    return {a.value + b.value, std::sqrt(variance)};
}

}  // namespace dravik
