"""Each background task's progress query answers that task's own figures, over the
websocket: the NTFS scan and undelete, the FAT path walk and undelete, and the carving
search and recovery, one after the other on one service. A start refused before its task
began (a missing or wrong target, a bad parameter) is what its query then answers, never
the count of the task before it; and once later tasks of other kinds have run, each
query still answers the figures its own task ended with.
"""
import asyncio
import json
import os
import tempfile
import unittest

import ntfs_image
import test_fat
import vtmv

FAT16 = test_fat.part("fat16")

QUERIES = {
    "ntfs scan": ("get_ntfs_scan_partition_progress", "scannedPathNum"),
    "ntfs undelete": ("get_ntfs_undelete_paths_progress", "undeletedPathNum"),
    "fat walk": ("get_fat_collect_paths_progress", "collectedPathsNum"),
    "fat undelete": ("get_fat_undelete_paths_progress", "undeletedPathNum"),
    "carving search": ("get_quarnelo_search_progress", "searchedPathNum"),
    "carving recovery": ("get_quarnelo_recovery_paths_progress", "recoveredPathNum"),
}
JOINS = {
    "ntfs scan": "join_ntfs_scan_partition_thread",
    "ntfs undelete": "join_ntfs_undelete_paths_thread",
    "fat walk": "join_fat_collect_paths_thread",
    "fat undelete": "join_fat_undelete_paths_thread",
    "carving search": "join_quarnelo_search_thread",
    "carving recovery": "join_quarnelo_recovery_paths_thread",
}


