"""Searches of free space only (searchScope 1) over the websocket on FAT12, FAT16, FAT32,
exFAT and NTFS volumes holding live and deleted files: user signatures that match the
start of a deleted file and of a live file show that the deleted data is found and the
live data is not, the engine log shows the block size taken from the file system, and a
partition whose boot sector is damaged is refused with an error. A deleted photo that lies
on both sides of a live file's cluster comes back whole by every copy, and a recovery
never replaces a file. The harness checks that every image is unchanged afterwards.
"""
import asyncio
import base64
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import carving
import vtmv

MANIFEST = vtmv.load_manifest()
IMAGES = {image["file"]: image for image in MANIFEST["images"]}
SECTOR = 512

# The start of "A deleted long name.txt" (deleted everywhere) and of
# "docs/Nested Folder/big.txt" (live everywhere).
SIGNATURES = 'del 0 "deleted long-name file, line 001"\nliv 0 "line 0001 of the big text file"\n'


def request(instruction, rid="1", **params):
    obj = {"instruction": instruction, "requestId": rid}
    obj.update({k: str(v) for k, v in params.items()})
    return obj


def cluster_size(image, start):
    """Bytes per cluster, read from the volume's boot sector."""
    with open(vtmv.fixture(image), "rb") as f:
        f.seek(start * SECTOR)
        boot = f.read(512)
    if boot[3:11] == b"EXFAT   ":
        return 1 << (boot[108] + boot[109])
    return struct.unpack_from("<H", boot, 11)[0] * boot[13]


