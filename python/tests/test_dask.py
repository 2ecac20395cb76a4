"""vorn.dask on an in-process cluster: digests of files against hash_many of
their contents, manifests against vornsum's lines on the same files,
checking against vornsum -c on the same lists, the plan that groups files
into tasks, digest_column against hash_many, and Dask staying optional."""

import errno
import os
import random
import re
import subprocess
import sys

import dask
import dask.dataframe as dd
import distributed
import fsspec
import pandas as pd
import pytest

import vorn
import vorn.dask
from vorn._lines import quote_name
from vorn.dask import _files
from conftest import VORNSUM

# The tree: name (bytes, below the tree's root) -> contents.
FILES = {
    b"top": b"top level",
    b"empty": b"",
    b"a-b": b"sorts before a/ by its bytes",
    b"a/b": b"in a directory",
    b"dir/nested/deeper/leaf": random.Random(1).randbytes(5000),
    b"dir/with space": b"space",
    b"dir/back\\slash": b"backslash",
    b"dir/new\nline": b"newline",
    b"dir/carriage\rreturn": b"carriage return",
    b"dir/caf\xc3\xa9": b"utf-8 name",
    b"dir/raw\xff": b"a name that is not UTF-8",
    b"dir/empty too": b"",
    b"big": random.Random(2).randbytes(100_000),
    **{b"dir/many/f%03d" % i: random.Random(i).randbytes(37 * i) for i in range(40)},
    # Read in several pieces, each file's ending at its own time in the lanes
    # (pieces are 128 KiB).
    **{b"dir/large/l%d" % i: random.Random(100 + i).randbytes(size) for i, size in enumerate(
        [131071, 131072, 131073, 262144, 300001, 1 << 20, (1 << 20) + 3, 500000, 200000,
         777777])},
}
LINKED = b"dir/link-to-file"  # a symbolic link to top: listed, hashed through the link
# The unreadable file: CI runs as root, which reads a file of mode 000, so it
# is a symbolic link to nothing. Opening it fails with ENOENT, as vornsum says.
DANGLING = b"dir/dangling"
# Not listed by the walk: a link to a directory (not followed) and a FIFO.
LISTED = sorted([*FILES, LINKED, DANGLING])


def _put(root: bytes, name: bytes, data: bytes) -> None:
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


@pytest.fixture
def tree(tmp_path):
    """tmp_path/tree with FILES, the links and a FIFO; the working directory
    is tmp_path, so that names are relative, as a user types them."""
    root = os.fsencode(tmp_path / "tree")
    for name, data in FILES.items():
        _put(root, name, data)
    os.symlink(b"../top", os.path.join(root, LINKED))
    os.symlink(b"nowhere", os.path.join(root, DANGLING))
    os.symlink(b"nested", os.path.join(root, b"dir/link-to-dir"))
    os.mkfifo(os.path.join(root, b"dir/fifo"))
    return tmp_path


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=False,
                                  dashboard_address="127.0.0.1:0") as cluster, \
            distributed.Client(cluster, set_as_default=False) as c:
        yield c


# Small limits, so that the small files of the tree are streamed, batched and
# planned across every boundary the defaults put far apart.
TINY = {"LARGE": 1000, "WHOLE": 1000, "BATCH_BYTES": 2000, "BATCH_FILES": 3,
        "MIN_TASK_BYTES": 1, "MAX_TASK_FILES": 5}


@pytest.fixture(params=["default-limits", "tiny-limits"])
def limits(request, monkeypatch):
    if request.param == "tiny-limits":  # the workers are threads of this process
        for name, value in TINY.items():
            monkeypatch.setattr(_files, name, value)


def vornsum(arguments, cwd, stdin=b""):
    return subprocess.run([str(VORNSUM), *arguments], cwd=cwd, input=stdin,
                          capture_output=True, timeout=120)


def vornsum_messages(stderr: bytes) -> list:
    """vornsum's messages without its name, and naming -a FAMILY where it
    names -w and --dm12, as vorn's checkers word the hint."""
    text = stderr.replace(b"check with --dm12", b"check with -a vorn1280-dm12")
    text = re.sub(rb"check with -w (\d+)", rb"check with -a vorn\1", text)
    return [re.sub(rb"^vornsum: ", b"", line) for line in text.splitlines()]


def tree_names(names):
    return [os.path.join(b"tree", n) for n in names]


# ---- hash_files --------------------------------------------------------------

