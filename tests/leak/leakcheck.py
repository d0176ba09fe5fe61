"""Memory-growth check: every entry point of dravik_core called many times, success and
error paths, with the process's memory compared before and after (after a warm-up).

Three gauges per entry, each with its bound over the measured calls:
  - Python blocks (sys.getallocatedblocks): a leaked Python object or reference;
  - C heap in use (glibc mallinfo2): a leaked C++ allocation, to the byte;
  - resident memory (/proc/self/statm): anything else, at page granularity.
An entry whose first call does not end as its table row says (a value, or the named
exception) is reported too: the table would be measuring the wrong path.

Run with `make leakcheck`. Adding an entry point is one row in ENTRIES. Exit status 1 on
any failure, with one line per failure naming the entry point.
"""
import ctypes
import gc
import math
import os
import shutil
import signal
import sys
import tempfile
import time
import warnings

import dravik_core as dc

WARMUP_CALLS = 200
MEASURED_CALLS = 2000   # per round; a settling round, then two measured ones
TIME_PER_ENTRY_S = 0.5  # per round; slow entries get fewer calls, never fewer than MIN_CALLS
MIN_CALLS = 150

# Bounds per round of measured calls. The block bound is also held under half the calls,
# so one leaked object per call always fails; one leaked allocation per call (a malloc chunk
# is at least 32 bytes) gives 64 KiB over 2000 calls, and the heap bound still catches 220
# bytes a call over MIN_CALLS calls.
BLOCK_BOUND = 100
HEAP_BOUND = 32 * 1024      # bytes
RSS_BOUND = 1024 * 1024     # bytes; RSS moves in whole pages and with allocator caching

PAGE = os.sysconf("SC_PAGE_SIZE")


class _MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
        "uordblks", "fordblks", "keepcost")]


def _heap_gauge():
    """Bytes of C heap in use (main arena plus mmapped chunks), or None without glibc 2.33."""
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = _MallInfo2
    mallinfo2.argtypes = []

    def in_use():
        info = mallinfo2()
        return info.uordblks + info.hblkhd
    return in_use


HEAP_IN_USE = _heap_gauge()


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


def gauges():
    gc.collect()
    heap = HEAP_IN_USE() if HEAP_IN_USE else 0
    return sys.getallocatedblocks(), heap, resident_bytes()


# ---- fixtures ------------------------------------------------------------------------------

WATER = dc.Material({"H2O": 1.0}, density=1.0)
LEAD = dc.Material({"Pb": 1.0}, density=11.35)
CONCRETE = dc.Material({"H": 0.010, "O": 0.529, "Si": 0.337, "Ca": 0.044, "Al": 0.034,
                        "Na": 0.016, "Fe": 0.014, "K": 0.013, "Mg": 0.002, "C": 0.001},
                       density=2.3)
UNKNOWN = dc.Material({"Xx": 1.0}, density=1.0)
LAYERS = [dc.Layer(10.0, WATER), dc.Layer(2.0), dc.Layer(30.0, CONCRETE)]
BAD_LAYERS = [dc.Layer(5.0, UNKNOWN)]
NEUTRON = dc.Source("neutron", 14.1e6)
PHOTON = dc.Source("photon", 1.0e6)
SPECTRUM = dc.Source("photon", [(1.17e6, 1.0), (1.33e6, 1.0)])
NEUTRON_SPECTRUM = dc.Source("neutron", [(2e6, 1.0), (14.1e6, 0.5)])
LINES = [(1.17e6, 1.0), (1.33e6, 1.0)]
TAYLOR = dc.BuildupModel.taylor(10.0, -0.1, 0.05)
GP_LAYERS = dc.BuildupModel.for_layers()
FLUX_RESULT = dc.calculate_flux(LAYERS, PHOTON)
DOSE_RESULT = dc.calculate_dose(LAYERS, PHOTON, "AP")
SECONDARY = dc.calculate_secondary_photon_dose(LAYERS, NEUTRON, "AP")


class Raises:
    """An object whose float and sequence conversions fail with a non-TypeError."""

    def __float__(self):
        raise ZeroDivisionError("no float here")

    def __index__(self):
        raise ZeroDivisionError("no index here")

    def __len__(self):
        raise ZeroDivisionError("no length here")

    def __getitem__(self, i):
        raise ZeroDivisionError("no item here")


