"""The installed package (run by CTest after `cmake --install` into a scratch
prefix, with VORN_TEST_PREFIX, VORN_TEST_PYTHON_DIR and VORN_TEST_LIBDIR
set): it loads libvorn and the libraries from its own prefix, also after the
whole prefix has been moved."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

PREFIX = os.environ.get("VORN_TEST_PREFIX")
pytestmark = pytest.mark.skipif(PREFIX is None, reason="needs an installed prefix")

PROBE = "import vorn; print(vorn.library_dir()); print(vorn.new('vorn1280-512', b'abc').hexdigest())"


def run_installed(prefix: Path) -> list[str]:
    site = prefix / os.environ["VORN_TEST_PYTHON_DIR"]
    env = dict(os.environ, PYTHONPATH=str(site))
    env.pop("LD_LIBRARY_PATH", None)
    got = subprocess.run([sys.executable, "-c", PROBE], env=env, cwd="/",
                         capture_output=True, text=True, timeout=60)
    assert got.returncode == 0, got.stderr
    return got.stdout.split()


def test_installed_package_loads_from_its_prefix(tmp_path):
    prefix = Path(PREFIX)
    package = prefix / os.environ["VORN_TEST_PYTHON_DIR"] / "vorn"
    for name in ("__init__.py", "__main__.py", "_check.py", "_cli.py", "_lines.py",
                 "__init__.pyi", "_vorn.pyi", "py.typed"):
        assert (package / name).is_file(), name
    libdir = os.environ["VORN_TEST_LIBDIR"]
    digest = "533f2ce9544f383b7868579c0d65401f"
    library_dir, hexdigest = run_installed(prefix)
    assert library_dir == str(prefix / libdir) and hexdigest.startswith(digest)

    moved = tmp_path / "moved"
    shutil.copytree(prefix, moved, symlinks=True)
    library_dir, hexdigest = run_installed(moved)
    assert library_dir == str(moved / libdir) and hexdigest.startswith(digest)
