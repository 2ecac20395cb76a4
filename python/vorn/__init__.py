"""Vorn hashes with the interface of hashlib.

    >>> import vorn
    >>> h = vorn.new("vorn1280-512", b"ab")
    >>> h.update(b"c")
    >>> h.hexdigest()[:16]
    '533f2ce9544f383b'

Names are lower case, as in hashlib: ``vorn1280-512``, ``vorn1280-768``,
``vorn1280-1024``, ``vorn1280-dm12-512`` ... ``vorn1536-1024`` (see
``algorithms_guaranteed`` and ``algorithms_available``). Each also has a
constructor, ``vorn.vorn1280_512(data=b"")`` and so on.

The hashing is done by libvorn, which loads the Vorn library that computes
an algorithm best on this processor (``backend=None``) or the one named by
``backend``; ``backends()`` lists them. Data is anything with the buffer
protocol and is read in place; long inputs are hashed with the GIL released.
"""

from __future__ import annotations

import io
from typing import Callable, Iterable, NamedTuple, Optional, Union

try:
    from . import _vorn
except ImportError as error:  # the extension or libvorn cannot be loaded
    raise ImportError(
        f"the Vorn extension could not be loaded: {error}", name=__name__
    ) from error

from ._vorn import BackendError, Hash

__version__ = _vorn.__version__

# The public names (dir() shows these and the module's dunder names, not the
# helpers it imports); one constructor per algorithm is added below.
__all__ = [
    "BackendError",
    "Backend",
    "CpuFeatures",
    "Hash",
    "algorithms_available",
    "algorithms_guaranteed",
    "backends",
    "cpu_features",
    "digest",
    "file_digest",
    "hash_many",
    "library_dir",
    "new",
]


class _Algorithm(NamedTuple):
    """One hash of the family, from libvorn's table."""

    name: str  # "vorn1280-512", the name new() takes
    tag: str  # "VORN1280-512", the name in vornsum's tagged lines
    width: int  # 1280 or 1536
    step: str  # block step, "EDMC" or "DM12"
    digest_size: int  # bytes
    block_size: int  # the rate in bytes


_ALGORITHMS = {a[0]: _Algorithm(*a) for a in _vorn.algorithms()}


class Backend(NamedTuple):
    """A Vorn library that libvorn can load."""

    name: str  # "vorn1280_avx2_fused"
    width: int  # 1280 or 1536
    step: str  # "EDMC" or "DM12"
    needs: tuple  # processor features it runs on beyond x86-64: ("avx2",)
    fused: bool  # absorbs whole blocks with fused kernels
    error: str  # why it cannot be used here; "" when it can
    automatic: tuple  # the algorithm families whose automatic choice it is
    lane_widths: tuple  # how many messages its kernels hash at once, such
    # as (2, 8): two-message and eight-lane kernels; () for one at a time

    @property
    def usable(self) -> bool:
        """Whether this processor can run the library and it is installed."""
        return not self.error


def _family(width: int, step: str) -> str:
    return f"vorn{width}" + ("-dm12" if step == "DM12" else "")


def backends() -> list[Backend]:
    """The libraries libvorn knows, whether each can be used here (installed
    and runnable on this processor, else why not), and which one the
    automatic choice picks for each family (``Backend.automatic``). The
    libraries are loaded from ``library_dir()``."""
    picks: dict[str, list[str]] = {}
    for a in _ALGORITHMS.values():
        family = _family(a.width, a.step)
        if any(family in f for f in picks.values()):
            continue
        chosen, _ = _vorn.automatic_choice(a.name)
        if chosen is not None:
            picks.setdefault(chosen, []).append(family)
    return [
        Backend(name, width, step, tuple(needs), fused, error, tuple(picks.get(name, ())),
                tuple(lanes))
        for name, width, step, needs, fused, error, lanes in _vorn.backends(True)
    ]


class CpuFeatures(NamedTuple):
    """The processor features libvorn goes by when it picks libraries."""

    detected: tuple  # what this processor has: ("avx2", "avx512")
    usable: tuple  # those less what the environment variable VORN_CPU hides
    error: str  # why VORN_CPU is refused (then no library is used); ""


def cpu_features() -> CpuFeatures:
    """What this processor can run, as libvorn sees it."""
    detected, usable, error = _vorn.cpu_features()
    return CpuFeatures(tuple(detected), tuple(usable), error)


def library_dir() -> Optional[str]:
    """The directory libvorn loads the Vorn libraries from (its own)."""
    return _vorn.library_dir()


