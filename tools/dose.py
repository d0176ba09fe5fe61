"""Fluence-to-effective-dose tables from the ICRP Publication 116 coefficient files,
exactly as tabulated (no thinning), energies converted from MeV to eV."""

import pathlib
from decimal import Decimal

GEOMETRIES = ("AP", "PA", "LLAT", "RLAT", "ROT", "ISO")


def read_icrp116(path):
    """Rows keyed by geometry: {geometry: (energies_ev, coefficients_psv_cm2)}.

    Two header lines, a column-header line naming the geometries, then one line per
    energy in MeV. The MeV to eV shift is done in decimal so that 0.511 MeV becomes
    the double nearest 511000, not 0.511 * 1e6 rounded twice."""
    lines = [ln for ln in pathlib.Path(path).read_text(encoding="utf-8").splitlines() if ln.strip()]
    header_at = next(i for i, ln in enumerate(lines) if ln.startswith("Energy (MeV)"))
    columns = lines[header_at].split()[2:]
    if tuple(columns) != GEOMETRIES:
        raise ValueError(f"{path}: unexpected columns {columns}")
    energies, table = [], {g: [] for g in columns}
    for ln in lines[header_at + 1:]:
        fields = ln.split()
        if len(fields) != 1 + len(columns):
            raise ValueError(f"{path}: malformed line {ln!r}")
        energies.append(float(Decimal(fields[0]) * Decimal(1000000)))
        for g, text in zip(columns, fields[1:]):
            table[g].append(float(text))
    if any(b <= a for a, b in zip(energies, energies[1:])):
        raise ValueError(f"{path}: energies not strictly ascending")
    return {g: (list(energies), vals) for g, vals in table.items()}


def build(nucdata):
    """(photon rows, neutron rows, provenance markdown)."""
    base = pathlib.Path(nucdata) / "icrp116"
    photon = read_icrp116(base / "photons.txt")
    neutron = read_icrp116(base / "neutrons.txt")
    n_ph = len(next(iter(photon.values()))[0])
    n_n = len(next(iter(neutron.values()))[0])
    text = (
        "## Dose coefficients (photon_dose, neutron_dose)\n\n"
        "Effective dose per fluence, pSv cm², ICRP Publication 116, from "
        "`icrp116/photons.txt` and `icrp116/neutrons.txt`: "
        f"{n_ph} photon energies ({photon['AP'][0][0]:g} to {photon['AP'][0][-1]:g} eV) and "
        f"{n_n} neutron energies ({neutron['AP'][0][0]:g} to {neutron['AP'][0][-1]:g} eV), "
        "six geometries (rows AP ISO LLAT PA RLAT ROT, byte order). Energies converted from "
        "MeV to eV by an exact decimal shift; coefficients stored exactly as printed, "
        "not thinned.\n"
    )
    return photon, neutron, text
