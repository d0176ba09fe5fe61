# The pure-Python package dravik: compendium materials by name, radionuclide lines from the
# decay data, neutron sources, and the OpenMC weight-window file. Reference values are typed
# from the sources by hand (the compendium README, the ENDF/B-VIII.1 decay files, the
# photo-atomic file of lead and the ICRP 116 table), never taken from this code's output.
import json
import math
import sys
import types
import warnings

import pytest

import dravik
import dravik_core as dc
from dravik import materials
from dravik import openmc as dopenmc

# ---- the package ------------------------------------------------------------------------


def test_every_name_of_the_module_is_there_too():
    assert set(dc.__all__) <= set(dravik.__all__)
    assert all(getattr(dravik, name) is getattr(dc, name) for name in dc.__all__)
    assert all(hasattr(dravik, name) for name in dravik.__all__)


# ---- materials --------------------------------------------------------------------------


def test_the_compendium_has_its_372_materials_with_distinct_names():
    names = materials.names()
    assert len(names) == 372 == len({n.casefold() for n in names})
    assert sorted(materials.info(n).source_id for n in names) == list(range(1, 373))


def test_every_material_resolves_with_the_modules_composition_grammar():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name in materials.names():
            fractions = dravik.material(name).nuclide_mass_fractions()
            assert math.isclose(sum(fractions.values()), 1.0, rel_tol=1e-12), name


def test_every_key_means_the_element_or_the_nuclide_it_names():
    # An isotopic key that the module did not tabulate would be read as a formula
    # ("He3" as three helium atoms): each must resolve to itself alone.
    keys = {k for n in materials.names() for k in materials.info(n).mass_fractions}
    for key in sorted(keys):
        resolved = dc.Material({key: 1.0}, 1.0).nuclide_mass_fractions()
        symbol = key.rstrip("0123456789")
        if key != symbol:
            assert resolved == {key: 1.0}, key
        else:
            assert all(n.rstrip("0123456789") == symbol for n in resolved), (key, resolved)


@pytest.mark.parametrize("name, source_id, density, key, fraction", [
    # From the README of the staged compendium and its NIST comparison table.
    ("Concrete, Portland", 98, 2.3, "O", 0.529107),
    ("Water, Liquid", 354, 0.998207, "O", 0.888106),
    ("Lead", 171, 11.35, "Pb", 1.0),
    ("Glass, Lead", 145, 6.22, "Pb", 0.751938),
    ("Boron Carbide", 40, 2.52, "B", 0.782610),
    # Corrected there: Fe = 1 - the other elements.
    ("Steel, Stainless 440", 305, 7.80, "Fe", 0.804910),
])
def test_entries_are_as_published(name, source_id, density, key, fraction):
    entry = materials.info(name)
    assert (entry.source_id, entry.density_g_cm3) == (source_id, density)
    assert entry.mass_fractions[key] == fraction
    assert f"material {source_id}" in entry.reference


def test_zero_entries_are_dropped():
    # Am241 is 0 in the Pu compounds: the module refuses fractions of 0.
    assert "Am241" not in materials.info("Plutonium Dioxide").mass_fractions
    assert "Pu239" in materials.info("Plutonium Dioxide").mass_fractions


@pytest.mark.parametrize("spelling", ["Lead", "lead", "LEAD", "  lead "])
def test_names_match_case_insensitively(spelling):
    lead = dravik.material(spelling)
    assert isinstance(lead, dc.Material)
    assert (lead.composition, lead.density, lead.fraction) == ({"Pb": 1.0}, 11.35, "mass")


def test_each_call_gives_a_new_material():
    assert dravik.material("Lead") is not dravik.material("Lead")


@pytest.mark.parametrize("query, suggested", [
    ("concrete", "Concrete, Barite (Type BA)"),
    ("stainles steel 304", "Steel, Stainless 304"),
    ("Polyethylen", "Polyethylene, Borated"),
])
def test_an_unknown_name_raises_a_key_error_naming_the_closest(query, suggested):
    with pytest.raises(KeyError) as caught:
        dravik.material(query)
    message = str(caught.value)
    assert message.startswith(f"no material named {query!r}; closest: ")
    assert repr(suggested) in message
    assert "dravik.materials.search" in message


@pytest.mark.parametrize("query, expected", [
    ("ordinary concrete", ["Concrete, Ordinary (NBS 03)", "Concrete, Ordinary (NBS 04)",
                           "Concrete, Ordinary (NIST)"]),
    ("STAINLESS 316", ["Steel, Stainless 316", "Steel, Stainless 316L"]),
    ("", []),
    ("unobtainium", []),
])
def test_search_by_words(query, expected):
    assert materials.search(query) == expected


# ---- radionuclides ----------------------------------------------------------------------