def test_hash_files_in_order_against_hash_many(tree, client, limits, monkeypatch):
    monkeypatch.chdir(tree)
    names = tree_names(FILES)
    random.Random(3).shuffle(names)
    expected = vorn.hash_many("vorn1280-512", [FILES[n[5:]] for n in names])
    given = [os.fsdecode(n) if i % 3 == 0 else n for i, n in enumerate(names)]  # str and bytes
    given[1] = os.path.abspath(given[1])
    assert vorn.dask.hash_files(given, client=client) == expected


@pytest.mark.parametrize("algorithm, backend", [
    ("vorn1280-1024", None), ("vorn1280-dm12-768", None), ("vorn1536-512", None),
    ("vorn1280-768", "vorn1280_plain"),  # a library without eight-lane kernels
])
def test_hash_files_of_every_family(tree, client, algorithm, backend, monkeypatch):
    monkeypatch.chdir(tree)
    names = tree_names([b"big", b"empty", b"dir/new\nline", *FILES][:30])
    assert vorn.dask.hash_files(names, algorithm, client=client, backend=backend) == \
        vorn.hash_many(algorithm, [FILES[n[5:]] for n in names])


@pytest.fixture
def memory():
    fs = fsspec.filesystem("memory")
    for name, data in FILES.items():
        if b"\n" not in name and b"\r" not in name and b"\xff" not in name:
            fs.pipe_file("/vorn-test/" + name.decode(), data)
    yield fs
    fs.rm("/vorn-test", recursive=True)


# The unreadable ones, each with the errno vornsum reports for it.
UNREADABLE = [
    ("tree/dir/dangling", errno.ENOENT),  # a link to nothing
    ("tree/dir", errno.EISDIR),  # a directory where a file is expected
    ("tree/no such file", errno.ENOENT),
    ("tree/top/below a file", errno.ENOTDIR),
    ("memory://vorn-test/no such file", errno.ENOENT),
    ("memory://vorn-test/dir", errno.EISDIR),
]


def test_hash_files_reports_each_unreadable_file_and_goes_on(tree, client, memory, limits,
                                                            monkeypatch):
    monkeypatch.chdir(tree)
    readable = ["tree/top", "memory://vorn-test/big", "file://" + str(tree / "tree/a/b"),
                "tree/dir/link-to-file"]
    contents = [FILES[b"top"], FILES[b"big"], FILES[b"a/b"], FILES[b"top"]]
    paths = [p for pair in zip(readable, [u for u, _ in UNREADABLE]) for p in pair]
    paths += [u for u, _ in UNREADABLE[len(readable):]]
    got = vorn.dask.hash_files(paths, client=client)
    digests = iter(vorn.hash_many("vorn1280-512", contents))
    numbers = dict(UNREADABLE)
    for path, result in zip(paths, got):
        if path in numbers:
            assert isinstance(result, OSError), path
            assert (result.errno, result.strerror) == (numbers[path],
                                                       os.strerror(numbers[path])), path
            assert result.filename == path
        else:
            assert result == next(digests), path
    # vornsum's own words for the local ones.
    local = [u for u, _ in UNREADABLE if "://" not in u]
    said = vornsum_messages(vornsum(local, tree).stderr)
    assert said == [quote_name(u.encode()) + b": " + os.strerror(numbers[u]).encode()
                    for u in local]


# Files whose size when planned is not their size when read: those opened
# through fsspec are read whole, streamed from the start, or read whole until
# they turn out larger than WHOLE and streamed from there. Local files are
# read to their end whatever their size.
@pytest.mark.parametrize("actual, planned", [
    (0, 0), (999, 999), (1000, 1000), (1001, 1001), (5000, 5000),
    (5000, 10), (1001, 0), (10, 5000), (0, 5000), (1000, 1),
])
def test_a_task_reads_files_whatever_their_planned_size(tmp_path, memory, monkeypatch,
                                                        actual, planned):
    for name, value in TINY.items():
        monkeypatch.setattr(_files, name, value)
    data = random.Random(actual).randbytes(actual)
    (tmp_path / "f").write_bytes(data)
    memory.pipe_file("/vorn-test/f", data)
    local = os.fsencode(tmp_path / "f")
    for paths, planned_sizes, contents in [
            ([local, "memory://vorn-test/f", "memory://vorn-test/top"], [planned, planned, 9],
             [data, data, FILES[b"top"]]),
            ([local, b"/nonexistent", local], [planned, 0, 1], [data, b"", data])]:
        digests, failures = _files.hash_task(paths, planned_sizes, "vorn1280-768", None)
        want = vorn.hash_many("vorn1280-768", contents)
        if b"/nonexistent" in paths:
            assert failures == {1: (errno.ENOENT, os.strerror(errno.ENOENT))}
            want[1] = bytes(96)
        else:
            assert failures == {}
        assert digests == b"".join(want)


