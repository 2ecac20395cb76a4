"""Files on a cluster: the walk that lists them, the plan that groups them
into tasks, and the task that hashes one group on a worker.

A path is a local path (bytes, as on disk) or an fsspec URL (str). Local
paths reach the workers absolute, so that a worker with another working
directory reads the same file; on a cluster they must name the same files
there (shared storage)."""

from __future__ import annotations

import errno
import math
import os
import re
import stat
from typing import Iterator, NamedTuple, Optional, Union

import vorn

Path = Union[bytes, str]  # a local path, or an fsspec URL

# Libraries with eight-lane kernels hash eight messages at once: a task gets
# at least that many files whenever there are that many.
LANES = 8
# A file larger than this is a task of its own, streamed; the others are
# grouped into tasks, whose local files are read and hashed through the
# lanes eight at a time.
LARGE = 256 << 20
# Files opened through fsspec up to this size are read whole and hashed
# together through hash_many; a larger one is streamed.
WHOLE = 32 << 20
# hash_many is called when the files read hold this much (and are at least
# LANES), or are this many.
BATCH_BYTES = 64 << 20
BATCH_FILES = 4096
# Tasks: about this many per worker thread, so that a slow or lost worker
# holds up little; each holds at least MIN_TASK_BYTES (unless it gathers
# MAX_TASK_FILES first) and at most MAX_TASK_BYTES, or LANES files.
TASKS_PER_THREAD = 4
MIN_TASK_BYTES = 4 << 20
MAX_TASK_BYTES = 1 << 30
MAX_TASK_FILES = 8192
CHUNK = 1 << 20  # the pieces a large file is read in

_URL = re.compile(r"[A-Za-z][A-Za-z0-9+.\-]*://")


def is_url(path: Path) -> bool:
    return isinstance(path, str) and _URL.match(path) is not None


