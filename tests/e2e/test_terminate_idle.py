"""A stop request sent when no task runs stops nothing that starts later, over the
websocket: on the README's stick (tests/e2e/stick.py, FAT32, made here by mkfs.fat and
mtools) and on the NTFS undelete fixture, "terminate_currentTask" is sent after each task
has ended and before each next request, and every carving recovery (a range, one file,
chosen files, the background range), every FAT copy (the path walk, the current folder's
copies, the partition-wide undelete in both forms) and every NTFS task (the scan, the
undelete in both forms) still runs to its end and writes every file.
"""
import json
import os
import tempfile
import unittest

import ntfs_image
import stick
from test_fat import run_session, sha, written
from test_fat_stick import every_deleted_file, names_on

JPEG = 150
PHOTOS = [data for path, data in stick.FILES if path.endswith(".JPG")]
NTFS_MANIFEST, NTFS_FILES = ntfs_image.manifest()


class TerminateWithNoTask(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-terminate-")
        cls.fat32 = os.path.join(cls.tmp.name, "stick-fat32.img")
        stick.make_fat32(cls.fat32, cls.tmp.name)
        cls.ntfs_path = ntfs_image.unpack(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def target(self):
        return tempfile.mkdtemp(dir=self.tmp.name)

    async def idle_stop(self, s):
        answer = await s.call("terminate_currentTask")
        self.assertNotIn("data", answer)

    async def finish(self, s, progress, key, join):
        done = await s.wait(progress, key)
        self.assertNotEqual(done.get("dataType"), "error", done)
        await s.call(join)
        return done["data"]

    def photos_in(self, target):
        self.assertEqual(sorted(written(target).values()), sorted(sha(p) for p in PHOTOS))

    def test_every_recovery_after_a_stop_with_no_task(self):
        async def talk(s):
            await self.idle_stop(s)
            await s.call("list_disks")
            await self.carving(s)
            await self.fat(s)
            await self.ntfs(s)
        run_session(self, [{"path": self.fat32}, {"path": self.ntfs_path}], talk)

    async def carving(self, s):
        await s.call("enable_quarnelo_searching_extensions", extensionNos=str(JPEG))
        await self.idle_stop(s)
        await s.call("start_quarnelo_search_disk_thread", diskNo=0, searchScope=0)
        done = await self.finish(s, "get_quarnelo_search_progress", "searchedPathNum",
                                 "join_quarnelo_search_thread")
        self.assertEqual((done["progress"], done["searchedPathNum"]),
                         ("1.000000", str(len(PHOTOS))))
        found = len(PHOTOS)

        with self.subTest(form="range"):
            await self.idle_stop(s)
            target = self.target()
            n = (await s.call("recovery_quarnelo_searched_paths", targetDir=target, lotsNum=0,
                              **{"from": 0}, pathNum=100))["data"]
            self.assertEqual(n, {"realPathNum": str(found)})
            self.photos_in(target)
        with self.subTest(form="one file"):
            await self.idle_stop(s)
            target = self.target()
            await s.call("recovery_quarnelo_searched_path", targetDir=target, pathNo=found - 1)
            self.assertEqual(len(written(target)), 1)
        with self.subTest(form="chosen files"):
            await self.idle_stop(s)
            target = self.target()
            await s.call("recovery_quarnelo_choosed_paths", targetDir=target,
                         pathNos=",".join(map(str, range(found))))
            self.photos_in(target)
        with self.subTest(form="background range"):
            await self.idle_stop(s)
            target = self.target()
            await s.call("start_quarnelo_recovery_paths_thread", targetDir=target, lotsNum=0,
                         **{"from": 0}, pathNum=100)
            done = await self.finish(s, "get_quarnelo_recovery_paths_progress",
                                     "recoveredPathNum", "join_quarnelo_recovery_paths_thread")
            self.assertEqual(done["progress"], "1.000000")
            self.photos_in(target)

    async def fat(self, s):
        parts = (await s.call("list_partitions", diskNo=0))["data"]
        await self.idle_stop(s)
        await s.call("init_fat_undeletion", partitionNo=parts[0]["partitionNo"])
        deleted_here = {"/" + p for p in stick.DELETED if "/" not in p}
        with self.subTest(form="current folder, all"):
            await self.idle_stop(s)
            target = self.target()
            n = (await s.call("undelete_all_paths_in_fat_current_directory", targetDir=target,
                              filter=2))["data"]["realPathNum"]
            self.assertEqual(int(n), len(deleted_here))
            self.assertEqual(len(written(target)), len(deleted_here))
        with self.subTest(form="current folder, chosen"):
            rows = (await s.call("list_paths_in_fat_current_directory", filter=2, **{"from": 0},
                                 pathNum=100))["data"]
            inodes = [r["inode"] for r in rows if r["pathFullname"] in deleted_here]
            await self.idle_stop(s)
            target = self.target()
            n = (await s.call("undelete_paths_in_fat_current_directory", targetDir=target,
                              pathInodes=",".join(inodes)))["data"]["realPathNum"]
            self.assertEqual(int(n), len(deleted_here))
        with self.subTest(form="path walk"):
            await self.idle_stop(s)
            done = await s.collect_paths()
            self.assertEqual(done["progress"], "1.000000")
            rows = (await s.call("list_fat_paths", **{"from": 0},
                                 pathNum=int(done["collectedPathsNum"])))["data"]
            self.assertEqual(len(rows), len(stick.FILES) + len(stick.folders()) + 1)
        records = json.dumps(every_deleted_file(rows))
        with self.subTest(form="partition"):
            await self.idle_stop(s)
            target = self.target()
            n = (await s.call("undelete_paths_in_fat_partition", targetDir=target, filter=3,
                              fatRecords=records))["data"]["realPathNum"]
            self.assertEqual(written(target), names_on("fat32"))
            self.assertEqual(n, str(len(stick.DELETED)))
        with self.subTest(form="background partition"):
            await self.idle_stop(s)
            target = self.target()
            await s.call("start_fat_undelete_paths_thread", targetDir=target, filter=3,
                         fatRecords=records)
            done = await self.finish(s, "get_fat_undelete_paths_progress", "undeletedPathNum",
                                     "join_fat_undelete_paths_thread")
            self.assertEqual((done["progress"], done["undeletedPathNum"]),
                             ("1.000000", str(len(stick.DELETED))))
            self.assertEqual(written(target), names_on("fat32"))

    async def ntfs(self, s):
        parts = (await s.call("list_partitions", diskNo=1))["data"]
        await self.idle_stop(s)
        await s.call("start_ntfs_scan_partition_thread", partitionNo=parts[0]["partitionNo"])
        done = await self.finish(s, "get_ntfs_scan_partition_progress", "scannedPathNum",
                                 "join_ntfs_scan_partition_thread")
        self.assertEqual((done["progress"], done["scannedPathNum"]),
                         ("1.000000", str(len(NTFS_FILES))))
        rows = (await s.call("list_ntfs_scanned_paths", **{"from": 0}, pathNum=100000))["data"]
        named = [r for r in rows if not r["pathFullname"].lstrip("/").startswith("many/")]
        self.assertGreaterEqual(len(named), 2)
        numbers = ",".join(str(r["pathNo"]) for r in named)
        with self.subTest(form="NTFS undelete"):
            await self.idle_stop(s)
            n = (await s.call("undelete_ntfs_scanned_paths", targetDir=self.target(),
                              pathNos=numbers))["data"]["undeletedPathNum"]
            self.assertEqual(n, str(len(named)))
        with self.subTest(form="NTFS background undelete"):
            await self.idle_stop(s)
            await s.call("start_ntfs_undelete_paths_thread", targetDir=self.target(),
                         pathNos=numbers)
            done = await self.finish(s, "get_ntfs_undelete_paths_progress", "undeletedPathNum",
                                     "join_ntfs_undelete_paths_thread")
            self.assertEqual((done["progress"], done["undeletedPathNum"]),
                             ("1.000000", str(len(named))))


if __name__ == "__main__":
    unittest.main()
