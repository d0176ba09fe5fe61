"""Fitting build-up factors over a small synthetic Monte-Carlo campaign with dravik_core.

A 1 MeV isotropic photon source sits at the centre of a water sphere. A "campaign" of eight
shield thicknesses stands in for Monte-Carlo runs: each run's dose is the point-kernel
(uncollided) dose times a known Taylor build-up curve for water, with 3% statistical
noise. The script fits the build-up factors over thickness with BuildupFit, reports how
well the fit matches the runs and the curve that made them, applies the fitted build-up to
a dose at an unsimulated thickness, and plots the runs against the fit to
build/fit_buildup.png.

Run after building the module, e.g.
    PYTHONPATH=build/python3.10 python3.10 examples/fit_buildup.py
"""

from __future__ import annotations

import math
import pathlib
import random
import warnings
from typing import TYPE_CHECKING, Any

import plotting

if TYPE_CHECKING:
    import dravik_core as dc

PLOT_PATH = pathlib.Path(__file__).resolve().parents[1] / "build" / "fit_buildup.png"

QUANTITY = "dose-AP-photon"
ENERGY_EV = 1e6
THICKNESSES_CM = [5.0, 10.0, 15.0, 20.0, 30.0, 40.0, 50.0, 60.0]
MC_RELATIVE_SD = 0.03

# Taylor dose build-up of water near 1 MeV, B(τ) = A e^(−a1 τ) + (1 − A) e^(−a2 τ) in
# mean free paths; coefficients of the size tabulated in shielding handbooks.
TAYLOR_A, TAYLOR_A1, TAYLOR_A2 = 11.0, -0.104, 0.030


def true_buildup(tau: float) -> float:
    return TAYLOR_A * math.exp(-TAYLOR_A1 * tau) + (1.0 - TAYLOR_A) * math.exp(-TAYLOR_A2 * tau)


def water_shield(thickness_cm: float) -> list[dc.Layer]:
    import dravik_core as dc

    return [dc.Layer(thickness_cm, dc.Material({"H2O": 1.0}, density=1.0))]


def run_campaign(source: dc.Source, rng: random.Random) -> list[dc.BuildupResult]:
    """One BuildupResult per thickness, as a Monte-Carlo driver would have written it."""
    import dravik_core as dc

    results = []
    for t in THICKNESSES_CM:
        uncollided = dc.calculate_dose(water_shield(t), source, "AP")
        pk = uncollided.dose
        assert pk is not None  # a dose geometry was given, so there is a dose
        noise = 1.0 + MC_RELATIVE_SD * rng.gauss(0.0, 1.0)
        mc = pk * true_buildup(uncollided.optical_thickness) * noise
        r = dc.BuildupResult()
        r.mc = {QUANTITY: mc}
        r.mc_std_dev = {QUANTITY: MC_RELATIVE_SD * mc}
        r.pk = {QUANTITY: pk}
        r.buildup = {QUANTITY: mc / pk}
        r.optical_thickness = uncollided.optical_thickness
        results.append(r)
    return results


