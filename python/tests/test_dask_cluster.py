"""python3 -m vorn.dask on a real cluster: a dask-scheduler and two
dask-worker processes on 127.0.0.1, started by the module's fixture in
another working directory. Manifests through it equal vornsum's lines on the
same tree, checks equal vornsum -c, and a worker killed during a run leaves
the result complete and correct. Also the command line's other ways to run
(--workers, DASK_SCHEDULER_ADDRESS) and its usage errors."""

import os
import select
import signal
import socket
import subprocess
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import distributed
import pytest

import vorn
import vorn.dask
from test_dask import (LISTED, changed, tree, tree_names,  # noqa: F401
                       vornsum, vornsum_messages)

TIMEOUT = 120  # seconds for anything that should take one; the machine is shared


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _stop(process: subprocess.Popen) -> None:
    """Ends the process and everything it started (its session)."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=30)
            break
        except subprocess.TimeoutExpired:
            continue
    try:  # what it left, such as a worker whose nanny ended first
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


class Cluster:
    def __init__(self, address, client, logs):
        self.address, self.client, self.logs = address, client, logs

    def worker_pids(self) -> dict:
        self.client.wait_for_workers(2, timeout=TIMEOUT)
        return self.client.run(os.getpid)


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    where = tmp_path_factory.mktemp("cluster")
    elsewhere = where / "workers-run-here"
    elsewhere.mkdir()
    address = f"tcp://127.0.0.1:{_free_port()}"
    processes = []
    logs = []

    def start(module, *arguments):
        log = where / f"{module.rsplit('.', 1)[-1]}-{len(processes)}.log"
        logs.append(log)
        with open(log, "wb") as out:
            # A session of its own: stopping it ends the worker a nanny starts.
            processes.append(subprocess.Popen(
                [sys.executable, "-m", module, *arguments], cwd=elsewhere,
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True))

    client = None
    try:
        start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port",
              address.rsplit(":", 1)[1], "--no-dashboard")
        for _ in range(2):
            start("distributed.cli.dask_worker", address, "--nthreads", "1", "--host",
                  "127.0.0.1", "--no-dashboard", "--death-timeout", "60")
        client = distributed.Client(address, set_as_default=False, timeout=TIMEOUT)
        client.wait_for_workers(2, timeout=TIMEOUT)
        yield Cluster(address, client, logs)
    finally:
        if client is not None:
            client.close()
        for process in reversed(processes):  # workers first
            _stop(process)


def run(arguments, cwd, env=None, stdin=b""):
    return subprocess.run([sys.executable, "-m", "vorn.dask", *arguments], cwd=cwd,
                          input=stdin, capture_output=True, timeout=TIMEOUT,
                          env=dict(os.environ, **(env or {})))


def messages(stderr: bytes) -> list:
    return [line.removeprefix(b"vorn.dask: ") for line in stderr.splitlines()]


# ---- manifests ---------------------------------------------------------------

@pytest.mark.parametrize("options, vornsum_options", [
    ([], []),
    (["--tag", "-a", "vorn1536-768"], ["--tag", "-w", "1536", "-l", "768"]),
])
def test_manifest_through_the_cluster_is_vornsums(tree, cluster, options, vornsum_options):
    got = run(["manifest", "--scheduler", cluster.address, *options, "tree"], tree)
    expected = vornsum([*vornsum_options, *map(os.fsdecode, tree_names(LISTED))], tree)
    assert got.stdout == expected.stdout
    assert messages(got.stderr) == vornsum_messages(expected.stderr) == \
        [b"tree/dir/dangling: No such file or directory"]
    assert got.returncode == expected.returncode == 1


def test_manifest_of_several_paths_is_sorted_and_read_by_vornsum(tree, cluster):
    os.unlink(tree / "tree/dir/dangling")
    got = run(["manifest", "--scheduler", cluster.address, "tree/top", "tree/dir/nested",
               str(tree / "tree/a"), "tree/a-b"], tree)
    assert got.returncode == 0 and got.stderr == b""
    names = [line.split(b"  ", 1)[1] for line in got.stdout.splitlines()]
    assert names == sorted(names) and len(names) == 4
    (tree / "SUMS").write_bytes(got.stdout)
    checked = vornsum(["-c", "SUMS"], tree)
    assert checked.returncode == 0 and checked.stdout.count(b": OK\n") == 4


def test_manifest_reads_standard_input_here(tree, cluster):
    data = os.urandom(70_000)
    got = run(["manifest", "--scheduler", cluster.address, "tree/top", "-"], tree, stdin=data)
    expected = vornsum(["-", "tree/top"], tree, stdin=data)
    assert got.stdout == expected.stdout and got.returncode == 0
    assert got.stdout.startswith(vorn.digest("vorn1280-512", data).hex().encode() + b"  -\n")


def test_manifest_on_a_local_cluster_of_two_workers(tree):
    got = run(["manifest", "--workers", "2", "tree"], tree)
    expected = vornsum(list(map(os.fsdecode, tree_names(LISTED))), tree)
    assert (got.stdout, messages(got.stderr), got.returncode) == \
        (expected.stdout, vornsum_messages(expected.stderr), expected.returncode)


def test_progress_goes_to_standard_error(tree, cluster):
    plain = run(["manifest", "--scheduler", cluster.address, "tree/dir/many"], tree)
    shown = run(["manifest", "--scheduler", cluster.address, "--progress", "tree/dir/many"],
                tree)
    assert shown.stdout == plain.stdout != b""
    assert b"100% Completed" in shown.stderr and b"Completed" not in plain.stderr
    assert shown.returncode == plain.returncode == 0


def test_progress_is_shown_when_standard_error_is_a_terminal(tree, cluster):
    leader, follower = os.openpty()
    try:
        try:
            got = subprocess.run([sys.executable, "-m", "vorn.dask", "manifest", "--scheduler",
                                  cluster.address, "tree/dir/many"], cwd=tree,
                                 stdout=subprocess.PIPE, stderr=follower, timeout=TIMEOUT)
        finally:
            os.close(follower)
        shown = b""
        while True:
            try:
                piece = os.read(leader, 65536)
            except OSError:  # EIO: the terminal has no other end left
                break
            if not piece:
                break
            shown += piece
    finally:
        os.close(leader)
    assert got.returncode == 0 and got.stdout.count(b"\n") == 40
    assert b"100% Completed" in shown


# ---- checking ----------------------------------------------------------------

@pytest.mark.parametrize("options", [[], ["--quiet", "--ignore-missing"], ["--status"],
                                     ["--warn", "--strict"]])
def test_check_through_the_cluster_is_vornsum_c(changed, cluster, options):
    got = run(["check", "--scheduler", cluster.address, *options, "SUMS"], changed)
    expected = vornsum(["-c", *options, "SUMS"], changed)
    assert got.stdout == expected.stdout
    assert messages(got.stderr) == vornsum_messages(expected.stderr)
    assert got.returncode == expected.returncode == 1


def test_check_of_a_list_on_standard_input(tree, cluster):
    names = list(map(os.fsdecode, tree_names([b"top", b"dir/with space"])))
    sums = vornsum(names, tree).stdout + b"0" * 128 + b"  tree/big\n"
    got = run(["check", "--scheduler", cluster.address], tree, stdin=sums)
    expected = vornsum(["-c"], tree, stdin=sums)
    assert (got.stdout, messages(got.stderr), got.returncode) == \
        (expected.stdout, vornsum_messages(expected.stderr), expected.returncode)
    assert got.stdout.endswith(b"tree/big: FAILED\n")


# ---- where it runs, and usage ------------------------------------------------

def test_dask_scheduler_address_is_honoured(tree, cluster):
    got = run(["manifest", "tree/top"], tree, env={"DASK_SCHEDULER_ADDRESS": cluster.address})
    assert got.stdout == vornsum(["tree/top"], tree).stdout and got.returncode == 0
    closed = f"tcp://127.0.0.1:{_free_port()}"
    refused = run(["manifest", "tree/top"], tree,
                  env={"DASK_SCHEDULER_ADDRESS": closed,
                       "DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "1s"})
    assert refused.returncode == 1 and refused.stdout == b""
    assert refused.stderr.startswith(f"vorn.dask: cannot reach the scheduler at {closed}: "
                                     .encode())


@pytest.mark.parametrize("arguments, text", [
    ([], "the following arguments are required: COMMAND"),
    (["manifest"], "the following arguments are required: PATH"),
    (["manifest", "--workers", "2", "--scheduler", "tcp://127.0.0.1:1", "x"],
     "not allowed with argument"),
    (["manifest", "--workers", "0", "x"], "'0' is not a number of workers"),
    (["manifest", "-a", "vorn1024", "x"], "unknown algorithm 'vorn1024'"),
    (["manifest", "--backend", "nosuch", "x"], "unknown backend 'nosuch'"),
    (["manifest", "--quiet", "x"], "unrecognized arguments: --quiet"),
    (["check", "--tag", "SUMS"], "unrecognized arguments: --tag"),
    (["hash", "x"], "invalid choice: 'hash'"),
])
def test_usage_errors(tmp_path, arguments, text):
    got = run(arguments, tmp_path)
    assert got.returncode == 2
    assert text in got.stderr.decode()
    assert got.stdout == b""


@pytest.mark.parametrize("arguments, text", [
    (["--help"], "manifest"), (["manifest", "--help"], "DASK_SCHEDULER_ADDRESS"),
    (["check", "--help"], "--ignore-missing"),
])
def test_help_on_standard_output(tmp_path, arguments, text):
    got = run(arguments, tmp_path)
    assert got.returncode == 0 and text in got.stdout.decode() and got.stderr == b""


# ---- a worker lost during a run ----------------------------------------------

def _open_for_writing(fifo, timeout: float) -> int:
    """Opens the FIFO for writing, which waits until something opens it for
    reading; fails after `timeout` seconds (releasing the waiting open)."""
    opened = []
    waiter = threading.Thread(target=lambda: opened.append(os.open(fifo, os.O_WRONLY)))
    waiter.start()
    waiter.join(timeout)
    if waiter.is_alive():
        os.close(os.open(fifo, os.O_RDONLY | os.O_NONBLOCK))  # lets the open return
        waiter.join()
        os.close(opened[0])
        pytest.fail(f"nothing opened {fifo} for reading within {timeout} s")
    return opened[0]


def _holder(pids, fifo) -> int:
    """The process among pids that has the FIFO open."""
    target = os.path.realpath(fifo)
    for _ in range(10_000):  # the reader's descriptor appears as its open returns
        for pid in pids:
            try:
                fds = os.listdir(f"/proc/{pid}/fd")
            except FileNotFoundError:
                continue
            for fd in fds:
                try:
                    if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                        return pid
                except OSError:
                    pass
        select.select([], [], [], 0.001)
    pytest.fail(f"no worker holds {fifo} open")


def test_a_worker_killed_during_a_run_leaves_the_result_complete(tmp_path, cluster):
    # The run includes a FIFO, which a worker blocks on while it reads it:
    # that worker is killed in the middle of its task. Dask runs the task
    # again on a worker that is still there (or on the one the killed
    # worker's nanny starts) and the result is complete and correct.
    names = [f"file{i:03d}" for i in range(60)]
    contents = {n: os.urandom(i * 97) for i, n in enumerate(names)}
    for name, data in contents.items():
        (tmp_path / name).write_bytes(data)
    gate = tmp_path / "gate"
    os.mkfifo(gate)
    paths = [tmp_path / n for n in names[:30]] + [gate] + [tmp_path / n for n in names[30:]]
    pids = cluster.worker_pids()
    pool = ThreadPoolExecutor(1)
    running = pool.submit(vorn.dask.hash_files, paths, client=cluster.client)
    writers = []  # while the test holds one, the reader waits for more
    try:
        writers.append(_open_for_writing(gate, TIMEOUT))  # a worker is reading the gate
        victim = _holder(pids.values(), gate)
        watch = os.pidfd_open(victim)
        os.kill(victim, signal.SIGKILL)
        assert select.select([watch], [], [], TIMEOUT)[0], "the killed worker lives on"
        os.close(watch)
        os.close(writers.pop())  # it is gone: nothing reads the gate now
        os.close(_open_for_writing(gate, TIMEOUT))  # the task, run again, reads it: empty
        got = running.result(timeout=TIMEOUT)
    finally:  # after a failure: release whatever waits on the gate
        for fd in writers:
            os.close(fd)
        for _ in range(TIMEOUT):
            if running.done():
                break
            os.close(os.open(gate, os.O_RDWR | os.O_NONBLOCK))
            try:
                running.result(timeout=1)
            except Exception:  # noqa: BLE001 - the test has failed already
                pass
        pool.shutdown(wait=False)
    assert got == vorn.hash_many("vorn1280-512", [*(contents[n] for n in names[:30]), b"",
                                                  *(contents[n] for n in names[30:])])
    after = cluster.worker_pids()
    assert victim not in after.values() and len(after) == 2
