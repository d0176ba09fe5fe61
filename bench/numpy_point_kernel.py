"""The point-kernel script a NumPy user would write instead of calling dravik_core per
case: μ of each layer and the dose coefficient of each line looked up once (through the
module itself), then the flux and dose as array arithmetic. bench/bench_module.py times
it against the module's own functions and checks that both give the same numbers.
"""

import math

import numpy as np

FOUR_PI = 12.566370614359172
PSV_TO_SV = 1e-12


class PointKernel:
    """A stack of layers and a source (lines of energies and weights), prepared once."""

    def __init__(self, dc, layers, particle, lines, geometry="AP"):
        energies = np.array([e for e, _ in lines], dtype=float)
        weights = np.array([w for _, w in lines], dtype=float)
        self.weights = weights / weights.sum()
        self.thickness = np.array([layer.thickness for layer in layers])
        # μ in cm⁻¹ from the module's transmission of 1 cm of each material, once.
        self.mu = np.empty((len(energies), len(layers)))
        for j, layer in enumerate(layers):
            unit = [dc.Layer(1.0, layer.material)] if layer.has_material else None
            for i, energy in enumerate(energies):
                t = dc.calculate_transmission(unit, dc.Source(particle, energy)) if unit else 1.0
                self.mu[i, j] = -math.log(t)
        # Dose coefficient per line, Sv·cm², from the module's dose and flux through void.
        void = [dc.Layer(1.0)]
        self.coefficient = np.array([
            dc.calculate_dose(void, dc.Source(particle, e), geometry).dose
            / dc.calculate_flux(void, dc.Source(particle, e)).flux
            for e in energies])
        self.dose_weights = self.weights * self.coefficient

    def dose(self):
        """Dose per source particle (Sv) for the stack as it is."""
        radius = self.thickness.sum()
        tau = self.mu @ self.thickness
        return float(self.dose_weights @ np.exp(-tau)) / (FOUR_PI * radius * radius)

    def dose_scan(self, layer, thickness_cm):
        """Dose for each thickness of layer `layer` (an array of thicknesses)."""
        others = self.thickness.copy()
        others[layer] = 0.0
        tau = (self.mu @ others)[:, None] + self.mu[:, layer, None] * thickness_cm[None, :]
        radius = others.sum() + thickness_cm
        return (self.dose_weights @ np.exp(-tau)) / (FOUR_PI * radius * radius)