def build_report() -> dict[str, Any]:
    import dravik_core as dc

    source = dc.Source("photon", ENERGY_EV)
    results = run_campaign(source, random.Random(2026))
    fit = dc.BuildupFit([{"water_cm": t} for t in THICKNESSES_CM], results)
    print(fit)
    print()

    # μ of water at 1 MeV, from the campaign itself: τ is linear in thickness.
    mu = results[0].optical_thickness / THICKNESSES_CM[0]
    print(f"Water at {ENERGY_EV / 1e6:g} MeV: μ = {mu:.4f} /cm "
          f"(one mean free path = {1 / mu:.1f} cm)")
    print()
    print(" water cm     τ    B (MC ± 1σ)      B fit   pull   B true")
    chi2 = 0.0
    for t, r in zip(THICKNESSES_CM, results):
        b = r.buildup[QUANTITY]
        sigma = r.mc_std_dev[QUANTITY] / r.pk[QUANTITY]
        fitted = fit.interpolate(water_cm=t).value
        pull = (fitted - b) / sigma
        chi2 += pull * pull
        print(f"{t:9.1f} {r.optical_thickness:5.2f}  {b:7.3f} ± {sigma:5.3f}  {fitted:9.3f}"
              f" {pull:6.2f} {true_buildup(r.optical_thickness):8.3f}")
    dof = len(THICKNESSES_CM) - 3  # Shin-Ishii has three parameters
    print(f"χ² = {chi2:.2f} for {dof} degrees of freedom (χ²/dof = {chi2 / dof:.2f}); "
          f"about 1 means the fit is as good as the noise allows")
    worst = max(abs(fit.interpolate(water_cm=t).value / true_buildup(mu * t) - 1.0)
                for t in [5.0 + 0.5 * i for i in range(111)])
    print(f"Largest deviation from the true curve over 5-60 cm: {100 * worst:.1f}%"
          f" (the runs carry {100 * MC_RELATIVE_SD:.0f}% noise)")
    print()

    # A thickness between the runs: the fit's InterpolationResult is the build-up input.
    query_cm = 25.0
    buildup = fit.interpolate(water_cm=query_cm)
    layers = water_shield(query_cm)
    bare = dc.calculate_dose(layers, source, "AP")
    with_buildup = dc.calculate_dose(layers, source, "AP", buildup=buildup)
    print(f"Dose behind {query_cm:g} cm of water, AP, per source photon:")
    print(f"    uncollided          {bare.dose:.4e} Sv")
    print(f"    with fitted B={buildup.value:.3f}  {with_buildup.dose:.4e} Sv"
          f"   (true B = {true_buildup(mu * query_cm):.3f})")

    # Beyond the campaign the fit warns through the warnings module.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        far = fit.interpolate(water_cm=80.0)
    print(f"At 80 cm: B = {far.value:.2f} (true {true_buildup(mu * 80.0):.2f}), "
          f"extrapolated axes {far.extrapolated_axes}")
    for w in caught:
        print(f"    {w.category.__name__}: {w.message}")
    print()

    curve_cm = [0.5 * i for i in range(0, 141)]
    return {
        "runs": [{"t": t, "b": r.buildup[QUANTITY],
                  "sigma": r.mc_std_dev[QUANTITY] / r.pk[QUANTITY]}
                 for t, r in zip(THICKNESSES_CM, results)],
        "curve_cm": curve_cm,
        "fit": [fit.interpolate(water_cm=t, warn=False).value for t in curve_cm],
        "truth": [true_buildup(mu * t) for t in curve_cm],
        "range": [THICKNESSES_CM[0], THICKNESSES_CM[-1]],
    }


def draw_plot(data: dict[str, Any], path: pathlib.Path) -> None:
    """Writes the runs and the fitted curve as a PNG; raises ImportError without matplotlib."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(7, 4.5))
    ax.axvspan(*data["range"], color="0.93", label="simulated range")
    ax.plot(data["curve_cm"], data["truth"], "k--", lw=1, label="true Taylor curve")
    ax.plot(data["curve_cm"], data["fit"], "C0-", label="Shin-Ishii fit")
    ax.errorbar([r["t"] for r in data["runs"]], [r["b"] for r in data["runs"]],
                yerr=[r["sigma"] for r in data["runs"]], fmt="o", color="C3", capsize=3,
                label="Monte-Carlo runs (±1σ)")
    ax.set_xlabel("water thickness (cm)")
    ax.set_ylabel("dose build-up factor, 1 MeV photons")
    ax.legend()
    ax.grid(alpha=0.3)
    path.parent.mkdir(parents=True, exist_ok=True)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main() -> None:
    plotting.main(__file__, build_report, draw_plot, PLOT_PATH)


if __name__ == "__main__":
    main()
