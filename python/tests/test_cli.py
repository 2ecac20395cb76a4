"""python3 -m vorn against the built vornsum: the same lines on standard
output and the same exit status, for awkward names, standard input, FIFOs,
files that cannot be read, tagged lines and every algorithm, and the same
end when standard input or output is closed or cannot be written."""

import os
import signal
import subprocess
import sys
import threading

import pytest

import vorn
from conftest import VORNSUM


def run(command, cwd, stdin=b""):
    return subprocess.run(command, cwd=cwd, input=stdin, capture_output=True,
                          env=os.environ, timeout=120)


def both(tmp_path, vornsum_args, vorn_args, files, stdin=b""):
    """Runs vornsum and python3 -m vorn on the same files; their results."""
    expected = run([str(VORNSUM), "-j", "1", *vornsum_args, *files], tmp_path, stdin)
    got = run([sys.executable, "-m", "vorn", *vorn_args, *files], tmp_path, stdin)
    return expected, got


@pytest.fixture
def files(tmp_path):
    contents = {
        "empty": b"",
        "abc": b"abc",
        "big": os.urandom((2 << 20) + 5),
        "with space": b"space",
        "back\\slash": b"backslash",
        "new\nline": b"newline",
        "carriage\rreturn": b"cr",
        "caf\u00e9": b"unicode",
        "-dash": b"dash",
    }
    for name, data in contents.items():
        (tmp_path / name).write_bytes(data)
    (tmp_path / "directory").mkdir()
    return list(contents)


def test_lines_match_vornsum(tmp_path, files):
    names = [n if n != "-dash" else "./-dash" for n in files]
    expected, got = both(tmp_path, [], [], names)
    assert expected.returncode == 0, expected.stderr
    assert got.stdout == expected.stdout
    assert got.returncode == 0, got.stderr


@pytest.mark.parametrize("algorithm, vornsum_options", [
    ("vorn1280-768", ["-l", "768"]),
    ("vorn1280-dm12-1024", ["--dm12", "-l", "1024"]),
    ("vorn1536-512", ["-w", "1536"]),
    ("VORN1536-1024", ["-w", "1536", "-l", "1024"]),
    ("vorn1536", ["-w", "1536"]),  # a family: its 512-bit algorithm
    ("VORN1280-DM12", ["--dm12"]),
])
@pytest.mark.parametrize("tag", [[], ["--tag"]], ids=["untagged", "tagged"])
def test_algorithms_and_tags_match_vornsum(tmp_path, files, algorithm, vornsum_options, tag):
    if not {algorithm.lower(), algorithm.lower() + "-512"} & vorn.algorithms_available:
        pytest.skip(f"{algorithm} cannot be computed here")
    expected, got = both(tmp_path, vornsum_options + tag, ["-a", algorithm] + tag,
                         ["abc", "new\nline", "big"])
    assert got.stdout == expected.stdout != b""
    assert got.returncode == expected.returncode == 0


@pytest.mark.parametrize("arguments", [[], ["-"], ["abc", "-", "empty"]],
                         ids=["no-file", "dash", "mixed"])
def test_standard_input_matches_vornsum(tmp_path, files, arguments):
    expected, got = both(tmp_path, [], [], arguments, stdin=os.urandom(300_000))
    assert got.stdout == expected.stdout
    assert got.returncode == expected.returncode == 0


def run_fed(command, cwd, fifo, data):
    """Runs the command with its standard input the FIFO, which a thread
    fills with data."""
    def feed():
        with open(fifo, "wb") as writer:
            writer.write(data)

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    with open(fifo, "rb") as reader:
        result = subprocess.run(command, cwd=cwd, stdin=reader, capture_output=True,
                                env=os.environ, timeout=120)
    writer.join(timeout=60)
    return result


@pytest.mark.parametrize("arguments, stdin", [
    (["-", "-"], "pipe"),
    (["abc", "-", "big", "-", "empty"], "pipe"),
    (["FIFO", "-"], "FIFO"),
    (["big", "FIFO", "abc", "-", "/dev/null", "empty"], "FIFO"),
])
def test_read_once_inputs_are_read_one_at_a_time_in_order(tmp_path, files, arguments,
                                                          stdin):
    # Standard input and a FIFO opened by name share one stream: the first of
    # them in argument order reads all of it, the later ones nothing.
    content = os.urandom(16 << 20)
    os.mkfifo(tmp_path / "FIFO")
    results = []
    for command in ([str(VORNSUM), *arguments], [sys.executable, "-m", "vorn", *arguments]):
        if stdin == "pipe":
            results.append(run(command, tmp_path, content))
        else:
            results.append(run_fed(command, tmp_path, tmp_path / "FIFO", content))
    expected, got = results
    assert got.returncode == expected.returncode == 0, got.stderr
    assert got.stdout == expected.stdout
    once = [line.split()[0].decode() for line, a in zip(got.stdout.splitlines(), arguments)
            if a in ("-", "FIFO", "/dev/null")]
    assert once == [vorn.digest("vorn1280-512", content).hex()] + \
        [vorn.digest("vorn1280-512", b"").hex()] * (len(once) - 1)


