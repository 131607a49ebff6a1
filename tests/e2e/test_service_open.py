"""The service stays open to every client while a foreground request works: a second
client connects and is answered meanwhile (at once with the engine's busy error where it
needs the engine), a terminate reaches the running request, a connection closed while its
request runs loses nothing but its answer, answers come back in order and each its own
request's, and a client that never reads cannot grow the service's memory.

The long foreground request is a copy of a whole FAT32 volume of 16 folders of 1000 files
each (4 in a sanitizer build), made with mtools; the previews read one file of 15 MiB of random bytes.
"""
import asyncio
import base64
import json
import os
import random
import socket
import struct
import tempfile
import time
import unittest

import volumes
import vtmv
from test_fat import Session, request

# A sanitizer build (its tests run with LSAN_OPTIONS set) copies several times slower:
# fewer folders still make a copy long beside a handshake and an answer.
FOLDERS = 4 if "LSAN_OPTIONS" in os.environ else 16
PER_FOLDER = 1000
FILES = FOLDERS * PER_FOLDER
BIG = 15 << 20
ROOT = json.dumps([{"dfn": "/", "di": "0", "fi": "0"}])
BUSY = "The engine is busy with a running task"


def make_volume(work):
    """A bare FAT32 volume: FOLDERS folders of PER_FOLDER files of 16 KiB, and big.bin."""
    rnd = random.Random(7)
    src = os.path.join(work, "src")
    os.makedirs(src)
    names = []
    for i in range(PER_FOLDER):
        path = os.path.join(src, f"f{i:04d}.bin")
        with open(path, "wb") as f:
            f.write(rnd.randbytes(16384))
        names.append(path)
    big = os.path.join(work, "big.bin")
    with open(big, "wb") as f:
        f.write(rnd.randbytes(BIG))
    image = volumes.make_fat(os.path.join(work, "v.img"), 512 << 20, fat=32, cluster=4096,
                             start=None)
    for d in range(FOLDERS):
        volumes.run("mmd", "-i", image, f"::/d{d:02d}")
        volumes.run("mcopy", "-i", image, *names, f"::/d{d:02d}/")
    volumes.run("mcopy", "-i", image, big, "::/big.bin")
    return image


def file_records(rows):
    """A record of each file (no folder) the walk listed, in its folder."""
    by_no = {r["pathNo"]: r for r in rows}
    records = []
    for r in rows:
        if not int(r["pathAttrs"]) & 0x10 and r.get("parentNo") is not None:
            parent = by_no[r["parentNo"]]
            records.append({"dfn": parent["pathFullname"], "di": parent["inode"],
                            "fi": r["inode"]})
    return records


def count_files(root):
    return sum(len(files) for _, _, files in os.walk(root))


def vm_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


async def until(predicate, timeout=120):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out")
        await asyncio.sleep(0.01)


