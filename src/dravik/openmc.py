"""A `dravik_core.WeightWindowPlan` handed to OpenMC: as a weight_windows.h5 file
(`write_weight_windows`, needs h5py) or as OpenMC Python objects (`weight_windows`, needs
openmc).

Three things the plan alone does not settle:
- The plan's largest lower bound is 1.0, the weight of a source particle; a window whose
  lower bound equals the source weight roulettes particles born at it (OpenMC up to 0.15
  does). The bounds are multiplied by 2 / (1 + ratio), so that weight 1 sits in the middle
  of the innermost window: lower 2/(1+ratio), upper 2·ratio/(1+ratio).
- OpenMC attaches windows to the mesh with the file's mesh id, whatever that mesh's size.
  The default id is 1_000_000_000 plus a checksum of the plan, far above the ids people
  number their meshes with; pass `mesh_id` to choose one.
- OpenMC applies windows only when told: the returned `WeightWindowFile` holds the settings
  to make (`weight_windows_on = True` among them); print it to see them.

The mesh is a full sphere centred at the origin: the source must sit there.
"""
from __future__ import annotations

import math
import os
import zlib
from dataclasses import dataclass
from typing import Any, Literal

import dravik_core

__all__ = ["WeightWindowFile", "default_mesh_id", "lower_bound_scale", "weight_windows",
           "write_weight_windows"]

Particle = Literal["neutron", "photon"]
# Auto energy bounds start at 1e-5 eV for neutron windows and 1 keV for photon windows.
_LOWEST_EDGE = {1e-5: "neutron", 1000.0: "photon"}
# OpenMC's defaults for the controls the file must carry.
SURVIVAL_RATIO = 3.0
MAX_LOWER_BOUND_RATIO = 1.0
MAX_SPLIT = 10
WEIGHT_CUTOFF = 1e-38


@dataclass(frozen=True)
class WeightWindowFile:
    """What was written, and the OpenMC settings that make it apply."""

    path: str
    mesh_id: int
    particle: str
    ratio: float
    scale: float  # the plan's lower bounds were multiplied by this

    @property
    def settings(self) -> dict[str, Any]:
        """Attributes of `openmc.Settings` to set (OpenMC 0.14 and later)."""
        return {"weight_windows_file": self.path, "weight_windows_on": True}

    def __str__(self) -> str:
        lines = [f"settings.{k} = {v!r}" for k, v in self.settings.items()]
        return "\n".join(
            [f"# {self.particle} weight windows on spherical mesh {self.mesh_id} "
             f"(centred at the origin), upper/lower = {self.ratio:g}"] + lines)


def lower_bound_scale(ratio: float) -> float:
    """The factor applied to the plan's lower bounds: 2 / (1 + ratio), which puts weight 1
    half-way between the innermost window's lower and upper bounds."""
    return 2.0 / (1.0 + ratio)


def default_mesh_id(plan: dravik_core.WeightWindowPlan) -> int:
    """1_000_000_000 + (CRC-32 of the plan's numbers mod 1e9): the same plan gives the same
    id, and it stays below 2**31 (OpenMC stores ids as 32-bit integers)."""
    numbers = [*plan.r_grid, *plan.energy_bounds, *(b for row in plan.lower_bounds for b in row)]
    return 1_000_000_000 + zlib.crc32(repr(numbers).encode("ascii")) % 1_000_000_000


def _checked(plan: object, mesh_id: int | None, ratio: float,
             particle: str | None) -> tuple[dravik_core.WeightWindowPlan, int, float, str]:
    if not isinstance(plan, dravik_core.WeightWindowPlan):
        raise TypeError(f"plan must be a dravik_core.WeightWindowPlan, not "
                        f"{type(plan).__name__} (build_weight_windows_maybe returns None "
                        "for a shield too thin to need windows)")
    ratio = float(ratio)
    if not (math.isfinite(ratio) and ratio > 1.0):
        raise ValueError(f"ratio (upper / lower bound) must be a finite number > 1, got {ratio}")
    if mesh_id is None:
        mesh_id = default_mesh_id(plan)
    elif isinstance(mesh_id, bool) or not isinstance(mesh_id, int) or not 0 < mesh_id < 2**31:
        raise ValueError(f"mesh_id must be an int from 1 to {2**31 - 1}, got {mesh_id!r}")
    if particle is None:
        particle = _LOWEST_EDGE.get(plan.energy_bounds[0])
        if particle is None:
            raise ValueError("cannot tell the plan's particle from its energy bounds: "
                             "pass particle=\"neutron\" or \"photon\"")
    elif particle not in ("neutron", "photon"):
        raise ValueError(f"particle must be 'neutron' or 'photon', got {particle!r}")
    return plan, mesh_id, ratio, particle


