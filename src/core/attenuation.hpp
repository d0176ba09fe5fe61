// Attenuation by one layer's material: the one place a material's tables are read for μ.
#pragma once

#include "error.hpp"
#include "types.hpp"

namespace dravik {

// Macroscopic removal (neutron) or attenuation (photon) coefficient, cm⁻¹; 0 for a void layer.
Result<double> layer_macro_xs(const Layer& layer, Particle particle, double energy_ev);

}  // namespace dravik
