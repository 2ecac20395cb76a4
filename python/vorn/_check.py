"""Checking lists of checksums, with vornsum -c's results, messages and
exit status.

The checking is apart from the hashing: a Checker reads the lists, decides
what each line asks for, and hands the files to a hasher, a function that
hashes a list of Jobs and yields their results in order. python3 -m vorn
passes one that hashes in threads of this process; another may hash them
elsewhere. Result lines and messages go to the functions the caller gives."""

from __future__ import annotations

import errno
import os
import sys
from typing import Callable, Iterable, NamedTuple, Optional

import vorn

from ._lines import (FAMILIES, IMPROPER, Entry, family_name, parse_line, quote_name,
                     result_line)


class Job(NamedTuple):
    """A file to hash ("-" is standard input) and how."""

    path: bytes
    algorithm: str  # "vorn1280-512"
    backend: Optional[str]  # the library's name; None for libvorn's choice


# (digest, None) or (None, the OSError that stopped the reading), per job.
Result = tuple[Optional[bytes], Optional[OSError]]
Hasher = Callable[[list[Job]], Iterable[Result]]

QUIET, STATUS, WARN = "quiet", "status", "warn"  # verbosities; None: normal


def standard_input():
    """The binary standard input the process started with. A process
    started with it closed has none (sys.stdin is None): reading it fails
    with EBADF, and never reads whatever file took descriptor 0 since."""
    if sys.stdin is None:
        raise OSError(errno.EBADF, os.strerror(errno.EBADF))
    return sys.stdin.buffer


def _read_list(name: bytes) -> bytes:
    if name == b"-":
        return standard_input().read()
    with open(name, "rb") as f:
        return f.read()


def _plural(n: int, one: str, many: str) -> str:
    return f"{n} {one if n == 1 else many}"


