"""python3 -m vorn [FILE]...: print or check Vorn checksums, with the lines,
messages and exit status of vornsum."""

from __future__ import annotations

import argparse
import concurrent.futures
import os
import stat
import sys
from typing import Iterator

import vorn
from vorn._check import Checker, Job, Result, standard_input
from vorn._cli import (HelpOnStandardOutput, Output, add_check_options, algorithm_help,
                       algorithm_option, backend_usable, check_backend, family_option, run)
from vorn._lines import checksum_line, family_name, quote_name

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


_out = Output(b"vorn")  # in messages: "vorn: NAME: reason"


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


def _parser() -> argparse.ArgumentParser:
    parser = HelpOnStandardOutput(
        prog="python3 -m vorn", description="Print or check Vorn checksums.",
        epilog=_EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter, out=_out)
    parser.add_argument("files", nargs="*", metavar="FILE")
    parser.add_argument("-a", "--algorithm", metavar="NAME", help=algorithm_help("with -c"))
    parser.add_argument("--backend", metavar="NAME",
                        help="hash with the library NAME, or 'auto' (default)")
    parser.add_argument("-c", "--check", action="store_true",
                        help="read checksums from the FILEs and check them")
    parser.add_argument("--tag", action="store_true", help="create tagged checksum lines")
    parser.add_argument("--list-backends", action="store_true",
                        help="list the libraries, whether this processor can run "
                             "them, and which one 'auto' picks")
    add_check_options(parser, "the following five options are useful only when "
                              "verifying checksums")
    return parser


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
    family, algorithm, want_bits = algorithm_option(parser, args.algorithm)
    check_backend(parser, args.backend)
    files = [os.fsencode(f) for f in args.files] or [b"-"]

    if args.check:
        checker = Checker(
            _hash_files, write=_out.write, message=_out.message,
            family_option=family_option,
            family=family, want_bits=want_bits, backend=args.backend,
            verbosity=args.verbosity, strict=args.strict,
            ignore_missing=args.ignore_missing)
        return checker.check(files)

    if not backend_usable(parser, _out, algorithm, args.backend):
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


if __name__ == "__main__":
    sys.exit(run(main, _out))
