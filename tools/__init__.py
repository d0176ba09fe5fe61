"""The table generators, reports and checks of the repository (not shipped in the wheel).

Run them from the repository root as modules, e.g. `python3 -m tools.generate`. The build
step embed.py is run by Meson by its path from the build tree, with packed_tables.py and
packed_record.py beside it: the three import only the standard library and each other.
"""