# (nuclide, energy eV, photons per decay), typed from MF8 MT457 of the decay files:
# FD × RI of the line, times the branching to the emitting progeny where there is one.
LINES = [
    ("Co-60", 1173228.0, 1.0 * 0.9985),
    ("Co-60", 1332492.0, 1.0 * 0.999826),
    ("Cs-137", 661657.0, 0.9469945 * 0.899),            # Ba-137m, fed by 94.7 % of decays
    ("Na-22", 1274537.0, 0.99941),
    ("Na-22", 510998.9, 1.7989),                         # annihilation, STYP 9
    ("Am-241", 59540.9, 0.359),
    ("Th-228", 2614511.0, 0.3594 * 0.99754),            # Tl-208 via Bi-212's alpha branch
]


@pytest.mark.parametrize("name, energy, per_decay", LINES)
def test_lines_match_the_decay_data(name, energy, per_decay):
    lines = dict(dravik.radionuclide(name).lines)
    assert lines[energy] == pytest.approx(per_decay, rel=1e-6)


def test_co60_and_cs137_hold_the_lines_users_expect():
    co60, cs137 = dravik.radionuclide("Co-60"), dravik.radionuclide("Cs-137")
    strong = [(e, i) for e, i in co60.lines if i > 0.01]
    assert strong == [(1173228.0, 0.9985), (1332492.0, 0.999826)]
    assert dict(cs137.progeny) == {"Ba-137m": pytest.approx(0.9469945)}
    # Ba K X-rays (about 0.07 per decay) come with the 662 keV line.
    assert 0.91 < cs137.photons_per_decay < 0.93


@pytest.mark.parametrize("name", dravik.radionuclides())
def test_source_lines_and_photons_per_decay_agree(name):
    nuclide = dravik.radionuclide(name)
    assert nuclide.lines, name
    assert nuclide.source.particle == "photon"
    assert nuclide.source.energy == list(nuclide.lines)
    assert nuclide.photons_per_decay == pytest.approx(sum(i for _, i in nuclide.lines))
    assert all(e >= dravik.sources.MIN_PHOTON_ENERGY_EV for e, _ in nuclide.lines)
    assert all(e < dravik.sources.MIN_PHOTON_ENERGY_EV for e, _ in nuclide.soft_lines)
    assert len(nuclide.emitters) == len(nuclide.lines) + len(nuclide.soft_lines)
    assert nuclide.strength(2.0e6) == pytest.approx(2.0e6 * nuclide.photons_per_decay)
    assert [e for e, _ in nuclide.lines] == sorted(e for e, _ in nuclide.lines)


@pytest.mark.parametrize("spelling", ["Co-60", "Co60", "co-60", "CO 60", "60Co", "co_60"])
def test_radionuclide_names_are_forgiving(spelling):
    assert dravik.radionuclide(spelling).name == "Co-60"


@pytest.mark.parametrize("query, expected", [
    ("Co-61", "closest: 'Co-60'"),
    ("Ba-137m", "counted as progeny of Cs-137"),
    ("Bi-214", "counted as progeny of Rn-222, Ra-226"),
])
def test_unknown_radionuclides_say_what_to_use(query, expected):
    with pytest.raises(KeyError, match=expected):
        dravik.radionuclide(query)


@pytest.mark.parametrize("activity", [-1.0, math.nan, math.inf])
def test_strength_refuses_impossible_activities(activity):
    with pytest.raises(ValueError, match="activity must be"):
        dravik.radionuclide("Co-60").strength(activity)


def test_one_curie_of_co60_behind_5_cm_of_lead_matches_a_hand_calculation():
    # D = A Σ I_i e^(-μ_i ρ t) / (4π R²) h_i at R = 100 cm, 95 cm void + 5 cm lead.
    # σ: ENDF/B-VIII.1 photo-atomic lead, MF23 MT501, lin-lin between the points that
    # bracket each line (b/atom). h: ICRP 116 AP, log-log between the table's energies.
    avogadro, rho, molar_mass, t, r = 6.02214076e23, 11.35, 207.2, 5.0, 100.0
    cases = [  # E (MeV), photons per decay, (E1, σ1, E2, σ2) in eV and b, (E1, h1, E2, h2)
        (1.173228, 0.9985, (1171521.04, 21.1842694, 1174052.36, 21.1473999),
         (1.117, 4.90, 1.33, 5.60)),
        (1.332492, 0.999826, (1331800.0, 19.2486178, 1333502.68, 19.2316447),
         (1.33, 5.60, 1.5, 6.12)),
    ]
    hand = 0.0
    for energy, per_decay, (e1, s1, e2, s2), (h_e1, h1, h_e2, h2) in cases:
        sigma = s1 + (s2 - s1) * (energy * 1e6 - e1) / (e2 - e1)
        mu = sigma * 1e-24 * avogadro * rho / molar_mass
        h = h1 * math.exp(math.log(h2 / h1) * math.log(energy / h_e1) / math.log(h_e2 / h_e1))
        hand += per_decay * math.exp(-mu * t) / (4 * math.pi * r * r) * h * 1e-12
    hand *= dravik.CURIE_BQ * 3600.0  # Sv/h
    co60 = dravik.radionuclide("Co-60")
    shield = [dravik.Layer(95.0), dravik.Layer(5.0, dravik.material("Lead"))]
    dose = dravik.calculate_dose(shield, co60.source, "AP")
    sv_per_hour = dose.scale(co60.strength(dravik.CURIE_BQ)).dose * 3600.0
    assert sv_per_hour == pytest.approx(hand, rel=3e-3)  # the weak lines add 1e-4
    # Scaling by decays instead of photons would be off by the photons per decay, ~2.
    assert dose.scale(dravik.CURIE_BQ).dose * 3600.0 == pytest.approx(hand / 1.9985, rel=3e-3)


