"""The versions of the tools that make the tables, for the provenance pages: the same inputs
give the same bytes with the same Python, NumPy and liblzma (the xz encoder), and may not
with others.
"""
import ctypes
import platform

import numpy as np


def liblzma_version() -> str:
    """The version of the liblzma that Python's lzma module runs on."""
    import _lzma  # the extension module linked to liblzma; lzma exposes no version
    # A library handle finds the symbols of the libraries it was linked with; None is the
    # interpreter itself, where _lzma is built in.
    library = ctypes.CDLL(getattr(_lzma, "__file__", None))
    version = library.lzma_version_string
    version.restype = ctypes.c_char_p
    return version().decode()


def versions() -> dict[str, str]:
    return {"Python": platform.python_version(), "NumPy": np.__version__,
            "liblzma": liblzma_version()}


def section(names: dict[str, str] | None = None) -> str:
    """The provenance section naming the tools (by default those running now), as Markdown."""
    v = names or versions()
    return ("## Tools\n\n"
            f"Made with Python {v['Python']}, NumPy {v['NumPy']} and liblzma {v['liblzma']} "
            "(through Python's lzma module).\n")
