#!/usr/bin/python3
"""A whole-disk carving search through the service, timed beside `cat IMAGE > /dev/null`, with
what the server wrote meanwhile, and the found files recovered and listed.

    /usr/bin/python3 bench/carve_formats.py IMAGE [--server PROGRAM] [--formats jpg,png,pdf,zip]
                                            [--runs N] [--list FILE] [--tmp-in DIR]
    /usr/bin/python3 bench/carve_formats.py IMAGE --make-from POOL
        writes IMAGE (2 GiB) and exits: the files of the folder POOL (for example the pool/
        of bench/whole_checks.py make) in a shuffled order, round after round, each from a
        4 KiB boundary, 4 to 124 KiB of random bytes before each and random bytes to the
        next boundary after it (seed 49; 8,991 files from the 400 of that pool).

Each of N runs (default 3) starts a fresh server with $TMPDIR a fresh folder (in DIR with
--tmp-in, for example /dev/shm for a memory file system), reads the image
once with cat (page cache), times cat again, then the search alone (scope 0, the formats
given, or those chosen at start with --formats default; progress asked every 50 ms): the
seconds, the ratio of cat's time to the search's (1.0: as fast as reading), and the bytes
the server process wrote during the search (/proc/PID/io wchar: every write call, its
temporary files included). With --list, the last run then recovers every found file into a
fresh folder and writes FILE: one line per found file, its number, name, size and the
SHA-256 of what was written (or "-" when nothing was), to compare two builds' outputs.
Medians are printed.
"""
import argparse
import asyncio
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import vtmv  # noqa: E402


def wchar(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("wchar:"):
                return int(line.split()[1])
    return 0


def cat_seconds(image):
    t0 = time.perf_counter()
    subprocess.run(f"cat '{image}' > /dev/null", shell=True, check=True)
    return time.perf_counter() - t0


async def call(ws, instruction, **params):
    answer = await ws.request({"instruction": instruction, "requestId": instruction,
                               **{k: str(v) for k, v in params.items()}}, timeout=3600)
    if answer.get("dataType") == "error":
        raise RuntimeError(f"{instruction}: {answer['data']['message']}")
    return answer.get("data")


def one_run(image, program, formats, listing, tmp_in=None):
    tmpdir = tempfile.mkdtemp(prefix="vtmv-carve-formats-tmp-", dir=tmp_in)
    result = {}
    try:
        subprocess.run(f"cat '{image}' > /dev/null", shell=True, check=True)
        result["cat s"] = cat_seconds(image)
        with vtmv.Server(disks=[{"path": image}], server=program, env={"TMPDIR": tmpdir}) as srv:
            async def talk():
                async with srv.connect(timeout=60) as ws:
                    await call(ws, "list_disks")
                    if formats is not None:
                        rows = await call(ws, "list_quarnelo_searchable_extensions")
                        chosen = [str(r["extensionNo"]) for r in rows if r["extension"] in formats]
                        if len(chosen) != len(formats):
                            raise RuntimeError(f"not every one of {formats} is in the format list")
                        await call(ws, "enable_quarnelo_searching_extensions", extensionNos=",".join(chosen))
                    w0 = wchar(srv.proc.pid)
                    t0 = time.perf_counter()
                    await call(ws, "start_quarnelo_search_disk_thread", diskNo=0, searchScope=0)
                    while True:
                        progress = await ws.request({"instruction": "get_quarnelo_search_progress"}, timeout=3600)
                        if progress.get("dataType") == "error":
                            raise RuntimeError(progress["data"]["message"])
                        if progress["data"]["completed"] == "1":
                            break
                        await asyncio.sleep(0.05)
                    result["search s"] = time.perf_counter() - t0
                    result["written B"] = wchar(srv.proc.pid) - w0
                    found = int(progress["data"]["searchedPathNum"])
                    result["found"] = found
                    while (await ws.request({"instruction": "join_quarnelo_search_thread"})).get(
                            "dataType") == "error":
                        await asyncio.sleep(0.05)
                    if listing is None:
                        return
                    paths = []
                    for start in range(0, found, 1000):
                        paths += await call(ws, "list_quarnelo_searched_paths", **{"from": start},
                                            pathNum=min(1000, found - start))
                    target = tempfile.mkdtemp(prefix="vtmv-carve-formats-out-",
                                              dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
                    try:
                        await ws.request({"instruction": "recovery_quarnelo_searched_paths", "targetDir": target,
                                          "lotsNum": "0", "from": "0", "pathNum": str(max(found, 1))},
                                         timeout=3600)
                        with open(listing, "w") as out:
                            for p in paths:
                                path = os.path.join(target, p["pathFullname"])
                                digest = "-"
                                if os.path.isfile(path):
                                    with open(path, "rb") as f:
                                        digest = hashlib.sha256(f.read()).hexdigest()
                                out.write(f"{p['pathNo']}\t{p['pathFullname']}\t{p['pathSize']}\t{digest}\n")
                    finally:
                        shutil.rmtree(target, ignore_errors=True)
            asyncio.run(talk())
    finally:
        shutil.rmtree(tmpdir, ignore_errors=True)
    return result


def make_image(image, pool, size=2 << 30):
    import random
    names = sorted(os.listdir(pool))
    data = {n: open(os.path.join(pool, n), "rb").read() for n in names}
    rng = random.Random(49)
    placed = at = 0
    with open(image, "wb") as out:
        while True:
            order = names[:]
            rng.shuffle(order)
            for n in order:
                gap = rng.randrange(1, 32) * 4096
                body = data[n]
                if at + gap + len(body) + 4096 > size:
                    out.write(os.urandom(size - at))
                    print(f"{image}: {placed} files placed")
                    return
                pad = (-(at + gap + len(body))) % 4096
                out.write(os.urandom(gap) + body + os.urandom(pad))
                at += gap + len(body) + pad
                placed += 1


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("image")
    ap.add_argument("--server", default=os.path.join(ROOT, "build", "main", "vtmvserver"))
    ap.add_argument("--formats", default="jpg,png,pdf,zip", help='extensions, or "default"')
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--list", help="the last run's found files and their digests, into this file")
    ap.add_argument("--tmp-in", help="the folder in which each run's $TMPDIR is made (default: the "
                                     "system's temporary folder)")
    ap.add_argument("--make-from", metavar="POOL", help="write IMAGE from the files of POOL and exit")
    a = ap.parse_args()
    if a.make_from:
        make_image(a.image, a.make_from)
        return
    formats = None if a.formats == "default" else a.formats.split(",")
    runs = []
    for i in range(a.runs):
        runs.append(one_run(os.path.abspath(a.image), a.server, formats,
                            a.list if i == a.runs - 1 else None, a.tmp_in))
        print(runs[-1], flush=True)
    size = os.path.getsize(a.image)
    search = median([r["search s"] for r in runs])
    cat = median([r["cat s"] for r in runs])
    print(f"image {size / 1e9:.2f} GB, formats {a.formats}: search {search:.2f} s "
          f"({size / 1e6 / search:.0f} MB/s), cat {cat:.2f} s ({size / 1e6 / cat:.0f} MB/s), "
          f"search/cat speed {cat / search:.3f}, found {runs[-1]['found']}, "
          f"written during the search {median([r['written B'] for r in runs]):.0f} bytes")


if __name__ == "__main__":
    main()
