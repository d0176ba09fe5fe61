// Point-kernel physics: layer attenuation, uncollided flux, dose and transmission
// for a point source at the centre of concentric spherical shells.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "attenuation.hpp"
#include "buildup.hpp"
#include "error.hpp"
#include "types.hpp"
#include "units.hpp"

namespace dravik {

// Flux at the outer surface per source particle; dose absent.
Result<CalcResult> calculate_uncollided_flux(std::span<const Layer> layers, Particle particle,
                                             const BuildupModel& model, double energy_ev);
Result<CalcResult> calculate_uncollided_flux_spectrum(std::span<const Layer> layers,
                                                      std::span<const SpectrumLine> lines,
                                                      Particle particle, const BuildupModel& model);

// Dose present; a Spectrum source goes to calculate_dose_rate_spectrum.
Result<CalcResult> calculate_dose(std::span<const Layer> layers, const SourceSpec& source,
                                  std::string_view geometry, const BuildupModel& model);
Result<CalcResult> calculate_dose_rate_spectrum(std::span<const Layer> layers, Particle particle,
                                                std::span<const SpectrumLine> lines,
                                                const BuildupModel& model,
                                                std::string_view geometry);

// e^(−τ), no build-up and no geometric spreading.
Result<double> calculate_transmission_fraction(std::span<const Layer> layers, Particle particle,
                                               double energy_ev);
// Spectrum weights divided by their sum. A sum that is not a positive finite number fails
// as an invalid energy 0.
Result<std::vector<double>> normalised_weights(std::span<const SpectrumLine> lines);

Result<double> calculate_transmission_fraction_spectrum(std::span<const Layer> layers,
                                                        std::span<const SpectrumLine> lines,
                                                        Particle particle);

}  // namespace dravik
