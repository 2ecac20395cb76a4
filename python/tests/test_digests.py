"""Digests: the reference digests and the interop vectors through every path
of the package, streaming against one shot against libvorn's own vorn_hash
for random messages and splits, and every library against the others."""

import json

import pytest
from hypothesis import given, strategies as st

import vorn
from conftest import ALGORITHMS, NAMES, VECTORS


def filler(n: int) -> bytes:
    return bytes((37 * i + 1) % 256 for i in range(n))


# Reference digests, first 16 bytes: (algorithm, message, bits, digest prefix).
REFERENCE = [
    ("vorn1280-512", b"", 0, "77e45e6e62bb2591358fb6ba223443a0"),
    ("vorn1280-768", b"", 0, "a815480a02bead0231f87a6f3a6653e0"),
    ("vorn1280-1024", b"", 0, "cfa40fe70b8fcb311bf6d3f2345d97ba"),
    ("vorn1280-512", b"abc", 24, "533f2ce9544f383b7868579c0d65401f"),
    ("vorn1280-768", b"abc", 24, "103e08b2b6919868f694ee7ab4fc6715"),
    ("vorn1280-1024", b"abc", 24, "b8cdba1fa5ac7f79e4915aaacf722bb6"),
    ("vorn1280-1024", b"\xb7", 5, "f717a2d2721d339b6e307fba289bf42a"),
    ("vorn1280-512", filler(88), 704, "a0dd3a50c4ac3e2a77d25ce198c04a4f"),
    ("vorn1280-512", filler(88), 703, "6a2a67df69d62fd091cec51d50b75e6d"),
    ("vorn1280-512", filler(300), 2400, "eaa83fd24692a83462c1e2227d6fa4b1"),
    ("vorn1280-dm12-512", b"", 0, "66b4c625fe1be01277c8c80787fe6cbd"),
    ("vorn1280-dm12-768", b"", 0, "62813e3ab69438fe4ce200500517a7ca"),
    ("vorn1280-dm12-1024", b"", 0, "93ebe4da4f15410be9b61484ff9d5dc4"),
    ("vorn1280-dm12-512", b"abc", 24, "9e11ace1aa87339d4c1695908a787cf7"),
    ("vorn1280-dm12-512", filler(88), 704, "a0d5287a28af42d9168571ac2580be17"),
    ("vorn1536-512", b"", 0, "cdf135105ddac59e00f7ef617bfa8814"),
    ("vorn1536-768", b"", 0, "94ecd21b59600ef246928bcfe5188e23"),
    ("vorn1536-1024", b"", 0, "0ff79d8d5065bba00e4eb0dc2170a912"),
    ("vorn1536-512", b"abc", 24, "3491dd4624ff984f94f8bd04a870bd77"),
    ("vorn1536-768", b"abc", 24, "ef5046af86fbb9543ba9ee3c9ef284d0"),
    ("vorn1536-1024", b"abc", 24, "7062b107f5bfa6eeb6bc78cccb34e800"),
    ("vorn1536-1024", b"\xb7", 5, "a7feb57f51effc5e8772a8aae34e8710"),
    ("vorn1536-512", filler(120), 960, "033a90cb26965b2d6b7e02667d8decdc"),
    ("vorn1536-512", filler(300), 2400, "d45dd219957bb659b711fc62d6cbf61e"),
]


def streamed(name: str, message: bytes, bits: int, cuts=(), backend=None) -> bytes:
    """The digest of the first `bits` bits of message, fed in pieces cut at
    `cuts` and finished with the trailing partial byte."""
    whole = bits // 8
    h = vorn.new(name, backend=backend)
    start = 0
    for cut in sorted(min(c, whole) for c in cuts):
        h.update(message[start:cut])
        start = cut
    h.update(message[start:whole])
    if bits % 8:
        return h.digest_bits(message[whole], bits % 8)
    return h.digest()


@pytest.mark.parametrize("name, message, bits, prefix", REFERENCE)
def test_reference_digests(name, message, bits, prefix):
    assert vorn.digest(name, message, bits=bits).hex()[:32] == prefix
    assert streamed(name, message, bits, cuts=[1, 90]).hex()[:32] == prefix
    if bits % 8 == 0:
        constructor = getattr(vorn, name.replace("-", "_"))
        assert constructor(message).hexdigest()[:32] == prefix


def _vector_cases():
    for h in json.loads(VECTORS.read_text())["hashes"]:
        for v in h["vectors"]:
            yield pytest.param(h["name"], v["message_bits"], v["digest"],
                               id=f"{h['name']}-{v['message_bits']}")


@pytest.mark.parametrize("tag, bits, expected", _vector_cases())
def test_interop_vectors(tag, bits, expected):
    # The unused low bits of a trailing partial byte hold the pattern too.
    message = bytes(i % 251 for i in range((bits + 7) // 8))
    name = tag.lower()
    assert vorn.digest(name, message, bits=bits).hex() == expected
    assert streamed(name, message, bits, cuts=[bits // 16, bits // 16 + 1]).hex() == expected


@pytest.mark.parametrize("name, digest_size, block_size", ALGORITHMS)
def test_attributes_follow_the_parameter_set(name, digest_size, block_size):
    for h in (vorn.new(name), vorn.new(name.upper()),
              getattr(vorn, name.replace("-", "_"))()):
        assert (h.name, h.digest_size, h.block_size) == (name, digest_size, block_size)
        assert len(h.digest()) == digest_size


def test_the_family_is_libvorns_table():
    assert sorted(vorn.algorithms_guaranteed | vorn.algorithms_available) == sorted(NAMES)
    # Every algorithm has a portable library, DM12 included.
    assert vorn.algorithms_guaranteed == set(NAMES)


@given(name=st.sampled_from(NAMES),
       message=st.binary(max_size=1500),
       cuts=st.lists(st.integers(0, 1500), max_size=6),
       last=st.integers(0, 255), last_bits=st.integers(0, 7))
def test_streaming_equals_one_shot_equals_libvorn(libvorn, name, message, cuts, last,
                                                  last_bits):
    if name not in vorn.algorithms_available:
        pytest.skip(f"{name} cannot be computed here")
    bits = len(message) * 8 + last_bits
    full = message + bytes([last]) if last_bits else message
    expected = libvorn.hash(name, full, bits)
    assert streamed(name, full, bits, cuts) == expected
    assert vorn.digest(name, full, bits=bits) == expected
    if not last_bits:
        assert vorn.new(name, message).digest() == expected


# Lengths on and around the block edges of every rate, and a long one.
EDGE_LENGTHS = sorted({0, 1, 7, 8, 1000, 4096 + 3}
                      | {k * r + d for r in (24, 56, 88, 120) for k in (1, 2)
                         for d in (-1, 0, 1)})


@pytest.mark.parametrize("name", NAMES)
def test_every_usable_library_agrees(libvorn, name):
    a = vorn._ALGORITHMS[name]
    libraries = [b.name for b in vorn.backends()
                 if (b.width, b.step) == (a.width, a.step) and b.usable]
    if not libraries:
        pytest.skip(f"no library computes {name} here")
    messages = [filler(n) for n in EDGE_LENGTHS]
    expected = [libvorn.hash(name, m, backend=libraries[0]) for m in messages]
    for library in libraries:
        assert vorn.new(name, backend=library).backend == library
        assert vorn.hash_many(name, messages, backend=library) == expected, library
        assert [vorn.new(name, m, backend=library).digest() for m in messages] == expected
        assert [streamed(name, m, 8 * len(m), cuts=[len(m) // 3], backend=library)
                for m in messages] == expected, library
