#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora. The differential fuzzer's (seeds/): for
each digest length, messages whose bit length sits on and around the block
edges of both widths, so that every padding case (c <= r-4, r-3, r-2, r-1, a
block boundary) starts covered, and a few inputs with state operations. The
batch fuzzer's (seeds-batch/): for every library and engine, batches of
lengths on the block edges of all rates, eight streams of one length, and
empty messages among long ones, each shape with another digest length."""
import os

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
os.makedirs(here, exist_ok=True)
seeds = {}
for di, d in enumerate((512, 768, 1024)):
    for width in (1280, 1536):
        r = width - d - 64
        for bits in sorted({0, 1, 5, 7, 8, r - 5, r - 4, r - 3, r - 2, r - 1,
                            r, r + 1, 2 * r - 3, 2 * r, 2 * r + 13}):
            nbytes = (bits + 7) // 8
            dropped = 8 * nbytes - bits
            msg = bytes((37 * i + 1) % 256 for i in range(nbytes))
            seeds[f"d{d}-w{width}-L{bits}"] = bytes([di, dropped]) + msg
ops = bytes([0, 3, 37, 0, 5, 0, 0, 13, 3, 0, 160, 0, 4, 7, 30, 1,
             2, 5, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 5, 0, 0, 250])
for di in range(3):
    seeds[f"ops-d{di}"] = bytes([di, 8 << 3]) + ops + b"abc"
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
print(f"{len(seeds)} seeds in {here}")

# The batch fuzzer: byte 0 library and engine, byte 1 digest length, byte 2
# number of messages - 1, byte 3 seed, two bytes per length (mod 1200), then
# the bytes the messages are taken from.
batch = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds-batch")
os.makedirs(batch, exist_ok=True)
edges = sorted({n for r in (24, 56, 88, 120) for n in (r - 1, r, r + 1, 2 * r)})
shapes = {
    "edges": [0, 1] + edges[:15],
    "eight-alike": [3 * 88 + 5] * 8,
    "empty-and-long": [0, 1199, 0, 0, 7, 0, 1199, 0, 0],
}
pool = bytes((37 * i + 1) % 256 for i in range(251))
written = 0
for engine in range(12):
    for k, (name, lengths) in enumerate(shapes.items()):
        di = (engine + k) % 3
        data = bytes([engine, di, len(lengths) - 1, engine * 3 + di])
        data += b"".join(n.to_bytes(2, "little") for n in lengths) + pool
        with open(os.path.join(batch, f"e{engine}-d{di}-{name}"), "wb") as f:
            f.write(data)
        written += 1
print(f"{written} seeds in {batch}")
