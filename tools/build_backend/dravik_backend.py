"""The build backend named in pyproject.toml: meson-python, with two additions.

- A missing build tool (meson-python, meson, ninja) ends the build with one line that names
  the command installing it, instead of a traceback from inside the backend.
- The wheel meson-python writes stores the extension uncompressed (about 90 MB, most of it
  the embedded tables); it is rewritten with every member deflated, and NOTICE.md, the
  terms of the embedded data, is added to its .dist-info.
"""
from __future__ import annotations

import base64
import hashlib
import os
import pathlib
import shutil
import zipfile
from typing import Any

ROOT = pathlib.Path(__file__).resolve().parents[2]
NOTICE = ROOT / "NOTICE.md"
FIX = ("install them with `python -m pip install meson-python meson ninja` "
       "(Debian: apt-get install python3-mesonpy meson ninja-build), then build with "
       "`pip install --no-build-isolation .`")


def _stop(missing: str) -> None:
    # SystemExit with a text prints that one line on stderr and exits 1: the front end
    # (pip, build) shows it without a traceback of ours.
    raise SystemExit(f"dravik_core: cannot build, {missing} not found: {FIX}")


def _mesonpy() -> Any:
    try:
        import mesonpy
    except ImportError:
        _stop("meson-python (the module mesonpy)")
    return mesonpy


def _check_tools() -> Any:
    mesonpy = _mesonpy()
    if shutil.which("meson") is None:
        _stop("the meson command")
    if not any(shutil.which(n) for n in (os.environ.get("NINJA", "ninja"), "ninja-build", "samu")):
        _stop("the ninja command")
    return mesonpy


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def recompress(wheel: pathlib.Path, notice: pathlib.Path | None = NOTICE) -> None:
    """Rewrite `wheel` with every member deflated, in the same order, NOTICE.md added to the
    .dist-info (and to its RECORD); the contents of the members are unchanged."""
    tmp = wheel.with_suffix(".tmp")
    with zipfile.ZipFile(wheel) as old, \
            zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as new:
        infos = old.infolist()
        record = next(i.filename for i in infos if i.filename.endswith(".dist-info/RECORD"))
        extra = {}
        if notice is not None and notice.is_file():
            extra[record.rsplit("/", 1)[0] + "/NOTICE.md"] = notice.read_bytes()
        for info in infos:
            data = old.read(info)
            if info.filename == record:
                lines = data.decode("utf-8").splitlines()
                own = [ln for ln in lines if ln.startswith(record + ",")]
                rest = [ln for ln in lines if not ln.startswith(record + ",")]
                rest += [_record_line(n, d) for n, d in extra.items()]
                data = ("\n".join(rest + own) + "\n").encode("utf-8")
                for name, payload in extra.items():
                    new.writestr(_info(name, info), payload)
            new.writestr(_info(info.filename, info), data)
    os.replace(tmp, wheel)


def _info(name: str, like: zipfile.ZipInfo) -> zipfile.ZipInfo:
    info = zipfile.ZipInfo(name, date_time=like.date_time)
    info.external_attr = like.external_attr
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def build_wheel(wheel_directory: str, config_settings: dict[str, Any] | None = None,
                metadata_directory: str | None = None) -> str:
    mesonpy = _check_tools()
    name = mesonpy.build_wheel(wheel_directory, config_settings, metadata_directory)
    recompress(pathlib.Path(wheel_directory) / name)
    return str(name)


def build_sdist(sdist_directory: str, config_settings: dict[str, Any] | None = None) -> str:
    return str(_check_tools().build_sdist(sdist_directory, config_settings))


def get_requires_for_build_wheel(config_settings: dict[str, Any] | None = None) -> list[str]:
    return list(_mesonpy().get_requires_for_build_wheel(config_settings))


def get_requires_for_build_sdist(config_settings: dict[str, Any] | None = None) -> list[str]:
    return list(_mesonpy().get_requires_for_build_sdist(config_settings))


def __getattr__(name: str) -> Any:
    # Hooks of newer meson-python versions (editable installs) pass straight through.
    if name.startswith(("build_", "get_requires_", "prepare_")):
        return getattr(_mesonpy(), name)
    raise AttributeError(name)
