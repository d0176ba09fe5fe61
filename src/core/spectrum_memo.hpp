// A per-thread memo of the spectra a process evaluates again and again.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "types.hpp"

namespace dravik {

// The flux (geometry null) or dose of a spectrum, as calculate_uncollided_flux_spectrum
// and calculate_dose_rate_spectrum form it, from a per-thread memo of the last few
// spectra: per line, μ of each material and the dose coefficient. The same source is
// usually evaluated through many stacks of the same materials. Absent when the memo
// cannot serve (a material resolved on every use, any error on the way): the caller
// then takes the plain path, which reports the error.
std::optional<CalcResult> spectrum_from_memo(std::span<const Layer> layers, Particle particle,
                                             std::span<const SpectrumLine> lines,
                                             std::span<const double> weights,
                                             const BuildupModel& model,
                                             const std::string_view* geometry);

}  // namespace dravik
