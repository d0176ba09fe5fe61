"""dravik: point-kernel shielding for people. Import this first.

It holds everything of the compiled module `dravik_core` (`Layer`, `Source`,
`calculate_dose`, ...) and adds what a shielding engineer would otherwise type in by hand:

- `material("Concrete, Ordinary (NIST)")`: the 372 materials of the PNNL-15870 compendium
  by name; `materials.search("concrete")`, `materials.names()`, `materials.info(name)`.
- `radionuclide("Co-60")`: photon lines per decay from the ENDF/B-VIII.1 decay data, with
  short-lived progeny; `.source`, `.lines`, `.photons_per_decay`, `.strength(bq)`.
- `neutron_source("Cf-252" | "D-D" | "D-T")`.
- `openmc.write_weight_windows(plan, "weight_windows.h5")`.

Results are per source particle. Scale by photons (or neutrons) per second, which for a
radionuclide is its activity times `photons_per_decay`, not the activity:

    >>> import dravik
    >>> co60 = dravik.radionuclide("Co-60")
    >>> shield = [dravik.Layer(95.0), dravik.Layer(5.0, dravik.material("Lead"))]
    >>> dose = dravik.calculate_dose(shield, co60.source, "AP")    # Sv per photon
    >>> sv_per_hour = dose.scale(co60.strength(dravik.CURIE_BQ)).dose * 3600.0
"""
from dravik_core import *  # noqa: F401,F403
from dravik_core import __all__ as _core_names

from dravik import materials, openmc
from dravik.materials import material
from dravik.sources import (CURIE_BQ, NeutronSource, Radionuclide, neutron_source,
                            neutron_sources, radionuclide, radionuclides)

__all__ = [*_core_names, "CURIE_BQ", "NeutronSource", "Radionuclide", "material",
           "materials", "neutron_source", "neutron_sources", "openmc", "radionuclide",
           "radionuclides"]
