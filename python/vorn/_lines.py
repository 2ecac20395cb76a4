"""The text forms of checksum lists, as vornsum writes them: the untagged
line "HEX  NAME", the tagged line "VORN1280-512 (NAME) = HEX", the escaping
of awkward names, and names quoted for messages.

Names are bytes throughout, as they are on disk and in the lists."""

from __future__ import annotations

import re


def family_name(family: tuple[int, str]) -> str:
    """"VORN1280", "VORN1280-DM12": an algorithm's tag without its length."""
    width, step = family
    return f"VORN{width}" + ("-DM12" if step == "DM12" else "")


def needs_escape(name: bytes) -> bool:
    return any(c in name for c in b"\\\n\r")


def escape_name(name: bytes) -> bytes:
    """Backslash, newline and carriage return as \\\\, \\n and \\r."""
    return name.replace(b"\\", b"\\\\").replace(b"\n", b"\\n").replace(b"\r", b"\\r")


def checksum_line(tag: str, digest: bytes, name: bytes, tagged: bool) -> bytes:
    """The line that lists a digest, with its newline: "HEX  NAME" or
    "TAG (NAME) = HEX", the name escaped and the line marked when needed."""
    mark, shown = (b"\\", escape_name(name)) if needs_escape(name) else (b"", name)
    hexdigest = digest.hex().encode()
    if tagged:
        return mark + tag.encode() + b" (" + shown + b") = " + hexdigest + b"\n"
    return mark + hexdigest + b"  " + shown + b"\n"


_SAFE = re.compile(rb"[A-Za-z0-9%+,\-./:=@_^]+")


def _is_control(c: int) -> bool:
    return c < 0x20 or c == 0x7F


def quote_name(name: bytes) -> bytes:
    """A name in a message, quoted as a shell would need it."""
    if _SAFE.fullmatch(name):
        return name
    has_control = any(_is_control(c) for c in name)
    if b"'" in name and not has_control and not any(c in name for c in b'"$`\\!'):
        return b'"' + name + b'"'
    out = bytearray(b"'")
    for c in name:
        if c == 0x27:  # '
            out += b"'\\''"
        elif _is_control(c):
            letter = {0x0A: b"n", 0x09: b"t", 0x0D: b"r"}.get(c)
            out += b"'$'\\" + (letter or b"%03o" % c) + b"''"
        else:
            out.append(c)
    out += b"'"
    # Drop the empty quotes a leading or trailing control character leaves.
    if len(out) > 2 and out.startswith(b"''"):
        del out[:2]
    if len(out) > 2 and out.endswith(b"''"):
        del out[-2:]
    return bytes(out)
