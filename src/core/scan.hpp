// Scans: one quantity of a shield over many thicknesses of one of its layers, or over
// many source energies, in one call. Every value has the bits that the single
// calculation (physics.hpp) gives for that thickness or energy, and a failing scan
// reports the error that the single calculation reports.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "error.hpp"
#include "types.hpp"

namespace dravik {

enum class ScanQuantity {
    Transmission,  // calculate_transmission_fraction(_spectrum)
    Flux,          // CalcResult::flux of calculate_uncollided_flux(_spectrum)
    Dose,          // CalcResult::dose of calculate_dose
};

// out[i] is the quantity with layers[layer].thickness replaced by thicknesses[i]; `out`
// holds as many values as `thicknesses`. The geometry is read for Dose only, the model
// for Flux and Dose. An empty scan calculates nothing and cannot fail.
Result<void> scan_thickness(std::span<const Layer> layers, const SourceSpec& source,
                            std::size_t layer, std::span<const double> thicknesses,
                            ScanQuantity quantity, std::string_view geometry,
                            const BuildupModel& model, std::span<double> out);

// out[i] is the quantity for a source of one energy, energies[i].
Result<void> scan_energy(std::span<const Layer> layers, Particle particle,
                         std::span<const double> energies, ScanQuantity quantity,
                         std::string_view geometry, const BuildupModel& model,
                         std::span<double> out);

}  // namespace dravik
