"""Weight windows for OpenMC: a 2 MeV neutron point source behind 1 m of ordinary concrete.

Plans weight windows for the neutron dose and for the dose of the secondary photons the
neutrons make in the concrete, prints each plan and its grid diagnostics, plots the lower
bounds against radius to build/weight_windows.png (needs matplotlib) and writes the dose
plan as an OpenMC weight_windows.h5 file to build/ (needs h5py), reading it back to check.

Run from the repository root after building, for example:
    PYTHONPATH=build/python3.11 python3 examples/weight_windows.py
"""

import math
from pathlib import Path
from typing import Literal

import dravik_core as dc

BUILD = Path(__file__).resolve().parent.parent / "build"
UPPER_TO_LOWER = 5.0  # OpenMC's upper bound = 5 × lower bound

# "Concrete, Ordinary" (NIST / PNNL-15870 compendium), element mass fractions.
concrete = dc.Material(
    {"H": 0.010, "C": 0.001, "O": 0.529, "Na": 0.016, "Mg": 0.002, "Al": 0.034,
     "Si": 0.337, "K": 0.013, "Ca": 0.044, "Fe": 0.014},
    density=2.3,
)
layers = [dc.Layer(100.0, concrete)]
source = dc.Source("neutron", 2e6)

# (title, quantity, particle whose windows are wanted)
cases: list[tuple[str, dc.Quantity, Literal["neutron", "photon"]]] = [
    ("neutron dose (AP)", dc.Quantity.dose("AP"), "neutron"),
    ("secondary-photon dose (AP)", dc.Quantity.secondary_photon_dose("AP"), "photon"),
]


def show_grid(r_grid: list[float]) -> None:
    d = dc.grid_diagnostics(r_grid, layers)
    print(f"    grid: {d.n_bins} bins over {d.total_thickness_cm:g} cm, widths "
          f"{d.min_bin_width_cm:.3f} to {d.max_bin_width_cm:.3f} cm, {d.bins_in_voids} in voids")


plans: dict[str, tuple[dc.WeightWindowPlan, str]] = {}
for title, quantity, target in cases:
    print(f"{title}, {target} windows: {quantity!r}")
    plan = dc.build_weight_windows_maybe(layers, source, quantity, target)
    if plan is None:
        # The skip gate compares the importance just outside the source with the one at
        # the surface; secondary photons are made inside the shield, so near the source
        # there is almost nothing yet and the ratio stays small.
        grid = dc.build_radial_grid(layers, source, quantity)
        inner = dc.importance_at(layers, source, quantity, 100.0 * 1e-6)
        outer = dc.importance_at(layers, source, quantity, 100.0)
        print(f"    no plan: the skip gate found tau = ln(I(R*1e-6) / I(R)) = "
              f"{math.log(inner / outer):.3f} < 3")
        show_grid(grid)
        print()
        continue
    plans[title] = (plan, target)
    print(f"    {plan!r}")
    print(f"    energy bounds (eV): {plan.energy_bounds}")
    show_grid(plan.r_grid)
    print(f"    {'r_lo (cm)':>10} {'r_hi (cm)':>10} {'lower bound':>12}")
    for k, bound in enumerate(plan.lower_bounds[0]):
        print(f"    {plan.r_grid[k]:10.3f} {plan.r_grid[k + 1]:10.3f} {bound:12.4e}")
    print()

# Handing a plan to OpenMC (not run here). OpenMC wants the bounds as (radial, 1, 1, energy):
#   import numpy as np, openmc
#   mesh = openmc.SphericalMesh(r_grid=plan.r_grid)          # full sphere in theta and phi
#   lower = np.array(plan.lower_bounds).T.reshape(len(plan.r_grid) - 1, 1, 1, -1)
#   settings.weight_windows = [openmc.WeightWindows(
#       mesh, lower_ww_bounds=lower, upper_bound_ratio=5.0,
#       energy_bounds=plan.energy_bounds, particle_type="neutron")]
#   settings.weight_windows_on = True

BUILD.mkdir(exist_ok=True)

try:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError as error:
    print(f"matplotlib not available to this Python ({type(error).__name__}); no plot")
else:
    fig, ax = plt.subplots(figsize=(7, 4.5))
    for title, (plan, _) in plans.items():
        row = plan.lower_bounds[0]
        ax.stairs(row, plan.r_grid, baseline=None,
                  label=f"{title}: {len(row)} bins, tau_total {plan.tau_total:.2f}")
    ax.set_yscale("log")
    ax.set_xlabel("radius (cm)")
    ax.set_ylabel("lower weight-window bound")
    ax.set_title("2 MeV neutrons behind 1 m of ordinary concrete")
    ax.legend(fontsize="small")
    fig.tight_layout()
    png = BUILD / "weight_windows.png"
    fig.savefig(png, dpi=120)
    print(f"plot written to {png}")


