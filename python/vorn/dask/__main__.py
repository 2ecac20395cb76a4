"""python3 -m vorn.dask manifest|check: vornsum's manifests, made and checked
on a Dask cluster."""

from __future__ import annotations

import argparse
import contextlib
import os
import sys

import vorn
import vorn.dask
from vorn._cli import (HelpOnStandardOutput, Output, add_check_options, algorithm_help,
                       algorithm_option, backend_usable, check_backend, family_option, run)
from vorn._check import Checker

_out = Output(b"vorn.dask")  # in messages: "vorn.dask: NAME: reason"

_WHERE = """\
Where it runs: with --scheduler, on that cluster; with --workers N, on a
cluster of N worker processes started here; else on the scheduler that
DASK_SCHEDULER_ADDRESS names, or on a cluster started here with one worker
process per processor, one thread each. The workers need the package vorn
and the files: on a cluster of machines, on shared storage at the same
paths (relative names are taken from this directory), or as fsspec URLs.
A progress bar is shown on standard error when it is a terminal, or with
--progress."""

_MANIFEST = """\
Lines are vornsum's, 'HEX  NAME' or with --tag 'VORN1280-512 (NAME) = HEX',
names holding a backslash, newline or carriage return escaped, sorted by
name: vornsum -c checks them as they are. Directories are walked
recursively; links to directories are not followed, FIFOs, sockets and
devices inside them are skipped. - is standard input, read here.

""" + _WHERE + """

Exit status: 0 when every file could be read, 1 when one could not or the
cluster failed, 2 on a usage error."""

_CHECK = """\
Result lines, messages and exit status are those of vornsum -c. Untagged
lines take the digest length from the number of hex digits, and the width
and step from -a: a family (vorn1280, the default; vorn1280-dm12; vorn1536),
or an algorithm, whose length every line must then have. Of --quiet,
--status and --warn the last one given counts. With no MANIFEST, or when
MANIFEST is -, the list is read from standard input.

""" + _WHERE + """

Exit status: 0 when every listed file checked out, 1 when one did not, could
not be read, or the cluster failed, 2 on a usage error."""


def _positive(text: str) -> int:
    try:
        n = int(text)
    except ValueError:
        n = 0
    if n < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not a number of workers (1 or more)")
    return n


def _common(parser: argparse.ArgumentParser, checking: str) -> None:
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDR",
                       help="run on the cluster of this scheduler (tcp://HOST:PORT)")
    where.add_argument("--workers", metavar="N", type=_positive,
                       help="run on a cluster of N worker processes started here")
    parser.add_argument("-a", "--algorithm", metavar="NAME", help=algorithm_help(checking))
    parser.add_argument("--backend", metavar="NAME",
                        help="hash with the library NAME, or 'auto' (default)")
    parser.add_argument("--progress", action=argparse.BooleanOptionalAction, default=None,
                        help="show a progress bar on standard error (default: when it "
                             "is a terminal)")


def _parser() -> argparse.ArgumentParser:
    parser = HelpOnStandardOutput(
        prog="python3 -m vorn.dask",
        description="Make or check Vorn manifests on a Dask cluster.", out=_out)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True,
                                     parser_class=HelpOnStandardOutput)
    make = commands.add_parser(
        "manifest", help="print the checksum lines of the files under the PATHs",
        description="Print the checksum lines of the files under the PATHs.",
        epilog=_MANIFEST, formatter_class=argparse.RawDescriptionHelpFormatter, out=_out)
    make.add_argument("paths", nargs="+", metavar="PATH")
    _common(make, "when checking")
    make.add_argument("--tag", action="store_true", help="create tagged checksum lines")
    verify = commands.add_parser(
        "check", help="check the files listed in MANIFESTs",
        description="Check the files listed in MANIFESTs, as vornsum -c does.",
        epilog=_CHECK, formatter_class=argparse.RawDescriptionHelpFormatter, out=_out)
    verify.add_argument("manifests", nargs="*", metavar="MANIFEST")
    _common(verify, "for")
    add_check_options(verify, "how results are reported")
    return parser


def _progress(wanted):
    """False, or the progress bar on standard error (distributed's writes to
    standard output, which holds the lines)."""
    if wanted is None:
        wanted = sys.stderr is not None and sys.stderr.isatty()
    if not wanted:
        return False

    def show(futures):
        with contextlib.redirect_stdout(sys.stderr):
            vorn.dask._show_progress(futures)
            sys.stderr.write("\n")
    return show


def _manifest(args, client, progress) -> int:
    status = 0
    for ok, text in vorn.dask._manifest_lines(args.paths, args.algorithm, args.tag, client,
                                             args.backend, progress):
        if ok:
            _out.write(text)
        else:
            _out.message(text)
            status = 1
    return status


def _check(args, client, progress, family, want_bits) -> int:
    checker = Checker(vorn.dask._hasher(client, progress), write=_out.write,
                      message=_out.message, family_option=family_option, family=family,
                      want_bits=want_bits, backend=args.backend, verbosity=args.verbosity,
                      strict=args.strict, ignore_missing=args.ignore_missing)
    return checker.check([os.fsencode(m) for m in args.manifests] or [b"-"])


def main(argv: list[str] | None = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    family, algorithm, want_bits = algorithm_option(parser, args.algorithm)
    check_backend(parser, args.backend)
    if args.command == "manifest":
        args.algorithm = algorithm
        if not backend_usable(parser, _out, algorithm, args.backend):
            return 1
    progress = _progress(args.progress)
    with contextlib.ExitStack() as stack:
        try:
            client = stack.enter_context(
                vorn.dask._connect(scheduler=args.scheduler, workers=args.workers))
        except (OSError, TimeoutError) as error:
            where = args.scheduler or os.environ.get("DASK_SCHEDULER_ADDRESS")
            _out.message(f"cannot reach the scheduler at {where}: {error}".encode()
                         if where else f"cannot start a local cluster: {error}".encode())
            return 1
        try:
            if args.command == "manifest":
                return _manifest(args, client, progress)
            return _check(args, client, progress, family, want_bits)
        except BrokenPipeError:
            raise
        except Exception as error:  # noqa: BLE001 - the cluster's failures, said plainly
            _out.message(f"the cluster failed: {type(error).__name__}: {error}".encode())
            return 1


if __name__ == "__main__":
    sys.exit(run(main, _out))
