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
extern const PyMethodDef kCalculateNeutronTransmissionFractionDef;
extern const PyMethodDef kCalculatePhotonTransmissionFractionDef;
extern const PyMethodDef kCalculateNeutronUncollidedFluxDef;
extern const PyMethodDef kCalculatePhotonUncollidedFluxDef;
extern const PyMethodDef kCalculateNeutronDoseRateDef;
extern const PyMethodDef kCalculatePhotonDoseRateDef;
extern const PyMethodDef kCalculateSecondaryPhotonDoseDef;
extern const PyMethodDef kCalculateTransmissionDef;
extern const PyMethodDef kCalculateFluxDef;
extern const PyMethodDef kCalculateDoseDef;

}  // namespace dravik::py