class OwnFigures(unittest.TestCase):
    def test_each_query_answers_its_own_task(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-progress-") as tmp:
            image = ntfs_image.unpack(tmp)
            a_file = os.path.join(tmp, "a-file")
            with open(a_file, "w") as f:
                f.write("not a folder\n")
            missing = os.path.join(tmp, "missing")
            with vtmv.Server(disks=[{"path": image}, "mbr.img"]) as srv:
                async def main():
                    async with srv.connect() as ws:
                        await self.talk(test_fat.Session(self, ws), tmp, a_file, missing)
                asyncio.run(main())

    async def run_task(self, s, kind, instruction, **params):
        """Starts a task, waits for it and joins it: its final progress data."""
        await s.call(instruction, **params)
        query, key = QUERIES[kind]
        for _ in range(100):
            done = await s.wait(query, key)
            self.assertNotEqual(done.get("dataType"), "error", done)
            joined = await s.call(JOINS[kind], error=True)
            if joined.get("dataType") != "error":
                return (await s.call(query))["data"]
            self.assertIn("still running", joined["data"]["message"], joined)
            await asyncio.sleep(0.01)
        self.fail(f"{instruction} never ended")

    async def refused(self, s, kind, instruction, message, **params):
        """A start refused with message: its query answers the refusal from then on."""
        answer = await s.call(instruction, error=True, **params)
        self.assertEqual(answer.get("dataType"), "error", answer)
        self.assertEqual(answer["instruction"], instruction, answer)
        self.assertIn(message, answer["data"]["message"], answer)
        query, _ = QUERIES[kind]
        progress = await s.call(query, error=True)
        self.assertEqual(progress.get("dataType"), "error", (kind, progress))
        self.assertEqual(progress["data"]["message"], answer["data"]["message"], progress)

    async def expect_own(self, s, finals):
        """Every query named in finals answers the figures its task ended with (data, or
        the error it answers)."""
        for kind, final in finals.items():
            query, _ = QUERIES[kind]
            answer = await s.call(query, error=True)
            got = answer["data"] if answer.get("dataType") != "error" else answer["data"]["message"]
            self.assertEqual(got, final, kind)

    async def talk(self, s, tmp, a_file, missing):
        await s.call("list_disks")
        await s.call("list_partitions", diskNo=0)
        finals = {}

        # NTFS: the scan of many files, then a refused range undelete.
        scan = await self.run_task(s, "ntfs scan", "start_ntfs_scan_partition_thread",
                                   partitionNo=0)
        scanned = int(scan["scannedPathNum"])
        self.assertGreater(scanned, 100, scan)
        finals["ntfs scan"] = scan
        await self.refused(s, "ntfs undelete", "start_ntfs_undelete_specified_range_paths_thread",
                           "NOT exists", targetDir=missing, **{"from": 0}, pathNum=scanned)
        self.assertFalse(os.path.exists(missing))
        await self.expect_own(s, finals)
        target = tempfile.mkdtemp(dir=tmp)
        undelete = await self.run_task(s, "ntfs undelete",
                                       "start_ntfs_undelete_specified_range_paths_thread",
                                       targetDir=target, **{"from": 0}, pathNum=3)
        self.assertEqual(undelete["progress"], "1.000000", undelete)
        written = int(undelete["undeletedPathNum"])
        self.assertLessEqual(written, 3)
        finals["ntfs undelete"] = undelete
        await self.expect_own(s, finals)
        # The list form refused by its numbers, after a run of its own.
        await self.refused(s, "ntfs undelete", "start_ntfs_undelete_paths_thread",
                           "pathNos", targetDir=target, pathNos="1,x")
        finals["ntfs undelete"] = (await s.call(QUERIES["ntfs undelete"][0],
                                                error=True))["data"]["message"]

        # FAT: the path walk and the partition-wide undelete of the FAT16 volume.
        parts = (await s.call("list_partitions", diskNo=1))["data"]
        fat = next(int(p["partitionNo"]) for p in parts
                   if int(p["startSector"]) == FAT16["start"])
        await s.call("init_fat_undeletion", partitionNo=fat)
        walk = await self.run_task(s, "fat walk", "start_fat_collect_paths_thread")
        self.assertGreater(int(walk["collectedPathsNum"]), 2, walk)
        finals["fat walk"] = walk
        await self.expect_own(s, finals)
        records = json.dumps([{"dfn": "/", "di": "0", "fi": "0"}])
        await self.refused(s, "fat undelete", "start_fat_undelete_paths_thread",
                           "is not a folder", targetDir=a_file, filter=3, fatRecords=records)
        target = tempfile.mkdtemp(dir=tmp)
        undelete = await self.run_task(s, "fat undelete", "start_fat_undelete_paths_thread",
                                       targetDir=target, filter=3, fatRecords=records)
        self.assertEqual(undelete["progress"], "1.000000", undelete)
        self.assertGreater(int(undelete["undeletedPathNum"]), 0, undelete)
        finals["fat undelete"] = undelete
        await self.expect_own(s, finals)
        await self.refused(s, "fat undelete", "start_fat_undelete_paths_thread",
                           "filter", targetDir=target, filter="all", fatRecords=records)
        finals["fat undelete"] = (await s.call(QUERIES["fat undelete"][0],
                                               error=True))["data"]["message"]

        # Carving: a search of the FAT disk, a refused recovery, a recovery.
        await s.call("enable_quarnelo_searching_extensions", extensionNos="150,214,207,321")
        await self.refused(s, "carving search", "start_quarnelo_search_disk_thread",
                           "diskNo", diskNo="1.5", searchScope=0)
        await self.expect_own(s, finals)
        search = await self.run_task(s, "carving search", "start_quarnelo_search_disk_thread",
                                     diskNo=1, searchScope=0)
        found = int(search["searchedPathNum"])
        self.assertGreater(found, 1, search)
        finals["carving search"] = search
        await self.refused(s, "carving recovery", "start_quarnelo_recovery_paths_thread",
                           "NOT exists", targetDir=missing, lotsNum=0, **{"from": 0},
                           pathNum=found)
        await self.expect_own(s, finals)
        target = tempfile.mkdtemp(dir=tmp)
        recovery = await self.run_task(s, "carving recovery",
                                       "start_quarnelo_recovery_paths_thread", targetDir=target,
                                       lotsNum=0, **{"from": 0}, pathNum=1)
        self.assertEqual(recovery["recoveredPathNum"], "1", recovery)
        finals["carving recovery"] = recovery

        # A later scan: every other query still answers its own task.
        scan = await self.run_task(s, "ntfs scan", "start_ntfs_scan_partition_thread",
                                   partitionNo=0)
        self.assertEqual(scan["scannedPathNum"], str(scanned), scan)
        await self.expect_own(s, finals)
        await self.refused(s, "ntfs scan", "start_ntfs_scan_partition_thread", "partitionNo",
                           partitionNo="-1")
        del finals["ntfs scan"]
        await self.expect_own(s, finals)


if __name__ == "__main__":
    unittest.main()
