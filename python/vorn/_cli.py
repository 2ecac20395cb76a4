"""What the package's commands share with vornsum: standard output and
messages that end as vornsum's do, the -a option, and the options that
only checking takes."""

from __future__ import annotations

import argparse
import errno
import os
import signal
import sys
from typing import Callable, Optional

import vorn

from ._check import QUIET, STATUS, WARN
from ._lines import FAMILIES, family_name


class Output:
    """Standard output, each line written out as soon as it is known, and
    messages on standard error after it, as "PROGRAM: TEXT". After a write
    error nothing more is written; the error is reported at the end, as
    vornsum does. A broken pipe raises BrokenPipeError."""

    def __init__(self, program: bytes):
        self.program = program
        self.error: Optional[OSError] = None

    def write(self, data: bytes) -> None:
        if self.error is not None or (not data and sys.stdout is None):
            return
        try:
            if sys.stdout is None:  # started with it closed
                raise OSError(errno.EBADF, os.strerror(errno.EBADF))
            sys.stdout.flush()  # text written before, such as help
            sys.stdout.buffer.write(data)
            sys.stdout.buffer.flush()
        except BrokenPipeError:
            raise
        except OSError as error:
            self.error = error

    def flush(self) -> None:
        self.write(b"")

    def message(self, text: bytes) -> None:
        """'PROGRAM: TEXT' on standard error, after what standard output holds."""
        self.flush()
        if sys.stderr is None:
            return
        try:
            sys.stderr.flush()
            sys.stderr.buffer.write(self.program + b": " + text + b"\n")
            sys.stderr.buffer.flush()
        except BrokenPipeError:
            raise
        except OSError:
            pass  # nowhere left to say it


def run(main: Callable[[], int], out: Output) -> int:
    """main(), and how the process ends: quietly, ended by SIGPIPE as
    vornsum is, when standard output is a pipe whose reader went away; with
    'write error' and status 1 when standard output could not be written."""
    try:
        try:
            status = main()
        except SystemExit as exit:  # --help, and usage errors
            status = exit.code
        out.flush()
        if out.error is not None:
            out.message(b"write error: " + out.error.strerror.encode())
            # The interpreter flushes standard output once more as it exits:
            # what is left of it goes nowhere.
            if sys.stdout is not None:
                os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            return 1
        return status
    except BrokenPipeError:
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
        raise  # not reached


class HelpOnStandardOutput(argparse.ArgumentParser):
    """Help goes to standard output as every other line does, through
    `out`. Subparsers made with parser_class=HelpOnStandardOutput take it as
    add_parser's keyword."""

    def __init__(self, *args, out: Output, **kwargs):
        super().__init__(*args, **kwargs)
        self.out = out

    def print_help(self, file=None):
        if file is not None:
            super().print_help(file)
        else:
            self.out.write(self.format_help().encode())


def algorithm_help(checking: str) -> str:
    """The help of -a; `checking` says when untagged lines are checked."""
    families = [family_name(f).lower() for f in FAMILIES]
    return ("the algorithm: " + ", ".join(vorn._ALGORITHMS)
            + " (default: vorn1280-512); or a family, " + ", ".join(families)
            + f": its 512-bit algorithm, or {checking} untagged lines of any length")


def algorithm(name: Optional[str]):
    """(family, algorithm, the length every line must have or 0) for -a:
    an algorithm, or a family (its 512-bit algorithm, and lines of any
    length). ValueError for a name that is neither."""
    if name is None:
        return (1280, "EDMC"), "vorn1280-512", 0
    a = vorn._ALGORITHMS.get(name.lower())
    if a is not None:
        return (a.width, a.step), a.name, 8 * a.digest_size
    for family in FAMILIES:
        if family_name(family).lower() == name.lower():
            members = [a for a in vorn._ALGORITHMS.values() if (a.width, a.step) == family]
            chosen = next((a for a in members if a.digest_size == 64), members[0])
            return family, chosen.name, 0
    raise ValueError(
        f"unknown algorithm '{name}' (known: "
        + ", ".join([*vorn._ALGORITHMS, *(family_name(f).lower() for f in FAMILIES)]) + ")")


def algorithm_option(parser: argparse.ArgumentParser, name: Optional[str]):
    """algorithm(name), a usage error for a name that is neither."""
    try:
        return algorithm(name)
    except ValueError as error:
        parser.error(str(error))


def family_option(family: tuple[int, str]) -> str:
    """How these commands ask for a family, for the checker's closing hint."""
    return "-a " + family_name(family).lower()


def check_backend(parser: argparse.ArgumentParser, backend: Optional[str]) -> None:
    known = ["auto", *(row[0] for row in vorn._vorn.backends(False))]
    if backend is not None and backend not in known:
        parser.error(f"unknown backend '{backend}' (known: {', '.join(known)})")


def backend_usable(parser: argparse.ArgumentParser, out: Output, algorithm: str,
                   backend: Optional[str]) -> bool:
    """Whether the library `backend` (None or 'auto': libvorn's choice) can
    hash `algorithm` here: a usage error for a library of another
    algorithm; False, with libvorn's reason said through `out`, for one
    that cannot be used."""
    try:
        vorn.new(algorithm, backend=backend)
    except ValueError as error:  # a library of another algorithm
        parser.error(str(error))
    except vorn.BackendError as error:
        out.message(str(error).encode())
        return False
    return True


class _CheckOnly(argparse.Action):
    """An option meaningful only when checking: stores its constant, and
    remembers the first such option given, for the message without -c."""

    def __init__(self, option_strings, dest, const=True, **kwargs):
        super().__init__(option_strings, dest, nargs=0, const=const, **kwargs)

    def __call__(self, parser, namespace, values, option_string=None):
        setattr(namespace, self.dest, self.const)
        if namespace.check_only is None:
            namespace.check_only = option_string


def add_check_options(parser: argparse.ArgumentParser, title: str) -> None:
    """--ignore-missing, --quiet, --status, --strict and --warn, as vornsum
    has them (dest: ignore_missing, verbosity, strict; check_only names the
    first one given)."""
    checking = parser.add_argument_group(title)
    checking.add_argument("--ignore-missing", action=_CheckOnly,
                          help="don't fail or report status for missing files")
    checking.add_argument("--quiet", action=_CheckOnly, dest="verbosity", const=QUIET,
                          help="don't print OK for each successfully verified file")
    checking.add_argument("--status", action=_CheckOnly, dest="verbosity", const=STATUS,
                          help="don't output anything, status code shows success")
    checking.add_argument("--strict", action=_CheckOnly,
                          help="exit non-zero for improperly formatted checksum lines")
    checking.add_argument("--warn", action=_CheckOnly, dest="verbosity", const=WARN,
                          help="warn about improperly formatted checksum lines")
    parser.set_defaults(check_only=None, verbosity=None, strict=False,
                        ignore_missing=False)
