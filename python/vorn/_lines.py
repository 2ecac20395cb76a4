"""The text forms of checksum lists, as vornsum reads and writes them: the
untagged line "HEX  NAME", the tagged line "VORN1280-512 (NAME) = HEX", the
escaping of awkward names, and names quoted for messages.

Names are bytes throughout, as they are on disk and in the lists."""

from __future__ import annotations

import re
from typing import NamedTuple, Optional

from . import _ALGORITHMS

# Each algorithm by its tag ("VORN1280-DM12-512"), and the families
# (width, step) in the table's order.
_BY_TAG = {a.tag.encode(): a for a in _ALGORITHMS.values()}
FAMILIES = list(dict.fromkeys((a.width, a.step) for a in _ALGORITHMS.values()))


def family_name(family: tuple[int, str]) -> str:
    """"VORN1280", "VORN1280-DM12": an algorithm's tag without its length."""
    width, step = family
    return f"VORN{width}" + ("-DM12" if step == "DM12" else "")


def needs_escape(name: bytes) -> bool:
    return any(c in name for c in b"\\\n\r")


def escape_name(name: bytes) -> bytes:
    """Backslash, newline and carriage return as \\\\, \\n and \\r."""
    return name.replace(b"\\", b"\\\\").replace(b"\n", b"\\n").replace(b"\r", b"\\r")


def _unescape_name(name: bytes) -> Optional[bytes]:
    out = bytearray()
    i = 0
    while i < len(name):
        c = name[i]
        if c != 0x5C:  # backslash
            out.append(c)
        else:
            i += 1
            if i == len(name):
                return None
            escaped = {0x5C: 0x5C, 0x6E: 0x0A, 0x72: 0x0D}.get(name[i])
            if escaped is None:
                return None
            out.append(escaped)
        i += 1
    return bytes(out)


def checksum_line(tag: str, digest: bytes, name: bytes, tagged: bool) -> bytes:
    """The line that lists a digest, with its newline: "HEX  NAME" or
    "TAG (NAME) = HEX", the name escaped and the line marked when needed."""
    mark, shown = (b"\\", escape_name(name)) if needs_escape(name) else (b"", name)
    hexdigest = digest.hex().encode()
    if tagged:
        return mark + tag.encode() + b" (" + shown + b") = " + hexdigest + b"\n"
    return mark + hexdigest + b"  " + shown + b"\n"


def result_line(name: bytes, result: bytes) -> bytes:
    """"NAME: OK" and the like; a name holding a newline is escaped."""
    if b"\n" in name:
        name = b"\\" + escape_name(name)
    return name + b": " + result + b"\n"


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


class Entry(NamedTuple):
    """A line of a list that names a file and its digest."""

    algorithm: str  # "vorn1280-512"
    name: bytes
    digest: bytes
    tagged: bool  # the line names its algorithm


IMPROPER = "improper"  # what parse_line returns for a line it cannot read

# The two forms of untagged line, which one list does not mix: "HEX NAME"
# (one blank) and "HEX  NAME" or "HEX *NAME" (a blank and a mark). The first
# untagged line of a list decides. In a list of the first form a space or
# '*' after the blank is part of the name; in a list of the second form a
# line without the mark is improper. So a file whose name starts with a
# space is never checked in place of another.
ONE_SPACE, MARKED = "one-space", "marked"


def _blank(c: int) -> bool:
    return c in (0x20, 0x09)


def _before_nul(s: bytes) -> bytes:
    end = s.find(b"\0")
    return s if end < 0 else s[:end]


def _hex(text: bytes) -> Optional[bytes]:
    """The bytes an even number of hex digits (either case) spell, or None."""
    if len(text) % 2 or not re.fullmatch(rb"[0-9A-Fa-f]*", text):
        return None
    return bytes.fromhex(text.decode("ascii"))


def _tagged(rest: bytes):
    """(algorithm, digest, raw name) of "TAG (NAME) = HEX", or None."""
    p = 0
    while p < len(rest) and rest[p] not in b" (":
        p += 1
    algorithm = _BY_TAG.get(rest[:p])
    if algorithm is None:
        return None
    if rest[p:p + 1] == b" ":
        p += 1
    if rest[p:p + 1] != b"(":
        return None
    opening, closing = p + 1, rest.rfind(b")")
    if closing < opening:
        return None
    tail = _before_nul(rest[closing + 1:]).lstrip(b" \t")
    if not tail.startswith(b"="):
        return None
    tail = tail[1:].lstrip(b" \t")
    if len(tail) != 2 * algorithm.digest_size:
        return None
    digest = _hex(tail)
    if digest is None:
        return None
    return algorithm, digest, rest[opening:closing]


def _untagged(rest: bytes, family: tuple[int, str], form: Optional[str]):
    """(algorithm, digest, raw name, the line's form) of "HEX  NAME" in a
    list of the given form (None: not decided yet), or None. A space or '*'
    after the blank marks the name unless it is all that is left."""
    rest = _before_nul(rest)
    length = len(re.match(rb"[0-9A-Fa-f]*", rest).group())
    algorithm = next((a for a in _ALGORITHMS.values()
                      if (a.width, a.step) == family and 2 * a.digest_size == length), None)
    if algorithm is None or length == len(rest) or not _blank(rest[length]):
        return None
    p = length + 1
    marked = p + 1 < len(rest) and rest[p] in b" *"
    if not marked and form == MARKED:
        return None
    if marked and form != ONE_SPACE:
        return algorithm, _hex(rest[:length]), rest[p + 1:], MARKED
    return algorithm, _hex(rest[:length]), rest[p:], ONE_SPACE


def parse_line(line: bytes, family: tuple[int, str], want_bits: int = 0,
               form: Optional[str] = None):
    """One line of a list, without its line terminator, in a list of the
    untagged form `form` (None: not decided yet): (an Entry, IMPROPER, or
    None for a line that is skipped; the form the line decides, or None).

    Untagged lines take their length from the number of hex digits and
    their width and step from `family`; `want_bits`, when not 0, is the one
    length every line must have, and a line of another length decides
    nothing. A NUL byte ends the name."""
    if not line or line.startswith(b"#"):
        return None, None
    i = 0
    while i < len(line) and _blank(line[i]):
        i += 1
    if i == len(line):
        return IMPROPER, None
    escaped = line[i] == 0x5C  # a backslash: the name is escaped
    rest = line[i + 1:] if escaped else line[i:]
    line_form = None
    if rest.startswith(b"VORN"):
        parsed = _tagged(rest)
    else:
        parsed = _untagged(rest, family, form)
        if parsed is not None:
            *parsed, line_form = parsed
    if parsed is None:
        return IMPROPER, None
    algorithm, digest, raw_name = parsed
    if want_bits and 8 * algorithm.digest_size != want_bits:
        return IMPROPER, None
    name = _before_nul(raw_name)
    if escaped and name:
        name = _unescape_name(name)
    if not name:
        return IMPROPER, line_form
    return Entry(algorithm.name, name, digest, line_form is None), line_form
