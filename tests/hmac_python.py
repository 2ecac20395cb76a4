"""libvorn's HMAC (vorn_hmac, and vorn_hmac_init/update/final in pieces),
called through ctypes, against Python's hmac module over hash objects made
on the portable libraries' CryptHash: every algorithm, keys of 0, 1, rate-1,
rate, rate+1, digest-length and long, messages cut at many places.

Where the digest is longer than the rate, a key longer than the rate hashes
to a key longer than the block; Python's hmac uses it whole, and so must
libvorn: checked here against the reading that cuts it to the block.

    /usr/bin/python3 hmac_python.py LIBDIR SOVERSION
"""
import ctypes
import hmac
import random
import sys

LIBDIR, SOVERSION = sys.argv[1], sys.argv[2]
PORTABLE = {(1280, 0): "vorn1280_plain", (1280, 1): "vorn1280_plain_dm12",
            (1536, 0): "vorn1536_plain"}


def load(name):
    return ctypes.CDLL(f"{LIBDIR}/lib{name}.so.{SOVERSION}")


class Algorithm(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("width", ctypes.c_int),
                ("step", ctypes.c_int), ("digest_bits", ctypes.c_int),
                ("block_size", ctypes.c_size_t)]


libvorn = load("vorn")
libvorn.vorn_algorithm_count.restype = ctypes.c_size_t
libvorn.vorn_algorithm_at.restype = ctypes.POINTER(Algorithm)
libvorn.vorn_algorithm_at.argtypes = [ctypes.c_size_t]
libvorn.vorn_last_error.restype = ctypes.c_char_p
libvorn.vorn_backend_open.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                      ctypes.POINTER(ctypes.c_void_p)]
libvorn.vorn_hmac.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p,
                              ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t,
                              ctypes.c_char_p]
libvorn.vorn_hmac_init.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                   ctypes.c_char_p, ctypes.c_size_t]
libvorn.vorn_hmac_update.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
libvorn.vorn_hmac_final.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
HmacCtx = ctypes.c_uint64 * 128  # vorn_hmac_ctx: 1024 bytes, 8-aligned


class PortableHash:
    """What hmac needs of a hash object, on one portable library's
    CryptHash, which hashes the whole message at digest()."""

    def __init__(self, library, bits, rate, data=b""):
        self._library, self._bits, self._data = library, bits, bytearray(data)
        self.digest_size, self.block_size = bits // 8, rate

    def update(self, data):
        self._data += data

    def copy(self):
        return PortableHash(self._library, self._bits, self.block_size, self._data)

    def digest(self):
        out = ctypes.create_string_buffer(self.digest_size)
        data = bytes(self._data)
        status = self._library.CryptHash(self._bits, data, ctypes.c_uint64(8 * len(data)), out)
        assert status == 0, status
        return out.raw


def check(status, what):
    if status != 0:
        raise AssertionError(f"{what}: status {status}, {libvorn.vorn_last_error().decode()}")


def vorn_hmac(backend, bits, key, message):
    mac = ctypes.create_string_buffer(bits // 8)
    check(libvorn.vorn_hmac(backend, bits, key, len(key), message, len(message), mac),
          "vorn_hmac")
    return mac.raw


def vorn_hmac_in_pieces(backend, bits, key, message, cuts):
    ctx = HmacCtx()
    check(libvorn.vorn_hmac_init(ctypes.byref(ctx), backend, bits, key, len(key)),
          "vorn_hmac_init")
    for start, end in zip([0] + cuts, cuts + [len(message)]):
        check(libvorn.vorn_hmac_update(ctypes.byref(ctx), message[start:end], end - start),
              "vorn_hmac_update")
    mac = ctypes.create_string_buffer(bits // 8)
    check(libvorn.vorn_hmac_final(ctypes.byref(ctx), mac), "vorn_hmac_final")
    return mac.raw


def cut_to_block(new, key, message, rate):
    """HMAC with a hashed key cut to the block, the reading libvorn rejects."""
    k0 = (new(key).digest()[:rate] if len(key) > rate else key).ljust(rate, b"\0")
    inner = new(bytes(b ^ 0x36 for b in k0) + message).digest()
    return new(bytes(b ^ 0x5c for b in k0) + inner).digest()


def main():
    rng = random.Random(0x686D6163)
    failures, checked = [], 0
    for i in range(libvorn.vorn_algorithm_count()):
        a = libvorn.vorn_algorithm_at(i).contents
        name, bits, size = a.name.decode(), a.digest_bits, a.digest_bits // 8
        rate = (a.width - bits - 64) // 8  # the mode's rate, not libvorn's word
        if a.block_size != rate:
            failures.append(f"{name}: libvorn says block size {a.block_size}, the rate is {rate}")
        library = load(PORTABLE[(a.width, a.step)])
        library.CryptHash.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_uint64,
                                      ctypes.c_char_p]

        def new(data=b"", library=library, bits=bits, rate=rate):
            return PortableHash(library, bits, rate, data)

        backend = ctypes.c_void_p()
        check(libvorn.vorn_backend_open(a.width, a.step, None, ctypes.byref(backend)),
              f"vorn_backend_open for {name}")
        for key_length in (0, 1, rate - 1, rate, rate + 1, size, 3 * rate + 5):
            key = rng.randbytes(key_length)
            for message in (b"", rng.randbytes(3 * rate + 7)):
                expected = hmac.new(key, message, digestmod=new).digest()
                cuts = sorted({0, 1, rate - 1, rate, rate + 1,
                               rng.randrange(len(message) + 1)} & set(range(len(message) + 1)))
                got = {"vorn_hmac": vorn_hmac(backend, bits, key, message),
                       "in pieces": vorn_hmac_in_pieces(backend, bits, key, message, cuts)}
                for how, mac in got.items():
                    checked += 1
                    if mac != expected:
                        failures.append(f"{name}, key of {key_length} bytes, message of "
                                        f"{len(message)} bytes, {how}: {mac.hex()[:32]} "
                                        f"where Python's hmac gives {expected.hex()[:32]}")
        # The long hashed key is used whole: where the digest is longer than
        # the rate, that differs from cutting it to the block.
        key, message = rng.randbytes(rate + 1), b"abc"
        if (vorn_hmac(backend, bits, key, message) == cut_to_block(new, key, message, rate)) \
                != (size <= rate):
            failures.append(f"{name}: a hashed key longer than the block was not used whole")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{checked} MACs compared with Python's hmac, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
