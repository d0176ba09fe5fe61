// Attenuation by one layer's material: the one place a material's tables are read for μ.
#pragma once

#include <optional>
#include <utility>

#include "error.hpp"
#include "types.hpp"

namespace dravik {

// Macroscopic removal (neutron) or attenuation (photon) coefficient, cm⁻¹; 0 for a void layer.
Result<double> layer_macro_xs(const Layer& layer, Particle particle, double energy_ev);

// Photon energies [low, high] at which layer_macro_xs of this layer cannot fail: every
// nuclide of its prepared material has an atomic mass and an element row that covers
// them. None when no energy is sure (a material not prepared, or one that fails as such).
// A caller that only needs to know whether a lookup fails can skip it inside the window.
std::optional<std::pair<double, double>> photon_attenuation_window(const Layer& layer);

}  // namespace dravik
