// The ten calculate_* functions of the module: convert the arguments, run one core
// calculation, wrap its result.
#pragma once

#include <string>

#include "py_support.hpp"

namespace dravik::py {

// True for the six exact geometry names; otherwise false with ValueError
// "invalid geometry {}: must be one of {}" set.
bool validate_dose_geometry(const std::string& geometry);

// Constant-initialised, so the module's function registry may copy them at any time.
extern const PyMethodDef calculate_neutron_transmission_fraction_def;
extern const PyMethodDef calculate_photon_transmission_fraction_def;
extern const PyMethodDef calculate_neutron_uncollided_flux_def;
extern const PyMethodDef calculate_photon_uncollided_flux_def;
extern const PyMethodDef calculate_neutron_dose_rate_def;
extern const PyMethodDef calculate_photon_dose_rate_def;
extern const PyMethodDef calculate_secondary_photon_dose_def;
extern const PyMethodDef calculate_transmission_def;
extern const PyMethodDef calculate_flux_def;
extern const PyMethodDef calculate_dose_def;

}  // namespace dravik::py
