"""Threads hashing at once: each its own messages, and many sharing one
object, whose updates must not interleave inside the context."""

import os
import threading
from concurrent.futures import ThreadPoolExecutor

import vorn
from conftest import NAMES


def run_all(functions):
    """Starts every function together and returns their results in order."""
    start = threading.Barrier(len(functions))

    def run(f):
        start.wait()
        return f()

    with ThreadPoolExecutor(len(functions)) as pool:
        return list(pool.map(run, functions))


def test_threads_with_their_own_messages_give_the_serial_digests():
    names = [n for n in NAMES if n in vorn.algorithms_available]
    jobs = [(names[i % len(names)], os.urandom(300_000 + 4099 * i)) for i in range(12)]
    expected = [vorn.digest(name, data) for name, data in jobs]

    def hash_in_pieces(name, data):
        h = vorn.new(name)
        for i in range(0, len(data), 10_007):  # long and short pieces alike
            h.update(data[i:i + 10_007])
            h.update(b"")
        return h.digest()

    functions = [lambda j=j: hash_in_pieces(*j) for j in jobs]
    functions += [lambda j=j: vorn.hash_many(j[0], [j[1]])[0] for j in jobs]
    assert run_all(functions) == expected + expected


def test_threads_sharing_one_object():
    # All updates add the same chunk, so any order gives the same digest;
    # copies and digests taken meanwhile see a whole number of chunks.
    name = "vorn1280-1024"
    threads, rounds = 6, 40
    long_chunk = os.urandom(3 * vorn._vorn.RELEASE_GIL_BYTES + 1)
    short_chunk = long_chunk[:100]
    for chunk in (long_chunk, short_chunk):
        serial = vorn.new(name)
        prefixes = [serial.digest()]
        for _ in range(threads * rounds):
            serial.update(chunk)
            prefixes.append(serial.digest())
        assert prefixes[-1] == vorn.digest(name, chunk * (threads * rounds))
        shared = vorn.new(name)
        seen = []

        def feed():
            for _ in range(rounds):
                shared.update(chunk)

        def watch():
            for _ in range(rounds):
                seen.append(shared.copy().digest())
                seen.append(shared.digest())

        run_all([feed] * threads + [watch] * 2)
        assert shared.digest() == prefixes[-1]
        assert set(seen) <= set(prefixes)