class Checker:
    """Checks lists of checksums, one after the other, as vornsum -c does.

    family: the width and step of untagged lines, (1280, "EDMC");
    want_bits: the one digest length every line must have (0: any);
    backend: the library to hash with (None: libvorn's choice);
    verbosity: None, QUIET, STATUS or WARN; strict, ignore_missing: as the
    options; write(bytes): writes result lines; message(bytes): reports a
    problem (without the program's name or a newline); family_option(family):
    how the caller's user asks for a family, for the closing hint."""

    def __init__(self, hasher: Hasher, *, write: Callable[[bytes], None],
                 message: Callable[[bytes], None],
                 family_option: Callable[[tuple[int, str]], str],
                 family: tuple[int, str] = (1280, "EDMC"), want_bits: int = 0,
                 backend: Optional[str] = None, verbosity: Optional[str] = None,
                 strict: bool = False, ignore_missing: bool = False):
        self._hasher = hasher
        self._write, self._message = write, message
        self._family_option = family_option
        self._family, self._want_bits, self._backend = family, want_bits, backend
        self._verbosity, self._strict = verbosity, strict
        self._ignore_missing = ignore_missing
        self._usable: dict[tuple[int, str], bool] = {}  # per family, once
        self._failed_untagged: list[str] = []  # tags, in order, once each

    def check(self, lists: Iterable[bytes]) -> int:
        """Checks every list; the exit status: 0 when all checked out."""
        ok = True
        for name in lists:
            ok = self.check_list(name) and ok
        self.hint()
        return 0 if ok else 1

    def _say(self, text: str) -> None:
        self._message(text.encode())

    def _library_usable(self, algorithm: str) -> bool:
        """Whether the library for the algorithm's family can be had; when
        not, says why, once per family."""
        a = vorn._ALGORITHMS[algorithm]
        family = (a.width, a.step)
        if family not in self._usable:
            try:
                vorn.new(algorithm, backend=self._backend)
                self._usable[family] = True
            except (ValueError, vorn.BackendError) as error:
                self._usable[family] = False
                self._say(str(error))
        return self._usable[family]

    def _lines(self, list_name: bytes, text: bytes) -> list[tuple[int, object]]:
        """The lines of a list that count: (number from 1, Entry or IMPROPER).

        The first untagged line decides the form of the others (see
        _lines.ONE_SPACE). A list read from standard input cannot name
        standard input, which it has used up: such a line is improper."""
        lines = []
        form = None
        pieces = text.split(b"\n")
        if pieces[-1] == b"":
            pieces.pop()
        for number, line in enumerate(pieces, 1):
            if line.endswith(b"\r"):
                line = line[:-1]
            parsed, line_form = parse_line(line, self._family, self._want_bits, form)
            form = form or line_form
            if parsed is None:
                continue
            if isinstance(parsed, Entry) and list_name == b"-" and parsed.name == b"-":
                parsed = IMPROPER
            lines.append((number, parsed))
        return lines

    def check_list(self, list_name: bytes) -> bool:
        """Checks one list; True when everything listed in it checked out."""
        shown = quote_name(b"standard input" if list_name == b"-" else list_name)
        try:
            text = _read_list(list_name)
        except OSError as error:
            self._message(quote_name(list_name) + b": " + error.strerror.encode())
            return False
        lines = self._lines(list_name, text)
        entries = [parsed for _, parsed in lines if parsed is not IMPROPER]
        usable = [self._library_usable(e.algorithm) for e in entries]
        results = iter(self._hasher([Job(e.name, e.algorithm, self._backend)
                                     for e, ok in zip(entries, usable) if ok]))
        improper = unreadable = mismatched = matched = unchecked = 0
        status, quiet = self._verbosity == STATUS, self._verbosity in (QUIET, STATUS)
        usable_of = iter(usable)
        for number, parsed in lines:
            if parsed is IMPROPER:
                improper += 1
                if self._verbosity == WARN:
                    self._message(shown + b": %d: improperly formatted VORN checksum line"
                                  % number)
                continue
            if not next(usable_of):  # said once, when the library failed
                unchecked += 1
                continue
            digest, error = next(results)
            if error is not None:
                if self._ignore_missing and error.errno == errno.ENOENT:
                    continue
                unreadable += 1
                self._message(quote_name(parsed.name) + b": " + error.strerror.encode())
                if not status:
                    self._write(result_line(parsed.name, b"FAILED open or read"))
            elif digest == parsed.digest:
                matched += 1
                if not quiet:
                    self._write(result_line(parsed.name, b"OK"))
            else:
                mismatched += 1
                if not status:
                    self._write(result_line(parsed.name, b"FAILED"))
                tag = vorn._ALGORITHMS[parsed.algorithm].tag
                if not parsed.tagged and tag not in self._failed_untagged:
                    self._failed_untagged.append(tag)

        if not entries:
            self._message(shown + b": no properly formatted checksum lines found")
            return False
        if not status:
            if improper:
                self._say("WARNING: " + _plural(improper, "line is", "lines are")
                          + " improperly formatted")
            if unreadable:
                self._say("WARNING: " + _plural(unreadable, "listed file could",
                                                "listed files could") + " not be read")
            if mismatched:
                self._say("WARNING: " + _plural(mismatched, "computed checksum did",
                                                "computed checksums did") + " NOT match")
            if self._ignore_missing and not matched and not unchecked:
                self._message(shown + b": no file was verified")
        return (matched > 0 and not mismatched and not unreadable and not unchecked
                and not (self._strict and improper))

    def hint(self) -> None:
        """After the last list: when an untagged line failed, which algorithm
        it was checked as, and how to check the other families."""
        if not self._failed_untagged or self._verbosity == STATUS:
            return
        others = ", for ".join(f"{family_name(f)} check with {self._family_option(f)}"
                               for f in FAMILIES if f != self._family)
        self._say(f"untagged lines were checked as {', '.join(self._failed_untagged)}; "
                  f"for {others} (lines written with --tag name their algorithm)")
