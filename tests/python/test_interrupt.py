# Ctrl-C during a long call: the call ends with KeyboardInterrupt soon after the signal,
# returns nothing and leaves its inputs as they were. Each workload below runs for many
# seconds (most for minutes) when nobody interrupts it.
import math
import os
import random
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import dravik_core as dc

STEEL = dc.Material({"Fe": 1.0}, 7.874)
WATER = dc.Material({"H2O": 1.0}, 1.0)


def alternating(n, thickness):
    """n layers of water and steel in turn: no two neighbours can be merged."""
    return [dc.Layer(thickness, STEEL if i % 2 else WATER) for i in range(n)]


def flux_plan():
    layers = alternating(10**5, 0.01)
    return lambda: dc.build_weight_windows_maybe(layers, dc.Source("neutron", 2e6),
                                                 dc.Quantity.flux(), "neutron")


def secondary_photon_plan():
    layers = alternating(1000, 0.1)
    return lambda: dc.build_weight_windows_maybe(
        layers, dc.Source("neutron", 2e6), dc.Quantity.secondary_photon_dose("AP"), "photon")


def large_spectrum():
    layers = alternating(300, 0.1)
    source = dc.Source("photon", [(1e6 + i, 1.0) for i in range(10**6)])
    return lambda: dc.calculate_dose(layers, source, "AP")


def spline_fit():
    rng = random.Random(1)
    points, results = [], []
    # Large enough that even the iterative solve takes seconds.
    for _ in range(10000):
        x, y = rng.uniform(1, 50), rng.uniform(1, 50)
        result = dc.BuildupResult()
        result.buildup = {"flux-photon": 1 + 0.1 * x + 0.01 * y}
        points.append({"depth": x, "radius": y})
        results.append(result)
    return lambda: dc.BuildupFit(points, results)


def simplex_fit():
    points, results = [], []
    for i in range(10**5):
        result = dc.BuildupResult()
        result.buildup = {"flux-photon": 1 + 0.005 * i}
        points.append({"depth": 1 + 0.0005 * i})
        results.append(result)
    return lambda: dc.BuildupFit(points, results)


WORKLOADS = [
    pytest.param(flux_plan, id="flux plan, 10^5 layers"),
    pytest.param(secondary_photon_plan, id="secondary-photon plan, 1000 layers"),
    pytest.param(large_spectrum, id="dose of 10^6 lines"),
    pytest.param(spline_fit, id="spline fit, 10^4 points"),
    pytest.param(simplex_fit, id="simplex fit, 10^5 points"),
]

# Generous: the machine may be busy. Uninterrupted, every workload takes far longer.
PROMPT_S = 3.0


@pytest.fixture
def alarm_interrupts():
    """SIGALRM raises KeyboardInterrupt, as SIGINT does by default."""
    previous = signal.signal(signal.SIGALRM, signal.default_int_handler)
    yield
    signal.setitimer(signal.ITIMER_REAL, 0)
    signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("workload", WORKLOADS)
def test_a_long_call_ends_promptly_with_keyboard_interrupt(alarm_interrupts, workload):
    call = workload()
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt) as caught:
        call()
    elapsed = time.monotonic() - start
    assert elapsed < 0.3 + PROMPT_S
    # The interrupt itself, not a ValueError made of it.
    assert type(caught.value) is KeyboardInterrupt
    assert caught.value.__context__ is None
    # Nothing is left pending: the next call works.
    result = dc.calculate_flux([dc.Layer(10.0)], dc.Source("photon", 1e6))
    assert result.flux == pytest.approx(1 / (4 * math.pi * 100), rel=1e-14)


def test_an_interrupted_fit_leaves_its_inputs_alone(alarm_interrupts):
    rng = random.Random(2)
    points = [{"depth": rng.uniform(1, 50), "radius": rng.uniform(1, 50)} for _ in range(10000)]
    results = []
    for point in points:
        result = dc.BuildupResult()
        result.buildup = {"flux-photon": 1 + 0.1 * point["depth"]}
        results.append(result)
    points_before = [dict(p) for p in points]
    results_before = [r.to_dict() for r in results]
    signal.setitimer(signal.ITIMER_REAL, 0.3)
    with pytest.raises(KeyboardInterrupt):
        dc.BuildupFit(points, results)
    assert points == points_before
    assert [r.to_dict() for r in results] == results_before


def test_a_signal_handler_that_does_not_raise_lets_the_call_finish():
    calls = []
    previous = signal.signal(signal.SIGALRM, lambda *_: calls.append(1))
    try:
        layers = alternating(2000, 0.05)
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        grid = dc.build_radial_grid(layers, dc.Source("neutron", 2e6), dc.Quantity.flux())
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert grid[0] == 0.0 and grid[-1] == pytest.approx(100.0)


def test_ctrl_c_reaches_a_child_running_a_plan():
    # A background job starts with Ctrl-C ignored, and a child inherits that: the child
    # takes Python's own handler, as it has in a terminal, whoever started the tests.
    script = textwrap.dedent("""
        import signal
        import sys
        import dravik_core as dc
        signal.signal(signal.SIGINT, signal.default_int_handler)
        steel = dc.Material({"Fe": 1.0}, 7.874)
        water = dc.Material({"H2O": 1.0}, 1.0)
        layers = [dc.Layer(0.1, steel if i % 2 else water) for i in range(1000)]
        print("ready", flush=True)
        try:
            dc.build_weight_windows_maybe(layers, dc.Source("neutron", 2e6),
                                          dc.Quantity.secondary_photon_dose("AP"), "photon")
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(0)
        print("finished", flush=True)
    """)
    # Iron warns that part of it rests on surrogate rows; only the interruption matters here.
    child = subprocess.Popen([sys.executable, "-W", "ignore::UserWarning", "-c", script],
                             stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=os.environ.copy())
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(0.3)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=0.3 + PROMPT_S + 5.0)  # + the child's start-up
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert (child.returncode, out, err) == (0, "interrupted\n", "")
