"""Weight windows for OpenMC: a 2 MeV neutron point source behind 1 m of ordinary concrete.

Plans weight windows for the neutron dose and for the dose of the secondary photons the
neutrons make in the concrete, prints each plan and its grid diagnostics, plots the lower
bounds against radius to build/weight_windows.png (needs matplotlib) and writes the dose
plan as an OpenMC weight_windows.h5 file to build/ with dravik.openmc (needs h5py),
reading it back to check.

Run from the repository root after building, for example:
    PYTHONPATH=build/python3.11:src python3 examples/weight_windows.py
"""

import math
from pathlib import Path
from typing import Literal

import dravik
import dravik_core as dc

BUILD = Path(__file__).resolve().parent.parent / "build"
UPPER_TO_LOWER = 5.0  # OpenMC's upper bound = 5 × lower bound

concrete = dravik.material("Concrete, Ordinary (NIST)")  # PNNL-15870 material 97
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

# Handing a plan to OpenMC: dravik.openmc.write_weight_windows below writes the file; with
# openmc installed, dravik.openmc.weight_windows(plan) returns the openmc.WeightWindows.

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
    ax.set_ylabel("lower weight-window bound, as planned (largest 1)")
    ax.set_title("Weight windows for a 2 MeV neutron point source (any strength: bounds are\n"
                 "relative) behind 1 m of Concrete, Ordinary (NIST), AP dose importance",
                 fontsize="medium")
    ax.legend(fontsize="small")
    fig.tight_layout()
    png = BUILD / "weight_windows.png"
    fig.savefig(png, dpi=120)
    print(f"plot written to {png}")


def check_openmc_weight_windows(path: Path, plan: dc.WeightWindowPlan, mesh_id: int,
                                particle: str) -> tuple[int, ...]:
    """Reads the file back the way OpenMC's hdf5_to_wws does and compares with the plan
    (only called where the import of h5py below succeeded)."""
    import numpy as np

    with h5py.File(path, "r") as f:
        assert f.attrs["filetype"].decode() == "weight_windows"
        assert list(f.attrs["version"]) == [1, 0]
        mesh = f["meshes"][f"mesh {mesh_id}"]
        assert mesh["type"][()].decode() == "spherical"
        r_grid = mesh["r_grid"][()]
        assert np.array_equal(r_grid, plan.r_grid)
        ww = f["weight_windows"][f"weight_windows_{mesh_id}"]
        assert ww["mesh"][()] == mesh_id
        assert ww["particle_type"][()].decode() == particle
        e_bounds = ww["energy_bounds"][()]
        assert np.array_equal(e_bounds, plan.energy_bounds)
        # Stored (e, k, j, i); OpenMC's Python side transposes to (i, j, k, e).
        shape = (e_bounds.size - 1, 1, 1, r_grid.size - 1)
        lower = ww["lower_ww_bounds"][()].reshape(shape).T
        upper = ww["upper_ww_bounds"][()].reshape(shape).T
        # The plan's bounds (largest 1.0) times 2/(1+ratio): the source weight 1 sits in the
        # middle of the innermost window instead of on its lower edge.
        scale = dravik.openmc.lower_bound_scale(UPPER_TO_LOWER)
        expected = np.array(plan.lower_bounds).T.reshape(r_grid.size - 1, 1, 1, -1) * scale
        assert np.allclose(lower, expected, rtol=1e-15)
        assert np.allclose(upper / lower, UPPER_TO_LOWER)
        assert lower.max() < 1.0 < upper.max()
        return tuple(lower.shape)


try:
    import h5py
except ImportError as error:
    print(f"h5py not available to this Python ({type(error).__name__}); no weight_windows.h5"
          " (Debian: python3-h5py)")
else:
    title = "neutron dose (AP)"
    if title in plans:
        plan, particle = plans[title]
        h5 = BUILD / "weight_windows.h5"
        written = dravik.openmc.write_weight_windows(plan, h5, ratio=UPPER_TO_LOWER)
        shape = check_openmc_weight_windows(h5, plan, written.mesh_id, particle)
        print(f"OpenMC weight windows for the {title} written to {h5} and read back: "
              f"bounds of shape {shape} (radial, 1, 1, energy), mesh id {written.mesh_id}")
        print("In the OpenMC script:")
        print(written)
