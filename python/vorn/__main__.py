"""python3 -m vorn [FILE]...: print or check Vorn checksums, with the lines,
messages and exit status of vornsum."""

from __future__ import annotations

import argparse
import concurrent.futures
import errno
import os
import signal
import stat
import sys
from typing import Iterator

import vorn
from vorn._check import QUIET, STATUS, WARN, Checker, Job, Result, standard_input
from vorn._lines import FAMILIES, checksum_line, family_name, quote_name

_PROGRAM = b"vorn"  # in messages: "vorn: NAME: reason"

_EPILOG = """\
With no FILE, or when FILE is -, read standard input. Lines are 'HEX  NAME'
or, with --tag, 'VORN1280-512 (NAME) = HEX', as vornsum writes them; names
holding a backslash, newline or carriage return are escaped and the line
starts with '\\'. Standard input, FIFOs and devices are read one at a time,
in argument order.

When checking, lines are read in both forms. Untagged lines take the digest
length from the number of hex digits, and the width and step from -a: a
family (vorn1280, the default; vorn1280-dm12; vorn1536), or an algorithm,
whose length every line must then have. The first untagged line decides
whether the list writes them 'HEX NAME' or 'HEX  NAME' (and 'HEX *NAME'); a
line of the other form is improperly formatted. Of --quiet, --status and
--warn the last one given counts.

Exit status: 0 on success, 1 when a file could not be read or a checksum did
not match, 2 on a usage error."""


class _Output:
    """Standard output, each line written out as soon as it is known, and
    messages on standard error after it. After a write error nothing more
    is written; the error is reported at the end, as vornsum does. A broken
    pipe raises BrokenPipeError."""

    def __init__(self):
        self.error: OSError | None = None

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
        """'vorn: TEXT' on standard error, after what standard output holds."""
        self.flush()
        if sys.stderr is None:
            return
        try:
            sys.stderr.flush()
            sys.stderr.buffer.write(_PROGRAM + b": " + text + b"\n")
            sys.stderr.buffer.flush()
        except BrokenPipeError:
            raise
        except OSError:
            pass  # nowhere left to say it


_out = _Output()


def _read_once(path: bytes) -> bool:
    """Whether the file can be read only once: standard input, a FIFO, a
    character device or a socket. Two threads must never read it at once."""
    if path == b"-":
        return True
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False  # opening it fails
    return stat.S_ISFIFO(mode) or stat.S_ISCHR(mode) or stat.S_ISSOCK(mode)


def _hash_file(job: Job) -> Result:
    try:
        if job.path == b"-":
            f = standard_input()
            return vorn.file_digest(f, job.algorithm, backend=job.backend).digest(), None
        with open(job.path, "rb", buffering=0) as f:
            return vorn.file_digest(f, job.algorithm, backend=job.backend).digest(), None
    except OSError as error:
        return None, error


def _hash_files(jobs: list[Job]) -> Iterator[Result]:
    """The results of the jobs, in order, each as soon as it and those
    before it are known. Regular files are hashed in parallel; files that
    can be read only once by one thread of their own, one at a time in
    order, as vornsum reads them."""
    if not jobs:
        return
    pool = concurrent.futures.ThreadPoolExecutor(min(len(jobs), os.cpu_count() or 1))
    in_order = concurrent.futures.ThreadPoolExecutor(1)
    try:
        futures = [(in_order if _read_once(job.path) else pool).submit(_hash_file, job)
                   for job in jobs]
        for future in futures:
            yield future.result()
    finally:
        for executor in (pool, in_order):
            executor.shutdown(wait=False, cancel_futures=True)


def _list_backends() -> int:
    cpu = vorn.cpu_features()
    rows = vorn.backends()
    lines = [f"Libraries are loaded from {vorn.library_dir() or '(unknown)'}",
             f"Processor features: {' '.join(cpu.detected) or 'none'}; "
             f"used: {cpu.error or ' '.join(cpu.usable) or 'none'}", "",
             f"{'BACKEND':22} {'COMPUTES':15} {'NEEDS':12} STATUS"]
    for b in rows:
        status = "ready" if b.usable else b.error
        lines.append(f"{b.name:22} {family_name((b.width, b.step)):15} "
                     f"{' '.join(b.needs) or '-':12} {status}")
    lines += ["", f"{'ALGORITHM':22} AUTO PICKS"]
    lines += [f"{family.upper():22} {b.name}" for b in rows for family in b.automatic]
    _out.write("".join(line + "\n" for line in lines).encode())
    return 0


