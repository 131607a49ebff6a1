#!/usr/bin/python3
"""The claims pass over many deleted entries whose reads run over each other's first
clusters: its time and the server's peak memory.

    /usr/bin/python3 bench/claims_100k.py make IMAGE [--entries N] [--starts zeros|jpeg]
        a bare FAT32 volume (512-byte clusters, made by mkfs.fat) whose root holds folders
        D0, D1 of 50,000 deleted entries each (a FAT folder holds at most 65,536 entries),
        N in all (default 100,000), "\\xe5NNNNNNN.JPG" of 0xFFFFF000 bytes, their first
        clusters in a row after the folders' own clusters: each entry's read runs over every
        later entry's first cluster; the clusters hold zeros, or with --starts jpeg each
        first cluster begins with a JPEG's start of image and JFIF segment (a photo's
        fixed start, so that no entry is turned away by its start alone);
    /usr/bin/python3 bench/claims_100k.py run IMAGE [--server PROGRAM]
                                 [--copy first|folder|all] [--cap-mib M] [--target-size S]
        the walk of the volume, then one undelete request of the first deleted entry (or of
        every entry of its folder, or of every one: 100,000 records pass the 4 MiB request
        buffer), timed; the server's VmHWM and VmRSS are read from /proc every 20 ms
        while it answers, and the server is killed when its resident memory passes M MiB
        (default 6144), which counts as a failure. The files are written into a tmpfs of
        --target-size (default 256m; needs root), so that reads that run to the volume's
        end cannot fill the machine's memory: a full target shows in the answer.

The entries are written straight into the folders' clusters with Python; the allocation
table holds only the root's and the folders' chains, as after the files were deleted.
"""
import argparse
import asyncio
import json
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import fragmented_fat32 as frag  # noqa: E402  (the websocket session, the walk, the copy)
import volumes  # noqa: E402  (tests/e2e: the small tmpfs the files are written into)

CLUSTER = 512
SIZE = 0xFFFFF000


# What each first cluster begins with under --starts jpeg: a JPEG's start of image and
# its JFIF segment, so that a photo's fixed start is found where each entry begins.
JPEG_START = bytes.fromhex("ffd8ffe000104a46494600010100000100010000")


PER_FOLDER = 50000        # a FAT folder holds at most 65,536 entries


def entry(name11, attr, cluster, size, stamp=0x6000, day=0x5A21):  # 12:00:00, 2025-01-01
    return name11 + struct.pack("<BBBHHHHHHHI", attr, 0, 0, stamp, day, day, cluster >> 16,
                                stamp, day, cluster & 0xFFFF, size)


