// Placeholder until the coupled calculation lands.
#include "secondary_gamma.hpp"

namespace dravik {

Result<SecondaryGammaResult> calculate_secondary_photon_dose_rate(std::span<const Layer>,
                                                                  std::string_view,
                                                                  const BuildupModel&,
                                                                  double energy_ev) {
    return std::unexpected(CalcError::data_loading("secondary gamma not built yet"));
    (void)energy_ev;
}

}  // namespace dravik