# ---- neutron sources --------------------------------------------------------------------


def test_cf252_is_a_watt_spectrum_with_its_neutrons_per_decay():
    cf = dravik.neutron_source("Cf-252")
    assert cf.neutrons_per_decay == pytest.approx(0.03092 * 3.7676, rel=1e-12)
    assert sum(w for _, w in cf.lines) == pytest.approx(1.0, rel=1e-12)
    a, b = 1.025e6, 2.926e-6  # eV, 1/eV: the Watt mean energy is 3a/2 + a²b/4
    assert cf.mean_energy_ev == pytest.approx(1.5 * a + a * a * b / 4, rel=2e-3)
    assert cf.source.particle == "neutron" and len(cf.source.energy) == len(cf.lines)
    assert cf.strength(1e9) == pytest.approx(1e9 * 0.03092 * 3.7676)


@pytest.mark.parametrize("name, energy", [("D-D", 2.45e6), ("dd", 2.45e6), ("D-T", 14.1e6)])
def test_fusion_generators_are_mono_energetic(name, energy):
    gen = dravik.neutron_source(name)
    assert gen.source.energy == energy and gen.neutrons_per_decay is None
    with pytest.raises(ValueError, match="generator"):
        gen.strength(1.0)


def test_an_unknown_neutron_source_names_the_known_ones():
    with pytest.raises(KeyError, match="Cf-252, D-D, D-T"):
        dravik.neutron_source("Am-Be")


# ---- OpenMC -----------------------------------------------------------------------------


@pytest.fixture(scope="module")
def plan():
    concrete = dravik.material("Concrete, Ordinary (NIST)")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        made = dravik.build_weight_windows_maybe(
            [dravik.Layer(100.0, concrete)], dravik.neutron_source("D-T").source,
            dravik.Quantity.dose("AP"), "neutron")
    assert made is not None
    return made


def h5py_or_skip():
    try:
        import h5py
    except ImportError as error:  # Debian's h5py is built for its own 3.11 only
        pytest.skip(f"h5py does not import here ({error})")
    return h5py


@pytest.mark.parametrize("ratio, mesh_id", [(5.0, None), (3.0, 42)])
def test_weight_window_file_has_openmcs_layout(plan, tmp_path, ratio, mesh_id):
    # The layout of OpenMC's weight_windows.h5 (io_formats/weight_windows, version 1.0)
    # and of its mesh groups, as openmc.hdf5_to_wws reads them.
    h5py = h5py_or_skip()
    import numpy as np

    path = tmp_path / "weight_windows.h5"
    written = dopenmc.write_weight_windows(plan, path, mesh_id=mesh_id, ratio=ratio)
    uid = written.mesh_id
    assert uid == (mesh_id or dopenmc.default_mesh_id(plan))
    scale = 2.0 / (1.0 + ratio)
    with h5py.File(path, "r") as f:
        assert f.attrs["filetype"].decode() == "weight_windows"
        assert list(f.attrs["version"]) == [1, 0]
        assert f["meshes"].attrs["n_meshes"] == 1 and list(f["meshes"].attrs["ids"]) == [uid]
        mesh = f["meshes"][f"mesh {uid}"]
        assert mesh["type"][()].decode() == "spherical"
        assert list(mesh["r_grid"][()]) == plan.r_grid
        assert list(mesh["theta_grid"][()]) == [0.0, math.pi]
        assert list(mesh["phi_grid"][()]) == [0.0, 2 * math.pi]
        assert list(mesh["origin"][()]) == [0.0, 0.0, 0.0]
        wws = f["weight_windows"]
        assert wws.attrs["n_weight_windows"] == 1 and list(wws.attrs["ids"]) == [uid]
        ww = wws[f"weight_windows_{uid}"]
        assert ww["mesh"][()] == uid
        assert ww["particle_type"][()].decode() == "neutron"
        assert list(ww["energy_bounds"][()]) == plan.energy_bounds
        n_e, n_r = len(plan.energy_bounds) - 1, len(plan.r_grid) - 1
        # Energy-major, radius fastest; OpenMC's Python side makes it (i, j, k, e).
        lower = ww["lower_ww_bounds"][()].reshape(n_e, 1, 1, n_r).T
        upper = ww["upper_ww_bounds"][()].reshape(n_e, 1, 1, n_r).T
        expected = np.array(plan.lower_bounds).T.reshape(n_r, 1, 1, n_e) * scale
        assert np.allclose(lower, expected, rtol=1e-15)
        assert np.allclose(upper / lower, ratio, rtol=1e-15)
        # The source weight 1 lies strictly inside the innermost window.
        assert lower.max() < 1.0 < upper.max()
        assert (ww["survival_ratio"][()], ww["max_split"][()]) == (3.0, 10)
        assert ww["max_lower_bound_ratio"][()] == 1.0 and ww["weight_cutoff"][()] == 1e-38
    assert written.settings == {"weight_windows_file": str(path), "weight_windows_on": True}
    assert "settings.weight_windows_on = True" in str(written)


