"""Shared fixtures: the package under test, libvorn reached directly through
ctypes (an independent path to its one-shot hash), and the algorithms' fixed facts.

CTest sets PYTHONPATH, VORN_LIBVORN and VORNSUM; run by hand after the
default build, the build tree's copies are used."""

import ctypes
import glob
import os
import sys
from pathlib import Path

import pytest
from hypothesis import settings

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"

if "PYTHONPATH" not in os.environ:  # for this process and the ones it starts
    os.environ["PYTHONPATH"] = os.pathsep.join(
        glob.glob(str(BUILD / "lib" / "python3*" / "*-packages")))
    sys.path[:0] = os.environ["PYTHONPATH"].split(os.pathsep)

import vorn  # noqa: E402

LIBVORN = Path(os.environ.get("VORN_LIBVORN", BUILD / "lib" / "libvorn.so.1"))
VORNSUM = Path(os.environ.get("VORNSUM", BUILD / "bin" / "vornsum"))
VECTORS = Path(os.environ.get("VORN_VECTORS", ROOT / "tests" / "vectors" / "vorn-vectors.json"))

# No example database in the source or build tree; no deadline on a shared,
# noisy machine.
settings.register_profile("vorn", database=None, deadline=None)
settings.load_profile("vorn")


class _Algorithm(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("width", ctypes.c_int),
                ("step", ctypes.c_int), ("digest_bits", ctypes.c_int),
                ("block_size", ctypes.c_size_t)]


class LibVorn:
    """libvorn's C interface, called through ctypes."""

    def __init__(self, path: Path):
        lib = ctypes.CDLL(str(path))
        lib.vorn_algorithm_find.restype = ctypes.POINTER(_Algorithm)
        lib.vorn_algorithm_find.argtypes = [ctypes.c_char_p]
        lib.vorn_backend_open.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                          ctypes.POINTER(ctypes.c_void_p)]
        lib.vorn_hash.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p,
                                  ctypes.c_uint64, ctypes.c_char_p]
        lib.vorn_last_error.restype = ctypes.c_char_p
        self.lib = lib

    def hash(self, name: str, message: bytes, bits: int | None = None,
             backend: str | None = None) -> bytes:
        """vorn_hash of the first `bits` bits of message (all by default)."""
        algorithm = self.lib.vorn_algorithm_find(name.encode())
        assert algorithm, name
        a = algorithm.contents
        handle = ctypes.c_void_p()
        status = self.lib.vorn_backend_open(a.width, a.step,
                                            backend.encode() if backend else None,
                                            ctypes.byref(handle))
        assert status == 0, self.lib.vorn_last_error()
        out = ctypes.create_string_buffer(a.digest_bits // 8)
        bits = len(message) * 8 if bits is None else bits
        assert self.lib.vorn_hash(handle, a.digest_bits, message, bits, out) == 0
        return out.raw


@pytest.fixture(scope="session")
def libvorn() -> LibVorn:
    return LibVorn(LIBVORN)


# The algorithms' parameter table: name, digest bytes, rate bytes.
ALGORITHMS = [
    ("vorn1280-512", 64, 88), ("vorn1280-768", 96, 56), ("vorn1280-1024", 128, 24),
    ("vorn1280-dm12-512", 64, 88), ("vorn1280-dm12-768", 96, 56),
    ("vorn1280-dm12-1024", 128, 24),
    ("vorn1536-512", 64, 120), ("vorn1536-768", 96, 88), ("vorn1536-1024", 128, 56),
]
NAMES = [name for name, _, _ in ALGORITHMS]
