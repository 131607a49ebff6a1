"""Helpers of bench/ntfs_vs_ntfsundelete.sh.

    ntfs_vs_ntfsundelete.py run SERVER IMAGE DEST [STRACE-OUT]
        Starts the service on IMAGE, scans its NTFS volume and undeletes every entry into
        DEST (made afresh) by range in the background. Prints "wall user sys" in seconds
        from the scan request to the undelete's end (the server's CPU time, all threads).
        With STRACE-OUT, strace -c -f is attached to every thread of the server for that
        span and its summary written there.
    ntfs_vs_ntfsundelete.py check LIST DEST
        Prints how many files of LIST (path, size, SHA-256 per line) have a file of the
        same bytes below DEST (each file of DEST counts once).
    ntfs_vs_ntfsundelete.py summary RESULTS
        The medians of lines "PROGRAM wall user sys [exact]", and each program's wall
        and CPU time as a ratio to the median wall time of the program "read".
"""
import asyncio
import collections
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import vtmv  # noqa: E402


def cpu_seconds(pid):
    """User and system time of a process, all its threads, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return int(fields[11]) / tick, int(fields[12]) / tick


def run(server, image, dest, trace=None):
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    result = {}
    with vtmv.Server(disks=[{"path": image}], server=server) as srv:
        async def call(ws, instruction, **params):
            obj = {"instruction": instruction, "requestId": "b"}
            obj.update({k: str(v) for k, v in params.items()})
            answer = await ws.request(obj, timeout=600)
            if answer.get("dataType") == "error":
                raise RuntimeError(f"{instruction}: {answer['data']}")
            return answer.get("data")

        async def finish(ws, progress, join):
            while True:
                data = await call(ws, progress)
                if data["completed"] == "1":
                    answer = await ws.request({"instruction": join, "requestId": "j"})
                    if answer.get("dataType") != "error":
                        return data
                await asyncio.sleep(0.01)

        async def main():
            async with srv.connect(compression=None) as ws:
                await call(ws, "list_disks")
                await call(ws, "list_partitions", diskNo=0)
                tracer = None
                if trace:
                    threads = ",".join(os.listdir(f"/proc/{srv.proc.pid}/task"))
                    tracer = subprocess.Popen(["strace", "-c", "-f", "-o", trace, "-p", threads],
                                              stderr=subprocess.DEVNULL)
                    time.sleep(0.5)
                user0, sys0 = cpu_seconds(srv.proc.pid)
                t0 = time.monotonic()
                await call(ws, "start_ntfs_scan_partition_thread", partitionNo=0)
                scanned = await finish(ws, "get_ntfs_scan_partition_progress",
                                       "join_ntfs_scan_partition_thread")
                total = int(scanned["scannedPathNum"])
                await call(ws, "start_ntfs_undelete_specified_range_paths_thread",
                           targetDir=dest, **{"from": 0, "pathNum": total})
                done = await finish(ws, "get_ntfs_undelete_paths_progress",
                                    "join_ntfs_undelete_paths_thread")
                wall = time.monotonic() - t0
                user1, sys1 = cpu_seconds(srv.proc.pid)
                if tracer is not None:
                    tracer.send_signal(signal.SIGINT)
                    tracer.wait()
                result.update(wall=wall, user=user1 - user0, sys=sys1 - sys0, entries=total,
                              written=int(done["undeletedPathNum"]))
        asyncio.run(main())
    print(f"{result['wall']:.2f} {result['user']:.2f} {result['sys']:.2f}")
    print(f"entries {result['entries']} written {result['written']}", file=sys.stderr)


def check(listing, dest):
    have = collections.Counter()
    for root, _, names in os.walk(dest):
        for n in names:
            with open(os.path.join(root, n), "rb") as f:
                have[hashlib.sha256(f.read()).hexdigest()] += 1
    exact = 0
    with open(listing, encoding="utf-8") as f:
        for line in f:
            digest = line.rstrip("\n").split("\t")[2]
            if have[digest] > 0:
                have[digest] -= 1
                exact += 1
    print(exact)


def summary(results):
    import statistics
    rows = collections.defaultdict(list)
    with open(results) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 4:
                rows[fields[0]].append([float(x) for x in fields[1:]])
    read = statistics.median(r[0] for r in rows["read"]) if rows.get("read") else 0
    print("# medians: program wall user sys cpu | wall/read cpu/read | exact (min-max)")
    for program, runs in rows.items():
        wall, user, system = (statistics.median(r[i] for r in runs) for i in range(3))
        cpu = statistics.median(r[1] + r[2] for r in runs)
        exact = [int(r[3]) for r in runs if len(r) > 3]
        ratios = f"{wall / read:.2f} {cpu / read:.2f}" if read else "- -"
        counts = f"{min(exact)}-{max(exact)}" if exact else "-"
        print(f"{program} {wall:.2f} {user:.2f} {system:.2f} {cpu:.2f} | {ratios} | {counts}"
              f"  ({len(runs)} runs)")


if __name__ == "__main__":
    if sys.argv[1] == "run":
        run(*sys.argv[2:])
    elif sys.argv[1] == "summary":
        summary(sys.argv[2])
    else:
        check(sys.argv[2], sys.argv[3])