def test_hash_files_streams_a_fifo(tmp_path, client):
    # A FIFO's size says nothing of its length: it is read to its end.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    data = random.Random(4).randbytes(300_000)
    pid = os.fork()
    if pid == 0:  # the writer
        try:
            with open(fifo, "wb") as f:
                f.write(data)
        finally:
            os._exit(0)
    try:
        assert vorn.dask.hash_files([fifo], "vorn1536-768", client=client) == \
            [vorn.digest("vorn1536-768", data)]
    finally:
        os.waitpid(pid, 0)


def test_hash_files_refuses_an_unknown_algorithm_before_it_starts(tree):
    with pytest.raises(ValueError, match="vorn1280-256"):
        vorn.dask.hash_files([tree / "tree/top"], "vorn1280-256")


def test_hash_files_shows_progress(tree, client, capsys):
    vorn.dask.hash_files([tree / "tree/top"], client=client, progress=True)
    assert "100% Completed" in capsys.readouterr().out


# ---- manifests ---------------------------------------------------------------

@pytest.mark.parametrize("algorithm, vornsum_options, tag", [
    ("vorn1280-512", [], False),
    ("vorn1280-512", ["--tag"], True),
    ("vorn1536-1024", ["-w", "1536", "-l", "1024", "--tag"], True),
    ("vorn1280-dm12-768", ["--dm12", "-l", "768"], False),
])
def test_manifest_is_vornsums_lines(tree, client, limits, monkeypatch, algorithm,
                                    vornsum_options, tag):
    monkeypatch.chdir(tree)
    made = vorn.dask.manifest("tree", algorithm, tag=tag, client=client)
    expected = vornsum(["-j", "2", *vornsum_options, *map(os.fsdecode, tree_names(LISTED))],
                       tree)
    assert made.output == expected.stdout
    assert made.messages == vornsum_messages(expected.stderr) == \
        [b"tree/dir/dangling: No such file or directory"]
    assert made.status == expected.returncode == 1


def test_a_directory_that_cannot_be_listed_is_reported(tree, client, monkeypatch):
    # As root every directory can be read: listing this one fails instead.
    monkeypatch.chdir(tree)
    scandir = os.scandir

    def refuse(path):
        if path == b"tree/dir/many":
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
        return scandir(path)
    monkeypatch.setattr(_files.os, "scandir", refuse)
    made = vorn.dask.manifest("tree/dir", client=client)
    assert made.messages == [b"tree/dir/dangling: No such file or directory",
                             b"tree/dir/many: Permission denied"]
    assert made.status == 1
    listed = [n for n in LISTED if n.startswith(b"dir/") and not n.startswith(b"dir/many/")
              and n != DANGLING]
    assert made.output == vornsum(list(map(os.fsdecode, tree_names(listed))), tree).stdout


def test_manifest_is_checked_by_vornsum(tree, client, monkeypatch):
    monkeypatch.chdir(tree)
    os.unlink(tree / "tree/dir/dangling")
    made = vorn.dask.manifest(["tree/dir", "tree/top", "tree/dir/many"], client=client)
    assert made.status == 0 and made.messages == []
    (tree / "SUMS").write_bytes(made.output)
    checked = vornsum(["-c", "SUMS"], tree)
    listed = sorted(n for n in LISTED if n.startswith(b"dir/") and n != DANGLING) + [b"top"]
    assert checked.stdout.split(b"\n")[:-1] == [
        (b"\\" if b"\n" in n else b"") + b"tree/" + n.replace(b"\n", b"\\n") + b": OK"
        for n in listed]
    assert checked.returncode == 0 and checked.stderr == b""