def test_the_default_mesh_id_is_large_fixed_and_fits_32_bits(plan):
    uid = dopenmc.default_mesh_id(plan)
    assert 10**9 <= uid < 2**31 and uid == dopenmc.default_mesh_id(plan)


@pytest.mark.parametrize("kwargs, error, message", [
    ({"ratio": 1.0}, ValueError, "ratio"),
    ({"ratio": math.nan}, ValueError, "ratio"),
    ({"mesh_id": 0}, ValueError, "mesh_id"),
    ({"mesh_id": 2**31}, ValueError, "mesh_id"),
    ({"mesh_id": True}, ValueError, "mesh_id"),
    ({"particle": "electron"}, ValueError, "particle"),
])
def test_bad_arguments_are_refused_before_anything_is_written(plan, tmp_path, kwargs, error,
                                                              message):
    path = tmp_path / "ww.h5"
    with pytest.raises(error, match=message):
        dopenmc.write_weight_windows(plan, path, **kwargs)
    assert not path.exists()


def test_no_plan_is_a_type_error_that_says_why(tmp_path):
    with pytest.raises(TypeError, match="too thin"):
        dopenmc.write_weight_windows(None, tmp_path / "ww.h5")  # type: ignore[arg-type]


def test_without_h5py_the_error_says_what_to_install(plan, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, "h5py", None)  # makes `import h5py` fail
    with pytest.raises(ModuleNotFoundError, match="pip install h5py"):
        dopenmc.write_weight_windows(plan, tmp_path / "ww.h5")


def test_openmc_objects_when_openmc_is_installed(plan):
    openmc = pytest.importorskip("openmc")
    windows = dopenmc.weight_windows(plan)
    assert isinstance(windows, openmc.WeightWindows)
    assert windows.mesh.id == dopenmc.default_mesh_id(plan)


def test_openmc_objects_get_the_bounds_in_openmcs_order(plan, monkeypatch):
    # A stand-in with OpenMC's constructor signatures, for where openmc is not installed.
    np = pytest.importorskip("numpy")
    calls = {}
    fake = types.SimpleNamespace(
        SphericalMesh=lambda r_grid, mesh_id: calls.setdefault("mesh", (r_grid, mesh_id)),
        WeightWindows=lambda mesh, **kw: calls.setdefault("ww", kw))
    monkeypatch.setitem(sys.modules, "openmc", fake)
    dopenmc.weight_windows(plan, ratio=4.0, mesh_id=7)
    assert calls["mesh"] == (plan.r_grid, 7)
    kw = calls["ww"]
    n_r = len(plan.r_grid) - 1
    assert kw["lower_ww_bounds"].shape == (n_r, 1, 1, 1)
    assert np.allclose(kw["lower_ww_bounds"][:, 0, 0, 0],
                       np.array(plan.lower_bounds[0]) * 2.0 / 5.0)
    assert (kw["upper_bound_ratio"], kw["particle_type"], kw["id"]) == (4.0, "neutron", 7)
    assert kw["energy_bounds"] == plan.energy_bounds


def test_the_data_files_say_where_they_come_from():
    from importlib import resources
    text = resources.files("dravik").joinpath("data/radionuclides.json").read_text("utf-8")
    assert json.loads(text)["library"] == "ENDF/B-VIII.1 decay sublibrary"
