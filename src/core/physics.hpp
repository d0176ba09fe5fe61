// Point-kernel physics: layer attenuation, uncollided flux, dose and transmission
// for a point source at the centre of concentric spherical shells.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "types.hpp"

namespace dravik {

inline constexpr double kAvogadro = 6.02214076e23;  // per mol
inline constexpr double kBarn = 1e-24;              // cm²
inline constexpr double kFourPi = 12.566370614359172;
inline constexpr double kPsvToSv = 1e-12;

// Macroscopic removal (neutron) or attenuation (photon) coefficient, cm⁻¹; 0 for a void layer.
Result<double> layer_macro_xs(const Layer& layer, Particle particle, double energy_ev);

// B(τ) of a build-up model; NaN for G-P, which needs energy and depth (buildup_gp.hpp).
double buildup_factor(const BuildupModel& model, double optical_thickness);

// uncollided × B, the one way build-up is applied. Where nothing arrives (uncollided
// exactly 0, e.g. e^(−τ) underflowed) the answer is 0 whatever B is, so a factor that
// overflows there gives 0, not NaN; a factor that is not finite where something
// arrives is NonFiniteBuildup.
Result<double> apply_buildup(double uncollided, double buildup, double optical_thickness);

// Flux at the outer surface per source particle; dose absent.
Result<CalcResult> calculate_uncollided_flux(std::span<const Layer> layers, Particle particle,
                                             const BuildupModel& model, double energy_ev);
Result<CalcResult> calculate_uncollided_flux_spectrum(std::span<const Layer> layers,
                                                      std::span<const SpectrumLine> lines,
                                                      Particle particle,
                                                      const BuildupModel& model);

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
Result<double> calculate_transmission_fraction_spectrum(std::span<const Layer> layers,
                                                        std::span<const SpectrumLine> lines,
                                                        Particle particle);

}  // namespace dravik
