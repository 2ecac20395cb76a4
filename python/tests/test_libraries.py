"""Where the package finds its libraries, and what it says when they are
missing or unusable. Each case copies the package and libvorn (and some hash
libraries) into a fresh tree, in the build tree's layout, and imports it in a
new interpreter."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import vorn
from conftest import LIBVORN

PACKAGE = Path(vorn.__file__).parent
LIBDIR = LIBVORN.parent
# Where the package sits below the lib directory (python3.X/dist-packages/vorn).
PACKAGE_FROM_LIBDIR = os.path.relpath(PACKAGE, LIBDIR)


def make_tree(root: Path, libraries=(), libvorn=True) -> Path:
    """A lib directory under root with the package, libvorn when asked and
    the named hash libraries; returns the directory to put on PYTHONPATH."""
    lib = root / "lib"
    package = lib / PACKAGE_FROM_LIBDIR
    shutil.copytree(PACKAGE, package)
    if libvorn:
        shutil.copy2(LIBVORN, lib / "libvorn.so.1")
    for name in libraries:
        shutil.copy2(LIBDIR / f"lib{name}.so.1", lib)
    return package.parent


PROBE = r"""
import json, sys
try:
    import vorn
except ImportError as error:
    print(json.dumps({"import": str(error)})); sys.exit()
out = {"dir": vorn.library_dir(), "available": sorted(vorn.algorithms_available),
       "guaranteed": sorted(vorn.algorithms_guaranteed),
       "backends": {b.name: b.error for b in vorn.backends()}, "new": {},
       "cpu": vorn.cpu_features()}
for name, backend in [("vorn1280-512", None), ("vorn1536-512", None),
                      ("vorn1280-dm12-512", None), ("vorn1280-512", "vorn1280_avx2_fused")]:
    try:
        h = vorn.new(name, b"abc", backend=backend)
        out["new"][f"{name}/{backend}"] = [h.backend, h.hexdigest()]
    except vorn.BackendError as error:
        out["new"][f"{name}/{backend}"] = ["BackendError", error.status, str(error)]
