"""python3 -m vorn -c against vornsum -c on the same lists: the same result
lines, the same messages (under the program's own name, and naming its own
options in the closing hint) and the same exit status, for every option and
line form."""

import os
import re
import subprocess
import sys

import pytest

import vorn
from conftest import VORNSUM

CONTENTS = {
    b"a": b"alpha",
    b"b": b"bravo" * 1000,
    b"with space": b"space",
    b" lead": b"a name with a leading blank",
    b"new\nline": b"newline",
    b"back\\slash": b"backslash",
    b"caf\xc3\xa9": b"utf-8 name",
    b"raw\xff": b"a name that is not UTF-8",
    b"it's": b"quote",
}


def hexdigest(name: bytes, algorithm: str = "vorn1280-512") -> bytes:
    return vorn.digest(algorithm, CONTENTS[name]).hex().encode()


def tagged(name: bytes, algorithm: str = "vorn1280-512", digest: bytes = b"") -> bytes:
    tag = vorn._ALGORITHMS[algorithm].tag.encode()
    return tag + b" (" + name + b") = " + (digest or hexdigest(name, algorithm))


BAD = b"0" * 128  # a 512-bit digest that no file here has

# id: (lists {file name: text}, vornsum's options, python3 -m vorn's options,
# standard input). Lists are checked in the order given.
SCENARIOS = {
    "all-ok": ({b"SUMS": b"".join(hexdigest(n) + b"  " + n + b"\n"
                                  for n in (b"a", b"b", b"with space", b"caf\xc3\xa9",
                                            b"raw\xff", b"it's"))}, [], [], b""),
    "escaped-names": ({b"SUMS": b"\\" + hexdigest(b"new\nline") + b"  new\\nline\n"
                       + b"\\" + hexdigest(b"back\\slash") + b"  back\\\\slash\n"
                       + b"\\" + tagged(b"new\\nline", digest=hexdigest(b"new\nline"))
                       + b"\n" + b"\\" + BAD + b"  new\\nline\n"
                       + b"\\" + BAD + b"  bad\\escape\n"}, [], [], b""),
    "failures-and-hint": ({b"SUMS": hexdigest(b"a") + b"  a\n" + BAD + b"  b\n"
                           + tagged(b"a", "vorn1536-512", b"1" * 128) + b"\n"
                           + hexdigest(b"a") + b"  missing\n" + hexdigest(b"a") + b"  dir\n"
                           + hexdigest(b"a") + b"  it's missing\n"},
                          [], [], b""),
    "quiet": ({b"SUMS": hexdigest(b"a") + b"  a\n" + BAD + b"  b\n"
               + hexdigest(b"a") + b"  missing\n"}, ["--quiet"], ["--quiet"], b""),
    "status": ({b"SUMS": hexdigest(b"a") + b"  a\n" + BAD + b"  b\n" + b"garbage\n"
                + hexdigest(b"a") + b"  missing\n"}, ["--status"], ["--status"], b""),
    "status-ok": ({b"SUMS": hexdigest(b"a") + b"  a\n"}, ["--status"], ["--status"], b""),
    "last-verbosity-counts": ({b"SUMS": hexdigest(b"a") + b"  a\nnonsense\n"},
                              ["--status", "--warn"], ["--status", "--warn"], b""),
    "warn": ({b"SUMS": b"# a comment\n\n" + hexdigest(b"a") + b"  a\nnot a line\n"
              + b" \t \n" + hexdigest(b"a")[:-2] + b"  a\n" + b"VORN1280-512 (a) = "
              + hexdigest(b"a")[:-1] + b"\n" + b"vorn1280-512 (a) = " + hexdigest(b"a")
              + b"\n" + hexdigest(b"b") + b"  b\n" + hexdigest(b"a") + b"  \n"
              + hexdigest(b"a") + b"\n"}, ["--warn"], ["--warn"], b""),
    "improper-not-strict": ({b"SUMS": hexdigest(b"a") + b"  a\nnonsense\n"}, [], [], b""),
    "strict": ({b"SUMS": hexdigest(b"a") + b"  a\nnonsense\n"}, ["--strict"], ["--strict"],
               b""),
    "strict-clean": ({b"SUMS": hexdigest(b"a") + b"  a\n"}, ["--strict"], ["--strict"], b""),
    "ignore-missing": ({b"SUMS": hexdigest(b"a") + b"  a\n" + hexdigest(b"a")
                        + b"  missing\n" + hexdigest(b"a") + b"  dir\n"},
                       ["--ignore-missing"], ["--ignore-missing"], b""),
    "ignore-missing-none-verified": ({b"SUMS": hexdigest(b"a") + b"  missing\n"},
                                     ["--ignore-missing"], ["--ignore-missing"], b""),
    "no-proper-lines": ({b"SUMS": b"nothing here\n# nor here\n"}, ["--warn"], ["--warn"],
                        b""),
    "empty-list": ({b"SUMS": b""}, [], [], b""),
    "several-lists": ({b"ONE": hexdigest(b"a") + b"  a\n", b"missing-list": None,
                       b"dir": None, b"TWO": BAD + b"  b\n"}, [], [], b""),
    "list-on-standard-input": ({b"-": None}, [], [],
                               hexdigest(b"a") + b"  a\n" + hexdigest(b"a") + b"  -\n"),
    "standard-input-listed": ({b"SUMS": hexdigest(b"b") + b"  -\n" + hexdigest(b"a")
                               + b"  a\n"}, [], [], CONTENTS[b"b"]),
    "one-space-form": ({b"SUMS": hexdigest(b"a") + b" a\n" + hexdigest(b"b") + b" b\n"
                        + hexdigest(b" lead") + b"  lead\n"}, [], [], b""),
    "two-character-form-then-one-space": ({b"SUMS": hexdigest(b"a") + b"  a\n"
                                           + hexdigest(b"b") + b" *b\n"
                                           + hexdigest(b"a") + b" a\n"
                                           + hexdigest(b" lead") + b"   lead\n"},
                                          [], [], b""),
    "a-mark-alone-is-a-name": ({b"SUMS": tagged(b"b") + b"\n" + hexdigest(b"a") + b" *\n"
                                + hexdigest(b"a") + b" *a\n" + hexdigest(b"a") + b" a\n"},
                               ["--warn"], ["--warn"], b""),
    "improper-first-line-decides": ({b"SUMS": b"\\" + hexdigest(b"a") + b"  bad\\escape\n"
                                     + hexdigest(b"a") + b" a\n" + hexdigest(b"b") + b" *b\n"},
                                    ["--warn"], ["--warn"], b""),
    "other-lengths-decide-nothing": ({b"SUMS": hexdigest(b"a") + b" a\n"
                                      + hexdigest(b"a", "vorn1280-1024") + b"  a\n"
                                      + hexdigest(b"b", "vorn1280-1024") + b" b\n"},
                                     ["--warn", "-l", "1024"], ["--warn", "-a", "vorn1280-1024"],
                                     b""),
    "forms-decided-per-list": ({b"ONE": hexdigest(b"a") + b" a\n",
                                b"TWO": hexdigest(b"a") + b"  a\n"}, [], [], b""),
    "tabs-crlf-nul-upper-case": ({b"SUMS": hexdigest(b"a") + b"\t a\r\n"
                                  + hexdigest(b"b").upper() + b"  b\0ignored\r\n"
                                  + b"  " + tagged(b"a") + b"\r\n"
                                  + b"VORN1280-512(b)=" + hexdigest(b"b") + b"\n"
                                  + b"\t" + tagged(b"with space") + b"\n"},
                                 [], [], b""),
    "other-algorithms-tagged": ({b"SUMS": tagged(b"a", "vorn1536-1024") + b"\n"
                                 + tagged(b"b", "vorn1280-dm12-768") + b"\n"
                                 + tagged(b"a", "vorn1280-768") + b"\n"
                                 + hexdigest(b"a", "vorn1280-1024") + b"  a\n"}, [], [], b""),
    "untagged-of-another-family": ({b"SUMS": hexdigest(b"a", "vorn1536-512") + b"  a\n"
                                    + hexdigest(b"b", "vorn1536-1024") + b"  b\n"},
                                   ["-w", "1536"], ["-a", "vorn1536"], b""),
    "untagged-dm12": ({b"SUMS": hexdigest(b"a", "vorn1280-dm12-768") + b"  a\n"},
                      ["--dm12"], ["-a", "vorn1280-dm12"], b""),
    "length-given": ({b"SUMS": hexdigest(b"a", "vorn1280-1024") + b"  a\n"
                      + hexdigest(b"b") + b"  b\n" + tagged(b"b") + b"\n"},
                     ["-l", "1024"], ["-a", "vorn1280-1024"], b""),
    "hint-for-another-family": ({b"SUMS": hexdigest(b"a", "vorn1536-512") + b"  a\n"
                                 + hexdigest(b"a", "vorn1536-1024") + b"  a\n"}, [], [], b""),
    "library-of-another-family": ({b"SUMS": tagged(b"a") + b"\n"
                                   + tagged(b"b", "vorn1536-512") + b"\n"
                                   + hexdigest(b"b") + b"  b\n"},
                                  ["--backend", "vorn1536_plain"],
                                  ["--backend", "vorn1536_plain"], b""),
}


