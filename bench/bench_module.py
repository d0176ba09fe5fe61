"""Cost of the Python entry points of dravik_core, per call and relative to math.exp.

Run by `make bench` after the C++ benchmarks. The reference is a Python call of
math.exp(1.0) timed in the same run, so the ratios mean the same on any machine.
"""

import math
import timeit

import dravik_core as dc

# "Concrete, Ordinary" (NIST / PNNL-15870), element mass fractions.
concrete = dc.Material(
    {"H": 0.010, "C": 0.001, "O": 0.529, "Na": 0.016, "Mg": 0.002, "Al": 0.034,
     "Si": 0.337, "K": 0.013, "Ca": 0.044, "Fe": 0.014},
    density=2.3,
)
steel = dc.Material({"Fe": 0.70, "Cr": 0.19, "Ni": 0.10, "Mn": 0.01}, density=7.9)
water = dc.Material({"H2O": 1.0}, density=1.0)
layers = [dc.Layer(30.0, concrete), dc.Layer(5.0, steel), dc.Layer(20.0, water)]

mono = dc.Source("photon", 1.25e6)
co60 = dc.Source("photon", [(1173228.0, 0.9985), (1332492.0, 0.999826)])
taylor = dc.BuildupModel.taylor(25.507, -0.07230, 0.01843)
gp_library = dc.BuildupModel.for_material("concrete")
gp_outermost = dc.BuildupModel.for_layers()
# 100 lines from 0.1 to 5 MeV, equal weights.
spectrum = dc.Source("photon", [(1e5 + i * 4.9e4, 1.0) for i in range(100)])

# The secondary-photon benchmark stack: a metre of concrete and carbon steel by turns.
carbon_steel = dc.Material({"Fe": 0.98, "C": 0.02}, density=7.85)
by_turns = [dc.Layer(10.0, concrete if k % 2 == 0 else carbon_steel) for k in range(10)]
n2, n14 = dc.Source("neutron", 2e6), dc.Source("neutron", 14e6)
secondary = dc.Quantity.secondary_photon_dose("AP")

# Statements, not lambdas, so no extra Python frame is timed.
cases = [
    ("calculate_dose, 1 energy", "calculate_dose(layers, mono, 'AP')"),
    ("calculate_dose, 100 lines", "calculate_dose(layers, spectrum, 'AP')"),
    ("calculate_transmission, 1 energy", "calculate_transmission(layers, mono)"),
]
# Photon build-up: each G-P kind against Taylor on the same call, as a ratio of the two.
buildup_cases = [
    ("G-P library (concrete)", "calculate_dose(layers, co60, 'AP', gp_library)"),
    ("G-P for_layers(outermost)", "calculate_dose(layers, co60, 'AP', gp_outermost)"),
]
taylor_statement = "calculate_dose(layers, co60, 'AP', taylor)"
# Slow ones: timed once per round, fewer rounds.
slow_cases = [
    ("secondary photon dose, 10 layers, 2 MeV", "secondary_dose(by_turns, n2, 'AP')"),
    ("secondary photon dose, 10 layers, 14 MeV", "secondary_dose(by_turns, n14, 'AP')"),
    ("secondary-photon WW plan, 10 layers, 2 MeV", "plan(by_turns, n2, secondary, 'photon')"),
    ("secondary-photon WW plan, 10 layers, 14 MeV", "plan(by_turns, n14, secondary, 'photon')"),
]
names = {"exp": math.exp, "layers": layers, "mono": mono, "spectrum": spectrum, "co60": co60,
         "taylor": taylor, "gp_library": gp_library, "gp_outermost": gp_outermost,
         "calculate_dose": dc.calculate_dose, "calculate_transmission": dc.calculate_transmission,
         "by_turns": by_turns, "n2": n2, "n14": n14, "secondary": secondary,
         "secondary_dose": dc.calculate_secondary_photon_dose,
         "plan": dc.build_weight_windows_maybe}


def loops_for(timer, seconds):
    number, taken = timer.autorange()
    return max(1, int(number * seconds / taken))


def best_per_call(statement, seconds=0.2, rounds=5, reference_statement="exp(1.0)",
                  number=None):
    """Best of `rounds` runs of about `seconds` each, in seconds per call, for `statement`
    and for the reference, alternating so both see the same load on a shared machine."""
    timer = timeit.Timer(statement, globals=names)
    reference = timeit.Timer(reference_statement, globals=names)
    reference_number = loops_for(reference, seconds)
    number = number or loops_for(timer, seconds)
    best, best_reference = math.inf, math.inf
    for _ in range(rounds):
        best_reference = min(best_reference, reference.timeit(reference_number) / reference_number)
        best = min(best, timer.timeit(number) / number)
    return best, best_reference


def main():
    print("dravik_core Python entry points (stack: 30 cm concrete, 5 cm steel, 20 cm water)")
    for name, statement in cases:
        t, reference = best_per_call(statement)
        print(f"  {name:<34} {t * 1e9:10.1f} ns/call  {t / reference:8.1f} x math.exp(1.0)"
              f" ({reference * 1e9:.1f} ns)")
    print("Co-60 dose (2 lines) with build-up, against the same call with a Taylor model")
    for name, statement in buildup_cases:
        t, reference = best_per_call(statement, reference_statement=taylor_statement)
        print(f"  {name:<34} {t * 1e9:10.1f} ns/call  {t / reference:8.2f} x Taylor"
              f" ({reference * 1e9:.1f} ns)")
    print("secondary photons (stack: 10 cm concrete and 10 cm carbon steel by turns, 1 m)")
    for name, statement in slow_cases:
        t, reference = best_per_call(statement, rounds=3, number=1)
        print(f"  {name:<44} {t * 1e3:9.2f} ms/call  {t / reference:12.0f} x math.exp(1.0)")


if __name__ == "__main__":
    main()