class FreeSpace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-free-")
        cls.home = os.path.join(cls.tmp, "home")
        os.mkdir(cls.home)
        with open(os.path.join(cls.home, ".quarnelo.sig"), "w") as f:
            f.write(SIGNATURES)
        cls.tmpdir = os.path.join(cls.tmp, "temporary")
        os.mkdir(cls.tmpdir)
        # A FAT16 volume whose first FAT entries are intact but whose boot sector says its
        # data area starts beyond the volume's end: recognised from the partition table's
        # kind, unusable for the free space.
        mbr = IMAGES["mbr.img"]
        fat16 = next(p for p in mbr["partitions"] if p.get("fs") == "fat16")
        cls.damaged = os.path.join(cls.tmp, "damaged.img")
        shutil.copyfile(vtmv.fixture("mbr.img"), cls.damaged)
        with open(cls.damaged, "r+b") as f:
            f.seek(fat16["start"] * SECTOR + 13)
            f.write(b"\x00")  # sectors per cluster
        # A FAT16 volume whose deleted photo has a live file's cluster in its middle.
        cls.straddle = os.path.join(cls.tmp, "straddle")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                              "make_straddle_image.sh")
        subprocess.run(["bash", script, cls.straddle], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(cls.straddle, "photo.jpg"), "rb") as f:
            cls.photo = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    async def ok(self, ws, instruction, **params):
        answer = await ws.request(request(instruction, instruction, **params), timeout=120)
        self.assertNotEqual(answer.get("dataType"), "error", (instruction, answer))
        return answer.get("data")

    async def search(self, ws, partition_no, scope):
        await self.ok(ws, "start_quarnelo_search_partition_thread", partitionNo=partition_no,
                      searchScope=scope)
        return await carving.wait_for_search(self, ws)

    async def error(self, ws, message, instruction, **params):
        answer = await ws.request(request(instruction, instruction, **params))
        self.assertEqual(answer.get("dataType"), "error", answer)
        self.assertEqual(answer["data"]["message"], message, answer)

    async def found(self, ws):
        paths = await self.ok(ws, "list_quarnelo_searched_paths", **{"from": 0}, pathNum=100)
        return sorted(p["pathFullname"].rsplit(".", 1)[1] for p in paths)

    def test_free_space_of_each_file_system(self):
        volumes = [("mbr.img", p["fs"], p["start"]) for p in IMAGES["mbr.img"]["partitions"]
                   if p.get("fs") in ("fat12", "fat16", "fat32")]
        volumes += [("exfat-deleted.img", "exfat", 0), ("ntfs-deleted.img", "ntfs", 0)]
        disks = ["mbr.img", "exfat-deleted.img", "ntfs-deleted.img"]
        env = {"HOME": self.home, "TMPDIR": self.tmpdir}
        with vtmv.Server(disks=disks, args=["-mvlog"], env=env) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await self.ok(ws, "list_disks")
                    # Only the marker signatures: the volumes' live pictures would be
                    # found by their own formats too.
                    await self.ok(ws, "enable_quarnelo_searching_extensions", extensionNos="0")
                    numbers = {}
                    for disk in range(len(disks)):
                        for p in await self.ok(ws, "list_partitions", diskNo=disk):
                            numbers[(disks[disk], int(p["startSector"]))] = int(p["partitionNo"])
                    log = os.path.join(srv.workdir, "marvolin.log")
                    for image, fs, start in volumes:
                        with self.subTest(fs=fs):
                            number = numbers[(image, start)]
                            # The whole partition holds both; its free space only the
                            # deleted file.
                            progress = await self.search(ws, number, 0)
                            self.assertNotEqual(progress.get("dataType"), "error", progress)
                            self.assertEqual(await self.found(ws), ["del", "liv"])
                            before = os.path.getsize(log)
                            progress = await self.search(ws, number, 1)
                            self.assertNotEqual(progress.get("dataType"), "error", progress)
                            self.assertEqual(await self.found(ws), ["del"])
                            with open(log, errors="replace") as f:
                                f.seek(before)
                                passes = re.findall(r"Pass 1 \(blocksize=(\d+)\)", f.read())
                            self.assertEqual(passes, [str(cluster_size(image, start))])
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())

    def test_damaged_boot_sector_is_refused(self):
        fat16 = next(p for p in IMAGES["mbr.img"]["partitions"] if p.get("fs") == "fat16")
        with vtmv.Server(disks=[{"path": self.damaged}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await self.ok(ws, "list_disks")
                    parts = await self.ok(ws, "list_partitions", diskNo=0)
                    number = next(int(p["partitionNo"]) for p in parts
                                  if int(p["startSector"]) == fat16["start"])
                    progress = await self.search(ws, number, 1)
                    self.assertEqual(progress.get("dataType"), "error", progress)
                    self.assertEqual(progress["data"]["message"],
                                     "The free space of the partition cannot be worked out: "
                                     "its file system seems damaged!")
                    # The service goes on: a whole search of the same partition works.
                    progress = await self.search(ws, number, 0)
                    self.assertNotEqual(progress.get("dataType"), "error", progress)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())

    def test_a_photo_around_a_live_cluster_comes_back_whole(self):
        image = os.path.join(self.straddle, "straddle.img")
        targets = {name: os.path.join(self.tmp, name) for name in ("range", "chosen", "task")}
        for target in targets.values():
            os.mkdir(target)

        def contents(target):
            out = {}
            for name in sorted(os.listdir(target)):
                with open(os.path.join(target, name), "rb") as f:
                    out[name] = f.read()
            return out

        with vtmv.Server(disks=[{"path": image}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await self.ok(ws, "list_disks")
                    number = int((await self.ok(ws, "list_partitions", diskNo=0))[0]["partitionNo"])
                    rows = await self.ok(ws, "list_quarnelo_searchable_extensions")
                    jpg = next(r["extensionNo"] for r in rows if r["extension"] == "jpg")
                    await self.ok(ws, "enable_quarnelo_searching_extensions", extensionNos=jpg)
                    progress = await self.search(ws, number, 1)
                    self.assertNotEqual(progress.get("dataType"), "error", progress)
                    paths = await self.ok(ws, "list_quarnelo_searched_paths", **{"from": 0},
                                          pathNum=10)
                    self.assertEqual([p["pathSize"] for p in paths], [str(len(self.photo))])
                    name = paths[0]["pathFullname"]
                    preview = await self.ok(ws, "read_quarnelo_file_contents", pathNos="0")
                    self.assertEqual(base64.b64decode(preview["contents"]),
                                     struct.pack("<Ii", 0, len(self.photo)) + self.photo)
                    # The range copy, twice: the second never replaces the first.
                    for _ in range(2):
                        data = await self.ok(ws, "recovery_quarnelo_searched_paths",
                                             targetDir=targets["range"], lotsNum=0,
                                             **{"from": 0}, pathNum=5)
                        self.assertEqual(data, {"realPathNum": "1"})
                    stem, ext = os.path.splitext(name)
                    self.assertEqual(contents(targets["range"]),
                                     {name: self.photo, f"{stem} (2){ext}": self.photo})
                    await self.ok(ws, "recovery_quarnelo_choosed_paths",
                                  targetDir=targets["chosen"], pathNos="0")
                    await self.ok(ws, "start_quarnelo_recovery_paths_thread",
                                  targetDir=targets["task"], lotsNum=0, **{"from": 0}, pathNum=1)
                    deadline = time.monotonic() + 60
                    while True:  # joined once the worker has ended
                        answer = await ws.request(request("join_quarnelo_recovery_paths_thread",
                                                          "join"))
                        if answer.get("dataType") != "error":
                            break
                        self.assertIn("still running", answer["data"]["message"], answer)
                        self.assertLess(time.monotonic(), deadline)
                        await asyncio.sleep(0.05)
                    progress = await self.ok(ws, "get_quarnelo_recovery_paths_progress")
                    self.assertEqual((progress["completed"], progress["recoveredPathNum"]),
                                     ("1", "1"))
                    for target in ("chosen", "task"):
                        self.assertEqual(contents(targets[target]), {name: self.photo}, target)
                    # One number past the end is an error that names it.
                    await self.error(ws, "array index error: found file 1 is past the end of "
                                     "the result (1 found files)",
                                     "recovery_quarnelo_searched_path",
                                     targetDir=targets["chosen"], pathNo=1)
                    await self.error(ws, "array index error: found file 4 is past the end of "
                                     "the result (1 found files)",
                                     "recovery_quarnelo_choosed_paths",
                                     targetDir=targets["chosen"], pathNos="0,4")
                    self.assertEqual(sorted(os.listdir(targets["chosen"])), [name])
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
