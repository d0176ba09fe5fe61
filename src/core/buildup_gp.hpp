// Photon build-up by the geometric-progression (G-P) form of ANSI/ANS-6.4.3: the formula,
// the compiled-in library of coefficients, the equivalent-atomic-number interpolation for
// any material, depth in the standard's mean free paths, and the multilayer rules.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "data.hpp"
#include "error.hpp"
#include "types.hpp"

namespace dravik {

// The library's range: 15 keV to 15 MeV (30 keV for lead and uranium), at most 40 mfp.
inline constexpr double kGPMaxMfp = 40.0;

// One material and response of the library: five coefficient rows against energy (eV),
// with the K edge (if any) as a doubled energy.
struct GPLibrarySet {
    std::string name;  // lower case, as the standard's tables: "lead", "water"
    GPResponse response = GPResponse::Exposure;
    int z = 0;                         // atomic number; 0 for the compounds (water, air, concrete)
    const GridTableRow* rows[5] = {};  // b, c, a, xk, d
};

// "exposure" or "energy absorption".
std::string_view gp_response_name(GPResponse response);
// "outermost" or "most_mfp".
std::string_view gp_layer_rule_name(GPLayerRule rule);

// The library set by name (any letter case) and response; InvalidBuildup naming the
// library's materials, or the two that have energy-absorption data.
Result<const GPLibrarySet*> gp_library_set(std::string_view name, GPResponse response);

// B(x) of one coefficient set at x mean free paths (1 at x = 0):
//   K(x) = c·x^a + d·[tanh(x/xk − 2) − tanh(−2)] / [1 − tanh(−2)]
//   B = 1 + (b − 1)(K^x − 1)/(K − 1), or 1 + (b − 1)x where K = 1.
// InvalidBuildup where that is not a finite number (coefficients of the user's own).
Result<double> gp_factor(const GPCoefficients& coefficients, double mfp);

// A library set's coefficients at `energy_ev`: each linear in ln E between the two
// tabulated energies around it, never across a K edge; InvalidBuildup outside its range.
Result<GPCoefficients> gp_library_coefficients(const GPLibrarySet& set, double energy_ev);

// Linear attenuation coefficient without coherent scattering, cm⁻¹: the photon table's
// total minus the coherent part (MF23 MT502), per element, summed like layer_macro_xs.
// One mean free path of the standard is 1/this. Counted from 10 keV to 20 MeV.
Result<double> gp_mfp_coefficient(const Material& material, double energy_ev);

// The standard's equivalent atomic number of `material` at `energy_ev`, from its Compton
// fraction (incoherent over total without coherent) between the two library elements
// that bracket it, and the coefficients interpolated in ln Z between theirs. Exposure
// response only.
Result<double> gp_equivalent_z(const Material& material, double energy_ev);
Result<GPCoefficients> gp_material_coefficients(const Material& material, double energy_ev);

// The coefficients a G-P model uses at `energy_ev`. `governing` is the material of the
// layer a layer rule picked (ignored by the other sources, required by the rules).
Result<GPCoefficients> gp_coefficients(const GeometricProgressionBuildup& model,
                                       const Material* governing, double energy_ev);

// As gp_coefficients, but outside the data the coefficients at its nearest end: 15 keV or
// 15 MeV (a library set's own first and last energies; 30 keV where an equivalent Z needs
// lead or uranium). For the secondary-photon kernel, whose lattice of energies runs past the
// data where the photons carry next to nothing; the user's own coefficients are as given.
Result<GPCoefficients> gp_coefficients_nearest(const GeometricProgressionBuildup& model,
                                               const Material* governing, double energy_ev);

// B for a photon path: `tau` in the model's own optical thickness (the other five kinds),
// `mfp_depth` in mean free paths without coherent scattering (G-P), `governing` the
// material a G-P layer rule picked for this path. Depth beyond 40 mfp is an error for the
// library's coefficients, not for the user's own.
Result<double> photon_buildup_factor(const BuildupModel& model, const Material* governing,
                                     double energy_ev, double tau, double mfp_depth);

// B of the point kernel through a stack: the other kinds at τ; G-P at the stack's depth
// in mean free paths, with the rule's governing layer. G-P in a neutron calculation is an
// error.
Result<double> stack_buildup_factor(const BuildupModel& model, std::span<const Layer> layers,
                                    Particle particle, double energy_ev, double tau);

}  // namespace dravik
