#!/usr/bin/python3
"""The service under load: many clients at once on a FAT32 and an NTFS volume, and a client
that never reads.

    /usr/bin/python3 bench/load.py [--server PROGRAM] [--clients N] [--requests M] [--work DIR]

For each volume (a FAT32 volume made here with mkfs.fat and mtools, 300 files of 4 KiB to
64 KiB in one folder; the NTFS volume of tests/fixtures/ntfs-undelete.img.xz, scanned
first), a server of its own is started and:
  - N clients connect at once and each sends M requests one after another, waiting for
    each answer: a listing of 50 paths and a progress query in turn (the requests that
    run beside the engine); every answer must be its own request's (requestId) and no
    error. Printed: requests per second, the median and 99th percentile of the latency,
    the errors, and the server's peak memory (VmHWM);
  - N clients at once each send M/10 requests that need the engine (the folder's figures
    on FAT32, the operations of the partition on NTFS): printed, how many were served and
    how many answered at once with the engine's busy error, and the same figures.
Then, on the FAT32 volume, a client on a raw socket that never reads sends previews of a
15 MiB file whose answers total more than 1 GiB, while another client goes on asking for
progress: printed, the server's memory before and at its peak, and the other client's
latency meanwhile.

The server is PROGRAM (default build/main/vtmvserver), run as root in a temporary folder
with VTMV_MACHINE; DIR keeps the images (default a temporary folder).
"""
import argparse
import asyncio
import base64
import json
import lzma
import os
import random
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import websockets

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROTOCOL = "doraruverorud"
BUSY = "The engine is busy"


def free_port():
    with socket.socket() as s:
        s.bind(("", 0))
        return s.getsockname()[1]


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def quiet(*cmd):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)


def make_fat(work):
    path = os.path.join(work, "load-fat32.img")
    if os.path.exists(path):
        return path
    with open(path, "wb") as f:
        f.truncate(512 << 20)
    quiet("mkfs.fat", "-F", "32", "-s", "8", path)
    rnd = random.Random(11)
    src = os.path.join(work, "load-src")
    os.makedirs(src, exist_ok=True)
    names = []
    for i in range(300):
        name = os.path.join(src, f"file{i:03d}.bin")
        with open(name, "wb") as f:
            f.write(rnd.randbytes(rnd.randrange(4096, 65536)))
        names.append(name)
    big = os.path.join(src, "big.bin")
    with open(big, "wb") as f:
        f.write(rnd.randbytes(15 << 20))
    quiet("mmd", "-i", path, "::/files")
    quiet("mcopy", "-i", path, *names, "::/files/")
    quiet("mcopy", "-i", path, big, "::/big.bin")
    shutil.rmtree(src)
    return path


def make_ntfs(work):
    path = os.path.join(work, "load-ntfs.img")
    if not os.path.exists(path):
        with lzma.open(os.path.join(ROOT, "tests", "fixtures", "ntfs-undelete.img.xz")) as src, \
                open(path, "wb") as out:
            shutil.copyfileobj(src, out)
    return path


