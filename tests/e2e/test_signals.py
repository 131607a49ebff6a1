"""SIGTERM while a recovery runs in the background: the service stops the task and waits
for it, leaves no empty file in the target and no file with bytes other than its own,
sends every client a close frame (1001, going away) and exits with status 0. Tried on a
carving recovery of pictures found between random bytes and on the undelete of deleted
files of a FAT32 volume made by mkfs.fat and mtools.
"""
import asyncio
import json
import os
import random
import shutil
import signal
import struct
import tempfile
import time
import unittest

import volumes
import vtmv
import websockets

MIB = 1024 * 1024


def request(instruction, rid, **params):
    obj = {"instruction": instruction, "requestId": rid}
    obj.update({k: str(v) for k, v in params.items()})
    return obj


def bmp(size, rng):
    """A BMP picture of size bytes: its header, then random pixels."""
    head = b"BM" + struct.pack("<IHHI", size, 0, 0, 54)
    head += struct.pack("<IiiHHIIiiII", 40, 1024, (size - 54) // 3072, 1, 24, 0, size - 54,
                        2835, 2835, 0, 0)
    return head + rng.randbytes(size - len(head))


class Client:
    def __init__(self, ws):
        self.ws, self.n = ws, 0

    async def call(self, instruction, **params):
        self.n += 1
        rid = str(self.n)
        await self.ws.send(json.dumps(request(instruction, rid, **params)))
        while True:
            answer = json.loads(await asyncio.wait_for(self.ws.recv(), 120))
            if answer.get("requestId") == rid:
                return answer

    async def ok(self, instruction, **params):
        answer = await self.call(instruction, **params)
        assert answer.get("dataType") != "error", (instruction, answer)
        return answer.get("data")


async def close_code(ws, timeout=30):
    """Reads what is left until the server closes; the code of its close frame."""
    try:
        while True:
            await asyncio.wait_for(ws.recv(), timeout)
    except websockets.ConnectionClosed:
        pass
    return ws.close_rcvd.code if ws.close_rcvd is not None else None


class StopsOnSigterm(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vtmv-signals-")
        self.target = os.path.join(self.tmp, "target")
        os.mkdir(self.target)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def check_target(self, originals):
        """Every file of the target is one of originals whole or a part of it from its
        start, never empty and never another file's bytes; some are written, not all."""
        written = []
        for root, _, names in os.walk(self.target):
            for name in names:
                with open(os.path.join(root, name), "rb") as f:
                    written.append((name, f.read()))
        self.assertTrue(written, "nothing was written before the stop")
        self.assertLess(len(written), len(originals), "the stop did not stop the task")
        left = list(originals)
        for name, data in written:
            self.assertTrue(data, f"{name} is empty")
            match = next((o for o in left if o.startswith(data)), None)
            self.assertIsNotNone(match, f"{name} ({len(data)} bytes) is no file's start")
            left.remove(match)
        return written

    def stop_mid_way(self, srv, start, progress, count_key):
        """Starts the task with start(client), waits until it has written a file and is
        still at work, sends SIGTERM, and checks the close frames and the exit status."""
        async def talk():
            async with srv.connect() as driver, srv.connect() as idle:
                client = Client(driver.ws)
                await start(client)
                deadline = time.monotonic() + 120
                while True:
                    answer = await client.call(progress)
                    self.assertNotEqual(answer.get("dataType"), "error", answer)
                    data = answer["data"]
                    self.assertEqual(data["completed"], "0",
                                     "the task ended before the stop could be sent")
                    if int(data[count_key]) >= 1:
                        break
                    self.assertLess(time.monotonic(), deadline)
                os.kill(srv.proc.pid, signal.SIGTERM)
                return await asyncio.gather(close_code(driver.ws), close_code(idle.ws))

        codes = asyncio.run(talk())
        self.assertEqual(codes, [1001, 1001])
        self.assertEqual(srv.proc.wait(20), 0, srv.output())

    def test_carving_recovery(self):
        rng = random.Random(31)
        pictures = [bmp(6 * MIB + rng.randrange(1, 4096) * 3, rng) for _ in range(16)]
        image = os.path.join(self.tmp, "raw.img")
        with open(image, "wb") as f:
            f.write(rng.randbytes(64 * 1024))
            for picture in pictures:
                f.write(picture)
                f.write(rng.randbytes(-len(picture) % 512 + 8192))

        async def search(srv):
            async with srv.connect() as ws:
                client = Client(ws.ws)
                await client.ok("list_disks")
                rows = await client.ok("list_quarnelo_searchable_extensions")
                bmp_no = next(r["extensionNo"] for r in rows if r["extension"] == "bmp")
                await client.ok("enable_quarnelo_searching_extensions", extensionNos=bmp_no)
                await client.ok("start_quarnelo_search_disk_thread", diskNo=0, searchScope=0)
                for _ in range(2400):
                    answer = await client.call("join_quarnelo_search_thread")
                    if answer.get("dataType") != "error":
                        break
                    await asyncio.sleep(0.05)
                found = await client.ok("get_quarnelo_search_progress")
                self.assertEqual(found["searchedPathNum"], str(len(pictures)))

        async def recover(client):
            await client.ok("start_quarnelo_recovery_paths_thread", targetDir=self.target,
                            lotsNum=0, **{"from": 0}, pathNum=len(pictures))

        with vtmv.Server(disks=[{"path": image}]) as srv:
            asyncio.run(search(srv))
            self.stop_mid_way(srv, recover, "get_quarnelo_recovery_paths_progress",
                              "recoveredPathNum")
        self.check_target(pictures)

    def test_fat_undelete(self):
        rng = random.Random(8)
        files = {f"clip{n:02d}.bin": rng.randbytes(5 * MIB + rng.randrange(1, 1 << 16))
                 for n in range(16)}
        image = volumes.make_fat(os.path.join(self.tmp, "fat32.img"), 128 << 20, cluster=1024,
                                 label="CARD", serial="31310008", start=None)
        volumes.put(image, files, first=None)
        volumes.put(image, {"kept.bin": files["clip00.bin"]}, first=None)
        volumes.delete(image, files)

        async def start(client):
            await client.ok("list_disks")
            partitions = await client.ok("list_partitions", diskNo=0)
            await client.ok("init_fat_undeletion", partitionNo=partitions[0]["partitionNo"])
            records = [{"dfn": "/", "di": "0", "fi": "0"}]
            await client.ok("start_fat_undelete_paths_thread", targetDir=self.target, filter=2,
                            fatRecords=json.dumps(records))

        with vtmv.Server(disks=[{"path": image}]) as srv:
            self.stop_mid_way(srv, start, "get_fat_undelete_paths_progress", "undeletedPathNum")
        written = self.check_target(list(files.values()))
        self.assertNotIn("kept.bin", [name for name, _ in written])


if __name__ == "__main__":
    unittest.main()