def as_path(path) -> Path:
    """A path as the user gave it (str, bytes or os.PathLike): a URL as str,
    a local path as bytes."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        return path
    return path if is_url(path) else os.fsencode(path)


def name_of(path: Path) -> bytes:
    """The name a path has in lines and messages: as given."""
    return path if isinstance(path, bytes) else os.fsencode(path)


def for_workers(path: Path) -> Path:
    """The path a worker reads: a relative local path made absolute
    (joined, not normalised: the system resolves '..' and links)."""
    if isinstance(path, bytes) and path != b"-" and not path.startswith(b"/"):
        return os.path.join(os.getcwdb(), path)
    return path


def _filesystem(url: str):
    import fsspec.core
    return fsspec.core.url_to_fs(url)


def size_of(path: Path) -> int:
    """The size of the file, or 0 when it cannot be found out (reading it
    then tells why)."""
    try:
        if is_url(path):
            fs, inner = _filesystem(path)
            return int(fs.size(inner) or 0)
        return os.stat(path).st_size
    except Exception:  # noqa: BLE001 - any filesystem's way of failing
        return 0


# ---- errors ------------------------------------------------------------------

_BY_CLASS = [(FileNotFoundError, errno.ENOENT), (IsADirectoryError, errno.EISDIR),
             (NotADirectoryError, errno.ENOTDIR), (PermissionError, errno.EACCES)]


def error_of(exception: BaseException) -> tuple[Optional[int], str]:
    """(errno, reason) of a failed read, as vornsum reports it: the system's
    text for the error number. Filesystems that raise FileNotFoundError and
    the like without a number get the number of their class."""
    if isinstance(exception, OSError):
        if exception.errno is not None:
            return exception.errno, exception.strerror or os.strerror(exception.errno)
        for cls, number in _BY_CLASS:
            if isinstance(exception, cls):
                return number, os.strerror(number)
        return errno.EIO, str(exception) or os.strerror(errno.EIO)
    return None, f"{type(exception).__name__}: {exception}"


def as_os_error(number: Optional[int], reason: str, name: bytes) -> OSError:
    error = OSError(number, reason, os.fsdecode(name))
    error.strerror = reason  # OSError(None, ...) keeps it as well
    return error


# ---- the walk ----------------------------------------------------------------

class Entry(NamedTuple):
    """A file to hash."""

    name: bytes  # in lines and messages
    path: Path  # what a worker reads ("-": standard input, read here)
    size: int  # as the walk saw it; 0 when unknown
    error: Optional[OSError] = None  # the walk could not list it


def walk(paths: list[Path]) -> list[Entry]:
    """The files under the paths, sorted by name. Directories are walked
    recursively; symbolic links to directories are not followed, links to
    files are listed, and so are links to nothing (whose reading fails as
    vornsum's does); FIFOs, sockets and devices inside directories are
    skipped. A path that is not a directory is listed as it is, whatever it
    is. A directory that cannot be read is an entry with its error."""
    found: dict[bytes, Entry] = {}
    for path in paths:
        for entry in _walk_one(path):
            found.setdefault(entry.name, entry)
    return [found[name] for name in sorted(found)]


def _walk_one(path: Path) -> Iterator[Entry]:
    if path == b"-":
        yield Entry(b"-", b"-", 0)
    elif is_url(path):
        yield from _walk_url(path)
    else:
        try:
            st = os.stat(path)
        except OSError:
            yield Entry(path, for_workers(path), 0)
            return
        if stat.S_ISDIR(st.st_mode):
            yield from _walk_local(path)
        else:
            yield Entry(path, for_workers(path), st.st_size)


def _walk_local(top: bytes, there: Optional[bytes] = None) -> Iterator[Entry]:
    """The files under the directory `top`, which workers read as `there`."""
    there = for_workers(top) if there is None else there
    try:
        scan = os.scandir(top)
    except OSError as error:
        yield Entry(top, there, 0, error)
        return
    with scan:
        entries = list(scan)
    for entry in entries:
        name = entry.path
        path = there + b"/" + entry.name if not there.endswith(b"/") else there + entry.name
        try:
            if entry.is_dir(follow_symlinks=False):
                yield from _walk_local(name, path)
            elif entry.is_file(follow_symlinks=False):
                yield Entry(name, path, entry.stat(follow_symlinks=False).st_size)
            elif entry.is_symlink():
                try:
                    target = os.stat(name)
                except OSError:  # dangling: its reading tells why
                    yield Entry(name, path, 0)
                    continue
                if stat.S_ISREG(target.st_mode):
                    yield Entry(name, path, target.st_size)
        except OSError as error:  # gone while listed
            yield Entry(name, path, 0, error)


def _walk_url(url: str) -> Iterator[Entry]:
    try:
        fs, root = _filesystem(url)
        is_dir = fs.isdir(root)
    except Exception as error:  # noqa: BLE001
        yield Entry(name_of(url), url, 0, as_os_error(*error_of(error), name_of(url)))
        return
    if not is_dir:
        yield Entry(name_of(url), url, size_of(url))
        return
    root = root.rstrip("/")
    prefix = url.rstrip("/") + "/"
    try:
        listing = fs.find(root, detail=True)
    except Exception as error:  # noqa: BLE001
        yield Entry(name_of(url), url, 0, as_os_error(*error_of(error), name_of(url)))
        return
    for found, info in listing.items():
        if info.get("type", "file") != "file":
            continue
        relative = found[len(root):].lstrip("/") if found.startswith(root) else found
        name = prefix + relative
        yield Entry(name_of(name), name, int(info.get("size") or 0))


# ---- the plan ----------------------------------------------------------------

def plan(sizes: list[int], threads: int) -> list[list[int]]:
    """The files' indices in groups, one group a task, every index once and
    in order within its group. A file larger than LARGE is a group of its
    own; the others are grouped in order into about TASKS_PER_THREAD tasks
    per worker thread, by their sizes and their number, at least LANES to a
    task where there are that many, so that a million small files make a
    few hundred tasks, not a million."""
    threads = max(1, threads)
    grouped = [s for s in sizes if s <= LARGE]
    tasks = TASKS_PER_THREAD * threads
    target_bytes = min(max(sum(grouped) // tasks, MIN_TASK_BYTES), MAX_TASK_BYTES)
    target_files = min(max(math.ceil(len(grouped) / tasks), LANES), MAX_TASK_FILES)
    groups: list[list[int]] = []
    current: list[int] = []
    held = 0
    for i, size in enumerate(sizes):
        if size > LARGE:
            groups.append([i])
            continue
        current.append(i)
        held += size
        if len(current) >= target_files or (held >= target_bytes and len(current) >= LANES):
            groups.append(current)
            current, held = [], 0
    if current:
        groups.append(current)
    return groups


# ---- the task ----------------------------------------------------------------

Failures = dict  # {place in the task: (errno or None, reason)}


class Group:
    """The files of a task: their paths and planned sizes. Not a list, which
    Dask would search item by item for futures when the task is submitted."""

    __slots__ = ("paths", "sizes")

    def __init__(self, paths: list[Path], sizes: list[int]):
        self.paths, self.sizes = paths, sizes

    def __getstate__(self):
        return self.paths, self.sizes

    def __setstate__(self, state):
        self.paths, self.sizes = state


def hash_group(group: Group, algorithm: str, backend: Optional[str]):
    """hash_task of a Group."""
    return hash_task(group.paths, group.sizes, algorithm, backend)


def hash_task(paths: list[Path], sizes: list[int], algorithm: str,
              backend: Optional[str]) -> tuple[bytes, Failures]:
    """On a worker: the digests of the files, in order, end to end (those of
    files that could not be read are zeros), and the errors of those files.
    Local files are read and hashed eight at a time through the lanes (one
    alone is streamed); files opened through fsspec are read whole and
    hashed together through hash_many, or streamed when large. (Results in
    two objects, not one per file: Dask handles a few large objects much
    faster than many small ones.)"""
    vorn.new(algorithm, backend=backend)  # a library that cannot run fails the task
    size = vorn._ALGORITHMS[algorithm].digest_size
    digests = bytearray(size * len(paths))
    failures: Failures = {}

    def put(k: int, digest: bytes) -> None:
        digests[k * size:(k + 1) * size] = digest

    local = [k for k, path in enumerate(paths) if not is_url(path)]
    if len(local) == 1:
        k = local[0]
        try:
            with open(paths[k], "rb", buffering=0) as f:
                put(k, vorn.file_digest(f, algorithm, backend=backend).digest())
        except OSError as error:
            failures[k] = error_of(error)
    elif local:
        results = vorn._vorn.hash_files(algorithm, [paths[k] for k in local], backend)
        for k, result in zip(local, results):
            if isinstance(result, int):
                failures[k] = (result, os.strerror(result))
            else:
                put(k, result)

    waiting: list[int] = []
    contents: list = []
    held = 0

    def flush():
        nonlocal held
        for k, digest in zip(waiting, vorn.hash_many(algorithm, contents, backend=backend)):
            put(k, digest)
        waiting.clear()
        contents.clear()
        held = 0

    for k, (path, planned) in enumerate(zip(paths, sizes)):
        if not is_url(path):
            continue
        try:
            data, digest = _read(path, planned, algorithm, backend)
        except Exception as error:  # noqa: BLE001 - that file's error
            failures[k] = error_of(error)
            continue
        if digest is not None:
            put(k, digest)
            continue
        waiting.append(k)
        contents.append(data)
        held += len(data)
        if (held >= BATCH_BYTES and len(waiting) >= LANES) or len(waiting) >= BATCH_FILES:
            flush()
    if waiting:
        flush()
    return bytes(digests), failures


def _read(path: str, size: int, algorithm: str, backend: Optional[str]):
    """(the file's bytes, None) for a file of at most WHOLE bytes, else
    (None, its digest)."""
    fs, inner = _filesystem(path)
    try:
        f = fs.open(inner, "rb")
    except FileNotFoundError:
        if fs.isdir(inner):  # as the system says of a local one
            raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR)) from None
        raise
    with f:
        return _take(f, size, algorithm, backend)


def _take(f, size: int, algorithm: str, backend: Optional[str]):
    if size > WHOLE:
        return None, _stream(f, vorn.new(algorithm, backend=backend))
    pieces = []
    held = 0
    want = size + 1  # one more byte, to see the end at once
    while held <= WHOLE:
        piece = f.read(want)
        if not piece:
            return (pieces[0] if len(pieces) == 1 else b"".join(pieces)), None
        pieces.append(piece)
        held += len(piece)
        want = min(CHUNK, WHOLE + 1 - held)
    h = vorn.new(algorithm, backend=backend)  # it grew: stream the rest
    for piece in pieces:
        h.update(piece)
    return None, _stream(f, h)


def _stream(f, h) -> bytes:
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    while True:
        n = f.readinto(buffer)
        if not n:
            return h.digest()
        h.update(view[:n])
