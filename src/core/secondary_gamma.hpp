// The coupled neutron to secondary-photon dose: photons produced throughout every
// material layer by the uncollided neutron flux, carried uncollided along straight
// chords to the detector point on the outer surface.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "error.hpp"
#include "types.hpp"

namespace dravik {

struct SecondaryGammaResult {
    double neutron_dose = 0.0;           // Sv per source neutron
    double secondary_photon_dose = 0.0;  // Sv per source neutron
    double total_dose = 0.0;             // neutron_dose + secondary_photon_dose
    double total_distance_cm = 0.0;
    double source_strength = 1.0;
};

// How finely the shell-source kernel is integrated. 1 is the default; 2 halves every
// sub-interval (twice the nodes in each direction), and so on. Tests use it to show
// that the result has converged.
struct SecondaryPhotonQuadrature {
    double refinement = 1.0;
};

// `photon_buildup` multiplies each chord's uncollided photons: the five analytic kinds at
// the chord's photon optical depth, G-P at each photon energy and the chord's depth in mean
// free paths without coherent scattering (taken at most at 40; outside 15 keV to 15 MeV,
// the coefficients at the nearer end). The default, none, leaves every bit as it was.
Result<SecondaryGammaResult> calculate_secondary_photon_dose_rate(
    std::span<const Layer> layers, std::string_view geometry, const BuildupModel& neutron_buildup,
    double energy_ev, const SecondaryPhotonQuadrature& quadrature = {},
    const BuildupModel& photon_buildup = BuildupModel{});

// The secondary-photon dose, without build-up, of one stack cut short at many radii, as
// the weight-window planner asks for it. The lookups that do not depend on the radius
// (cross sections, production, dose coefficients) are kept between calls; every result
// carries the same bits, and the same errors, as calculate_secondary_photon_dose_rate
// on the shortened stack.
class SecondaryPhotonProfile {
public:
    SecondaryPhotonProfile(std::span<const Layer> layers, std::string_view geometry,
                           double energy_ev, const SecondaryPhotonQuadrature& quadrature = {});
    ~SecondaryPhotonProfile();
    SecondaryPhotonProfile(SecondaryPhotonProfile&&) noexcept;
    SecondaryPhotonProfile& operator=(SecondaryPhotonProfile&&) noexcept;

    // The stack's first thicknesses.size() layers, with these thicknesses (the last may
    // be a part of its layer).
    Result<double> photon_dose(std::span<const double> thicknesses);

    // The lookups and the kernel; the full calculation runs on one of its own.
    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace dravik