class _Parser(argparse.ArgumentParser):
    """Help goes to standard output as every other line does."""

    def print_help(self, file=None):
        if file is not None:
            super().print_help(file)
        else:
            _out.write(self.format_help().encode())


class _CheckOnly(argparse.Action):
    """An option meaningful only when checking: stores its constant, and
    remembers the first such option given, for the message without -c."""

    def __init__(self, option_strings, dest, const=True, **kwargs):
        super().__init__(option_strings, dest, nargs=0, const=const, **kwargs)

    def __call__(self, parser, namespace, values, option_string=None):
        setattr(namespace, self.dest, self.const)
        if namespace.check_only is None:
            namespace.check_only = option_string


def _parser() -> argparse.ArgumentParser:
    families = [family_name(f).lower() for f in FAMILIES]
    parser = _Parser(
        prog="python3 -m vorn", description="Print or check Vorn checksums.",
        epilog=_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", metavar="FILE")
    parser.add_argument("-a", "--algorithm", metavar="NAME",
                        help="the algorithm: " + ", ".join(vorn._ALGORITHMS)
                             + " (default: vorn1280-512); or a family, "
                             + ", ".join(families) + ": its 512-bit algorithm, or "
                             "with -c untagged lines of any length")
    parser.add_argument("--backend", metavar="NAME",
                        help="hash with the library NAME, or 'auto' (default)")
    parser.add_argument("-c", "--check", action="store_true",
                        help="read checksums from the FILEs and check them")
    parser.add_argument("--tag", action="store_true", help="create tagged checksum lines")
    parser.add_argument("--list-backends", action="store_true",
                        help="list the libraries, whether this processor can run "
                             "them, and which one 'auto' picks")
    checking = parser.add_argument_group(
        "the following five options are useful only when verifying checksums")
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
    return parser


def _algorithm(parser, name: str | None):
    """(family, algorithm, the length every line must have or 0) for -a."""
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
    parser.error(f"unknown algorithm '{name}' (known: "
                 + ", ".join([*vorn._ALGORITHMS, *(family_name(f).lower() for f in FAMILIES)])
                 + ")")


def main(argv: list[str] | None = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.list_backends:
        return _list_backends()
    if args.check and args.tag:
        parser.error("the --tag option is meaningless when verifying checksums")
    if not args.check and args.check_only is not None:
        parser.error(f"the {args.check_only} option is meaningful only when "
                     "verifying checksums")
    family, algorithm, want_bits = _algorithm(parser, args.algorithm)
    known = ["auto", *(row[0] for row in vorn._vorn.backends(False))]
    if args.backend is not None and args.backend not in known:
        parser.error(f"unknown backend '{args.backend}' (known: {', '.join(known)})")
    files = [os.fsencode(f) for f in args.files] or [b"-"]

    if args.check:
        checker = Checker(
            _hash_files, write=_out.write, message=_out.message,
            family_option=lambda f: "-a " + family_name(f).lower(),
            family=family, want_bits=want_bits, backend=args.backend,
            verbosity=args.verbosity, strict=args.strict,
            ignore_missing=args.ignore_missing)
        return checker.check(files)

    try:
        vorn.new(algorithm, backend=args.backend)
    except ValueError as error:  # a library of another algorithm
        parser.error(str(error))
    except vorn.BackendError as error:
        _out.message(str(error).encode())
        return 1
    tag = vorn._ALGORITHMS[algorithm].tag
    status = 0
    jobs = [Job(path, algorithm, args.backend) for path in files]
    for job, (digest, error) in zip(jobs, _hash_files(jobs)):
        if error is not None:
            _out.message(quote_name(job.path) + b": " + error.strerror.encode())
            status = 1
        else:
            _out.write(checksum_line(tag, digest, job.path, args.tag))
    return status


def _run() -> int:
    """main(), and how the process ends: quietly, ended by SIGPIPE as
    vornsum is, when standard output is a pipe whose reader went away; with
    'write error' and status 1 when standard output could not be written."""
    try:
        try:
            status = main()
        except SystemExit as exit:  # --help, and usage errors
            status = exit.code
        _out.flush()
        if _out.error is not None:
            _out.message(b"write error: " + _out.error.strerror.encode())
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


if __name__ == "__main__":
    sys.exit(_run())
