"""python3 -m vorn [FILE]...: Vorn checksums, in the lines vornsum prints."""

from __future__ import annotations

import argparse
import concurrent.futures
import os
import shlex
import stat
import sys

import vorn

_EPILOG = """\
With no FILE, or when FILE is -, read standard input. Lines are 'HEX  NAME'
or, with --tag, 'VORN1280-512 (NAME) = HEX', as vornsum writes them; names
holding a backslash, newline or carriage return are escaped and the line
starts with '\\'. Standard input, FIFOs and devices are read one at a time,
in argument order. Exit status: 0 on success, 1 when a file could not be
read, 2 on a usage error."""


def _escape(name: bytes) -> tuple[bytes, bytes]:
    """The name as an output line shows it, and the line's leading mark."""
    if not any(c in name for c in b"\\\n\r"):
        return name, b""
    escaped = name.replace(b"\\", b"\\\\").replace(b"\n", b"\\n").replace(b"\r", b"\\r")
    return escaped, b"\\"


def _hash_file(path: str, algorithm: str, backend: str | None):
    """(digest, None) or (None, the reason the file could not be read)."""
    try:
        if path == "-":
            return vorn.file_digest(sys.stdin.buffer, algorithm, backend=backend).digest(), None
        with open(path, "rb", buffering=0) as f:
            return vorn.file_digest(f, algorithm, backend=backend).digest(), None
    except OSError as error:
        return None, error.strerror or str(error)


def _read_once(path: str) -> bool:
    """Whether the file can be read only once: standard input, a FIFO, a
    character device or a socket. Two threads must never read it at once."""
    if path == "-":
        return True
    try:
        mode = os.stat(path).st_mode
    except OSError:
        return False  # opening it fails
    return stat.S_ISFIFO(mode) or stat.S_ISCHR(mode) or stat.S_ISSOCK(mode)


def _list_backends() -> int:
    print(f"Libraries are loaded from {vorn.library_dir() or '(unknown)'}")
    cpu = vorn.cpu_features()
    print(f"Processor features: {' '.join(cpu.detected) or 'none'}; "
          f"used: {cpu.error or ' '.join(cpu.usable) or 'none'}\n")
    rows = vorn.backends()
    print(f"{'BACKEND':22} {'COMPUTES':15} {'NEEDS':12} STATUS")
    for b in rows:
        family = f"VORN{b.width}" + ("-DM12" if b.step == "DM12" else "")
        status = "ready" if b.usable else b.error
        print(f"{b.name:22} {family:15} {' '.join(b.needs) or '-':12} {status}")
    print(f"\n{'ALGORITHM':22} AUTO PICKS")
    for b in rows:
        for family in b.automatic:
            print(f"{family.upper():22} {b.name}")
    return 0


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m vorn", description="Print Vorn checksums.", epilog=_EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", metavar="FILE")
    parser.add_argument("-a", "--algorithm", default="vorn1280-512", metavar="NAME",
                        help="the algorithm: " + ", ".join(vorn._ALGORITHMS)
                             + " (default: vorn1280-512)")
    parser.add_argument("--backend", default=None, metavar="NAME",
                        help="hash with the library NAME, or 'auto' (default)")
    parser.add_argument("--tag", action="store_true", help="create tagged checksum lines")
    parser.add_argument("--list-backends", action="store_true",
                        help="list the libraries, whether this processor can run "
                             "them, and which one 'auto' picks")
    args = parser.parse_args(argv)
    if args.list_backends:
        return _list_backends()

    try:
        template = vorn.new(args.algorithm, backend=args.backend)
    except ValueError as error:
        parser.error(str(error))
    except vorn.BackendError as error:
        print(f"vorn: {error}", file=sys.stderr)
        return 1
    tag = vorn._ALGORITHMS[template.name].tag

    files = args.files or ["-"]
    status = 0
    out = sys.stdout.buffer
    # Regular files are hashed in parallel; files that can be read only once
    # by one thread of their own, one at a time in argument order, as
    # vornsum reads them.
    workers = min(len(files), os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool, \
            concurrent.futures.ThreadPoolExecutor(max_workers=1) as in_order:
        results = [(in_order if _read_once(p) else pool).submit(
            _hash_file, p, template.name, args.backend) for p in files]
        for path, result in zip(files, results):
            digest, error = result.result()
            if error is not None:
                out.flush()
                print(f"vorn: {shlex.quote(path)}: {error}", file=sys.stderr)
                status = 1
                continue
            name, mark = _escape(os.fsencode(path))
            hexdigest = digest.hex().encode()
            if args.tag:
                line = mark + tag.encode() + b" (" + name + b") = " + hexdigest
            else:
                line = mark + hexdigest + b"  " + name
            out.write(line + b"\n")
    out.flush()
    return status


if __name__ == "__main__":
    sys.exit(main())
