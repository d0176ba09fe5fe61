"""A short tour of the input classes of dravik_core: materials, layers and sources.

Run with `make demo` (which builds the module first).
"""

import dravik_core as dc


def show_material(title, material, top=6):
    fractions = material.nuclide_mass_fractions()
    ranked = sorted(fractions.items(), key=lambda item: item[1], reverse=True)
    print(f"{title}: density {material.density:.4g} g/cm³, {len(fractions)} nuclides")
    for name, fraction in ranked[:top]:
        print(f"    {name:<8} {fraction:10.6f}")
    rest = sum(fraction for _, fraction in ranked[top:])
    if rest > 0:
        print(f"    {'others':<8} {rest:10.6f}")
    print(f"    {'sum':<8} {sum(fractions.values()):10.6f}")
    print()


water = dc.Material({"H2O": 1.0}, density=1.0)

# "Concrete, Ordinary" (NIST / PNNL-15870 compendium), element mass fractions.
concrete = dc.Material(
    {"H": 0.010, "C": 0.001, "O": 0.529, "Na": 0.016, "Mg": 0.002, "Al": 0.034,
     "Si": 0.337, "K": 0.013, "Ca": 0.044, "Fe": 0.014},
    density=2.3,
)

lead = dc.Material({"Pb": 1.0}, density=11.35)

# Equal volumes of water and lead: density (1.0 + 11.35) / 2.
water_lead = dc.Material.volume_mix(water, 0.5, lead, 0.5)

print(water)
print(lead)
print()
show_material("Water", water)
show_material("Ordinary concrete", concrete, top=8)
show_material("Lead", lead)
show_material("Water + lead, 50/50 by volume", water_lead)

shield = [
    ("water", dc.Layer(10.0, water)),
    ("air gap", dc.Layer(2.0)),  # treated as void
    ("concrete", dc.Layer(30.0, concrete)),
    ("water + lead", dc.Layer(5.0, water_lead)),
]
print("Shield, from the source outward:")
for name, layer in shield:
    print(f"    {name:<14} {layer!r}")
print(f"    total {sum(layer.thickness for _, layer in shield):.1f} cm")
print()

sources = [
    dc.Source("neutron", 14.1e6),  # D-T fusion neutrons
    # A coarse fission-like neutron spectrum: (energy in eV, relative weight).
    dc.Source("neutron", [(1e5, 0.10), (5e5, 0.25), (1e6, 0.30), (2e6, 0.25), (5e6, 0.10)]),
    dc.Source("photon", [(1.1732e6, 1.0), (1.3325e6, 1.0)]),  # the two Co-60 lines
]
print("Sources:")
for source in sources:
    print(f"    {source!r}")
    energy = source.energy
    if isinstance(energy, float):
        print(f"        {energy / 1e6:.4g} MeV")
    else:
        total = sum(weight for _, weight in energy)
        for energy_ev, weight in energy:
            print(f"        {energy_ev / 1e6:8.4f} MeV  weight {weight / total:.3f}")