def test_manifest_of_urls(tmp_path, client, memory):
    made = vorn.dask.manifest(["memory://vorn-test/dir/nested", "memory://vorn-test/top"],
                              client=client)
    leaf = FILES[b"dir/nested/deeper/leaf"]
    assert made.output == (
        vorn.digest("vorn1280-512", leaf).hex().encode()
        + b"  memory://vorn-test/dir/nested/deeper/leaf\n"
        + vorn.digest("vorn1280-512", FILES[b"top"]).hex().encode()
        + b"  memory://vorn-test/top\n")
    assert made.status == 0
    (tmp_path / "SUMS").write_bytes(made.output)
    memory.pipe_file("/vorn-test/top", b"changed")
    checked = vorn.dask.check(tmp_path / "SUMS", client=client)
    assert checked.output == (b"memory://vorn-test/dir/nested/deeper/leaf: OK\n"
                              b"memory://vorn-test/top: FAILED\n")
    assert checked.status == 1


# ---- checking ----------------------------------------------------------------

@pytest.fixture
def changed(tree):
    """The tree with vornsum's own list of it in SUMS (and an improper line
    and a 1536-bit tagged line), then one file changed, one removed, one
    replaced by a directory."""
    names = list(map(os.fsdecode, tree_names(sorted(FILES))))
    sums = vornsum(names, tree).stdout
    tagged = vornsum(["--tag", "-w", "1536", "tree/top"], tree).stdout
    (tree / "SUMS").write_bytes(sums[:200] + b"not a checksum line\n" + sums[200:] + tagged)
    (tree / "tree/dir/with space").write_bytes(b"changed")
    os.unlink(tree / "tree/dir/new\nline")
    os.unlink(tree / "tree/dir/many/f007")
    os.mkdir(tree / "tree/dir/many/f007")
    return tree


@pytest.mark.parametrize("options", [
    [], ["--quiet"], ["--status"], ["--warn"], ["--strict"], ["--ignore-missing"],
    ["--ignore-missing", "--quiet", "--strict"],
])
def test_check_is_vornsum_c(changed, client, limits, monkeypatch, options):
    monkeypatch.chdir(changed)
    verbosity = next((o[2:] for o in reversed(options)
                      if o in ("--quiet", "--status", "--warn")), None)
    got = vorn.dask.check("SUMS", client=client, verbosity=verbosity,
                          strict="--strict" in options,
                          ignore_missing="--ignore-missing" in options)
    expected = vornsum(["-c", *options, "SUMS"], changed)
    assert got.output == expected.stdout
    assert got.messages == vornsum_messages(expected.stderr)
    assert got.status == expected.returncode == 1
    if not options:  # what is compared, stated once
        assert b"tree/dir/with space: FAILED\n" in got.output
        assert b"\\tree/dir/new\\nline: FAILED open or read\n" in got.output
        assert b"tree/dir/many/f007: FAILED open or read\n" in got.output
        assert b"WARNING: 2 listed files could not be read" in got.messages


def test_check_of_untagged_lines_of_another_family(tree, client, monkeypatch):
    monkeypatch.chdir(tree)
    names = list(map(os.fsdecode, tree_names([b"top", b"big", b"empty"])))
    (tree / "SUMS").write_bytes(vornsum(["-w", "1536", "-l", "768", *names], tree).stdout)
    (tree / "tree/big").write_bytes(b"changed")
    for algorithm, options in [("vorn1536", ["-w", "1536"]), (None, [])]:
        got = vorn.dask.check(["SUMS"], client=client, algorithm=algorithm)
        expected = vornsum(["-c", *options, "SUMS"], tree)
        assert (got.output, got.messages, got.status) == \
            (expected.stdout, vornsum_messages(expected.stderr), expected.returncode)


@pytest.mark.parametrize("keywords, error", [
    ({"verbosity": "loud"}, "verbosity"),
    ({"algorithm": "vorn1024"}, "unknown algorithm 'vorn1024'"),
])
def test_check_refuses_bad_arguments(tree, keywords, error):
    with pytest.raises(ValueError, match=error):
        vorn.dask.check(tree / "SUMS", **keywords)


# ---- where it runs -----------------------------------------------------------

def _tasks_run(cluster) -> int:
    return sum(1 for t in cluster.scheduler.transition_log if t[2] == "memory")


