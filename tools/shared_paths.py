"""Where the raw data is: the folder holding nucdata/, buildup/ and materials/, which is not
part of a clone. DRAVIK_SHARED names it (make passes its SHARED); else it is ../shared next
to the repository.
"""
import os
import pathlib

REPO = pathlib.Path(__file__).resolve().parent.parent
SHARED = pathlib.Path(os.environ.get("DRAVIK_SHARED") or REPO.parent / "shared").resolve()
NUCDATA = SHARED / "nucdata"


def missing(path: pathlib.Path) -> str:
    """Why a check that reads `path` cannot run: the reason its test skips with."""
    return f"needs the raw data in {path} (set DRAVIK_SHARED)"