def _normalised(stderr: bytes) -> bytes:
    """vornsum's messages as python3 -m vorn words them: its own name, and
    -a FAMILY where vornsum names -w and --dm12."""
    text = re.sub(rb"^vornsum:", b"vorn:", stderr, flags=re.M)
    text = text.replace(b"check with --dm12", b"check with -a vorn1280-dm12")
    return re.sub(rb"check with -w (\d+)", rb"check with -a vorn\1", text)


@pytest.fixture
def tree(tmp_path):
    for name, data in CONTENTS.items():
        (tmp_path / os.fsdecode(name)).write_bytes(data)
    (tmp_path / "dir").mkdir()
    return tmp_path


@pytest.mark.parametrize("lists, vornsum_options, options, stdin", SCENARIOS.values(),
                         ids=SCENARIOS.keys())
def test_check_matches_vornsum(tree, lists, vornsum_options, options, stdin):
    for name, text in lists.items():
        if text is not None:
            (tree / os.fsdecode(name)).write_bytes(text)
    names = [os.fsdecode(n) for n in lists]
    runs = []
    for command in ([str(VORNSUM), "-c", *vornsum_options, *names],
                    [sys.executable, "-m", "vorn", "-c", *options, *names]):
        runs.append(subprocess.run(command, cwd=tree, input=stdin, capture_output=True,
                                   timeout=120))
    expected, got = runs
    assert got.stdout == expected.stdout
    assert got.stderr == _normalised(expected.stderr)
    assert got.returncode == expected.returncode