def buildup_result(value=2.0, keys=("flux-photon", "flux-neutron", "dose-AP-photon",
                                    "dose-AP-neutron")):
    r = dc.BuildupResult()
    r.mc = {k: value * 1e-6 for k in keys}
    r.mc_std_dev = {k: 0.01 * value * 1e-6 for k in keys}
    r.pk = {k: 1e-6 for k in keys}
    r.buildup = {k: value for k in keys}
    r.optical_thickness = 3.0
    return r


RESULT = buildup_result()
PAYLOAD = RESULT.to_dict()
TOTALS = dc.BuildupResult()
TOTALS.mc = {"dose-AP-neutron": 20.0, "dose-AP-coupled-photon": 10.0}
TOTALS.mc_std_dev = {"dose-AP-neutron": 3.0, "dose-AP-coupled-photon": 4.0}
TOTALS.pk = {"dose-AP-neutron": 5.0, "dose-AP-coupled-photon": 0.01}

FOLDER = tempfile.mkdtemp(prefix="dravik-leak-")
SAVED = os.path.join(FOLDER, "results.json")
dc.BuildupResult.save([RESULT, RESULT], SAVED)
NOT_JSON = os.path.join(FOLDER, "not.json")
with open(NOT_JSON, "w") as f:
    f.write("[{")
NOT_UTF8 = os.path.join(FOLDER, "latin1.json")
with open(NOT_UTF8, "wb") as f:
    f.write(b"[\xff]")
MISSING = os.path.join(FOLDER, "missing.json")

POINTS_1D = [{"t": t} for t in (1.0, 2.0, 4.0, 6.0, 8.0, 10.0)]
RESULTS_1D = [buildup_result(1.0 + 0.3 * p["t"] + 0.02 * p["t"] ** 2, ("dose-AP-photon",))
              for p in POINTS_1D]
POINTS_2D = [{"t1": a, "t2": b} for a in (1.0, 3.0, 5.0) for b in (2.0, 4.0, 7.0)]
RESULTS_2D = [buildup_result(1.0 + 0.2 * p["t1"] + 0.1 * p["t2"], ("flux-photon", "dose-AP-photon"))
              for p in POINTS_2D]
FIT_1D = dc.BuildupFit(POINTS_1D, RESULTS_1D)
FIT_2D = dc.BuildupFit(POINTS_2D, RESULTS_2D)
INTERPOLATED = FIT_1D.interpolate(t=5.0)

FLUX_Q = dc.Quantity.flux()
DOSE_Q = dc.Quantity.dose("AP")
SECONDARY_Q = dc.Quantity.secondary_photon_dose("AP")
BAD_GEOMETRY_Q = dc.Quantity.dose("XX")
PLAN = dc.build_weight_windows_maybe(LAYERS, NEUTRON, DOSE_Q, "neutron")
GRID = dc.build_radial_grid(LAYERS, NEUTRON, DOSE_Q)
DIAGNOSTICS = dc.grid_diagnostics(GRID, LAYERS)


def set_attr(obj, name, value):
    setattr(obj, name, value)


def save_then_load():
    dc.BuildupResult.save([RESULT], SAVED)
    return dc.BuildupResult.load(SAVED)


# A grid over alternating layers takes far longer than the alarm: it always lands inside.
LONG_LAYERS = [dc.Layer(0.05, WATER if i % 2 else LEAD) for i in range(2000)]


def interrupted_grid():
    """A radial grid that SIGALRM, raising KeyboardInterrupt, stops half a millisecond in."""
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.0005)
        dc.build_radial_grid(LONG_LAYERS, NEUTRON, dc.Quantity.flux())
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


# ---- the table: (entry point and case, call, exception expected or None) ---------------------