class Server:
    def __init__(self, program, image):
        self.dir = tempfile.mkdtemp(prefix="vtmv-load-")
        machine = os.path.join(self.dir, "machine.json")
        with open(machine, "w") as f:
            json.dump({"disks": [{"path": image}], "volumes": []}, f)
        self.port = free_port()
        self.proc = subprocess.Popen([program, "-wsport", str(self.port)], cwd=self.dir,
                                     env=dict(os.environ, VTMV_MACHINE=machine),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit("the server did not start")
                time.sleep(0.05)

    def connect(self):
        return websockets.connect(f"ws://127.0.0.1:{self.port}", subprotocols=[PROTOCOL],
                                  max_size=None, ping_interval=None, compression=None,
                                  open_timeout=120, close_timeout=10)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


async def call(ws, instruction, rid, **params):
    await ws.send(json.dumps({"instruction": instruction, "requestId": rid,
                              **{k: str(v) for k, v in params.items()}}))
    answer = json.loads(await ws.recv())
    if answer.get("requestId") != rid:
        raise AssertionError(f"answer {answer.get('requestId')} for request {rid}")
    return answer


async def ok(ws, instruction, rid="setup", **params):
    answer = await call(ws, instruction, rid, **params)
    if answer.get("dataType") == "error":
        raise SystemExit(f"{instruction}: {answer['data']}")
    return answer


async def set_up(srv, kind):
    async with srv.connect() as ws:
        await ok(ws, "list_disks")
        part = (await ok(ws, "list_partitions", diskNo=0))["data"][0]["partitionNo"]
        if kind == "fat":
            await ok(ws, "init_fat_undeletion", partitionNo=part)
            listing = (await ok(ws, "list_paths_in_fat_current_directory", filter=3,
                                **{"from": 0}, pathNum=100))["data"]
            folder = next(x for x in listing if x["pathFullname"].endswith("files"))
            big = next(x for x in listing if x["pathFullname"].endswith("big.bin"))
            await ok(ws, "change_fat_current_directory", inode=folder["inode"],
                     currentDirectory=folder["pathFullname"])
            return part, big["inode"]
        await ok(ws, "start_ntfs_scan_partition_thread", partitionNo=part)
        while (await ok(ws, "get_ntfs_scan_partition_progress"))["data"]["completed"] != "1":
            await asyncio.sleep(0.05)
        await ok(ws, "join_ntfs_scan_partition_thread")
        return part, None


def mix(kind, part):
    """The quick requests, in turn, and the engine's."""
    if kind == "fat":
        quick = [("list_paths_in_fat_current_directory", {"filter": 3, "from": 0, "pathNum": 50}),
                 ("get_fat_undelete_paths_progress", {})]
        engine = ("get_infos_about_fat_current_directory", {})
    else:
        quick = [("list_ntfs_scanned_paths", {"from": 0, "pathNum": 50}),
                 ("get_ntfs_scan_partition_progress", {})]
        engine = ("get_operations_to_partition", {"partitionNo": part})
    return quick, engine


async def clients(srv, n, m, requests_of):
    latencies, errors, busy, connected = [], [], [0], [0]
    start_gate = asyncio.Event()

    async def one(c):
        async with srv.connect() as ws:
            connected[0] += 1
            await start_gate.wait()
            for k in range(m):
                instruction, params = requests_of(k)
                began = time.perf_counter()
                answer = await call(ws, instruction, f"{c}-{k}", **params)
                latencies.append(time.perf_counter() - began)
                if answer.get("dataType") == "error":
                    if BUSY in answer["data"].get("message", ""):
                        busy[0] += 1
                    else:
                        errors.append(answer["data"].get("message"))

    tasks = [asyncio.ensure_future(one(c)) for c in range(n)]
    # Every client connected before any sends.
    while connected[0] < n and not any(t.done() for t in tasks):
        await asyncio.sleep(0.05)
    began = time.perf_counter()
    start_gate.set()
    await asyncio.gather(*tasks)
    elapsed = time.perf_counter() - began
    return latencies, errors, busy[0], elapsed


def report(label, latencies, errors, busy, elapsed, srv):
    latencies = sorted(latencies)
    p99 = latencies[max(0, int(len(latencies) * 0.99) - 1)]
    print(f"{label}: {len(latencies)} answers in {elapsed:.1f} s, "
          f"{len(latencies) / elapsed:.0f} requests/s, median {statistics.median(latencies) * 1e3:.1f} ms, "
          f"p99 {p99 * 1e3:.1f} ms, errors {len(errors)}, busy {busy}, "
          f"peak memory {status_kib(srv.proc.pid, 'VmHWM') / 1024:.0f} MiB")
    for e in sorted(set(errors))[:5]:
        print("   error:", e)


class RawClient:
    """A client that sends masked text frames and never reads."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           f"Sec-WebSocket-Protocol: {PROTOCOL}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            reply += self.sock.recv(4096)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)

    def send_text(self, text):
        data = text.encode()
        mask = os.urandom(4)
        head = bytes([0x81, 0x80 | 126]) + struct.pack(">H", len(data)) if len(data) >= 126 \
            else bytes([0x81, 0x80 | len(data)])
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


async def never_reading(srv, inode):
    pid = srv.proc.pid
    before = status_kib(pid, "VmRSS")
    async with srv.connect() as ws:
        await ok(ws, "change_fat_current_directory", inode=0, currentDirectory="/")
        one = await ok(ws, "read_file_contents_in_fat_current_directory", fileInodes=inode)
        size = len(json.dumps(one))
        if size < (8 << 20):
            raise SystemExit(f"the preview holds {size} bytes")
        count = (1 << 30) // size + 8
        raw = RawClient(srv.port)
        for i in range(count):
            raw.send_text(json.dumps({"instruction": "read_file_contents_in_fat_current_directory",
                                      "requestId": str(i), "fileInodes": inode}))
        peak, latencies = before, []
        until = time.monotonic() + 15
        while time.monotonic() < until:
            began = time.perf_counter()
            await call(ws, "get_fat_undelete_paths_progress", "p")
            latencies.append(time.perf_counter() - began)
            peak = max(peak, status_kib(pid, "VmRSS"))
            await asyncio.sleep(0.05)
        raw.sock.close()
    print(f"never-reading client: {count} previews of {size / 1048576:.1f} MiB asked "
          f"({count * size / 1073741824:.2f} GiB of answers); server memory {before / 1024:.0f} MiB "
          f"before, peak {peak / 1024:.0f} MiB over 15 s; another client's progress query meanwhile: "
          f"median {statistics.median(latencies) * 1e3:.1f} ms, max {max(latencies) * 1e3:.1f} ms")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default=os.path.join(ROOT, "build", "main", "vtmvserver"))
    parser.add_argument("--clients", type=int, default=200)
    parser.add_argument("--requests", type=int, default=500)
    parser.add_argument("--work")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="vtmv-load-images-")
    os.makedirs(work, exist_ok=True)
    images = {"fat": make_fat(work), "ntfs": make_ntfs(work)}
    for kind in ("fat", "ntfs"):
        srv = Server(args.server, images[kind])
        try:
            part, big = asyncio.run(set_up(srv, kind))
            quick, engine = mix(kind, part)
            label = "FAT32" if kind == "fat" else "NTFS"
            report(f"{label}, {args.clients} clients x {args.requests} quick requests",
                   *asyncio.run(clients(srv, args.clients, args.requests,
                                        lambda k: quick[k % len(quick)])), srv)
            report(f"{label}, {args.clients} clients x {args.requests // 10} engine requests",
                   *asyncio.run(clients(srv, args.clients, args.requests // 10,
                                        lambda k: engine)), srv)
            if kind == "fat":
                asyncio.run(never_reading(srv, big))
        finally:
            srv.stop()
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
