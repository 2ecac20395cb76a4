"""Writes the type stub of the package vorn: the template with one
constructor per algorithm of libvorn's table in place of its marker line.

    write_stub.py TEMPLATE OUTPUT      (with the built package importable)
"""
import re
import sys

import vorn

MARKER = "# @CONSTRUCTORS@\n"


def main(template_path: str, output_path: str) -> None:
    with open(template_path, encoding="utf-8") as f:
        template = f.read()
    if template.count(MARKER) != 1:
        sys.exit(f"{template_path}: expected the line {MARKER.strip()!r} once")
    # The constructors take what new() takes after the name.
    found = re.search(r"^def new\(name: str, (.*?)\) -> Hash: \.\.\.$", template,
                      re.M | re.S)
    if found is None:
        sys.exit(f"{template_path}: expected 'def new(name: str, ...) -> Hash: ...'")
    parameters = " ".join(found.group(1).split())
    constructors = "".join(
        f"def {name.replace('-', '_')}({parameters}) -> Hash: ...\n"
        for name in vorn._ALGORITHMS)
    with open(output_path, "w", encoding="utf-8") as f:
        f.write(template.replace(MARKER, "# One constructor per algorithm.\n" + constructors))


if __name__ == "__main__":
    main(*sys.argv[1:])
