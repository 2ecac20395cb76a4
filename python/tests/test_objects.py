"""Hash objects as hashlib's behave, the buffers they read, hash_many,
file_digest, the backend list, and the errors."""

import array
import hashlib
import io
import os
import subprocess
import sys
import threading

import pytest

import vorn
from conftest import NAMES

NAME = "vorn1280-768"  # a rate (56) that long inputs cross many times


def one_shot(data: bytes, name: str = NAME) -> bytes:
    return vorn.digest(name, data)


def test_digest_repeats_and_update_may_follow():
    h = vorn.new(NAME, b"first part, ")
    first = h.digest()
    assert h.digest() == first == one_shot(b"first part, ")
    assert h.hexdigest() == first.hex()
    h.update(b"second part")
    assert h.digest() == one_shot(b"first part, second part")
    # A bit-granular finish leaves the object open too.
    h.digest_bits(0xFF, 3)
    assert h.digest() == one_shot(b"first part, second part")


def test_copy_is_independent():
    h = vorn.new(NAME, b"shared prefix")
    c = h.copy()
    assert c.backend == h.backend and c.name == h.name
    c.update(b" and the copy's own end")
    assert h.digest() == one_shot(b"shared prefix")
    h.update(b" and the original's end")
    assert c.digest() == one_shot(b"shared prefix and the copy's own end")
    assert h.digest() == one_shot(b"shared prefix and the original's end")
    grandchild = c.copy()
    del c
    assert grandchild.digest() == one_shot(b"shared prefix and the copy's own end")


def test_long_updates_equal_short_ones():
    # Long inputs are hashed with the GIL released, short ones without.
    data = os.urandom(5 * vorn._vorn.RELEASE_GIL_BYTES + 123)
    h = vorn.new(NAME)
    for i in range(0, len(data), 1000):
        h.update(data[i:i + 1000])
    assert vorn.new(NAME, data).digest() == h.digest() == one_shot(data)


def _numpy_cases():
    np = pytest.importorskip("numpy")
    return [np.arange(1000, dtype=np.uint8),
            np.arange(600, dtype=np.int32).reshape(20, 30),
            np.arange(100, dtype=np.float64)[10:90]]


@pytest.mark.parametrize("make", [
    lambda: b"bytes" * 999,
    lambda: bytearray(range(256)) * 20,
    lambda: memoryview(b"0123456789" * 500)[7:4001],
    lambda: array.array("I", range(3000)),
    lambda: memoryview(array.array("d", [1.5] * 700)).cast("B"),
], ids=["bytes", "bytearray", "memoryview-slice", "array", "cast-memoryview"])
def test_every_contiguous_buffer_is_read_as_its_bytes(make):
    obj = make()
    raw = memoryview(obj).tobytes()
    assert vorn.new(NAME, obj).digest() == one_shot(raw)
    assert vorn.hash_many(NAME, [obj]) == [one_shot(raw)]
    assert vorn.digest(NAME, obj) == one_shot(raw)


def test_numpy_arrays_are_read_as_their_bytes():
    for arr in _numpy_cases():
        assert vorn.new(NAME, arr).digest() == one_shot(arr.tobytes())


def test_a_buffer_being_hashed_cannot_be_resized():
    # The buffer is held while it is read with the GIL released, so the
    # bytearray refuses to grow (and move) under the hashing thread.
    size = 32 << 20
    data = bytearray(size)
    h = vorn.new(NAME)
    worker = threading.Thread(target=h.update, args=(data,))
    worker.start()
    while worker.is_alive():
        try:
            data.append(0)
        except BufferError:
            continue
        try:
            data.pop()
        except BufferError:
            pass  # the update began in between, and reads size + 1 bytes
    worker.join()
    assert h.digest() in (one_shot(bytes(size)), one_shot(bytes(size + 1)))


def test_hash_many_equals_one_by_one(libvorn):
    # More messages than a batch kernel takes at once, of mixed lengths and
    # types, one of them twice.
    shared = os.urandom(1000)
    buffers = [b"", b"a", bytearray(b"b" * 56), memoryview(b"c" * 57),
               array.array("H", range(5000)), os.urandom(100_000), shared]
    buffers += [os.urandom(n) for n in (23, 24, 25, 87, 88, 89, 119, 120, 121, 3000)]
    buffers += [shared, b""]
    for name in NAMES:
        if name in vorn.algorithms_available:
            expected = [libvorn.hash(name, memoryview(b).tobytes()) for b in buffers]
            assert vorn.hash_many(name, buffers) == expected, name
            assert [vorn.new(name, b).digest() for b in buffers] == expected
    assert vorn.hash_many(NAME, []) == []
    assert vorn.hash_many(NAME, iter([b"x", b"y"])) == [one_shot(b"x"), one_shot(b"y")]