def write_weight_windows(plan: dravik_core.WeightWindowPlan, path: str | os.PathLike[str], *,
                         mesh_id: int | None = None, ratio: float = 5.0,
                         particle: Particle | None = None) -> WeightWindowFile:
    """Write `plan` as an OpenMC weight_windows.h5 file (format version 1.0): one spherical
    mesh (the plan's radial edges, full sphere, centred at the origin) and one set of
    windows of `particle` ("neutron" or "photon"; by default read from the plan's energy
    bounds), lower bounds = the plan's × 2 / (1 + ratio), upper = lower × ratio.

    Needs h5py. Returns a `WeightWindowFile`; print it for the OpenMC settings to make."""
    plan, uid, ratio, kind = _checked(plan, mesh_id, ratio, particle)
    try:
        import h5py
        import numpy as np
    except ImportError as error:
        raise ModuleNotFoundError(
            f"writing weight_windows.h5 needs h5py and NumPy ({error}): install them with "
            "`python -m pip install h5py` (Debian: apt-get install python3-h5py)") from error
    scale = lower_bound_scale(ratio)
    n_r, n_e = len(plan.r_grid) - 1, len(plan.energy_bounds) - 1
    # OpenMC stores bounds energy-major with the mesh index (radius) fastest: that is the
    # plan's (energy, radius) order as it is.
    lower = np.array(plan.lower_bounds, dtype=float).reshape(n_e, n_r) * scale
    with h5py.File(os.fspath(path), "w") as f:
        f.attrs["filetype"] = np.bytes_("weight_windows")
        f.attrs["version"] = np.array([1, 0], dtype=np.int32)
        meshes = f.create_group("meshes")
        meshes.attrs["n_meshes"] = np.int32(1)
        meshes.attrs["ids"] = np.array([uid], dtype=np.int32)
        mesh = meshes.create_group(f"mesh {uid}")
        mesh.attrs["id"] = np.int32(uid)
        mesh.create_dataset("type", data=np.bytes_("spherical"))
        mesh.create_dataset("name", data=np.bytes_(""))
        mesh.create_dataset("r_grid", data=np.array(plan.r_grid, dtype=float))
        mesh.create_dataset("theta_grid", data=np.array([0.0, math.pi]))
        mesh.create_dataset("phi_grid", data=np.array([0.0, 2.0 * math.pi]))
        mesh.create_dataset("origin", data=np.zeros(3))
        wws = f.create_group("weight_windows")
        wws.attrs["n_weight_windows"] = np.int32(1)
        wws.attrs["ids"] = np.array([uid], dtype=np.int32)
        ww = wws.create_group(f"weight_windows_{uid}")
        ww.create_dataset("mesh", data=np.int32(uid))
        ww.create_dataset("particle_type", data=np.bytes_(kind))
        ww.create_dataset("energy_bounds", data=np.array(plan.energy_bounds, dtype=float))
        ww.create_dataset("lower_ww_bounds", data=lower)
        ww.create_dataset("upper_ww_bounds", data=lower * ratio)
        ww.create_dataset("survival_ratio", data=SURVIVAL_RATIO)
        ww.create_dataset("max_lower_bound_ratio", data=MAX_LOWER_BOUND_RATIO)
        ww.create_dataset("max_split", data=np.int32(MAX_SPLIT))
        ww.create_dataset("weight_cutoff", data=WEIGHT_CUTOFF)
    return WeightWindowFile(os.fspath(path), uid, kind, ratio, scale)


def weight_windows(plan: dravik_core.WeightWindowPlan, *, mesh_id: int | None = None,
                   ratio: float = 5.0, particle: Particle | None = None) -> Any:
    """The plan as an `openmc.WeightWindows` on an `openmc.SphericalMesh` (needs the openmc
    package), with the same bounds, scaling and mesh id as `write_weight_windows`. Set
    `settings.weight_windows = [it]` and `settings.weight_windows_on = True`."""
    plan, uid, ratio, kind = _checked(plan, mesh_id, ratio, particle)
    try:
        import numpy as np
        import openmc
    except ImportError as error:
        raise ModuleNotFoundError(f"weight_windows() needs the openmc package ({error}); "
                                  "write_weight_windows() writes a file without it") from error
    mesh = openmc.SphericalMesh(r_grid=list(plan.r_grid), mesh_id=uid)
    n_r = len(plan.r_grid) - 1
    lower = np.array(plan.lower_bounds, dtype=float).T.reshape(n_r, 1, 1, -1)
    return openmc.WeightWindows(mesh, lower_ww_bounds=lower * lower_bound_scale(ratio),
                                upper_bound_ratio=ratio,
                                energy_bounds=list(plan.energy_bounds),
                                particle_type=kind, id=uid)