print(json.dumps(out))
"""


def probe(site: Path, cwd: Path, **environment) -> dict:
    env = dict(os.environ, PYTHONPATH=str(site), **environment)
    env.pop("LD_LIBRARY_PATH", None)
    got = subprocess.run([sys.executable, "-c", PROBE], cwd=cwd, env=env,
                         capture_output=True, text=True, timeout=60)
    assert got.returncode == 0, got.stderr
    return json.loads(got.stdout)


def test_no_hash_library_beside_libvorn(tmp_path):
    site = make_tree(tmp_path)
    out = probe(site, tmp_path)
    lib = str(tmp_path / "lib")
    assert out["dir"] == lib
    assert out["available"] == []
    assert len(out["guaranteed"]) == 9  # what the package offers, not what is here
    for name, error in out["backends"].items():
        assert error == f"{name} is not installed (no {lib}/lib{name}.so.1)"
    kind, status, text = out["new"]["vorn1280-512/None"]
    assert (kind, status) == ("BackendError", 4)  # VORN_ERR_MISSING
    assert "no usable library for VORN1280: " in text
    assert f"vorn1280_plain is not installed (no {lib}/libvorn1280_plain.so.1)" in text


def test_only_the_portable_library_of_a_width(tmp_path):
    site = make_tree(tmp_path, ["vorn1280_plain"])
    out = probe(site, tmp_path)
    assert out["available"] == ["vorn1280-1024", "vorn1280-512", "vorn1280-768"]
    assert out["new"]["vorn1280-512/None"] == ["vorn1280_plain",
                                               vorn.new("vorn1280-512", b"abc").hexdigest()]
    for key in ("vorn1536-512/None", "vorn1280-dm12-512/None",
                "vorn1280-512/vorn1280_avx2_fused"):
        kind, status, text = out["new"][key]
        assert kind == "BackendError" and "is not installed" in text, key


def test_a_broken_library_is_reported_and_passed_over(tmp_path):
    site = make_tree(tmp_path, ["vorn1280_plain"])
    (tmp_path / "lib" / "libvorn1280_avx2_fused.so.1").write_bytes(b"not a library")
    out = probe(site, tmp_path)
    assert out["new"]["vorn1280-512/None"][0] == "vorn1280_plain"
    kind, status, text = out["new"]["vorn1280-512/vorn1280_avx2_fused"]
    assert (kind, status) == ("BackendError", 4)
    assert text.startswith(f"cannot load {tmp_path}/lib/libvorn1280_avx2_fused.so.1: ")
    assert out["backends"]["vorn1280_avx2_fused"] == text


def test_libvorn_comes_from_the_run_path_only(tmp_path):
    # Without libvorn beside the package the import fails, even with a
    # libvorn in the current directory.
    site = make_tree(tmp_path / "tree", libvorn=False)
    cwd = tmp_path / "cwd"
    cwd.mkdir()
    shutil.copy2(LIBVORN, cwd / "libvorn.so.1")
    out = probe(site, cwd)
    assert "the Vorn extension could not be loaded" in out["import"]
    assert "libvorn.so.1: cannot open shared object file" in out["import"]


def test_the_command_line_reports_a_missing_library(tmp_path):
    site = make_tree(tmp_path)
    (tmp_path / "file").write_bytes(b"data")
    env = dict(os.environ, PYTHONPATH=str(site))
    got = subprocess.run([sys.executable, "-m", "vorn", "file"], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=60)
    assert got.returncode == 1
    assert got.stdout == ""
    assert got.stderr.startswith("vorn: no usable library for VORN1280: ")


def test_processor_features_hidden_by_vorn_cpu(tmp_path):
    # The package sees libvorn's processor features: with AVX2 and AVX-512
    # hidden only the portable libraries run, and naming another is a
    # BackendError.
    if "avx2" not in vorn.cpu_features().detected:
        pytest.skip("this processor lacks AVX2")
    out = probe(Path(vorn.__file__).parent.parent, tmp_path, VORN_CPU="-avx2,-avx512")
    assert "avx2" in out["cpu"][0] and "avx2" not in out["cpu"][1]
    assert out["available"] == sorted(vorn.algorithms_guaranteed)
    assert out["new"]["vorn1280-512/None"] == ["vorn1280_plain",
                                               vorn.new("vorn1280-512", b"abc").hexdigest()]
    kind, status, text = out["new"]["vorn1280-512/vorn1280_avx2_fused"]
    assert (kind, status) == ("BackendError", 5)  # VORN_ERR_CPU
    assert "avx2" in text.lower()
    assert out["new"]["vorn1280-dm12-512/None"] == [
        "vorn1280_plain_dm12", vorn.new("vorn1280-dm12-512", b"abc").hexdigest()]


LANES = r"""
import json, vorn
messages = [bytes((7 * i + j) % 251 for j in range(n))
            for i, n in enumerate([0, 1, 55, 56, 87, 88, 89, 119, 120, 1000, 4096, 70001])]
out = {}
for name in ("vorn1280-512", "vorn1280-768", "vorn1280-1024",
             "vorn1536-512", "vorn1536-768", "vorn1536-1024"):
    out[name] = [vorn.new(name).backend, [d.hex() for d in vorn.hash_many(name, messages)]]
print(json.dumps(out))
"""


def test_without_avx512_many_messages_go_through_the_avx2_lanes(tmp_path):
    # With AVX-512 hidden an AVX2 processor takes the AVX2 lane libraries,
    # and hash_many's digests are the portable libraries'.
    if "avx2" not in vorn.cpu_features().detected:
        pytest.skip("this processor lacks AVX2")
    env = dict(os.environ, PYTHONPATH=str(PACKAGE.parent), VORN_CPU="-avx512")
    env.pop("LD_LIBRARY_PATH", None)
    got = subprocess.run([sys.executable, "-c", LANES], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=60)
    assert got.returncode == 0, got.stderr
    out = json.loads(got.stdout)
    messages = [bytes((7 * i + j) % 251 for j in range(n))
                for i, n in enumerate([0, 1, 55, 56, 87, 88, 89, 119, 120, 1000, 4096, 70001])]
    for name, (backend, digests) in out.items():
        width = name.split("-")[0]
        assert backend == f"{width}_avx2_lanes", name
        portable = f"{width}_plain"
        assert digests == [vorn.new(name, m, backend=portable).hexdigest() for m in messages], name


def test_a_malformed_vorn_cpu_refuses_every_library(tmp_path):
    out = probe(Path(vorn.__file__).parent.parent, tmp_path, VORN_CPU="+fast")
    assert "VORN_CPU" in out["cpu"][2]
    assert out["available"] == []
    for result in out["new"].values():
        kind, status, text = result
        assert (kind, status) == ("BackendError", 7) and "VORN_CPU" in text