def write_openmc_weight_windows(path: Path, plan: dc.WeightWindowPlan, particle: str) -> None:
    """An OpenMC weight_windows.h5 (version 1.0) holding one spherical mesh and its windows."""
    import h5py
    import numpy as np

    n_r = len(plan.r_grid) - 1
    n_e = len(plan.energy_bounds) - 1
    # OpenMC stores bounds energy-major with the mesh index i (radius) fastest: that is
    # the plan's (energy, radius) order as it is.
    lower = np.array(plan.lower_bounds, dtype=float).reshape(n_e, n_r)
    with h5py.File(path, "w") as f:
        f.attrs["filetype"] = np.bytes_("weight_windows")
        f.attrs["version"] = np.array([1, 0], dtype=np.int32)
        meshes = f.create_group("meshes")
        meshes.attrs["n_meshes"] = 1
        meshes.attrs["ids"] = np.array([1], dtype=np.int32)
        mesh = meshes.create_group("mesh 1")
        mesh.attrs["id"] = 1
        mesh.create_dataset("type", data=np.bytes_("spherical"))
        mesh.create_dataset("name", data=np.bytes_(""))
        mesh.create_dataset("r_grid", data=np.array(plan.r_grid))
        mesh.create_dataset("theta_grid", data=np.array([0.0, math.pi]))
        mesh.create_dataset("phi_grid", data=np.array([0.0, 2.0 * math.pi]))
        mesh.create_dataset("origin", data=np.zeros(3))
        wws = f.create_group("weight_windows")
        wws.attrs["n_weight_windows"] = 1
        wws.attrs["ids"] = np.array([1], dtype=np.int32)
        ww = wws.create_group("weight_windows_1")
        ww.create_dataset("mesh", data=np.int32(1))
        ww.create_dataset("particle_type", data=np.bytes_(particle))
        ww.create_dataset("energy_bounds", data=np.array(plan.energy_bounds))  # eV
        ww.create_dataset("lower_ww_bounds", data=lower)
        ww.create_dataset("upper_ww_bounds", data=lower * UPPER_TO_LOWER)
        # OpenMC's defaults for the remaining controls.
        ww.create_dataset("survival_ratio", data=3.0)
        ww.create_dataset("max_lower_bound_ratio", data=1.0)
        ww.create_dataset("max_split", data=np.int32(10))
        ww.create_dataset("weight_cutoff", data=1e-38)


def check_openmc_weight_windows(path: Path, plan: dc.WeightWindowPlan,
                                particle: str) -> tuple[int, ...]:
    """Reads the file back the way OpenMC's hdf5_to_wws does and compares with the plan."""
    import h5py
    import numpy as np

    with h5py.File(path, "r") as f:
        assert f.attrs["filetype"].decode() == "weight_windows"
        assert list(f.attrs["version"]) == [1, 0]
        mesh = f["meshes"]["mesh 1"]
        assert mesh["type"][()].decode() == "spherical"
        r_grid = mesh["r_grid"][()]
        assert np.array_equal(r_grid, plan.r_grid)
        ww = f["weight_windows"]["weight_windows_1"]
        assert ww["mesh"][()] == 1
        assert ww["particle_type"][()].decode() == particle
        e_bounds = ww["energy_bounds"][()]
        assert np.array_equal(e_bounds, plan.energy_bounds)
        # Stored (e, k, j, i); OpenMC's Python side transposes to (i, j, k, e).
        shape = (e_bounds.size - 1, 1, 1, r_grid.size - 1)
        lower = ww["lower_ww_bounds"][()].reshape(shape).T
        upper = ww["upper_ww_bounds"][()].reshape(shape).T
        expected = np.array(plan.lower_bounds).T.reshape(r_grid.size - 1, 1, 1, -1)
        assert np.array_equal(lower, expected)
        assert np.allclose(upper / lower, UPPER_TO_LOWER)
        return tuple(lower.shape)


try:
    import h5py  # noqa: F401
except ImportError as error:
    print(f"h5py not available to this Python ({type(error).__name__}); no weight_windows.h5"
          " (Debian: python3-h5py)")
else:
    title = "neutron dose (AP)"
    if title in plans:
        plan, particle = plans[title]
        h5 = BUILD / "weight_windows.h5"
        write_openmc_weight_windows(h5, plan, particle)
        shape = check_openmc_weight_windows(h5, plan, particle)
        print(f"OpenMC weight windows for the {title} written to {h5} and read back: "
              f"bounds of shape {shape} (radial, 1, 1, energy)")