E = None
ENTRIES = [
    ("Material mass fractions", lambda: dc.Material({"H2O": 1.0}, 1.0), E),
    ("Material atom fractions", lambda: dc.Material({"H": 2, "O": 1}, 1.0, "atom"), E),
    ("Material invalid density", lambda: dc.Material({"Fe": 1.0}, 0.0), ValueError),
    ("Material empty composition", lambda: dc.Material({}, 1.0), ValueError),
    ("Material key not a str", lambda: dc.Material({1: 1.0}, 1.0), TypeError),
    ("Material value not a float", lambda: dc.Material({"Fe": "x"}, 1.0), TypeError),
    ("Material value raising in __float__", lambda: dc.Material({"Fe": Raises()}, 1.0),
     ZeroDivisionError),
    ("Material composition not a dict", lambda: dc.Material([("Fe", 1.0)], 1.0), TypeError),
    ("Material fraction None", lambda: dc.Material({"Fe": 1.0}, 1.0, None), TypeError),
    ("Material getters", lambda: (CONCRETE.composition, CONCRETE.density, CONCRETE.fraction), E),
    ("Material repr", lambda: repr(CONCRETE), E),
    ("Material.nuclide_mass_fractions", lambda: CONCRETE.nuclide_mass_fractions(), E),
    ("Material.nuclide_mass_fractions unknown element", lambda: UNKNOWN.nuclide_mass_fractions(),
     ValueError),
    ("Material.nuclide_mass_fractions bad formula",
     lambda: dc.Material({"Ca(OH)2": 1.0}, 1.0).nuclide_mass_fractions(), ValueError),
    ("Material.nuclide_mass_fractions bad fraction type",
     lambda: dc.Material({"Fe": 1.0}, 1.0, "volume").nuclide_mass_fractions(), ValueError),
    ("Material.mass_mix", lambda: dc.Material.mass_mix(WATER, 0.5, LEAD, 0.5), E),
    ("Material.mass_mix negative fraction", lambda: dc.Material.mass_mix(WATER, -1, LEAD, 0.5),
     ValueError),
    ("Material.mass_mix unknown element", lambda: dc.Material.mass_mix(WATER, 1, UNKNOWN, 1),
     ValueError),
    ("Material.mass_mix not a material", lambda: dc.Material.mass_mix(WATER, 1, "lead", 1),
     TypeError),
    ("Material.volume_mix", lambda: dc.Material.volume_mix(WATER, 0.5, CONCRETE, 0.5), E),
    ("Material.volume_mix zero sum", lambda: dc.Material.volume_mix(WATER, 0, LEAD, 0),
     ValueError),
    ("Layer with material", lambda: dc.Layer(5.0, CONCRETE), E),
    ("Layer void", lambda: dc.Layer(5), E),
    ("Layer invalid thickness", lambda: dc.Layer(-1.0, WATER), ValueError),
    ("Layer thickness not a float", lambda: dc.Layer("1"), TypeError),
    ("Layer material not a Material", lambda: dc.Layer(1.0, {"Fe": 1.0}), TypeError),
    ("Layer getters", lambda: (LAYERS[0].thickness, LAYERS[0].has_material, LAYERS[0].material), E),
    ("Layer repr", lambda: (repr(LAYERS[0]), repr(LAYERS[1])), E),
    ("Source monoenergetic", lambda: dc.Source("neutron", 14.1e6), E),
    ("Source spectrum", lambda: dc.Source("photon", LINES), E),
    ("Source bad particle", lambda: dc.Source("Neutron", 1e6), ValueError),
    ("Source bad energy", lambda: dc.Source("photon", [[1e6, 1.0]]), TypeError),
    ("Source energy raising in __float__", lambda: dc.Source("photon", Raises()),
     ZeroDivisionError),
    ("Source getters", lambda: (SPECTRUM.particle, SPECTRUM.energy, PHOTON.energy), E),
    ("Source repr", lambda: (repr(SPECTRUM), repr(NEUTRON)), E),
    ("BuildupModel.none", lambda: dc.BuildupModel.none(), E),
    ("BuildupModel.linear", lambda: dc.BuildupModel.linear(0.5), E),
    ("BuildupModel.polynomial", lambda: dc.BuildupModel.polynomial([1.0, 0.5, 0.25]), E),
    ("BuildupModel.polynomial bad element", lambda: dc.BuildupModel.polynomial([1.0, "x"]),
     TypeError),
    ("BuildupModel.polynomial str", lambda: dc.BuildupModel.polynomial("12"), TypeError),
    ("BuildupModel.taylor", lambda: dc.BuildupModel.taylor(10.0, -0.1, 0.05), E),
    ("BuildupModel.constant", lambda: dc.BuildupModel.constant(2.0), E),
    ("BuildupModel.geometric_progression",
     lambda: dc.BuildupModel.geometric_progression(2.1, 1.4, -0.09, 14.2, 0.04), E),
    ("BuildupModel.for_material", lambda: repr(dc.BuildupModel.for_material(CONCRETE)), E),
    ("BuildupModel.for_material unknown", lambda: dc.BuildupModel.for_material("steel"),
     ValueError),
    ("BuildupModel.for_layers", lambda: repr(dc.BuildupModel.for_layers("most_mfp")), E),
    ("BuildupModel repr", lambda: (repr(TAYLOR), repr(dc.BuildupModel.polynomial([0.5]))), E),
    ("BuildupModel constructor", lambda: dc.BuildupModel(), TypeError),
    ("calculate_neutron_transmission_fraction",
     lambda: dc.calculate_neutron_transmission_fraction(LAYERS, 14.1e6), E),
    ("calculate_neutron_transmission_fraction zero energy",
     lambda: dc.calculate_neutron_transmission_fraction(LAYERS, 0.0), ValueError),
    ("calculate_photon_transmission_fraction spectrum",
     lambda: dc.calculate_photon_transmission_fraction(LAYERS, LINES), E),
    ("calculate_photon_transmission_fraction bad energy",
     lambda: dc.calculate_photon_transmission_fraction(LAYERS, "1e6"), TypeError),
    ("calculate_neutron_uncollided_flux",
     lambda: dc.calculate_neutron_uncollided_flux(LAYERS, 2e6, TAYLOR), E),
    ("calculate_neutron_uncollided_flux unknown element",
     lambda: dc.calculate_neutron_uncollided_flux(BAD_LAYERS, 2e6), ValueError),
    ("calculate_photon_uncollided_flux",
     lambda: dc.calculate_photon_uncollided_flux(LAYERS, LINES, dc.BuildupModel.linear(1)), E),
    ("calculate_photon_uncollided_flux buildup not a model",
     lambda: dc.calculate_photon_uncollided_flux(LAYERS, 1e6, RESULT), TypeError),
    ("calculate_neutron_dose_rate", lambda: dc.calculate_neutron_dose_rate(LAYERS, 2e6, "ISO"), E),
    ("calculate_neutron_dose_rate out of range",
     lambda: dc.calculate_neutron_dose_rate(LAYERS, 1e12, "AP"), ValueError),
    ("calculate_photon_dose_rate", lambda: dc.calculate_photon_dose_rate(LAYERS, LINES, "AP"), E),
    ("calculate_photon_dose_rate bad geometry",
     lambda: dc.calculate_photon_dose_rate(LAYERS, 1e6, "ap"), ValueError),
    ("calculate_secondary_photon_dose",
     lambda: dc.calculate_secondary_photon_dose(LAYERS, NEUTRON, "AP", TAYLOR), E),
    ("calculate_secondary_photon_dose with BuildupResult",
     lambda: dc.calculate_secondary_photon_dose(LAYERS, NEUTRON, "AP", RESULT), E),
    ("calculate_secondary_photon_dose photon source",
     lambda: dc.calculate_secondary_photon_dose(LAYERS, PHOTON, "AP"), ValueError),
    ("calculate_secondary_photon_dose spectrum source",
     lambda: dc.calculate_secondary_photon_dose(LAYERS, NEUTRON_SPECTRUM, "AP"), ValueError),
    ("calculate_transmission", lambda: dc.calculate_transmission(LAYERS, SPECTRUM), E),
    ("calculate_transmission layers not a sequence",
     lambda: dc.calculate_transmission(WATER, PHOTON), TypeError),
    ("calculate_flux with BuildupResult", lambda: dc.calculate_flux(LAYERS, NEUTRON, RESULT), E),
    ("calculate_flux with InterpolationResult",
     lambda: dc.calculate_flux(LAYERS, PHOTON, INTERPOLATED), E),
    ("calculate_flux missing key",
     lambda: dc.calculate_flux(LAYERS, PHOTON, buildup_result(keys=("b", "a"))), ValueError),
    ("calculate_flux unsupported buildup", lambda: dc.calculate_flux(LAYERS, PHOTON, 2.0),
     TypeError),
    ("calculate_dose", lambda: dc.calculate_dose(LAYERS, SPECTRUM, "AP", TAYLOR), E),
    ("calculate_dose G-P", lambda: dc.calculate_dose(LAYERS, SPECTRUM, "AP", GP_LAYERS), E),
    ("calculate_dose G-P neutron",
     lambda: dc.calculate_dose(LAYERS, NEUTRON, "AP", GP_LAYERS), ValueError),
    ("calculate_dose with BuildupResult", lambda: dc.calculate_dose(LAYERS, PHOTON, "AP", RESULT),
     E),
    ("calculate_dose zero-weight spectrum",
     lambda: dc.calculate_dose(LAYERS, dc.Source("photon", [(1e6, 0.0)]), "AP"), ValueError),
    ("calculate_dose source not a Source", lambda: dc.calculate_dose(LAYERS, 1e6, "AP"), TypeError),
    ("CalcResult.scale", lambda: DOSE_RESULT.scale(1e9), E),
    ("CalcResult.scale invalid strength", lambda: DOSE_RESULT.scale(float("nan")), ValueError),
    ("CalcResult getters and repr", lambda: (FLUX_RESULT.flux, FLUX_RESULT.dose,
                                             DOSE_RESULT.dose, repr(DOSE_RESULT)), E),
    ("SecondaryGammaResult.scale", lambda: SECONDARY.scale(3.0), E),
    ("SecondaryGammaResult.scale invalid strength", lambda: SECONDARY.scale(-1), ValueError),
    ("SecondaryGammaResult getters and repr",
     lambda: (SECONDARY.neutron_dose, SECONDARY.total_dose, repr(SECONDARY)), E),
    ("BuildupResult constructor", lambda: dc.BuildupResult(), E),
    ("BuildupResult setters", lambda: (set_attr(dc.BuildupResult(), "mc", {"a": 1, "b": 2.0}),
                                       set_attr(dc.BuildupResult(), "optical_thickness", 2)), E),
    ("BuildupResult setter bad value", lambda: set_attr(dc.BuildupResult(), "pk", {"a": "x"}),
     TypeError),
    ("BuildupResult setter not a dict", lambda: set_attr(dc.BuildupResult(), "buildup", [1]),
     TypeError),
    ("BuildupResult.to_dict", lambda: RESULT.to_dict(), E),
    ("BuildupResult.from_dict", lambda: dc.BuildupResult.from_dict(PAYLOAD), E),
    ("BuildupResult.from_dict wrong shape",
     lambda: dc.BuildupResult.from_dict({"optical_thickness": 1.0}), ValueError),
    ("BuildupResult.from_dict bad strength",
     lambda: dc.BuildupResult.from_dict({"mc": {}, "source_strength": None}), TypeError),
    ("BuildupResult.scale", lambda: RESULT.scale(1e6), E),
    ("BuildupResult.scale invalid strength", lambda: RESULT.scale(0), ValueError),
    ("BuildupResult.synthesize_dose_totals", lambda: TOTALS.synthesize_dose_totals(), E),
    ("BuildupResult repr", lambda: repr(RESULT), E),
    ("BuildupResult.save then load", save_then_load, E),
    ("BuildupResult.load", lambda: dc.BuildupResult.load(SAVED), E),
    ("BuildupResult.load missing file", lambda: dc.BuildupResult.load(MISSING), OSError),
    ("BuildupResult.load not UTF-8", lambda: dc.BuildupResult.load(NOT_UTF8), OSError),
    ("BuildupResult.load not JSON", lambda: dc.BuildupResult.load(NOT_JSON), ValueError),
    ("BuildupResult.save into a missing folder",
     lambda: dc.BuildupResult.save([RESULT], os.path.join(MISSING, "x.json")), OSError),
    ("BuildupResult.save not results", lambda: dc.BuildupResult.save([1], SAVED), TypeError),
    ("InterpolationResult constructor", lambda: dc.InterpolationResult(1.5, 0.1, True, {"t": 1}),
     E),
    ("InterpolationResult bad flag", lambda: dc.InterpolationResult(1.5, 0.1, 1), TypeError),
    ("InterpolationResult setters and repr",
     lambda: (set_attr(INTERPOLATED, "extrapolated_axes", {}), repr(INTERPOLATED)), E),
    ("BuildupFit one axis", lambda: dc.BuildupFit(POINTS_1D, RESULTS_1D), E),
    ("BuildupFit two axes", lambda: dc.BuildupFit(POINTS_2D, RESULTS_2D), E),
    ("BuildupFit length mismatch", lambda: dc.BuildupFit(POINTS_1D, RESULTS_1D[:2]), ValueError),
    ("BuildupFit axes differ",
     lambda: dc.BuildupFit([{"t": 1.0}, {"u": 2.0}], RESULTS_1D[:2]), ValueError),
    ("BuildupFit point not a dict", lambda: dc.BuildupFit([1, 2], RESULTS_1D[:2]), TypeError),
    ("BuildupFit.interpolate", lambda: FIT_1D.interpolate(t=5.0), E),
    ("BuildupFit.interpolate extrapolated", lambda: FIT_2D.interpolate("flux-photon", False,
                                                                       t1=9.0, t2=0.5), E),
    ("BuildupFit.interpolate with warning", lambda: FIT_1D.interpolate(t=20.0), E),
    ("BuildupFit.interpolate ambiguous quantity", lambda: FIT_2D.interpolate(t1=1.0, t2=2.0),
     ValueError),
    ("BuildupFit.interpolate wrong axes", lambda: FIT_1D.interpolate(u=1.0), ValueError),
    ("BuildupFit getters and repr", lambda: (FIT_2D.axis_names, FIT_2D.axis_ranges,
                                             FIT_2D.available_quantities, repr(FIT_2D)), E),
    ("Quantity constructors and repr",
     lambda: (repr(dc.Quantity.flux()), repr(dc.Quantity.dose("A\"P\n")),
              repr(dc.Quantity.secondary_photon_dose("ISO"))), E),
    ("Quantity.dose not a str", lambda: dc.Quantity.dose(1), TypeError),
    ("build_radial_grid", lambda: dc.build_radial_grid(LAYERS, NEUTRON, DOSE_Q, 0.5, 0.2), E),
    ("build_radial_grid interrupted by a signal", interrupted_grid, KeyboardInterrupt),
    ("calculate_flux non-finite build-up where flux arrives",
     lambda: dc.calculate_flux([dc.Layer(1.0)], PHOTON, dc.BuildupModel.constant(math.inf)),
     ValueError),
    ("build_radial_grid secondary photons",
     lambda: dc.build_radial_grid(LAYERS, NEUTRON, SECONDARY_Q), E),
    ("build_radial_grid unknown geometry",
     lambda: dc.build_radial_grid(LAYERS, NEUTRON, BAD_GEOMETRY_Q), ValueError),
    ("importance_at", lambda: dc.importance_at(LAYERS, PHOTON, FLUX_Q, 12.5), E),
    ("importance_at unknown element", lambda: dc.importance_at(BAD_LAYERS, PHOTON, DOSE_Q, 1.0),
     ValueError),
    ("auto_energy_bounds", lambda: dc.auto_energy_bounds(NEUTRON, "photon"), E),
    ("auto_energy_bounds bad target", lambda: dc.auto_energy_bounds(NEUTRON, "Photon"),
     ValueError),
    ("build_weight_windows_maybe",
     lambda: dc.build_weight_windows_maybe(LAYERS, NEUTRON, DOSE_Q, "neutron"), E),
    ("build_weight_windows_maybe no layers",
     lambda: dc.build_weight_windows_maybe([], NEUTRON, DOSE_Q, "neutron"), E),
    ("build_weight_windows_maybe quantity not a Quantity",
     lambda: dc.build_weight_windows_maybe(LAYERS, NEUTRON, "dose", "neutron"), TypeError),
    ("WeightWindowPlan getters and repr", lambda: (PLAN.r_grid, PLAN.energy_bounds,
                                                   PLAN.lower_bounds, PLAN.tau_total, repr(PLAN)),
     E),
    ("grid_diagnostics", lambda: dc.grid_diagnostics(GRID, LAYERS), E),
    ("grid_diagnostics grid not floats", lambda: dc.grid_diagnostics(["a"], LAYERS), TypeError),
    ("GridDiagnostics getters", lambda: (DIAGNOSTICS.n_bins, DIAGNOSTICS.bins_in_voids,
                                         DIAGNOSTICS.max_bin_width_cm,
                                         DIAGNOSTICS.min_bin_width_cm,
                                         DIAGNOSTICS.total_thickness_cm), E),
]