def test_runs_on_the_current_client_or_dask_scheduler_address(tree):
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                                  dashboard_address="127.0.0.1:0") as cluster:
        with distributed.Client(cluster) as current:  # the current client
            with pytest.raises(ValueError, match="in the caller's code"):
                with vorn.dask._connect() as chosen:
                    assert chosen is current
                    raise ValueError("in the caller's code")  # not "no current client"
            before = _tasks_run(cluster)
            assert vorn.dask.hash_files([tree / "tree/top"]) == \
                [vorn.digest("vorn1280-512", FILES[b"top"])]
            assert _tasks_run(cluster) > before
        before = _tasks_run(cluster)
        with dask.config.set({"scheduler-address": cluster.scheduler_address}):
            assert vorn.dask.hash_files([tree / "tree/top"]) == \
                [vorn.digest("vorn1280-512", FILES[b"top"])]
        assert _tasks_run(cluster) > before


def test_the_default_is_a_local_cluster_of_one_single_threaded_worker_per_processor(
        monkeypatch):
    monkeypatch.setattr(vorn.dask, "_processors", lambda: 3)
    with pytest.raises(ValueError):
        distributed.default_client()
    assert dask.config.get("scheduler-address", None) is None
    with vorn.dask._connect() as started:
        assert sorted(started.nthreads().values()) == [1, 1, 1]
        assert isinstance(started.cluster, distributed.LocalCluster)
        assert started.cluster.processes
        cluster = started.cluster
    assert cluster.status.name == "closed"


# ---- the plan ----------------------------------------------------------------

KiB, MiB = 1 << 10, 1 << 20

# (sizes, worker threads, the number of tasks, the files in each task except
# the last one or those of a single large file)
PLANS = {
    "64 files of 16 MiB, 2 threads": ([16 * MiB] * 64, 2, 8, {8}),
    "64 files of 16 MiB, 15 threads": ([16 * MiB] * 64, 15, 8, {8}),
    "16384 files of 4 KiB, 2 threads": ([4 * KiB] * 16384, 2, 8, {2048}),
    "a million files of 4 KiB, 15 threads": ([4 * KiB] * 1_000_000, 15, 123, {8192}),
    "a million empty files, 1 thread": ([0] * 1_000_000, 1, 123, {8192}),
    "1000 files of 1 MiB, 2 threads": ([MiB] * 1000, 2, 8, {125}),
    "3 files": ([10, 20, 30], 4, 1, set()),
    "nothing": ([], 4, 0, set()),
    "no workers yet: planned as one thread": ([KiB] * 100, 0, 4, {25}),
}


@pytest.mark.parametrize("sizes, threads, tasks, per_task", PLANS.values(), ids=PLANS.keys())
def test_plan_groups_files_into_a_few_tasks(sizes, threads, tasks, per_task):
    groups = _files.plan(sizes, threads)
    assert sorted(i for g in groups for i in g) == list(range(len(sizes)))
    assert all(g == sorted(g) for g in groups)
    assert len(groups) == tasks
    assert {len(g) for g in groups[:-1]} == per_task


def test_plan_gives_large_files_a_task_each():
    sizes = [300 * MiB, KiB, KiB, 1 << 40, KiB, 256 * MiB, 257 * MiB] + [KiB] * 20
    groups = _files.plan(sizes, 2)
    alone = [g for g in groups if len(g) == 1]
    assert sorted(i for g in alone for i in g) == [0, 3, 6]
    assert [len(g) for g in groups if len(g) > 1] == [8, 8, 8]
    assert [g for g in groups if 5 in g][0][:4] == [1, 2, 4, 5]


# ---- digest_column -----------------------------------------------------------

def _rows(n: int, seed: int = 5) -> list:
    r = random.Random(seed)
    return [r.randbytes(r.randrange(0, 300)) if i % 3 else f"row {i} caf\u00e9 \u2603 {r.random()}"
            for i in range(n)]


def _expected(rows, algorithm="vorn1280-512", hex=True):
    digests = vorn.hash_many(algorithm, [r.encode() if isinstance(r, str) else r
                                         for r in rows])
    return [d.hex() for d in digests] if hex else digests


@pytest.mark.parametrize("algorithm, hex", [("vorn1280-512", True), ("vorn1536-1024", False),
                                            ("vorn1280-dm12-768", True)])
def test_digest_column_of_a_pandas_series(algorithm, hex):
    rows = _rows(500)
    index = pd.Index(range(1000, 1500), name="id")
    got = vorn.dask.digest_column(pd.Series(rows, index=index, name="payload"), algorithm, hex)
    assert isinstance(got, pd.Series)
    assert got.tolist() == _expected(rows, algorithm, hex)
    assert got.index.equals(index) and got.name == "payload" and got.dtype == object