def test_unreadable_files_are_reported_and_the_rest_hashed(tmp_path, files):
    expected, got = both(tmp_path, [], [], ["abc", "missing", "directory", "empty"])
    assert got.stdout == expected.stdout
    assert len(got.stdout.splitlines()) == 2
    assert got.returncode == expected.returncode == 1
    assert got.stderr.decode().splitlines() == [
        line.replace("vornsum:", "vorn:") for line in expected.stderr.decode().splitlines()]


@pytest.mark.parametrize("arguments, text", [
    (["-a", "sha256"], "unknown algorithm 'sha256'"),
    (["--backend", "nosuch"], "unknown backend 'nosuch' (known: auto, vorn1280_plain"),
    (["--backend", "vorn1536_plain"], "computes VORN1536"),
    (["--bogus"], "unrecognized arguments"),
])
def test_usage_errors(tmp_path, arguments, text):
    got = run([sys.executable, "-m", "vorn", *arguments, "x"], tmp_path)
    assert got.returncode == 2
    assert text in got.stderr.decode()
    assert got.stdout == b""


def test_list_backends_names_every_library_and_the_picks(tmp_path):
    got = run([sys.executable, "-m", "vorn", "--list-backends"], tmp_path)
    assert got.returncode == 0
    out = got.stdout.decode()
    assert f"Libraries are loaded from {vorn.library_dir()}" in out
    for b in vorn.backends():
        assert b.name in out
        for family in b.automatic:
            assert f"{family.upper()} " in out


# Standard input, output and error closed: `sh -c 'exec "$@" <&-' sh COMMAND...`.
def closing(redirection):
    return ["sh", "-c", f'exec "$@" {redirection}', "sh"]


@pytest.mark.parametrize("arguments", [["abc", "-", "big"], ["-c", "-"]],
                         ids=["hash", "check"])
def test_standard_input_closed_fails_alone(tmp_path, files, arguments):
    # '-' is the standard input the process started with: closed, reading it
    # fails with EBADF, and everything else is still done.
    expected = run(closing("<&-") + [str(VORNSUM), "-j", "1", *arguments], tmp_path)
    got = run(closing("<&-") + [sys.executable, "-m", "vorn", *arguments], tmp_path)
    assert got.stdout == expected.stdout
    assert got.stderr == b"vorn: -: Bad file descriptor\n"
    assert got.returncode == expected.returncode == 1


# Arguments, and whether vornsum takes the same ones.
OUTPUTS = {
    "hash": (["abc", "big", "empty"], True),
    "check": (["-c", "SUMS"], True),
    "list-backends": (["--list-backends"], True),
    "help": (["--help"], False),
}


@pytest.fixture
def sums(tmp_path, files):
    (tmp_path / "SUMS").write_bytes(b"".join(
        vorn.digest("vorn1280-512", (tmp_path / n).read_bytes()).hex().encode()
        + b"  " + n.encode() + b"\n" for n in ("abc", "big", "empty")))


@pytest.mark.parametrize("arguments, like_vornsum", OUTPUTS.values(), ids=OUTPUTS.keys())
def test_a_pipe_closed_by_its_reader_ends_the_program_quietly(tmp_path, sums, arguments,
                                                                like_vornsum):
    # As for vornsum, which SIGPIPE ends: no traceback, the signal's status.
    programs = [[sys.executable, "-m", "vorn"]] + [[str(VORNSUM)]] * like_vornsum
    for program in programs:
        reader, writer = os.pipe()
        os.close(reader)
        try:
            got = subprocess.run(program + arguments, cwd=tmp_path, stdout=writer,
                                 stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                 timeout=120)
        finally:
            os.close(writer)
        assert (got.returncode, got.stderr) == (-signal.SIGPIPE, b""), program


@pytest.mark.parametrize("arguments, like_vornsum", OUTPUTS.values(), ids=OUTPUTS.keys())
def test_output_that_cannot_be_written_is_a_write_error(tmp_path, sums, arguments,
                                                        like_vornsum):
    python = [sys.executable, "-m", "vorn", *arguments]
    with open("/dev/full", "wb") as full:
        got = subprocess.run(python, cwd=tmp_path, stdout=full, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, timeout=120)
        if like_vornsum:
            expected = subprocess.run([str(VORNSUM), *arguments], cwd=tmp_path, stdout=full,
                                      stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                      timeout=120)
            assert got.stderr == expected.stderr.replace(b"vornsum:", b"vorn:")
            assert expected.returncode == 1
    assert got.stderr == b"vorn: write error: No space left on device\n"
    assert got.returncode == 1
    closed = run(closing(">&-") + python, tmp_path)
    assert closed.stderr == b"vorn: write error: Bad file descriptor\n"
    assert closed.returncode == 1
