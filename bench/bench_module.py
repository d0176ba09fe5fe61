"""Cost of the Python entry points of dravik_core, per call and relative to math.exp.

Run by `make bench` after the C++ benchmarks. The reference is a Python call of
math.exp(1.0) timed in the same run, so the ratios mean the same on any machine. Both
are timed in CPU time of this process, so that the other work of a shared machine
counts as little as it can. Where
NumPy imports, the same work done by a NumPy point-kernel script (numpy_point_kernel.py)
is timed too, after checking that it gives the module's numbers. Start-up costs (the
first Material, the first secondary-photon call, resident memory) are measured in a
fresh interpreter.
"""

import array
import math
import os
import subprocess
import sys
import time
import timeit

import dravik_core as dc

try:
    import numpy as np

    from numpy_point_kernel import PointKernel
except ImportError:
    np = None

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
gp_most_mfp = dc.BuildupModel.for_layers("most_mfp")
gp_material = dc.BuildupModel.for_material(concrete)
# 100 lines from 0.1 to 5 MeV, equal weights.
line_list = [(1e5 + i * 4.9e4, 1.0) for i in range(100)]
spectrum = dc.Source("photon", line_list)
# 10⁴ thicknesses of the steel layer.
SCAN = 10_000
scan_cm = array.array("d", (0.01 + 20.0 * k / SCAN for k in range(SCAN)))

# Statements, not lambdas, so no extra Python frame is timed. (name, statement, calls)
cases = [
    ("calculate_dose, 1 energy", "calculate_dose(layers, mono, 'AP')", 1),
    ("calculate_dose, 100 lines", "calculate_dose(layers, spectrum, 'AP')", 1),
    ("calculate_transmission, 1 energy", "calculate_transmission(layers, mono)", 1),
    ("scan_thickness, 1 energy, per cm", "scan(layers, mono, 1, scan_cm, 'dose', 'AP')", SCAN),
    ("scan_thickness, 100 lines, per cm",
     "scan(layers, spectrum, 1, scan_cm, 'dose', 'AP')", SCAN),
]
# An older build without the scans times the rest (for before-and-after figures).
HAS_SCAN = hasattr(dc, "scan_thickness")
if not HAS_SCAN:
    cases = [case for case in cases if not case[1].startswith("scan(")]
# Photon build-up: each G-P kind against Taylor on the same call, as a ratio of the two,
# for Co-60 (two lines) and for one energy.
gp_models = [("G-P library (concrete)", "gp_library"),
             ("G-P for_material(Material)", "gp_material"),
             ("G-P for_layers(outermost)", "gp_outermost"),
             ("G-P for_layers(most_mfp)", "gp_most_mfp")]
buildup_cases = [
    (f"{source_name}, {name}", f"calculate_dose(layers, {source}, 'AP', {model})",
     f"calculate_dose(layers, {source}, 'AP', taylor)")
    for source_name, source in (("Co-60", "co60"), ("1 energy", "mono"))
    for name, model in gp_models
]

# The secondary-photon benchmark stack: a metre of concrete and carbon steel by turns.
carbon_steel = dc.Material({"Fe": 0.98, "C": 0.02}, density=7.85)


def by_turns_in(count):
    return [dc.Layer(100.0 / count, concrete if k % 2 == 0 else carbon_steel)
            for k in range(count)]


by_turns, by_turns_20, by_turns_40 = by_turns_in(10), by_turns_in(20), by_turns_in(40)
n2, n14 = dc.Source("neutron", 2e6), dc.Source("neutron", 14e6)
secondary = dc.Quantity.secondary_photon_dose("AP")
# Slow ones: timed once per round, fewer rounds.
slow_cases = [
    ("secondary photon dose, 10 layers, 2 MeV", "secondary_dose(by_turns, n2, 'AP')"),
    ("secondary photon dose, 10 layers, 14 MeV", "secondary_dose(by_turns, n14, 'AP')"),
    ("secondary-photon WW plan, 10 layers, 2 MeV", "plan(by_turns, n2, secondary, 'photon')"),
    ("secondary-photon WW plan, 10 layers, 14 MeV", "plan(by_turns, n14, secondary, 'photon')"),
    # The same metre in thinner layers: the plan should cost no more than in proportion.
    ("secondary-photon WW plan, 20 layers, 14 MeV", "plan(by_turns_20, n14, secondary, 'photon')"),
    ("secondary-photon WW plan, 40 layers, 14 MeV", "plan(by_turns_40, n14, secondary, 'photon')"),
]
names = {"exp": math.exp, "layers": layers, "mono": mono, "spectrum": spectrum,
         "scan_cm": scan_cm, "scan": getattr(dc, "scan_thickness", None),
         "calculate_dose": dc.calculate_dose, "calculate_transmission": dc.calculate_transmission,
         "co60": co60, "taylor": taylor, "gp_library": gp_library, "gp_outermost": gp_outermost,
         "gp_most_mfp": gp_most_mfp, "gp_material": gp_material,
         "by_turns": by_turns, "by_turns_20": by_turns_20, "by_turns_40": by_turns_40,
         "n2": n2, "n14": n14, "secondary": secondary,
         "secondary_dose": dc.calculate_secondary_photon_dose,
         "plan": dc.build_weight_windows_maybe}

