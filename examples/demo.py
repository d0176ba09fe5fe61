"""A small shielding report made with dravik.

A 1 Ci Co-60 source (its lines per decay from the ENDF/B-VIII.1 decay data) and a 2 MeV
neutron source of 1e8 n/s sit at the centre of a concrete / steel / water shield. The report gives
transmission, flux and dose per source particle and per hour for a given source strength,
with and without a photon build-up factor, a 1 Ci Co-60 dose behind lead and concrete
with the ANSI/ANS-6.4.3 G-P build-up factors next to the uncollided one, the dose of the
secondary photons that the neutrons produce in water and concrete, and plots dose against
shield thickness to build/demo_dose.png.

Run with `make demo` (which builds the module first).
"""

import pathlib
from typing import Any, Literal

import plotting

Geometry = Literal["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]

PLOT_PATH = pathlib.Path(__file__).resolve().parents[1] / "build" / "demo_dose.png"

GEOMETRIES: list[Geometry] = ["AP", "PA", "RLAT", "LLAT", "ROT", "ISO"]
SECONDS_PER_HOUR = 3600.0


def build_report() -> dict[str, Any]:
    # Imported here: the plot-only mode runs under an interpreter that may not load the module.
    import dravik as dc

    # PNNL-15870 compendium materials, by name.
    concrete = dc.material("Concrete, Ordinary (NIST)")
    steel = dc.material("Steel, Stainless 304")
    water = dc.material("Water, Liquid")

    def shield(concrete_cm: float, steel_cm: float = 5.0, water_cm: float = 20.0) -> list[dc.Layer]:
        """From the source outward: concrete, steel, water."""
        return [dc.Layer(concrete_cm, concrete), dc.Layer(steel_cm, steel),
                dc.Layer(water_cm, water)]

    cobalt = dc.radionuclide("Co-60")
    co60 = cobalt.source
    neutron = dc.Source("neutron", 2e6)
    # Taylor form B = A e^(-a1 τ) + (1 - A) e^(-a2 τ); illustrative coefficients of the
    # size tabulated for ordinary concrete near 1 MeV.
    photon_buildup = dc.BuildupModel.taylor(25.507, -0.07230, 0.01843)

    # Results are per photon: scale by photons, not decays. 1 Ci is 3.7e10 decays/s and
    # Co-60 gives 1.9985 photons per decay; a strength per hour turns Sv into Sv/h.
    photons_per_hour = cobalt.strength(dc.CURIE_BQ) * SECONDS_PER_HOUR
    neutrons_per_hour = 1e8 * SECONDS_PER_HOUR  # a 1e8 n/s source

    layers = shield(50.0)
    print("Shield, from the source outward:")
    for name, layer, material in zip(["concrete", "steel 304", "water"], layers,
                                     [concrete, steel, water]):
        print(f"    {name:<10} {layer.thickness:6.1f} cm   {material.density:5.2f} g/cm³")
    print(f"    total      {sum(layer.thickness for layer in layers):6.1f} cm")
    print()

    rows = [
        ("Co-60 photons, no build-up", co60, None, photons_per_hour),
        ("Co-60 photons, Taylor build-up", co60, photon_buildup, photons_per_hour),
        ("2 MeV neutrons (removal)", neutron, None, neutrons_per_hour),
    ]
    print("At the outer surface, per source particle (dose AP):")
    print(f"    {'case':<32} {'transmission':>12} {'B':>8} {'flux /cm²':>11} {'dose Sv':>11}"
          f" {'Sv/h':>11}")
    for title, source, buildup, strength in rows:
        result = dc.calculate_dose(layers, source, "AP", buildup)
        per_hour = result.scale(strength)
        print(f"    {title:<32} {result.transmission_fraction:12.4e} {result.buildup_factor:8.3f}"
              f" {result.flux:11.4e} {result.dose:11.4e} {per_hour.dose:11.4e}")
    print(f"    (strengths: {photons_per_hour:.3g} photons/h = 1 Ci of Co-60,"
          f" {neutrons_per_hour:.3g} neutrons/h)")
    print()

    # One curie of Co-60 (1173.228 keV x 0.9985 and 1332.492 keV x 0.999826 photons per
    # decay) behind 5 cm of lead and 30 cm of concrete, uncollided and with the G-P
    # build-up factors of ANSI/ANS-6.4.3, each line at its own energy.
    lead = dc.Material({"Pb": 1.0}, density=11.35)
    co60_lines = [(1173.228e3, 0.9985), (1332.492e3, 0.999826)]
    co60_per_hour = 3.7e10 * sum(w for _, w in co60_lines) * SECONDS_PER_HOUR
    lead_concrete = [dc.Layer(5.0, lead), dc.Layer(30.0, concrete)]
    models: list[tuple[str, dc.BuildupModel | None]] = [
        ("uncollided, no build-up", None),
        ("G-P, library concrete", dc.BuildupModel.for_material("concrete")),
        ("G-P, outermost layer", dc.BuildupModel.for_layers()),
        ("G-P, most mean free paths", dc.BuildupModel.for_layers("most_mfp")),
    ]
    print("1 Ci of Co-60 behind 5 cm lead + 30 cm concrete (dose AP):")
    print(f"    {'build-up':<28} {'B':>6} {'Sv/h':>11}")
    for title, model in models:
        result = dc.calculate_dose(lead_concrete, dc.Source("photon", co60_lines), "AP", model)
        print(f"    {title:<28} {result.buildup_factor:6.2f}"
              f" {result.scale(co60_per_hour).dose:11.4e}")
    print()

    # Neutrons captured or scattered in the shield emit photons (H(n,γ) at 2.22 MeV in
    # water, Si, Ca and Fe lines in concrete): a second dose next to the neutrons' own.
    print("Neutron and secondary-photon dose behind single slabs (AP, Sv per source neutron):")
    print(f"    {'shield':<18} {'neutron':>8} {'n dose':>11} {'γ dose':>11} {'total':>11}"
          f" {'γ share':>8}")
    for slab_name, slab in [("water 50 cm", [dc.Layer(50.0, water)]),
                            ("concrete 50 cm", [dc.Layer(50.0, concrete)])]:
        for energy_ev in (2e6, 14e6):
            coupled = dc.calculate_secondary_photon_dose(slab, dc.Source("neutron", energy_ev),
                                                         "AP")
            share = coupled.secondary_photon_dose / coupled.total_dose
            print(f"    {slab_name:<18} {energy_ev / 1e6:5.0f} MeV {coupled.neutron_dose:11.4e}"
                  f" {coupled.secondary_photon_dose:11.4e} {coupled.total_dose:11.4e}"
                  f" {share:8.1%}")
    print()

    print("Co-60 dose with Taylor build-up, by irradiation geometry (Sv/h):")
    for geometry in GEOMETRIES:
        dose = dc.calculate_dose(layers, co60, geometry, photon_buildup).scale(photons_per_hour)
        print(f"    {geometry:<5} {dose.dose:11.4e}")
    print()

    # Dose against thickness: the concrete grows, steel and water stay.
    thickness: list[float] = []
    photon_plain: list[float | None] = []
    photon_built_up: list[float | None] = []
    neutron_dose: list[float | None] = []
    for concrete_cm in range(10, 161, 10):
        stack = shield(float(concrete_cm))
        thickness.append(sum(layer.thickness for layer in stack))
        photon_plain.append(dc.calculate_dose(stack, co60, "AP").scale(photons_per_hour).dose)
        photon_built_up.append(
            dc.calculate_dose(stack, co60, "AP", photon_buildup).scale(photons_per_hour).dose)
        neutron_dose.append(dc.calculate_dose(stack, neutron, "AP").scale(neutrons_per_hour).dose)
    print("Dose rate (AP, Sv/h) against total shield thickness (concrete varied):")
    print(f"    {'cm':>6} {'Co-60':>11} {'Co-60 + B':>11} {'neutron':>11}")
    for row in zip(thickness, photon_plain, photon_built_up, neutron_dose):
        print(f"    {row[0]:6.0f} {row[1]:11.4e} {row[2]:11.4e} {row[3]:11.4e}")
    print()

    return {
        "title": (f"1 Ci Co-60 ({photons_per_hour / SECONDS_PER_HOUR:.3g} photons/s) and "
                  f"2 MeV neutrons ({neutrons_per_hour / SECONDS_PER_HOUR:.0e} n/s), AP"),
        "thickness_cm": thickness,
        "series": [
            {"label": "Co-60 photons, no build-up", "dose": photon_plain},
            {"label": "Co-60 photons, Taylor build-up (A 25.507, α1 -0.0723, α2 0.01843)",
             "dose": photon_built_up},
            {"label": "2 MeV neutrons (removal, no build-up)", "dose": neutron_dose},
        ],
    }


def draw_plot(data: dict[str, Any], path: pathlib.Path) -> None:
    """Writes the dose curves as a PNG; raises ImportError without matplotlib."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(figsize=(7, 4.5))
    for series in data["series"]:
        axes.semilogy(data["thickness_cm"], series["dose"], marker="o", markersize=3,
                      label=series["label"])
    axes.set_xlabel("total shield thickness (cm): concrete varied, 5 cm steel, 20 cm water")
    axes.set_ylabel("dose rate, AP (Sv/h)")
    axes.set_title(f"Dose behind concrete / steel / water\n{data['title']}", fontsize="medium")
    axes.grid(True, which="both", alpha=0.3)
    axes.legend(fontsize="small")
    figure.tight_layout()
    path.parent.mkdir(parents=True, exist_ok=True)
    figure.savefig(path, dpi=120)
    plt.close(figure)


def main() -> None:
    plotting.main(__file__, build_report, draw_plot, PLOT_PATH)


if __name__ == "__main__":
    main()
