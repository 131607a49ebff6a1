"""Carving recoveries into a target that fills up, over the websocket: four ZIP archives made
by zip (300, 900, 100 and 200 KiB of stored random bytes) between random filler are found,
then recovered into a 1 MiB tmpfs, by a range recovery and by a background one.  The first
archive fits, the second is cut by the full target, the last two find no room at all: what
is left is the first archive whole and a prefix of the second, no empty file, and the count
and the error say one written and three failed.  Needs root (the mounts).
"""
import asyncio
import os
import random
import shutil
import subprocess
import tempfile
import unittest

import carving
import volumes
import vtmv

KIB = 1024
MEMBERS = (300 * KIB, 900 * KIB, 100 * KIB, 200 * KIB)
FAILED = "Failed to write 3 of 4 found files into the target directory!"


@unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
class FullTarget(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-full-target-")
        rnd = random.Random(8)
        cls.archives = []
        for i, size in enumerate(MEMBERS):
            member = os.path.join(cls.tmp, f"part{i}.bin")
            with open(member, "wb") as f:
                f.write(rnd.randbytes(size))
            archive = os.path.join(cls.tmp, f"part{i}.zip")
            subprocess.run(["zip", "-q", "-X", "-0", "-j", archive, member], check=True)
            cls.archives.append(open(archive, "rb").read())
        cls.raw = carving.write_raw(os.path.join(cls.tmp, "raw.img"), rnd.randbytes(4 * carving.MIB),
                                    cls.archives, 0x4000, 512)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def check_left(self, target):
        left = {name: open(os.path.join(target, name), "rb").read()
                for name in os.listdir(target)}
        self.assertEqual(left.get("file1.zip"), self.archives[0])
        cut = left.get("file2.zip", b"")
        self.assertTrue(0 < len(cut) < len(self.archives[1]), len(cut))
        self.assertEqual(cut, self.archives[1][:len(cut)])
        self.assertEqual(sorted(left), ["file1.zip", "file2.zip"])

    def test_full_target_leaves_no_empty_file(self):
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.search_disk(self, ws, ["zip"])
                    paths = await carving.ok(self, ws, "list_quarnelo_searched_paths",
                                             **{"from": 0}, pathNum=10)
                    self.assertEqual([(p["pathFullname"], p["pathSize"]) for p in paths],
                                     [(f"file{i + 1}.zip", str(len(a)))
                                      for i, a in enumerate(self.archives)])

                    with volumes.tmpfs(os.path.join(self.tmp, "range"), "1m") as target:
                        answer = await ws.request(carving.request(
                            "recovery_quarnelo_searched_paths", "range", targetDir=target,
                            lotsNum=0, **{"from": 0}, pathNum=4))
                        self.assertEqual(answer.get("dataType"), "error", answer)
                        self.assertEqual(answer["data"]["message"], FAILED, answer)
                        self.check_left(target)

                    with volumes.tmpfs(os.path.join(self.tmp, "background"), "1m") as target:
                        await carving.recover_in_background(self, ws, targetDir=target, lotsNum=0,
                                                            **{"from": 0}, pathNum=4)
                        progress = await ws.request(carving.request(
                            "get_quarnelo_recovery_paths_progress", "progress"))
                        self.assertEqual(progress.get("dataType"), "error", progress)
                        self.assertEqual(progress["data"]["message"], FAILED, progress)
                        self.check_left(target)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