def test_check_results_and_summary(tree):
    # What the comparison above takes from vornsum, stated once.
    (tree / "SUMS").write_bytes(hexdigest(b"a") + b"  a\n" + BAD + b"  b\n"
                                + hexdigest(b"a") + b"  missing\nnonsense\n")
    got = subprocess.run([sys.executable, "-m", "vorn", "-c", "SUMS"], cwd=tree,
                         capture_output=True, timeout=120)
    assert got.stdout == b"a: OK\nb: FAILED\nmissing: FAILED open or read\n"
    assert got.stderr.decode().splitlines() == [
        "vorn: missing: No such file or directory",
        "vorn: WARNING: 1 line is improperly formatted",
        "vorn: WARNING: 1 listed file could not be read",
        "vorn: WARNING: 1 computed checksum did NOT match",
        "vorn: untagged lines were checked as VORN1280-512; for VORN1280-DM12 check with "
        "-a vorn1280-dm12, for VORN1536 check with -a vorn1536 (lines written with --tag "
        "name their algorithm)"]
    assert got.returncode == 1


@pytest.mark.parametrize("options, text", [
    (["-c", "--tag"], "the --tag option is meaningless when verifying checksums"),
    (["--strict", "--quiet"], "the --strict option is meaningful only when verifying"),
    (["--warn"], "the --warn option is meaningful only when verifying"),
    (["-a", "vorn1024"], "unknown algorithm 'vorn1024'"),
    (["-c", "--backend", "nosuch"], "unknown backend 'nosuch'"),
])
def test_check_usage(tree, options, text):
    (tree / "SUMS").write_bytes(hexdigest(b"a") + b"  a\n")
    got = subprocess.run([sys.executable, "-m", "vorn", *options, "SUMS"], cwd=tree,
                         capture_output=True, timeout=120)
    assert got.returncode == 2
    assert text in got.stderr.decode()
    assert got.stdout == b""
