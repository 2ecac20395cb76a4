"""vorn.dask against vornsum, and digest_column on one worker against two
(run by bench/dask.sh, which builds the package and vornsum first).

    dask_bench.py --vornsum PATH [--rounds N] [--quick] [--dir DIR]

1. Whole commands, files in the page cache, in alternating rounds:
   `python3 -m vorn.dask manifest --workers 2 DIR` against `vornsum -j2`
   on the same files (sorted, as the manifest lists them), over 64 files of
   16 MiB and over 16,384 files of 4 KiB. The outputs are compared first.
2. The same manifests on a cluster of two workers already running (what a
   user with a cluster pays), against vornsum in the same turns.
3. digest_column over a million rows of 100 bytes, already in the workers'
   memory in 16 partitions, on a cluster of one worker and one of two (one
   thread each), in turns; and the same Series hashed by digest_column in
   this process with pandas alone.

Medians of the rounds and their ratios; the processor and the load are
printed with them. The files are made in DIR (default: a temporary
directory, removed at the end)."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def processor() -> str:
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown processor"


def make_files(root: str, count: int, size: int) -> list:
    os.makedirs(root, exist_ok=True)
    names = []
    for i in range(count):
        name = os.path.join(root, f"f{i:05d}")
        if not os.path.exists(name) or os.path.getsize(name) != size:
            with open(name, "wb") as f:
                f.write(os.urandom(size))
        names.append(name)
    for name in names:  # into the page cache
        with open(name, "rb") as f:
            while f.read(1 << 20):
                pass
    return sorted(names)


def timed(command) -> float:
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def report(title: str, times: dict, against: str) -> None:
    print(title)
    medians = {name: statistics.median(t) for name, t in times.items()}
    base = medians[against]
    for name, m in medians.items():
        spread = f"{min(times[name]):.3f} to {max(times[name]):.3f}"
        print(f"  {name:46} {m:8.3f} s   ({spread})   {m / base:5.2f}x {against}")
    sys.stdout.flush()


def whole_commands(vornsum: str, root: str, names: list, rounds: int) -> None:
    empty = os.path.join(os.path.dirname(root), "empty")
    os.makedirs(empty, exist_ok=True)
    dask = [sys.executable, "-m", "vorn.dask", "manifest", "--workers", "2", root]
    plain = [vornsum, "-j2", *names]
    made = subprocess.run(dask, capture_output=True, check=True).stdout
    assert made == subprocess.run(plain, capture_output=True, check=True).stdout, \
        "the manifest differs from vornsum's lines"
    contenders = {"python3 -m vorn.dask manifest --workers 2": dask, "vornsum -j2": plain,
                  "the same on an empty directory (fixed cost)": [*dask[:-1], empty]}
    times = {name: [] for name in contenders}
    for _ in range(rounds):
        for name, command in contenders.items():
            times[name].append(timed(command))
    report(f"whole commands, {len(names)} files of {os.path.getsize(names[0]) >> 10} KiB, "
           f"{rounds} rounds, medians:", times, "vornsum -j2")


def on_a_running_cluster(vornsum: str, sets: list, rounds: int) -> None:
    import distributed
    import vorn.dask
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1,
                                  dashboard_address="127.0.0.1:0") as cluster, \
            distributed.Client(cluster) as client:
        for root, names in sets:
            plain = [vornsum, "-j2", *names]
            assert vorn.dask.manifest(root, client=client).output == \
                subprocess.run(plain, capture_output=True, check=True).stdout
            times = {"vorn.dask.manifest, 2 workers running": [], "vornsum -j2": []}
            for _ in range(rounds):
                start = time.perf_counter()
                vorn.dask.manifest(root, client=client)
                times["vorn.dask.manifest, 2 workers running"].append(
                    time.perf_counter() - start)
                times["vornsum -j2"].append(timed(plain))
            report(f"on a running cluster, {len(names)} files of "
                   f"{os.path.getsize(names[0]) >> 10} KiB, {rounds} rounds, medians:",
                   times, "vornsum -j2")


ROWS, PARTITIONS, WIDTH = 1_000_000, 16, 100


def partition(i: int):
    import random
    import pandas as pd
    r = random.Random(i)
    n = ROWS // PARTITIONS
    return pd.DataFrame({"payload": [r.randbytes(WIDTH) for _ in range(n)]},
                        index=range(i * n, (i + 1) * n))


def digest_columns(rounds: int) -> None:
    import dask.dataframe as dd
    import distributed
    import pandas as pd
    import vorn
    import vorn.dask
    clusters, frames = {}, {}
    try:
        for workers in (1, 2):
            cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1,
                                               dashboard_address="127.0.0.1:0")
            client = distributed.Client(cluster, set_as_default=False)
            clusters[workers] = (cluster, client)
            df = client.persist(dd.from_map(partition, range(PARTITIONS)))
            with client.as_current():
                distributed.wait(df)
            frames[workers] = df
        check = clusters[2][1].compute(vorn.dask.digest_column(frames[2].payload)).result()
        whole = pd.concat([partition(i) for i in range(PARTITIONS)])
        assert check.tolist() == [d.hex() for d in vorn.hash_many("vorn1280-512",
                                                                    whole.payload)]
        names = {1: "digest_column, 1 worker", 2: "digest_column, 2 workers",
                 0: "digest_column on pandas, this process"}
        times = {names[w]: [] for w in (1, 2, 0)}
        for _ in range(rounds):
            for workers in (1, 2):
                client = clusters[workers][1]
                start = time.perf_counter()
                fp = client.persist(vorn.dask.digest_column(frames[workers].payload))
                with client.as_current():
                    distributed.wait(fp)
                times[names[workers]].append(time.perf_counter() - start)
                del fp
            start = time.perf_counter()
            vorn.dask.digest_column(whole.payload)
            times[names[0]].append(time.perf_counter() - start)
        report(f"digest_column, {ROWS:,} rows of {WIDTH} bytes in {PARTITIONS} partitions "
               f"held by the workers, hex digests, {rounds} rounds, medians:", times,
               names[1])
    finally:
        for cluster, client in clusters.values():
            client.close()
            cluster.close()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vornsum", required=True)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--quick", action="store_true", help="3 rounds")
    parser.add_argument("--dir", help="where the files are made (and kept)")
    args = parser.parse_args()
    rounds = 3 if args.quick else args.rounds
    scratch = args.dir or tempfile.mkdtemp(prefix="vorn-dask-bench-")
    try:
        print(f"processor: {processor()}, {os.cpu_count()} processors; "
              f"load {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        print(f"vornsum: {args.vornsum}")
        sys.stdout.flush()
        big = make_files(os.path.join(scratch, "big"), 64, 16 << 20)
        small = make_files(os.path.join(scratch, "small"), 16384, 4 << 10)
        for root, names in ((os.path.join(scratch, "big"), big),
                            (os.path.join(scratch, "small"), small)):
            whole_commands(args.vornsum, root, names, rounds)
        on_a_running_cluster(args.vornsum, [(os.path.join(scratch, "big"), big),
                                            (os.path.join(scratch, "small"), small)], rounds)
        digest_columns(rounds)
        print(f"load {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    finally:
        if args.dir is None:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