def make(image, entries, starts="zeros"):
    """The root holds folders D0, D1, ... of PER_FOLDER deleted entries each (the last one
    the rest); the folders' clusters follow the root's, each folder in a row, and the
    entries' first clusters follow them, in a row across the folders."""
    counts = [min(PER_FOLDER, entries - k) for k in range(0, entries, PER_FOLDER)]
    sizes = [((n + 2) * 32 + CLUSTER - 1) // CLUSTER for n in counts]
    used = 1 + sum(sizes)
    # At least 65,525 clusters, as a FAT32 volume must have to be read as one.
    clusters = max(used + entries + 1024, 70000)
    size_kib = (clusters * CLUSTER * 104 // 100) // 1024 + 2048
    with open(image, "wb") as f:
        f.truncate(size_kib * 1024)
    subprocess.run(["mkfs.fat", "-F", "32", "-s", "1", "-n", "CLAIMS", "-i", "77771000",
                    image, str(size_kib)], check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000", TZ="UTC"))
    with open(image, "r+b") as f:
        boot = f.read(512)
        bps, spc, reserved, fats = struct.unpack_from("<HBHB", boot, 11)
        fat_sectors = struct.unpack_from("<I", boot, 36)[0]
        root = struct.unpack_from("<I", boot, 44)[0]
        total = struct.unpack_from("<I", boot, 32)[0] or struct.unpack_from("<H", boot, 19)[0]
        data = (reserved + fats * fat_sectors) * bps
        count = (total - reserved - fats * fat_sectors) // spc
        if root != 2 or count < used + entries:
            raise SystemExit(f"unexpected geometry: root {root}, {count} clusters")

        def at(cluster):
            return data + (cluster - 2) * CLUSTER
        # The allocation table: the root (cluster 2, its end) and each folder's chain.
        table = bytearray(struct.pack("<I", 0x0FFFFFFF))
        starts_of = []
        c = 3
        for n in sizes:
            starts_of.append(c)
            for k in range(n):
                table += struct.pack("<I", c + k + 1 if k + 1 < n else 0x0FFFFFFF)
            c += n
        for n in range(fats):
            f.seek(reserved * bps + n * fat_sectors * bps + 2 * 4)
            f.write(table)
        # The root: mkfs.fat's volume label entry, then the folders.
        f.seek(at(2))
        label = f.read(32)
        f.seek(at(2))
        f.write(label + b"".join(entry(f"D{k:<10d}".encode(), 0x10, starts_of[k], 0)
                                 for k in range(len(counts))))
        first = used + 2
        n = 0
        for k, m in enumerate(counts):
            folder = bytearray(entry(b".          ", 0x10, starts_of[k], 0)
                               + entry(b"..         ", 0x10, 0, 0))
            for i in range(m):
                folder += entry(b"\xe5" + f"{n:07d}".encode() + b"JPG", 0x20, first + n, SIZE)
                n += 1
            f.seek(at(starts_of[k]))
            f.write(folder)
        if starts == "jpeg":
            for i in range(entries):
                f.seek(at(first + i))
                f.write(JPEG_START)
        # Free count and next-free hint in FSInfo.
        fsinfo = struct.unpack_from("<H", boot, 48)[0]
        f.seek(fsinfo * bps + 488)
        f.write(struct.pack("<II", count - used, used + 2))
    print(json.dumps({"image": image, "entries": entries, "starts": starts,
                      "folders": counts, "first_clusters": [first, first + entries - 1],
                      "MiB": round(os.path.getsize(image) / 2**20, 1)}))


class Watch(threading.Thread):
    """Reads the server's VmHWM and VmRSS every 20 ms; kills it past the cap."""

    def __init__(self, pid, cap_mib):
        super().__init__(daemon=True)
        self.pid, self.cap = pid, cap_mib * 1024
        self.hwm = self.rss = 0
        self.killed = False
        self.stop = threading.Event()

    def sample(self):
        try:
            with open(f"/proc/{self.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        self.hwm = max(self.hwm, int(line.split()[1]))
                    elif line.startswith("VmRSS:"):
                        self.rss = int(line.split()[1])
        except OSError:
            return False
        return True

    def run(self):
        while not self.stop.is_set() and self.sample():
            if self.rss > self.cap and not self.killed:
                self.killed = True
                os.kill(self.pid, signal.SIGKILL)
            time.sleep(0.02)


async def copy_compact(ws, target, records):
    """frag.copy, with the records written without spaces (the request buffer is 4 MiB)."""
    text = json.dumps(records, separators=(",", ":"))
    answer = await ws.request({"instruction": "undelete_paths_in_fat_partition",
                               "targetDir": target, "filter": "3", "fatRecords": text},
                              timeout=7200)
    data = answer.get("data") or {}
    if answer.get("dataType") == "error":
        return False, data.get("message"), len(text)
    return True, data, len(text)


def run_one(image, program, what, cap_mib, target_size):
    image = os.path.abspath(image)
    with volumes.tmpfs(tempfile.mkdtemp(prefix="vtmv-claims-"), target_size) as target:
        run_into(image, program, what, cap_mib, target)


def run_into(image, program, what, cap_mib, target):
    out = {"image": os.path.basename(image), "copy": what, "server": program}

    async def talk(ws, srv):
        watch = Watch(srv.proc.pid, cap_mib)
        watch.start()
        t = time.perf_counter()
        c0 = frag.cpu_seconds(srv.proc.pid)
        rows, records = await frag.walk(ws, poll=0.05)
        out["walk_s"] = round(time.perf_counter() - t, 3)
        out["rows"], out["deleted_records"] = len(rows), len(records)
        watch.sample()
        out["walk_VmHWM_MiB"] = round(watch.hwm / 1024, 1)
        picked = [r for r, _ in records]
        if what == "first":
            picked = picked[:1]
        elif what == "folder":
            picked = [r for r in picked if r["dfn"] == picked[0]["dfn"]]
        out["records"] = len(picked)
        t = time.perf_counter()
        c1 = frag.cpu_seconds(srv.proc.pid)
        try:
            counted, data, n = await copy_compact(ws, target, picked)
            out["request_bytes"] = n
            out["counted"], out["answer"] = counted, data
        except Exception as e:  # the server killed, or the connection lost
            out["counted"], out["answer"] = False, f"{type(e).__name__}: {e}"
        out["copy_s"] = round(time.perf_counter() - t, 3)
        if not watch.killed:
            out["copy_cpu_s"] = round(frag.cpu_seconds(srv.proc.pid) - c1, 3)
            out["walk_cpu_s"] = round(c1 - c0, 3)
        watch.sample()
        watch.stop.set()
        out["VmHWM_MiB"] = round(watch.hwm / 1024, 1)
        out["killed_at_cap"] = watch.killed
        out["written_bytes"] = sum(os.path.getsize(os.path.join(d, n))
                                   for d, _, ns in os.walk(target) for n in ns)
        out["not_whole_lines"] = frag.ServiceLog(srv).new_lines()[:3]

    try:
        asyncio.run(frag.session(program, image, talk, with_server=True))
    except Exception as e:
        out.setdefault("error", f"{type(e).__name__}: {e}")
    out["load"] = os.getloadavg()
    print(json.dumps(out))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mode", choices=["make", "run"])
    ap.add_argument("image")
    ap.add_argument("--entries", type=int, default=100000)
    ap.add_argument("--starts", choices=["zeros", "jpeg"], default="zeros",
                    help="what each entry's first cluster begins with")
    ap.add_argument("--server", default=os.path.join(ROOT, "build", "main", "vtmvserver"))
    ap.add_argument("--copy", choices=["first", "folder", "all"], default="first")
    ap.add_argument("--cap-mib", type=int, default=6144)
    ap.add_argument("--target-size", default="256m",
                    help="the size of the tmpfs the files are written into")
    a = ap.parse_args()
    if a.mode == "make":
        make(a.image, a.entries, a.starts)
    else:
        run_one(a.image, a.server, a.copy, a.cap_mib, a.target_size)


if __name__ == "__main__":
    main()
