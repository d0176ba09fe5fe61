# Type stubs for the dravik_core extension module: every class, property and function
# with the parameter names and defaults of the compiled text signatures.
# Classes declared without __init__ cannot be called; the module's functions make them.
import array
import os
from collections.abc import Sequence
from typing import Any, Literal, TypeAlias, TypedDict, final

__all__ = [
    "Material",
    "Layer",
    "CalcResult",
    "BuildupModel",
    "SecondaryGammaResult",
    "Source",
    "BuildupResult",
    "InterpolationResult",
    "BuildupFit",
    "Quantity",
    "WeightWindowPlan",
    "GridDiagnostics",
    "calculate_neutron_transmission_fraction",
    "calculate_photon_transmission_fraction",
    "calculate_neutron_uncollided_flux",
    "calculate_photon_uncollided_flux",
    "calculate_neutron_dose_rate",
    "calculate_photon_dose_rate",
    "calculate_secondary_photon_dose",
    "calculate_transmission",
    "calculate_flux",
    "calculate_dose",
    "build_radial_grid",
    "importance_at",
    "auto_energy_bounds",
    "build_weight_windows_maybe",
    "grid_diagnostics",
    "scan_thickness",
    "scan_energy",
]

# Only these exact upper-case names pass the calculation functions' geometry check.
_Geometry: TypeAlias = Literal["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]
_Particle: TypeAlias = Literal["neutron", "photon"]
_FractionType: TypeAlias = Literal["mass", "atom"]
_ScanQuantity: TypeAlias = Literal["transmission", "flux", "dose"]
# Many values for a scan: a float64 buffer (a NumPy array, an array.array('d')) or floats.
_Float64Values: TypeAlias = Any
# One energy in eV, or a spectrum of (energy in eV, weight) pairs.
_Energy: TypeAlias = float | Sequence[tuple[float, float]]
# Axis name -> (query coordinate, smallest simulated, largest simulated).
_ExtrapolatedAxes: TypeAlias = dict[str, tuple[float, float, float]]


class _BuildupResultDict(TypedDict):
    mc: dict[str, float]
    mc_std_dev: dict[str, float]
    pk: dict[str, float]
    buildup: dict[str, float]
    optical_thickness: float
    source_strength: float


@final
class Material:
    """A material defined by composition and density (g/cm³).

    Composition keys can be element symbols ("Fe"), nuclide names ("Fe56"),
    or chemical formulas ("H2O"). Fractions can be "mass" (default) or "atom".

    Args:
        composition: Dict mapping element/nuclide/formula to fraction.
        density: Material density in g/cm³.
        fraction: "mass" (default) or "atom".
    """

    def __init__(
        self,
        composition: dict[str, float],
        density: float,
        fraction: _FractionType = "mass",
    ) -> None: ...

    def nuclide_mass_fractions(self) -> dict[str, float]:
        """Get the resolved nuclide-level mass fractions as a dict.
        All composition entries (elements, nuclides, formulas) are expanded
        to individual nuclides with normalized mass fractions summing to 1.0.
        """

    @staticmethod
    def mass_mix(mat_a: Material, frac_a: float, mat_b: Material, frac_b: float) -> Material:
        """Mix two materials by mass fraction.

        Density is computed with the volume-additive rule
        (1 / rho_mix = w_a / rho_a + w_b / rho_b), matching how dense additives
        combine with a lower-density matrix when each component retains its
        bulk density. Fractions are normalised if they don't sum to 1.

        Args:
            mat_a: First material.
            frac_a: Mass fraction of first material.
            mat_b: Second material.
            frac_b: Mass fraction of second material.

        Returns:
            New Material with combined composition and volume-additive density.
        """

    @staticmethod
    def volume_mix(mat_a: Material, frac_a: float, mat_b: Material, frac_b: float) -> Material:
        """Mix two materials by volume fraction.

        Returns a new Material with density and composition computed from the
        volume-weighted combination. Fractions are normalised if they don't sum to 1.

        Args:
            mat_a: First material.
            frac_a: Volume fraction of first material.
            mat_b: Second material.
            frac_b: Volume fraction of second material.

        Returns:
            New Material with combined composition and volume-averaged density.
        """

    @property
    def density(self) -> float:
        """Get the density in g/cm³."""

    @property
    def composition(self) -> dict[str, float]:
        """Get the composition as a dict."""

    @property
    def fraction(self) -> str:
        """Get the fraction type ("mass" or "atom")."""


@final
class Layer:
    """A spherical shell layer with thickness (cm) and optional material.

    Layers stack outward from the source. A layer with no material is void.

    Args:
        thickness: Layer thickness in cm.
        material: Material filling the layer, or None for a void layer.
    """

    def __init__(self, thickness: float, material: Material | None = None) -> None: ...

    @property
    def thickness(self) -> float:
        """Get the layer thickness in cm."""

    @property
    def has_material(self) -> bool:
        """Check if this layer has a material (False = void)."""

    @property
    def material(self) -> Material | None:
        """Get the material (None for void layers)."""


@final
class CalcResult:
    """Result of a flux or dose calculation."""

    def scale(self, strength: float) -> CalcResult:
        """Scale the per-source-particle flux and dose by an absolute source
        strength. Returns a new CalcResult; the original is unchanged. Calling
        `.scale()` again replaces the previous strength rather than compounding.
        """

    @property
    def flux(self) -> float:
        """Flux at the outer surface (geometry × transmission × B). Per source
        particle when `source_strength == 1.0`; otherwise scaled by that
        strength.
        """

    @property
    def dose(self) -> float | None:
        """Dose at the outer surface (None if dose conversion was not applied).
        Per source particle when `source_strength == 1.0`; otherwise scaled
        by that strength. The unit follows the unit of the strength supplied:
        particles/sec gives Sv/s, particles/hr gives Sv/hr, particles/shot
        gives Sv/shot.
        """

    @property
    def optical_thickness(self) -> float:
        """Total optical thickness (sum of Σ_r,i × t_i)."""

    @property
    def transmission_fraction(self) -> float:
        """Transmission fraction exp(-optical_thickness)."""

    @property
    def buildup_factor(self) -> float:
        """Build-up factor applied."""

    @property
    def total_distance_cm(self) -> float:
        """Total distance from source to outer surface (cm)."""

    @property
    def source_strength(self) -> float:
        """Source strength baked into `flux` and `dose`. 1.0 means per source
        particle (unscaled).
        """


@final
class BuildupModel:
    """Build-up factor model."""

    @staticmethod
    def none() -> BuildupModel:
        """No build-up correction (B = 1)."""

    @staticmethod
    def linear(a: float) -> BuildupModel:
        """Linear build-up: B = 1 + a * mu_t."""

    @staticmethod
    def polynomial(coeffs: Sequence[float]) -> BuildupModel:
        """Polynomial build-up: B = 1 + a1*(mu_t) + a2*(mu_t)^2 + ..."""

    @staticmethod
    def taylor(a: float, alpha1: float, alpha2: float) -> BuildupModel:
        """Taylor build-up: B = A*exp(-alpha1*mu_t) + (1-A)*exp(-alpha2*mu_t)."""

    @staticmethod
    def constant(value: float) -> BuildupModel:
        """Constant build-up: B = value (fixed scalar, e.g. from MC-computed buildup)."""

    @staticmethod
    def geometric_progression(b: float, c: float, a: float, xk: float, d: float) -> BuildupModel:
        """G-P (geometric progression) build-up of ANSI/ANS-6.4.3 with one coefficient set,
        used as given at every energy:
            K(x) = c*x^a + d*(tanh(x/xk - 2) - tanh(-2)) / (1 - tanh(-2))
            B = 1 + (b - 1)*(K^x - 1)/(K - 1)   (1 + (b - 1)*x where K = 1)
        with x the depth in photon mean free paths without coherent scattering.
        Photon calculations only.
        """

    @staticmethod
    def for_material(material: str | Material,
                     response: Literal["exposure", "energy absorption"] = "exposure") -> BuildupModel:
        """G-P build-up from the compiled-in ANSI/ANS-6.4.3 library, evaluated at each photon
        line's own energy and at the stack's depth in mean free paths without coherent
        scattering.

        Args:
            material: a library name (any letter case): one of the 23 elements beryllium,
                boron, carbon, nitrogen, oxygen, sodium, magnesium, aluminum, silicon,
                phosphorus, sulfur, argon, potassium, calcium, iron, copper, molybdenum, tin,
                lanthanum, gadolinium, tungsten, lead, uranium, or water, air, concrete; or a
                Material, whose coefficients are interpolated between the two library
                elements that bracket its Compton fraction at each energy (the standard's
                equivalent atomic number).
            response: "exposure" (air kerma: dose behind a shield), or "energy absorption"
                (energy deposited in the medium; air and water only).

        The data cover 15 keV (30 keV for lead and uranium) to 15 MeV and up to 40 mean
        free paths; outside them a calculation raises ValueError (invalid build-up).
        Photon calculations only.
        """

    @staticmethod
    def for_layers(rule: Literal["outermost", "most_mfp"] = "outermost") -> BuildupModel:
        """G-P build-up for a stack of different materials: the coefficients of one layer's
        material (by equivalent atomic number, exposure response) at the whole stack's
        depth in mean free paths.

        Args:
            rule: "outermost" (the outermost layer with a material: the medium the
                scattered photons last cross, the usual choice) or "most_mfp" (the layer
                with the most mean free paths at the photon's energy; ties go outward).

        Range and errors as for_material. Photon calculations only.
        """


@final
class SecondaryGammaResult:
    """Result of a coupled neutron → gamma dose calculation."""

    def scale(self, strength: float) -> SecondaryGammaResult:
        """Scale the per-source-particle doses by an absolute source strength.
        Returns a new SecondaryGammaResult; calling `.scale()` again replaces
        the previous strength rather than compounding.
        """

    @property
    def neutron_dose(self) -> float:
        """Direct (uncollided) neutron dose at the detector. Per source particle
        when `source_strength == 1.0`.
        """

    @property
    def secondary_photon_dose(self) -> float:
        """Secondary gamma dose at the detector. Per source particle when
        `source_strength == 1.0`.
        """

    @property
    def total_dose(self) -> float:
        """Total dose: neutron + secondary gamma. Per source particle when
        `source_strength == 1.0`.
        """

    @property
    def total_distance_cm(self) -> float:
        """Total distance from source to detector (cm)."""

    @property
    def source_strength(self) -> float:
        """Source strength baked into the dose fields. 1.0 means per source
        particle (unscaled).
        """


@final
class Source:
    """A radiation source with particle type and energy (eV).

    Args:
        particle: "neutron" or "photon".
        energy: Energy in eV (float), or list of (energy_eV, weight) tuples for a spectrum.
    """

    def __init__(self, particle: _Particle, energy: _Energy) -> None: ...

    @property
    def particle(self) -> _Particle:
        """Get the particle type ("neutron" or "photon")."""

    @property
    def energy(self) -> float | list[tuple[float, float]]:
        """Get the energy specification (eV).

        Returns a float (eV) for monoenergetic, or list of (energy_eV, weight) for a spectrum.
        """


@final
class BuildupResult:
    """Result of a single Monte Carlo build-up factor computation.

    `mc`, `mc_std_dev`, `pk`, and `buildup` are dicts keyed by quantity string
    (e.g. "flux-neutron", "dose-AP-neutron"). `mc`, `mc_std_dev`, and `pk` are stored per
    source particle when `source_strength == 1.0`; multiply by an absolute
    strength via `scale(strength)` to land in your chosen unit. `buildup` is
    a dimensionless ratio (mc / pk) and is unaffected by scaling.
    """

    def __init__(self) -> None: ...

    def scale(self, strength: float) -> BuildupResult:
        """Scale per-source-particle MC and PK values by an absolute source
        strength. Returns a new BuildupResult; the original is unchanged.
        `buildup` (the mc/pk ratio) and `optical_thickness` are dimensionless
        and are not affected. Calling `.scale()` again replaces the previous
        strength rather than compounding.
        """

    def to_dict(self) -> _BuildupResultDict:
        """Convert to a plain dict."""

    @staticmethod
    def from_dict(d: _BuildupResultDict | dict[str, Any]) -> BuildupResult:
        """Construct from a dict produced by to_dict.

        At least one of `mc`, `mc_std_dev`, `pk`, or `buildup` must be present;
        a dict missing all four is rejected so a malformed cache or wrong-shape
        payload fails fast instead of returning an empty BuildupResult that
        breaks downstream.
        """

    def synthesize_dose_totals(self) -> None:
        """Add a synthetic `dose-{geo}-total` entry for each geometry where both
        the neutron and coupled-photon dose are present. Total dose equals
        the sum of the two; the buildup factor uses the neutron PK as
        reference. Idempotent - safe to call repeatedly.

        Useful for results loaded from JSON files or dicts that hold the neutron and
        coupled-photon doses but no total.
        """

    @staticmethod
    def save(results: Sequence[BuildupResult], path: str | os.PathLike[str]) -> None:
        """Save a list of BuildupResult to a JSON file."""

    @staticmethod
    def load(path: str | os.PathLike[str]) -> list[BuildupResult]:
        """Load a list of BuildupResult from a JSON file."""

    @property
    def mc(self) -> dict[str, float]: ...

    @mc.setter
    def mc(self, value: dict[str, float]) -> None: ...

    @property
    def mc_std_dev(self) -> dict[str, float]: ...

    @mc_std_dev.setter
    def mc_std_dev(self, value: dict[str, float]) -> None: ...

    @property
    def pk(self) -> dict[str, float]: ...

    @pk.setter
    def pk(self, value: dict[str, float]) -> None: ...

    @property
    def buildup(self) -> dict[str, float]: ...

    @buildup.setter
    def buildup(self, value: dict[str, float]) -> None: ...

    @property
    def optical_thickness(self) -> float: ...

    @optical_thickness.setter
    def optical_thickness(self, value: float) -> None: ...

    @property
    def source_strength(self) -> float:
        """Source strength baked into `mc`, `mc_std_dev`, and `pk`. 1.0 means per
        source particle (unscaled). Set via `scale()`.
        """


@final
class InterpolationResult:
    """Result of a BuildupFit interpolation query."""

    def __init__(
        self,
        value: float,
        sigma: float,
        is_extrapolated: bool = False,
        extrapolated_axes: _ExtrapolatedAxes | None = None,
    ) -> None: ...

    @property
    def value(self) -> float: ...

    @value.setter
    def value(self, value: float) -> None: ...

    @property
    def sigma(self) -> float: ...

    @sigma.setter
    def sigma(self, value: float) -> None: ...

    @property
    def is_extrapolated(self) -> bool: ...

    @is_extrapolated.setter
    def is_extrapolated(self, value: bool) -> None: ...

    @property
    def extrapolated_axes(self) -> _ExtrapolatedAxes: ...

    @extrapolated_axes.setter
    def extrapolated_axes(self, value: _ExtrapolatedAxes) -> None: ...


@final
class BuildupFit:
    """Analytical-form fit of build-up factor across a set of MC points.

    Supports 1D (single layer thickness) and multi-D (multi-layer
    thicknesses) inputs. Form is selected automatically based on
    dimensionality: Shin-Ishii double-exponential in 1D, thin-plate-spline
    RBF in multi-D.

    Per-point Monte Carlo statistical uncertainties are pulled from each
    `BuildupResult.mc_std_dev[quantity] / pk[quantity]` and used as
    weights in the Shin-Ishii weighted-least-squares fit (low-sigma
    points pull harder). The thin-plate-spline RBF used for multi-D
    inputs uses them too: each point's variance of ln B, (sigma / B)², is
    added on the diagonal, so the spline smooths uncertain points instead
    of passing through them.
    """

    def __init__(
        self,
        points: Sequence[dict[str, float]],
        results: Sequence[BuildupResult],
    ) -> None: ...

    def interpolate(
        self,
        quantity: str | None = None,
        warn: bool = True,
        **kwargs: float,
    ) -> InterpolationResult:
        """Predict the build-up factor at the query point.

        `quantity` selects which fit to use; required if multiple quantities
        are available. Axis names must match those given at construction
        (passed as keyword arguments).
        """

    @property
    def axis_names(self) -> list[str]: ...

    @property
    def axis_ranges(self) -> dict[str, tuple[float, float]]: ...

    @property
    def available_quantities(self) -> list[str]: ...


@final
class Quantity:
    """The tally quantity driving the WW map.

    Construct via classmethods: Quantity.flux(), Quantity.dose("AP"),
    Quantity.secondary_photon_dose("AP").
    """

    @staticmethod
    def flux() -> Quantity: ...

    @staticmethod
    def dose(geometry: _Geometry) -> Quantity: ...

    @staticmethod
    def secondary_photon_dose(geometry: _Geometry) -> Quantity: ...


@final
class WeightWindowPlan:
    """Concrete, ready-to-attach WW plan returned by `build_weight_windows_maybe`."""

    @property
    def r_grid(self) -> list[float]:
        """Radial bin edges (cm), strictly increasing, starting at 0."""

    @property
    def energy_bounds(self) -> list[float]:
        """Energy bin edges (eV), strictly increasing."""

    @property
    def lower_bounds(self) -> list[list[float]]:
        """Lower WW bounds, shape `(nE, nr)`. Python transposes to
        `(nr, 1, 1, nE)` for OpenMC.
        """

    @property
    def tau_total(self) -> float:
        """Effective τ across the shield (for diagnostics)."""


@final
class GridDiagnostics:
    @property
    def n_bins(self) -> int: ...

    @property
    def bins_in_voids(self) -> int: ...

    @property
    def max_bin_width_cm(self) -> float: ...

    @property
    def min_bin_width_cm(self) -> float: ...

    @property
    def total_thickness_cm(self) -> float: ...


def calculate_neutron_transmission_fraction(layers: Sequence[Layer], energy_ev: _Energy) -> float:
    """Calculate neutron transmission fraction through layers.

    Returns a float in [0, 1] representing exp(-Σ(Σ_r,i × t_i)),
    the pure material attenuation without geometric spreading.

    Args:
        layers: List of Layer objects defining the shield geometry.
        energy_ev: Neutron energy in eV, or list of (energy_eV, weight) tuples.

    Returns:
        Transmission fraction (float).
    """


def calculate_photon_transmission_fraction(layers: Sequence[Layer], energy_ev: _Energy) -> float:
    """Calculate photon transmission fraction through layers.

    Args:
        layers: List of Layer objects defining the shield geometry.
        energy_ev: Photon energy in eV, or list of (energy_eV, weight) tuples.

    Returns:
        Transmission fraction (float).
    """


def calculate_neutron_uncollided_flux(
    layers: Sequence[Layer],
    energy_ev: _Energy,
    buildup: BuildupModel | None = None,
) -> CalcResult:
    """Calculate neutron uncollided flux per source particle at the outer surface.

    Returns 1 / (4πR²) × exp(-Σ(Σ_r,i × t_i)) × B, normalised to a unit source.
    Apply an absolute strength via `CalcResult.scale(strength)` post-hoc.

    Args:
        layers: List of Layer objects defining the shield geometry.
        energy_ev: Neutron energy in eV, or list of (energy_eV, weight) tuples.
        buildup: Optional BuildupModel (default: no buildup, B=1).

    Returns:
        CalcResult with flux, transmission_fraction, optical_thickness,
        buildup_factor, and total_distance_cm.
    """


def calculate_photon_uncollided_flux(
    layers: Sequence[Layer],
    energy_ev: _Energy,
    buildup: BuildupModel | None = None,
) -> CalcResult:
    """Calculate photon uncollided flux per source particle at the outer surface.

    Returns 1 / (4πR²) × exp(-Σ(Σ_r,i × t_i)) × B, normalised to a unit source.
    Apply an absolute strength via `CalcResult.scale(strength)` post-hoc.

    Args:
        layers: List of Layer objects defining the shield geometry.
        energy_ev: Photon energy in eV, or list of (energy_eV, weight) tuples.
        buildup: Optional BuildupModel (default: no buildup, B=1).

    Returns:
        CalcResult with flux, transmission_fraction, optical_thickness,
        buildup_factor, and total_distance_cm.
    """


def calculate_neutron_dose_rate(
    layers: Sequence[Layer],
    energy_ev: _Energy,
    geometry: _Geometry,
    buildup: BuildupModel | None = None,
) -> CalcResult:
    """Calculate neutron dose per source particle at the outer surface.

    Apply an absolute source strength via `CalcResult.scale(strength)` to land
    in the unit you want (Sv/s for particles/s, Sv/shot for particles/shot,
    etc.).

    Args:
        layers: List of Layer objects defining the shield geometry.
        energy_ev: Neutron energy in eV, or list of (energy_eV, weight) tuples.
        geometry: Dose geometry ("AP", "PA", "RLAT", "LLAT", "ROT", or "ISO").
        buildup: Optional BuildupModel (default: no buildup).

    Returns:
        CalcResult with dose (per source particle), flux, transmission_fraction,
        and other details.
    """


def calculate_photon_dose_rate(
    layers: Sequence[Layer],
    energy_ev: _Energy,
    geometry: _Geometry,
    buildup: BuildupModel | None = None,
) -> CalcResult:
    """Calculate photon dose per source particle at the outer surface.

    Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.

    Args:
        layers: List of Layer objects defining the shield geometry.
        energy_ev: Photon energy in eV, or list of (energy_eV, weight) tuples.
        geometry: Dose geometry ("AP", "PA", "RLAT", "LLAT", "ROT", or "ISO").
        buildup: Optional BuildupModel (default: no buildup).

    Returns:
        CalcResult with dose (per source particle), flux, transmission_fraction,
        and other details.
    """


def calculate_secondary_photon_dose(
    layers: Sequence[Layer],
    source: Source,
    geometry: _Geometry,
    neutron_buildup: BuildupModel | BuildupResult | InterpolationResult | None = None,
    photon_buildup: BuildupModel | BuildupResult | InterpolationResult | None = None,
) -> SecondaryGammaResult:
    """Calculate coupled neutron → secondary photon dose per source particle.

    Apply an absolute source strength via
    `SecondaryGammaResult.scale(strength)` post-hoc.

    Args:
        layers: List of Layer objects defining the shield geometry.
        source: Monoenergetic neutron Source object.
        geometry: Dose geometry ("AP", "PA", "RLAT", "LLAT", "ROT", or "ISO").
        neutron_buildup: Optional BuildupModel, BuildupResult, or InterpolationResult
            applied to the neutron component.
        photon_buildup: Optional BuildupModel, BuildupResult, or InterpolationResult
            applied to the secondary photons, per chord from where they are made to
            the detector (default: none, uncollided photons only). A G-P model is
            taken at each photon energy and the chord's depth in mean free paths.

    Returns:
        SecondaryGammaResult with neutron_dose, secondary_photon_dose,
        and total_dose (all per source particle), plus total_distance_cm.
    """


def calculate_transmission(layers: Sequence[Layer], source: Source) -> float:
    """Calculate transmission fraction for a Source.

    Args:
        layers: List of Layer objects defining the shield geometry.
        source: Source object with particle type and energy.

    Returns:
        Transmission fraction (float in [0, 1]).
    """


def calculate_flux(
    layers: Sequence[Layer],
    source: Source,
    buildup: BuildupModel | BuildupResult | InterpolationResult | None = None,
) -> CalcResult:
    """Calculate uncollided flux per source particle for a Source.

    Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.

    Args:
        layers: List of Layer objects defining the shield geometry.
        source: Source object with particle type and energy.
        buildup: Optional BuildupModel, BuildupResult, or InterpolationResult.

    Returns:
        CalcResult with flux (per source particle), transmission_fraction, etc.
    """


def calculate_dose(
    layers: Sequence[Layer],
    source: Source,
    geometry: _Geometry,
    buildup: BuildupModel | BuildupResult | InterpolationResult | None = None,
) -> CalcResult:
    """Calculate dose per source particle for a Source.

    Apply an absolute source strength via `CalcResult.scale(strength)` post-hoc.

    Args:
        layers: List of Layer objects defining the shield geometry.
        source: Source object with particle type and energy.
        geometry: Dose geometry ("AP", "PA", "RLAT", "LLAT", "ROT", or "ISO").
        buildup: Optional BuildupModel, BuildupResult, or InterpolationResult.

    Returns:
        CalcResult with dose (per source particle), flux, transmission_fraction, etc.
    """


def build_radial_grid(
    layers: Sequence[Layer],
    source: Source,
    quantity: Quantity,
    log_ratio_per_bin: float = 1.0,
    min_bin_width_cm: float = 0.5,
) -> list[float]:
    """Build the radial mesh only."""


def importance_at(
    layers: Sequence[Layer],
    source: Source,
    quantity: Quantity,
    r_cm: float,
) -> float:
    """Evaluate the importance function at a single radius (for debugging /
    diagnostics).
    """


def auto_energy_bounds(source: Source, target_particle: _Particle) -> list[float]:
    """Auto energy bounds (eV) for the weight windows of `target_particle`: photon
    [1000, 1.1 × the highest source energy], at least 1e7 at the top for a
    neutron source; neutron [1e-5, max(1.1 × the highest source energy, 1e7)].
    """


def build_weight_windows_maybe(
    layers: Sequence[Layer],
    source: Source,
    quantity: Quantity,
    target_particle: _Particle,
    log_ratio_per_bin: float = 1.0,
    min_bin_width_cm: float = 0.5,
) -> WeightWindowPlan | None:
    """Top-level plan builder — returns None if the geometry is too thin to
    benefit from WW (skip gate: effective τ below 3, or fewer than 3 radial bins).
    """


def grid_diagnostics(r_grid: Sequence[float], layers: Sequence[Layer]) -> GridDiagnostics:
    """Diagnostics on a grid. `r_grid` is a list of bin edges; `layers` is the
    original layer list (used to count void bins).
    """


def scan_thickness(
    layers: Sequence[Layer],
    source: Source,
    layer: int,
    thickness_cm: _Float64Values,
    quantity: _ScanQuantity,
    geometry: _Geometry | None = None,
    buildup: BuildupModel | BuildupResult | InterpolationResult | None = None,
) -> array.array[float]:
    """Calculate one quantity for many thicknesses of one layer, in one call.

    Each value is exactly (bit for bit) what calculate_transmission,
    calculate_flux(...).flux or calculate_dose(...).dose returns for the same
    layers with layers[layer] made that thick; the cross sections are looked up
    once for the whole scan.

    Args:
        layers: List of Layer objects defining the shield geometry.
        source: Source object with particle type and energy.
        layer: Index into layers of the layer whose thickness varies
            (negative counts from the end).
        thickness_cm: The thicknesses in cm: a float64 array (any object with
            a contiguous float64 buffer, such as a NumPy array) or a sequence
            of floats. Each must be > 0 and finite.
        quantity: "transmission", "flux" or "dose".
        geometry: Dose geometry ("AP", "PA", "RLAT", "LLAT", "ROT", or "ISO");
            required for "dose", None otherwise.
        buildup: Optional BuildupModel, BuildupResult, or InterpolationResult, for
            "flux" and "dose".

    Returns:
        array.array('d') of the values, per source particle, in the order of
        thickness_cm (numpy.asarray takes it without a copy).
    """


def scan_energy(
    layers: Sequence[Layer],
    particle: _Particle,
    energy_ev: _Float64Values,
    quantity: _ScanQuantity,
    geometry: _Geometry | None = None,
    buildup: BuildupModel | BuildupResult | InterpolationResult | None = None,
) -> array.array[float]:
    """Calculate one quantity for many source energies, in one call.

    Each value is exactly (bit for bit) what calculate_transmission,
    calculate_flux(...).flux or calculate_dose(...).dose returns for
    Source(particle, energy).

    Args:
        layers: List of Layer objects defining the shield geometry.
        particle: "neutron" or "photon".
        energy_ev: The energies in eV: a float64 array (any object with a
            contiguous float64 buffer, such as a NumPy array) or a sequence of
            floats.
        quantity: "transmission", "flux" or "dose".
        geometry: Dose geometry ("AP", "PA", "RLAT", "LLAT", "ROT", or "ISO");
            required for "dose", None otherwise.
        buildup: Optional BuildupModel, BuildupResult, or InterpolationResult, for
            "flux" and "dose".

    Returns:
        array.array('d') of the values, per source particle, in the order of
        energy_ev (numpy.asarray takes it without a copy).
    """