class _RawReader(io.RawIOBase):
    """A non-seekable binary stream that returns a few bytes per read."""

    def __init__(self, data: bytes):
        self._data = memoryview(data)

    def readable(self):
        return True

    def readinto(self, buffer):
        n = min(len(buffer), len(self._data), 777_777)
        buffer[:n] = self._data[:n]
        self._data = self._data[n:]
        return n


def test_file_digest_equals_one_shot(tmp_path):
    data = os.urandom((3 << 20) + 17)  # more than three reading chunks
    path = tmp_path / "data"
    path.write_bytes(data)
    with open(path, "rb") as f:
        assert vorn.file_digest(f, NAME).digest() == one_shot(data)
    with open(path, "rb", buffering=0) as f:
        assert vorn.file_digest(f, vorn.vorn1536_1024).digest() == \
            vorn.digest("vorn1536-1024", data)
    assert vorn.file_digest(_RawReader(data), NAME).digest() == one_shot(data)


def test_file_digest_of_a_bytesio_is_its_whole_buffer_as_in_hashlib():
    data = os.urandom(5000)
    for position in (0, 1000, 5000):
        ours, theirs = io.BytesIO(data), io.BytesIO(data)
        ours.seek(position)
        theirs.seek(position)
        assert vorn.file_digest(ours, NAME).digest() == one_shot(data)
        assert hashlib.file_digest(theirs, "sha256").digest() == hashlib.sha256(data).digest()
        assert ours.tell() == theirs.tell() == position


@pytest.mark.parametrize("call, error, text", [
    (lambda: vorn.new(NAME, "text"), TypeError, "Strings must be encoded"),
    (lambda: vorn.new(NAME).update("text"), TypeError, "Strings must be encoded"),
    (lambda: vorn.new(NAME).update(12), TypeError, "bytes-like"),
    (lambda: vorn.new(NAME).update(None), TypeError, "bytes-like"),
    (lambda: vorn.hash_many(NAME, [b"ok", "text"]), TypeError, "Strings must be encoded"),
    (lambda: vorn.hash_many(NAME, 5), TypeError, ""),
    (lambda: vorn.digest(NAME, "text"), TypeError, "Strings must be encoded"),
    (lambda: vorn.new(NAME, memoryview(b"abcdef")[::2]), BufferError, "contiguous"),
    (lambda: vorn.new("sha256"), ValueError, "unknown algorithm 'sha256' \\(known: "
     + ", ".join(NAMES) + "\\)"),
    (lambda: vorn.new("vorn1280-512\0"), ValueError, "unknown algorithm"),
    (lambda: vorn.hash_many("vorn1280-256", []), ValueError, "unknown algorithm"),
    (lambda: vorn.new(NAME, backend="nosuch"), ValueError,
     "nosuch.*known: auto, vorn1280_plain, .*vorn1536_avx2_gen"),
    (lambda: vorn.new(NAME, backend="vorn1536_plain"), ValueError, "computes VORN1536"),
    (lambda: vorn.new("vorn1280-dm12-512", backend="vorn1280_plain"), ValueError,
     "computes VORN1280, not VORN1280-DM12"),
    (lambda: vorn.new(NAME).digest_bits(0, 8), ValueError, "0 to 7 bits"),
    (lambda: vorn.new(NAME).digest_bits(0, -1), ValueError, "0 to 7 bits"),
    (lambda: vorn.new(NAME).digest_bits(256, 1), ValueError, "0..255"),
    # Integers out of any C range are still the wrong value, not the wrong type.
    (lambda: vorn.new(NAME).digest_bits(0, 2**70), ValueError, "0 to 7 bits"),
    (lambda: vorn.new(NAME).digest_bits(-2**70, 1), ValueError, "0..255"),
    (lambda: vorn.new(NAME).digest_bits(0, 1.0), TypeError, "integer"),
    (lambda: vorn.new(NAME).digest_bits("1", 1), TypeError, "integer"),
    (lambda: vorn.digest(NAME, b"ab", bits=-1), ValueError, "negative"),
    (lambda: vorn.digest(NAME, b"ab", bits=-2**70), ValueError, "negative"),
    (lambda: vorn.digest(NAME, b"ab", bits=2**70), ValueError, "1180591620717411303424 bits"),
    (lambda: vorn.digest(NAME, b"ab", bits=1.5), TypeError, "integer"),
    # Asking for more bits than the data holds must not read past it.
    (lambda: vorn.digest(NAME, b"ab", bits=17), ValueError, "17 bits.*2 bytes"),
    (lambda: vorn.file_digest(io.StringIO("text"), NAME), ValueError, "binary"),
    (lambda: vorn.file_digest(object(), NAME), ValueError, "opened for reading"),
], ids=lambda v: None if callable(v) else "")
def test_errors(call, error, text):
    with pytest.raises(error, match=text):
        call()


