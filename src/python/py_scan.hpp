// scan_thickness and scan_energy: one quantity over many thicknesses or energies in one
// call, float64 buffers in, array.array('d') out.
#pragma once

#include "py_support.hpp"

namespace dravik::py {

extern const PyMethodDef kScanThicknessDef;
extern const PyMethodDef kScanEnergyDef;

}  // namespace dravik::py
