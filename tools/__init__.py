"""The table generators, reports and checks of the repository (not shipped in the wheel).

Run them from the repository root as modules, e.g. `python3 -m tools.generate`. Two are
run by Meson by their path from the build tree, so they import nothing from here:
embed.py and gamma_index.py.
"""