# The ways to make a hash object, each called as hashlib's constructors are.
MAKERS = {
    "new": lambda *args, **kwargs: vorn.new(NAME, *args, **kwargs),
    "constructor": lambda *args, **kwargs: vorn.vorn1280_768(*args, **kwargs),
    "Hash": lambda *args, **kwargs: vorn.Hash(NAME, *args, **kwargs),
}


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_constructors_take_hashlibs_keywords(make):
    expected = one_shot(b"abc")
    assert make(b"abc").digest() == expected
    assert make(data=b"abc").digest() == expected
    assert make(string=b"abc").digest() == expected
    assert make(string=bytearray(b"abc"), backend="vorn1280_plain").digest() == expected
    for fit in (True, False, 0, 1):  # Vorn is fit for security either way
        assert make(b"abc", usedforsecurity=fit).digest() == expected
    assert make().digest() == one_shot(b"")
    with pytest.raises(TypeError, match="given twice"):
        make(b"abc", string=b"abc")
    with pytest.raises(TypeError, match="given twice"):
        make(data=b"a", string=b"bc")
    with pytest.raises(TypeError, match="Strings must be encoded"):
        make(string="abc")
    with pytest.raises(TypeError):
        make(b"abc", bogus=1)


def test_backends_list_the_libraries_and_the_automatic_choice():
    rows = vorn.backends()
    names = [b.name for b in rows]
    assert len(set(names)) == len(names)
    assert {"vorn1280_plain", "vorn1280_avx2", "vorn1280_avx2_fused", "vorn1280_avx2_rounds",
            "vorn1536_plain", "vorn1536_avx2", "vorn1536_avx2_gen"} <= set(names)
    picks = {family: b.name for b in rows for family in b.automatic}
    usable_features = set(vorn.cpu_features().usable)
    for b in rows:
        assert b.usable == (b.error == "")
        assert not b.automatic or b.usable
        assert (b.needs == ()) == ("plain" in b.name)
        # Kernels on several messages: two-message and eight-lane on AVX-512,
        # eight-lane on the AVX2 lane libraries, none on the others.
        assert b.lane_widths == ((2, 8) if b.name.endswith("_avx512")
                                 else (8,) if b.name.endswith("_lanes") else ())
        if not set(b.needs) <= usable_features:
            assert not b.usable
    # Each algorithm is available exactly when its family has a pick, and a
    # new object of it uses that pick.
    for name in NAMES:
        a = vorn._ALGORITHMS[name]
        family = f"vorn{a.width}" + ("-dm12" if a.step == "DM12" else "")
        assert (family in picks) == (name in vorn.algorithms_available)
        if family in picks:
            assert vorn.new(name).backend == picks[family]


# What each attribute and method of a hash object does to one made by
# Hash.__new__ alone, whose __init__ never ran.
UNINITIALISED_USES = {
    "name": "h.name",
    "digest_size": "h.digest_size",
    "block_size": "h.block_size",
    "backend": "h.backend",
    "update": "h.update(b'x')",
    "digest": "h.digest()",
    "hexdigest": "h.hexdigest()",
    "digest_bits": "h.digest_bits(0, 1)",
    "copy": "h.copy()",
}


@pytest.mark.parametrize("use", UNINITIALISED_USES.values(), ids=UNINITIALISED_USES.keys())
def test_an_uninitialised_object_raises_type_error(use):
    # In a child interpreter, so that a crash is this case's failure alone.
    script = ("import vorn\nh = vorn.Hash.__new__(vorn.Hash)\n"
              f"try:\n    {use}\nexcept TypeError as e:\n    print('TypeError:', e)\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode().startswith("TypeError: ") and "not initialised" in \
        result.stdout.decode(), result.stdout


def test_an_uninitialised_object_can_be_shown_and_initialised():
    h = vorn.Hash.__new__(vorn.Hash)
    assert "not initialised" in repr(h)
    h.__init__(NAME, b"abc")
    assert h.digest() == one_shot(b"abc")
    assert repr(h) == f"<{NAME} vorn.Hash object ({h.backend})>"
    # Every method checks what it is called on.
    with pytest.raises(TypeError):
        vorn.Hash.digest(b"not a hash object")