def call_once(call, expected):
    """None when the call ends as expected, else a description of what happened."""
    try:
        call()
    except (Exception, KeyboardInterrupt) as error:  # the table names the type it expects
        if expected is not None and isinstance(error, expected):
            return None
        return f"raised {type(error).__name__}: {error}"
    if expected is not None:
        return f"returned instead of raising {expected.__name__}"
    return None


def run_calls(call, count):
    for _ in range(count):
        try:
            call()
        except (Exception, KeyboardInterrupt):
            pass


def check(label, call, expected):
    """A list of failure texts for one entry (empty when it holds).

    After a settling round of the same size, the measured calls run in two equal rounds. A
    leak grows its gauge in both; what the host caches over the first calls (saving and
    loading settle only after about a thousand) shows in one round at most.
    """
    outcome = call_once(call, expected)
    if outcome is not None:
        return [f"{label}: the first call {outcome}"]
    start = time.perf_counter()
    run_calls(call, WARMUP_CALLS)
    per_call = (time.perf_counter() - start) / WARMUP_CALLS
    count = max(MIN_CALLS, min(MEASURED_CALLS, int(TIME_PER_ENTRY_S / max(per_call, 1e-9))))
    run_calls(call, count)
    readings = [gauges()]
    for _ in range(2):
        run_calls(call, count)
        readings.append(gauges())
    growth = [[after[i] - before[i] for i in range(3)]
              for before, after in zip(readings, readings[1:])]
    failures = []
    for i, (gauge, bound, unit) in enumerate((("Python blocks", min(BLOCK_BOUND, count // 2), ""),
                                              ("C heap in use", HEAP_BOUND, " bytes"),
                                              ("resident memory", RSS_BOUND, " bytes"))):
        first, second = growth[0][i], growth[1][i]
        if min(first, second) > bound:
            failures.append(f"{label}: {gauge} grew by {first}{unit}, then by {second}{unit}, "
                            f"in two rounds of {count} calls (bound {bound}{unit} a round)")
    blocks, heap, rss = (max(round_[i] for round_ in growth) for i in range(3))
    print(f"  {label:<60} 2 x {count:>4} calls  blocks {blocks:+d}  heap {heap:+d} B  "
          f"rss {rss // 1024:+d} KiB")
    return failures


# Deliberate leaks: the gauges must see them, or a clean report would mean nothing.
_KEPT = []
_LIBC = ctypes.CDLL(None)
_LIBC.malloc.restype = ctypes.c_void_p
_LIBC.malloc.argtypes = [ctypes.c_size_t]
KNOWN_LEAKS = [
    ("a Python object kept per call", lambda: _KEPT.append(object()), "Python blocks"),
    ("64 bytes of C heap never freed per call", lambda: _LIBC.malloc(64), "C heap in use"),
]


def gauges_see_known_leaks():
    """Empty when every deliberate leak is reported by its gauge, else what went unseen."""
    unseen = []
    for label, call, gauge in KNOWN_LEAKS:
        if gauge == "C heap in use" and HEAP_IN_USE is None:
            continue
        if not any(gauge in failure for failure in check(label, call, None)):
            unseen.append(f"self-test: {gauge} did not report {label}")
    _KEPT.clear()
    return unseen


def main():
    # Extrapolation warnings are part of the measured path; "always" keeps the warnings
    # registry from growing, so the warning itself does not count as a leak.
    warnings.simplefilter("always")
    warnings.showwarning = lambda *args, **kwargs: None
    if HEAP_IN_USE is None:
        print("note: glibc mallinfo2 is unavailable, the C heap gauge reads 0")
    print("self-test on deliberate leaks:")
    failures = gauges_see_known_leaks()
    print("entry points:")
    for label, call, expected in ENTRIES:
        failures += check(label, call, expected)
    print(f"{len(ENTRIES)} entry points checked; bounds: Python blocks "
          f"{BLOCK_BOUND}, C heap {HEAP_BOUND} bytes, resident {RSS_BOUND} bytes")
    for failure in failures:
        print("FAIL " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        status = main()
    finally:
        shutil.rmtree(FOLDER, ignore_errors=True)
    sys.exit(status)