def test_digest_column_of_strings_and_of_an_empty_series():
    strings = pd.Series(["", "a", "\u00e9\u4e2d"], dtype="string")
    assert vorn.dask.digest_column(strings).tolist() == _expected(["", "a", "\u00e9\u4e2d"])
    assert vorn.dask.digest_column(pd.Series([], dtype=object)).tolist() == []


def test_digest_column_is_lazy_per_partition(client, monkeypatch):
    rows = _rows(2000)
    df = dd.from_pandas(pd.DataFrame({"payload": rows, "n": range(2000)}), npartitions=7)
    calls = []
    real = vorn.hash_many
    monkeypatch.setattr(vorn, "hash_many", lambda *a, **k: calls.append(1) or real(*a, **k))
    with_fp = df.assign(fp=vorn.dask.digest_column(df.payload))
    picked = with_fp[with_fp.n % 2 == 0]  # a larger graph around it
    assert calls == []  # nothing is hashed while the graph is built
    assert any(name.startswith("vorn-digest-") for name in picked.dask.layers)
    assert with_fp.fp._meta.dtype == object and with_fp.fp.name == "fp"
    assert list(with_fp._meta.columns) == ["payload", "n", "fp"]
    computed = client.compute(picked).result()
    assert len(calls) == 7  # one batch per partition
    assert computed.fp.tolist() == _expected(rows)[::2]
    assert computed.n.tolist() == list(range(0, 2000, 2))


def test_digest_column_of_bytes_digests_on_the_cluster(client):
    rows = _rows(300, seed=6)
    s = dd.from_pandas(pd.Series(rows, name="p"), npartitions=3)
    got = client.compute(vorn.dask.digest_column(s, "vorn1536-768", hex=False)).result()
    assert got.tolist() == _expected(rows, "vorn1536-768", hex=False)


@pytest.mark.parametrize("values, error", [
    ([b"a", None, b"c"], "holds a null at index 11"),
    (["a", "b", float("nan")], "holds a null at index 12"),
    (pd.array(["a", None, "c"], dtype="string"), "holds a null at index 11"),
])
def test_digest_column_refuses_nulls(client, values, error):
    series = pd.Series(values, index=[10, 11, 12], name="payload")
    with pytest.raises(ValueError, match=f"'payload' {error}; nulls have no digest"):
        vorn.dask.digest_column(series)
    lazy = vorn.dask.digest_column(dd.from_pandas(series, npartitions=2))
    with pytest.raises(ValueError, match=error):  # when it is computed
        client.compute(lazy).result()


@pytest.mark.parametrize("series, error", [
    (pd.Series([1, 2, 3]), "holds int64"),
    (pd.Series([1.5]), "holds float64"),
    (pd.Series([b"a", 2], dtype=object), "holds int at index 1"),
])
def test_digest_column_refuses_what_is_not_bytes_or_str(series, error):
    with pytest.raises(TypeError, match=error):
        vorn.dask.digest_column(series)


def test_digest_column_refuses_other_arguments():
    with pytest.raises(ValueError, match="vorn1280-256"):
        vorn.dask.digest_column(pd.Series([b"a"]), "vorn1280-256")
    with pytest.raises(TypeError, match="not list"):
        vorn.dask.digest_column([b"a"])


# ---- Dask stays optional -----------------------------------------------------

def _python(code: str):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)


def test_import_vorn_imports_no_dask():
    got = _python("import sys, vorn; vorn.new('vorn1280-512').digest(); "
                  "print(sorted({m.split('.')[0] for m in sys.modules} & "
                  "{'dask', 'distributed', 'fsspec', 'pandas'}))")
    assert got.returncode == 0, got.stderr
    assert got.stdout == "[]\n"


@pytest.mark.parametrize("hidden, package, code", [
    ("dask", "python3-dask", "import vorn.dask"),
    ("distributed", "python3-distributed", "import vorn.dask"),
    ("fsspec", "python3-fsspec", "import vorn.dask"),
    ("pandas", "python3-pandas", "import vorn.dask; vorn.dask.digest_column(None)"),
])
def test_a_missing_dependency_is_named_with_its_debian_package(hidden, package, code):
    # The module is hidden as it would be when absent: its import fails.
    got = _python(f"import sys; sys.modules[{hidden!r}] = None; {code}")
    assert got.returncode == 1
    last = got.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: ") and hidden in last
    assert f"apt-get install {package}" in last