def new(name: str, data=b"", *, backend: Optional[str] = None,
        usedforsecurity: bool = True, string=None) -> Hash:
    """A new hash object for the algorithm ``name`` (``"vorn1280-512"``),
    fed ``data`` first (or ``string``, its name in hashlib). ``backend``
    names the library to use (see ``backends()``); None or ``"auto"`` lets
    libvorn choose. ``usedforsecurity`` is accepted as hashlib accepts it;
    Vorn is fit for security either way.

    Raises ValueError for an unknown algorithm or backend, BackendError when
    the library is missing or cannot run here."""
    return Hash(name, data, backend=backend, usedforsecurity=usedforsecurity,
                string=string)


def digest(name: str, data, *, bits: Optional[int] = None,
           backend: Optional[str] = None) -> bytes:
    """The one-shot digest of ``data`` by the library itself, or of its first
    ``bits`` bits (most significant bit of each byte first) when ``bits`` is
    given."""
    return _vorn.one_shot(name, data, bits, backend)


def hash_many(name: str, buffers: Iterable, *,
              backend: Optional[str] = None) -> list[bytes]:
    """The digests of many buffers, in order, by libvorn's batch hash (which
    hashes several messages at once where the library can), computed with
    the GIL released."""
    return _vorn.hash_many(name, buffers, backend)


_CHUNK = 1 << 20


def file_digest(fileobj, digest: Union[str, Callable[[], Hash]], /, *,
                backend: Optional[str] = None) -> Hash:
    """The hash object of a whole file object opened for reading in binary
    mode, as hashlib.file_digest: ``digest`` is an algorithm name or a
    constructor such as ``vorn.vorn1280_512``. Reads in chunks of 1 MiB from
    the file's position to its end; of a BytesIO, as hashlib does, hashes
    the whole buffer in place and leaves the position alone."""
    if isinstance(digest, str):
        h = new(digest, backend=backend)
    else:
        if backend is not None:
            raise TypeError("backend is given with an algorithm name, not a constructor")
        h = digest()
    if isinstance(fileobj, io.BytesIO):  # all of it, wherever it stands
        with fileobj.getbuffer() as whole:
            h.update(whole)
        return h
    if not (hasattr(fileobj, "readinto") and hasattr(fileobj, "readable")
            and fileobj.readable()):
        raise ValueError(f"'{fileobj!r}' is not a file object opened for reading in binary mode")
    if isinstance(fileobj, io.TextIOBase):
        raise ValueError(f"'{fileobj!r}' is opened in text mode, not binary")
    buffer = bytearray(_CHUNK)
    view = memoryview(buffer)
    while True:
        size = fileobj.readinto(buffer)
        if size is None:
            raise BlockingIOError("the file object is non-blocking and has no data")
        if size == 0:
            break
        h.update(view[:size])
    return h


def _constructor(algorithm: _Algorithm) -> Callable[..., Hash]:
    name = algorithm.name

    def construct(data=b"", *, backend: Optional[str] = None,
                  usedforsecurity: bool = True, string=None) -> Hash:
        return Hash(name, data, backend=backend, usedforsecurity=usedforsecurity,
                    string=string)

    construct.__name__ = construct.__qualname__ = name.replace("-", "_")
    construct.__doc__ = (
        f"A new {name} hash object ({algorithm.digest_size}-byte digest, "
        f"{algorithm.block_size}-byte blocks), fed ``data`` (or ``string``) "
        f"first; ``backend`` and ``usedforsecurity`` as for ``new()``.")
    return construct


for _a in _ALGORITHMS.values():
    globals()[_a.name.replace("-", "_")] = _constructor(_a)
    __all__.append(_a.name.replace("-", "_"))
del _a

# The algorithms with a portable library, which every x86-64 processor runs
# (today every algorithm has one).
_PORTABLE = {_family(width, step)
             for _, width, step, needs, _, _, _ in _vorn.backends(False) if not needs}
algorithms_guaranteed = frozenset(
    a.name for a in _ALGORITHMS.values() if _family(a.width, a.step) in _PORTABLE)
del _PORTABLE


def __getattr__(attribute: str):
    # algorithms_available loads libraries, so it is found on first use.
    if attribute == "algorithms_available":
        available = frozenset(
            a.name for a in _ALGORITHMS.values()
            if _vorn.automatic_choice(a.name)[0] is not None)
        globals()["algorithms_available"] = available
        return available
    raise AttributeError(f"module {__name__!r} has no attribute {attribute!r}")


def __dir__() -> list[str]:
    return sorted(set(__all__) | {name for name in globals() if name.startswith("__")})
