"""Vorn on a Dask cluster: digests of many files, manifests that vornsum -c
checks, their checking, and digests of a dataframe's column.

    >>> import vorn.dask
    >>> vorn.dask.hash_files(["a.bin", "b.bin"])             # doctest: +SKIP
    [b'...', b'...']
    >>> m = vorn.dask.manifest(["/data/lake"], client=client)  # doctest: +SKIP
    >>> open("SUMS", "wb").write(m.output)                   # doctest: +SKIP
    >>> vorn.dask.check("SUMS", client=client).status        # doctest: +SKIP
    0
    >>> df.assign(fp=vorn.dask.digest_column(df.payload))    # doctest: +SKIP

Where the work runs: on ``client`` when one is given; else on the client
made current in this process (``distributed.Client(...)``), or on the
scheduler that DASK_SCHEDULER_ADDRESS names; else on a LocalCluster started
for the call, one worker process per processor with one thread each. The
workers need this package, and the files at the same paths (for a cluster of
machines: shared storage) or as fsspec URLs that they can open.

Files are grouped into tasks by their sizes, many small files to a task or
one large file alone. A task reads its local files in pieces and hashes
them eight at a time through libvorn's lanes; files opened through fsspec
are hashed together through ``vorn.hash_many`` (large ones streamed). A file that cannot be read has its own error,
as vornsum reports it, and the others go on. A worker lost during a run is
Dask's to replace: its tasks are run again elsewhere.
"""

from __future__ import annotations

import contextlib
import importlib
import os
from typing import Iterable, Iterator, NamedTuple, Optional, Union

# Which Debian package brings each module this one needs.
_NEEDS = {"dask": "python3-dask", "distributed": "python3-distributed",
          "fsspec": "python3-fsspec"}
_missing = []
for _module in _NEEDS:
    try:
        importlib.import_module(_module)
    except ImportError:
        _missing.append(_module)
if _missing:
    raise ImportError(
        "vorn.dask needs " + " and ".join(_missing) + ", which cannot be imported: "
        "install " + " ".join(_NEEDS[m] for m in _missing) + " (Debian: apt-get install "
        + " ".join(_NEEDS[m] for m in _missing) + "), or pip install 'vorn[dask]'",
        name=__name__)
del _module, _missing

import dask  # noqa: E402
import distributed  # noqa: E402

import vorn  # noqa: E402

from .._check import Checker, Job  # noqa: E402
from .._lines import checksum_line, quote_name  # noqa: E402
from . import _files  # noqa: E402

__all__ = ["CheckReport", "Manifest", "check", "digest_column", "hash_files", "manifest"]

PathLike = Union[str, bytes, "os.PathLike"]


# ---- where the work runs -----------------------------------------------------