if np is not None:
    kernel_mono = PointKernel(dc, layers, "photon", [(1.25e6, 1.0)])
    kernel_lines = PointKernel(dc, layers, "photon", line_list)
    scan_np = np.asarray(scan_cm)
    names.update(kernel_mono=kernel_mono, kernel_lines=kernel_lines, scan_np=scan_np)
    cases += [
        ("NumPy script, 1 energy", "kernel_mono.dose()", 1),
        ("NumPy script, 100 lines", "kernel_lines.dose()", 1),
        ("NumPy scan, 1 energy, per cm", "kernel_mono.dose_scan(1, scan_np)", SCAN),
        ("NumPy scan, 100 lines, per cm", "kernel_lines.dose_scan(1, scan_np)", SCAN),
    ]


def loops_for(timer, seconds):
    number, taken = timer.autorange()
    return max(1, int(number * seconds / taken))


def best_per_call(statement, seconds=0.2, rounds=5, reference_statement="exp(1.0)",
                  number=None):
    """Best of `rounds` runs of about `seconds` each, in seconds per call, for `statement`
    and for the reference, alternating so both see the same load on a shared machine."""
    timer = timeit.Timer(statement, timer=time.process_time, globals=names)
    reference = timeit.Timer(reference_statement, timer=time.process_time, globals=names)
    reference_number = loops_for(reference, seconds)
    number = number or loops_for(timer, seconds)
    best, best_reference = math.inf, math.inf
    for _ in range(rounds):
        best_reference = min(best_reference, reference.timeit(reference_number) / reference_number)
        best = min(best, timer.timeit(number) / number)
    return best, best_reference


def check_numpy_agrees():
    """The NumPy script answers what the module answers, to rounding."""
    pairs = [
        (kernel_mono.dose(), dc.calculate_dose(layers, mono, "AP").dose),
        (kernel_lines.dose(), dc.calculate_dose(layers, spectrum, "AP").dose),
    ]
    worst = max(abs(a / b - 1.0) for a, b in pairs)
    for kernel, source in ((kernel_mono, mono), (kernel_lines, spectrum)) if HAS_SCAN else ():
        ours = np.asarray(dc.scan_thickness(layers, source, 1, scan_cm, "dose", "AP"))
        worst = max(worst, float(np.max(np.abs(kernel.dose_scan(1, scan_np) / ours - 1.0))))
    print(f"  NumPy script against the module: largest relative difference {worst:.1e}")


STARTUP = """
import resource, time
def rss():
    with open('/proc/self/statm') as f:
        return int(f.read().split()[1]) * resource.getpagesize()
bare = rss()
import dravik_core as dc
t0 = time.perf_counter()
water = dc.Material({'H2O': 1.0}, density=1.0)
t1 = time.perf_counter()
dc.calculate_secondary_photon_dose([dc.Layer(50.0, water)], dc.Source('neutron', 2e6), 'AP')
t2 = time.perf_counter()
print((t1 - t0) * 1e3, (t2 - t1) * 1e3, (rss() - bare) / 2**20)
"""


def startup():
    """First Material, first secondary-photon call (ms) and resident memory after both
    above the interpreter before the import (MiB), best of three fresh processes."""
    runs = []
    for _ in range(3):
        out = subprocess.run([sys.executable, "-c", STARTUP], check=True, capture_output=True,
                             text=True, env=os.environ).stdout
        runs.append([float(x) for x in out.split()])
    best = [min(run[k] for run in runs) for k in range(3)]
    print(f"  first Material {best[0]:.2f} ms, first secondary-photon call {best[1]:.2f} ms,"
          f" resident memory after both +{best[2]:.1f} MiB (fresh interpreter, best of 3)")


def main():
    print(f"dravik_core Python entry points on {sys.version.split()[0]}"
          " (stack: 30 cm concrete, 5 cm steel, 20 cm water)")
    # Each case is timed alternating with the reference; on a shared machine the CPU
    # time of one exp still varies by half from moment to moment, so every ratio is taken
    # to the best reference of the whole run.
    timed = []
    for name, statement, calls in cases:
        t, reference = best_per_call(statement)
        timed.append((name, t / calls, reference))
    reference = min(r for _, _, r in timed)
    print(f"  reference: math.exp(1.0) {reference * 1e9:.1f} ns (best of the run)")
    for name, t, _ in timed:
        print(f"  {name:<36} {t * 1e9:10.1f} ns/call  {t / reference:8.2f} x math.exp(1.0)")
    print("photon dose with G-P build-up, against the same call with a Taylor model")
    for name, statement, taylor_statement in buildup_cases:
        t, reference_taylor = best_per_call(statement, reference_statement=taylor_statement)
        print(f"  {name:<40} {t * 1e9:10.1f} ns/call  {t / reference_taylor:8.2f} x Taylor"
              f" ({reference_taylor * 1e9:.1f} ns)")
    print("secondary photons (stack: 10 cm concrete and 10 cm carbon steel by turns, 1 m)")
    plans = {}
    for name, statement in slow_cases:
        t, _ = best_per_call(statement, rounds=3, number=1)
        print(f"  {name:<44} {t * 1e3:9.2f} ms/call  {t / reference:12.0f} x math.exp(1.0)")
        if "plan" in name and "14 MeV" in name:
            plans[int(name.split(", ")[1].split()[0])] = t
    # Linear growth in the layers means at most 2 and 4 here.
    print("  14 MeV plan against the 10-layer one: "
          + ", ".join(f"{n} layers {plans[n] / plans[10]:.2f}x" for n in sorted(plans) if n != 10))
    if np is None:
        print("  (NumPy does not import here: no NumPy script to compare with)")
    else:
        check_numpy_agrees()
    startup()


if __name__ == "__main__":
    main()