class RawClient:
    """A websocket client on a plain socket that sends masked text frames and never reads
    what the service answers."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port))
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           f"Sec-WebSocket-Protocol: {vtmv.SUBPROTOCOL}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("handshake refused")
            reply += chunk
        if not reply.startswith(b"HTTP/1.1 101"):
            raise AssertionError(reply[:200])
        # From here on nothing is read: the answers pile up at the service.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)

    def send_text(self, text):
        data = text.encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        if len(data) < 126:
            head += bytes([0x80 | len(data)])
        else:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(data))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def close(self):
        self.sock.close()


class OpenWhileItWorks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vtmv-open-")
        cls.image = make_volume(cls.work)

    @classmethod
    def tearDownClass(cls):
        import shutil
        shutil.rmtree(cls.work, ignore_errors=True)

    def serve(self):
        return vtmv.Server(disks=[{"path": self.image}])

    async def opened(self, ws):
        s = Session(self, ws)
        await s.open(0)
        return s

    def test_a_second_client_is_answered_while_a_foreground_copy_runs(self):
        with self.serve() as srv:
            async def main():
                async with srv.connect() as ws:
                    await self.opened(ws)
                    with tempfile.TemporaryDirectory() as target:
                        # Two requests at once on one connection: the copy, then a
                        # progress query, answered in that order.
                        await ws.send(request("undelete_paths_in_fat_partition", "copy",
                                              targetDir=target, filter=3, fatRecords=ROOT))
                        await ws.send(request("get_fat_undelete_paths_progress", "after"))
                        first = asyncio.ensure_future(ws.recv_json(timeout=600))
                        await until(lambda: count_files(target) > 0)
                        async with srv.connect() as other:
                            quick = await other.request(request(
                                "get_fat_undelete_paths_progress", "quick"))
                            engine = await other.request(request("list_disks", "engine"))
                            self.assertFalse(first.done(), "the copy ended too soon to tell")
                        self.assertEqual(quick["requestId"], "quick")
                        self.assertNotEqual(quick.get("dataType"), "error", quick)
                        self.assertEqual(engine["requestId"], "engine")
                        self.assertEqual(engine.get("dataType"), "error")
                        self.assertIn(BUSY, engine["data"]["message"])
                        copied = await first
                        self.assertEqual(copied["requestId"], "copy")
                        self.assertEqual(copied["data"], {"realPathNum": str(FILES + 1)})
                        after = await ws.recv_json()
                        self.assertEqual(after["requestId"], "after")
                        self.assertEqual(count_files(target), FILES + 1)
            asyncio.run(main())

    def test_a_terminate_reaches_the_running_foreground_copy(self):
        for sender in ("another client", "the same client"):
            with self.subTest(sender=sender), self.serve() as srv:
                async def main():
                    async with srv.connect() as ws:
                        s = Session(self, ws)
                        records = json.dumps(file_records(await s.rows_of(0)))
                        with tempfile.TemporaryDirectory() as target:
                            await ws.send(request("undelete_paths_in_fat_partition", "copy",
                                                  targetDir=target, filter=3, fatRecords=records))
                            await until(lambda: count_files(target) > 0)
                            if sender == "the same client":
                                await ws.send(request("terminate_currentTask", "stop"))
                            else:
                                async with srv.connect() as other:
                                    stop = await other.request(request("terminate_currentTask",
                                                                       "stop"))
                                    self.assertNotEqual(stop.get("dataType"), "error", stop)
                            copied = await ws.recv_json(timeout=600)
                            written = count_files(target)
                            self.assertEqual(copied["requestId"], "copy")
                            self.assertEqual(copied.get("dataType"), "error", copied)
                            message = copied["data"]["message"]
                            self.assertRegex(message, r"^The copy was stopped: (\d+) of "
                                             f"{FILES + 1} deleted files asked were written")
                            self.assertEqual(int(message.split()[4]), written)
                            self.assertLess(written, FILES + 1)
                            if sender == "the same client":
                                stop = await ws.recv_json()
                                self.assertEqual(stop["requestId"], "stop")
                        # The stop was that copy's: the next one runs whole.
                        with tempfile.TemporaryDirectory() as target:
                            again = await ws.request(request(
                                "undelete_paths_in_fat_partition", "again", targetDir=target,
                                filter=3, fatRecords=records), timeout=600)
                            self.assertNotEqual(again.get("dataType"), "error", again)
                            self.assertEqual(count_files(target), FILES + 1)
                asyncio.run(main())

    def test_a_connection_closed_while_its_request_runs(self):
        with self.serve() as srv:
            async def main():
                with tempfile.TemporaryDirectory() as target:
                    async with srv.connect() as ws:
                        await self.opened(ws)
                        await ws.send(request("undelete_paths_in_fat_partition", "copy",
                                              targetDir=target, filter=3, fatRecords=ROOT))
                        await ws.send(request("list_disks", "never run"))
                        await until(lambda: count_files(target) > 0)
                    # The copy ends on its own; its answer is dropped, the service serves on.
                    async with srv.connect() as ws:
                        for _ in range(6000):
                            a = await ws.request(request("list_disks", "later"))
                            if a.get("dataType") != "error":
                                break
                            self.assertIn(BUSY, a["data"]["message"])
                            await asyncio.sleep(0.05)
                        self.assertNotEqual(a.get("dataType"), "error", a)
                    self.assertEqual(count_files(target), FILES + 1)
            asyncio.run(main())

    def test_a_client_that_never_reads_holds_bounded_memory(self):
        with self.serve() as srv:
            async def main():
                async with srv.connect() as ws:
                    s = await self.opened(ws)
                    listing = await s.listing(1)
                    big = next(x for x in listing if x["pathFullname"].endswith("big.bin"))
                    one = await s.call("read_file_contents_in_fat_current_directory",
                                       fileInodes=big["inode"])
                    answer_bytes = len(json.dumps(one))
                    requests = (1 << 30) // answer_bytes + 8
                    before = vm_rss_kib(srv.proc.pid)
                    raw = RawClient(srv.port)
                    try:
                        for i in range(requests):
                            raw.send_text(json.dumps(request(
                                "read_file_contents_in_fat_current_directory", str(i),
                                fileInodes=big["inode"])))
                        # The service answers the never-reading client's requests as its
                        # queue drains, which it never does: it stops reading from it, and
                        # another client is still served while its memory stays bounded.
                        peak = 0
                        for _ in range(40):
                            await asyncio.sleep(0.25)
                            peak = max(peak, vm_rss_kib(srv.proc.pid))
                            progress = await s.call("get_fat_undelete_paths_progress",
                                                    error=True)
                            self.assertEqual(progress["instruction"],
                                             "get_fat_undelete_paths_progress")
                        self.assertGreater(requests * answer_bytes, 1 << 30)
                        self.assertLess(peak - before, 400 << 10,
                                        f"{requests} answers of {answer_bytes} bytes")
                    finally:
                        raw.close()
                    # The never-reading client gone, the engine serves this one again.
                    for _ in range(600):
                        a = await ws.request(request("list_disks", "again"))
                        if a.get("dataType") != "error":
                            break
                        await asyncio.sleep(0.05)
                    self.assertNotEqual(a.get("dataType"), "error", a)
            asyncio.run(main())


if __name__ == "__main__":
    unittest.main()