def _processors() -> int:
    """The processors this process may run on."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


@contextlib.contextmanager
def _connect(client: Optional[distributed.Client] = None, *, scheduler: Optional[str] = None,
            workers: Optional[int] = None) -> Iterator[distributed.Client]:
    """The client to run on: `client`; else one connected to `scheduler`;
    else a LocalCluster of `workers` processes when that is given; else the
    current client of this process, or one connected to the scheduler that
    DASK_SCHEDULER_ADDRESS (Dask's setting scheduler-address) names; else a
    LocalCluster of one worker process per processor. What it started it
    closes at the end."""
    if client is not None:
        yield client
        return
    if scheduler is None and workers is None:
        try:
            current = distributed.default_client()
        except ValueError:  # no current client
            current = None
            scheduler = dask.config.get("scheduler-address", None)
        if current is not None:
            yield current
            return
    if scheduler is not None:
        with distributed.Client(scheduler, set_as_default=False) as started:
            yield started
        return
    with distributed.LocalCluster(n_workers=workers or _processors(), threads_per_worker=1,
                                  processes=True,
                                  dashboard_address="127.0.0.1:0") as cluster, \
            distributed.Client(cluster, set_as_default=False) as started:
        yield started


def _threads(client: distributed.Client) -> int:
    try:
        return max(1, sum(client.nthreads().values()))
    except Exception:  # noqa: BLE001 - no workers yet: plan for one
        return 1


def _show_progress(futures: list) -> None:
    """distributed's progress bar: a widget in a notebook, else text that
    follows the futures until they are done."""
    from distributed.diagnostics.progressbar import is_kernel
    bar = distributed.progress(futures, scheduler=futures[0].client.scheduler.address)
    if is_kernel() and bar is not None:
        from IPython.display import display
        display(bar)


# ---- hashing files -----------------------------------------------------------

def _results(client: distributed.Client, entries: list[_files.Entry],
             algorithms: list[str], backend: Optional[str],
             progress: bool) -> Iterator[tuple]:
    """The results of hashing the entries, in order, each as soon as it and
    those before it are known: (digest, None, None) or (None, errno,
    reason). Entries of one algorithm are planned together; standard input
    ("-") is read here, and an entry that the walk already found unreadable
    keeps that error."""
    by_algorithm: dict[str, list[int]] = {}
    for i, (entry, algorithm) in enumerate(zip(entries, algorithms)):
        if entry.error is None and entry.path != b"-":
            by_algorithm.setdefault(algorithm, []).append(i)
    threads = _threads(client)
    groups = []  # (the entries' indices, their algorithm)
    for algorithm, indices in by_algorithm.items():
        for group in _files.plan([entries[i].size for i in indices], threads):
            groups.append(([indices[k] for k in group], algorithm))
    groups.sort(key=lambda group: group[0][0])  # submitted in order: run roughly in order
    tasks = [(client.submit(_files.hash_group,
                            _files.Group([entries[i].path for i in chosen],
                                         [entries[i].size for i in chosen]),
                            algorithm, backend, pure=False), chosen)
             for chosen, algorithm in groups]
    if progress and tasks:  # True, or a function that shows the futures' progress
        (progress if callable(progress) else _show_progress)([f for f, _ in tasks])
    where = {}  # entry index: (task number, place in the task)
    for t, (_, chosen) in enumerate(tasks):
        for place, i in enumerate(chosen):
            where[i] = (t, place)
    done: dict[int, tuple] = {}  # task number: (digests, failures, digest size)
    left = [len(chosen) for _, chosen in tasks]
    try:
        for i, entry in enumerate(entries):
            if entry.error is not None:
                yield (None, *_files.error_of(entry.error))
            elif entry.path == b"-":
                yield _standard_input(algorithms[i], backend)
            else:
                t, place = where[i]
                if t not in done:
                    digests, failures = tasks[t][0].result()
                    tasks[t][0].release()
                    done[t] = digests, failures, vorn._ALGORITHMS[algorithms[i]].digest_size
                digests, failures, size = done[t]
                if place in failures:
                    yield (None, *failures[place])
                else:
                    yield digests[place * size:(place + 1) * size], None, None
                left[t] -= 1
                if not left[t]:
                    del done[t]
    finally:
        for future, _ in tasks:
            future.release()


def _standard_input(algorithm: str, backend: Optional[str]) -> tuple:
    from .._check import standard_input
    try:
        return vorn.file_digest(standard_input(), algorithm, backend=backend).digest(), None, None
    except OSError as error:
        return (None, *_files.error_of(error))


def hash_files(paths: Iterable[PathLike], algorithm: str = "vorn1280-512", *,
               client: Optional[distributed.Client] = None, progress: bool = False,
               backend: Optional[str] = None) -> list[Union[bytes, OSError]]:
    """The digests of the files, in the order given, hashed on the cluster
    (see the module's help for which one). A path is a local path or an
    fsspec URL. A file that cannot be read has an OSError in its place (its
    errno and strerror as vornsum reports them, and its name), and the
    others go on. ``progress`` shows distributed's progress bar; ``backend``
    names the library the workers hash with (None: libvorn's choice)."""
    vorn.new(algorithm, backend=backend)  # an unknown name fails here, not on the cluster
    given = [_files.as_path(p) for p in paths]
    entries = [_files.Entry(_files.name_of(p), _files.for_workers(p), _files.size_of(p))
               for p in given]
    with _connect(client) as chosen:
        results = list(_results(chosen, entries, [algorithm] * len(entries), backend,
                                progress))
    return [digest if digest is not None else _files.as_os_error(number, reason, entry.name)
            for entry, (digest, number, reason) in zip(entries, results)]


# ---- manifests ---------------------------------------------------------------

class Manifest(NamedTuple):
    """A manifest and how its making went."""

    status: int  # 0 when every file could be read, else 1
    output: bytes  # the lines, as vornsum writes them, sorted by name
    messages: list  # "NAME: reason" (bytes) for each file that could not be read


def _manifest_lines(paths: Iterable[PathLike], algorithm: str, tag: bool,
                   client: distributed.Client, backend: Optional[str] = None,
                   progress: bool = False) -> Iterator[tuple[bool, bytes]]:
    """(True, the line) for each file under the paths, sorted by name, or
    (False, the message) for one that cannot be read, each as soon as it is
    known."""
    entries = _files.walk([_files.as_path(p) for p in paths])
    tag_name = vorn._ALGORITHMS[algorithm].tag
    for entry, (digest, _, reason) in zip(entries, _results(
            client, entries, [algorithm] * len(entries), backend, progress)):
        if digest is None:
            yield False, quote_name(entry.name) + b": " + reason.encode()
        else:
            yield True, checksum_line(tag_name, digest, entry.name, tag)


def manifest(paths: Union[PathLike, Iterable[PathLike]], algorithm: str = "vorn1280-512", *,
             tag: bool = False, client: Optional[distributed.Client] = None,
             progress: bool = False, backend: Optional[str] = None) -> Manifest:
    """The manifest of the files under the paths, hashed on the cluster:
    vornsum's lines ('HEX  NAME', or with ``tag`` 'VORN1280-512 (NAME) =
    HEX'), names escaped as vornsum escapes them, sorted by name, so that
    ``vornsum -c`` checks it as it is. Directories are walked recursively
    (links to directories are not followed; FIFOs, sockets and devices in
    them are skipped); other paths are listed as given."""
    vorn.new(algorithm, backend=backend)
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    lines, messages = [], []
    with _connect(client) as chosen:
        for ok, text in _manifest_lines(paths, algorithm, tag, chosen, backend, progress):
            (lines if ok else messages).append(text)
    return Manifest(1 if messages else 0, b"".join(lines), messages)


# ---- checking ----------------------------------------------------------------

class CheckReport(NamedTuple):
    """What vornsum -c would have said."""

    status: int  # its exit status: 0 when everything listed checked out
    output: bytes  # its result lines, "NAME: OK" and the like
    messages: list  # its messages (bytes), without the program's name


def _hasher(client: distributed.Client, progress: bool = False):
    """A Checker's hasher that hashes the jobs on the cluster."""
    def hash_jobs(jobs: list[Job]):
        entries = [_files.Entry(job.path, _files.for_workers(_path_of(job.path)),
                                _files.size_of(_path_of(job.path))) for job in jobs]
        backend = jobs[0].backend if jobs else None
        for entry, (digest, number, reason) in zip(entries, _results(
                client, entries, [job.algorithm for job in jobs], backend, progress)):
            yield (digest, None) if digest is not None else (
                None, _files.as_os_error(number, reason, entry.name))
    return hash_jobs


def _path_of(name: bytes) -> _files.Path:
    """The path a name in a list stands for: a URL when it looks like one."""
    try:
        text = name.decode()
    except UnicodeDecodeError:
        return name
    return text if _files.is_url(text) else name


def check(manifests: Union[PathLike, Iterable[PathLike]], *,
          client: Optional[distributed.Client] = None, progress: bool = False,
          algorithm: Optional[str] = None, backend: Optional[str] = None,
          verbosity: Optional[str] = None, strict: bool = False,
          ignore_missing: bool = False) -> CheckReport:
    """Checks the lists of checksums (vornsum's lines, as manifest() writes
    them) with the files hashed on the cluster, as vornsum -c does: the
    same result lines, messages and exit status. ``algorithm`` is vornsum's
    -w/-l/--dm12 for untagged lines: a family ("vorn1536") or an algorithm;
    ``verbosity`` is None, "quiet", "status" or "warn"; ``strict`` and
    ``ignore_missing`` as the options. Names in the lists are files
    relative to the working directory, or fsspec URLs."""
    from .._cli import algorithm as _algorithm, family_option
    if isinstance(manifests, (str, bytes, os.PathLike)):
        manifests = [manifests]
    family, _, want_bits = _algorithm(algorithm)
    if verbosity not in (None, "quiet", "status", "warn"):
        raise ValueError(f"verbosity is None, 'quiet', 'status' or 'warn', not {verbosity!r}")
    output, messages = [], []
    with _connect(client) as chosen:
        checker = Checker(_hasher(chosen, progress), write=output.append,
                          message=messages.append, family_option=family_option,
                          family=family, want_bits=want_bits, backend=backend,
                          verbosity=verbosity, strict=strict, ignore_missing=ignore_missing)
        status = checker.check([os.fsencode(m) for m in manifests])
    return CheckReport(status, b"".join(output), messages)


# ---- dataframes --------------------------------------------------------------

def digest_column(series, algorithm: str = "vorn1280-512", hex: bool = True, *,
                  backend: Optional[str] = None):
    """The digests of a Series of bytes or str (hashed as UTF-8), as a
    Series of the same index and name: hex strings, or bytes when ``hex``
    is false. A Dask Series gives a Dask Series, computed lazily partition
    by partition through hash_many, so that it fits in a larger graph:
    ``df.assign(fp=vorn.dask.digest_column(df.payload))``. A pandas Series
    gives a pandas Series at once. Nulls have no digest: a Series holding
    one raises ValueError (when it is computed, for a Dask Series)."""
    pd = _pandas()
    vorn.new(algorithm, backend=backend)
    import dask.dataframe as dd
    if isinstance(series, dd.Series):
        _refuse_dtype(series.dtype, series.name)
        meta = pd.Series([], dtype=object, index=series._meta.index, name=series.name)
        return series.map_partitions(_digest_partition, algorithm, hex, backend, meta=meta,
                                     token="vorn-digest")
    if isinstance(series, pd.Series):
        _refuse_dtype(series.dtype, series.name)
        return _digest_partition(series, algorithm, hex, backend)
    raise TypeError(f"digest_column takes a Dask or pandas Series, not {type(series).__name__}")


def _pandas():
    try:
        import pandas
        import dask.dataframe  # noqa: F401
    except ImportError as error:
        raise ImportError(f"digest_column needs pandas, which cannot be imported ({error}): "
                          "install python3-pandas (Debian: apt-get install python3-pandas), "
                          "or pip install 'vorn[dask]'", name="pandas") from error
    return pandas


def _label(name) -> str:
    return "the Series" if name is None else f"the Series {name!r}"


def _refuse_dtype(dtype, name) -> None:
    if dtype.kind in "biufcmM":
        raise TypeError(f"digest_column takes a Series of bytes or str; {_label(name)} "
                        f"holds {dtype}")


def _digest_partition(part, algorithm: str, hex: bool, backend: Optional[str]):
    import pandas as pd
    nulls = part.isna()
    if nulls.any():
        where = part.index[nulls.to_numpy()][0]
        raise ValueError(f"digest_column: {_label(part.name)} holds a null at index "
                         f"{where!r}; nulls have no digest: drop or fill them first")
    values = part.tolist()
    try:
        messages = [v.encode() if v.__class__ is str else v for v in values]
        digests = vorn.hash_many(algorithm, messages, backend=backend)
    except (TypeError, UnicodeEncodeError) as error:
        for position, v in enumerate(values):
            if not isinstance(v, (str, bytes, bytearray, memoryview)):
                raise TypeError(f"digest_column takes bytes or str; {_label(part.name)} "
                                f"holds {type(v).__name__} at index "
                                f"{part.index[position]!r}") from error
        raise
    if hex:
        digests = [d.hex() for d in digests]
    return pd.Series(digests, index=part.index, name=part.name, dtype=object)


def __dir__() -> list[str]:
    return sorted(set(__all__) | {name for name in globals() if name.startswith("__")})
