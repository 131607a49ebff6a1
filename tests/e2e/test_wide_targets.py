"""Target folders named beyond ASCII, over the websocket: every recovery that takes a
"targetDir" (FAT current directory and partition-wide, NTFS chosen, one, range and
background, carving range, chosen, one and background) writes into folders named in
Latin with diacritics, Chinese, Cyrillic and with an emoji exactly what it writes into a
folder of plain ASCII, and writes nothing anywhere else.

Beside each named folder lie its decoys: the folders its name would be read as if its
UTF-8 bytes were taken for code page 936 (GB18030), or its GB18030 bytes for UTF-8. They
must stay empty. A target that does not exist is refused by every one of those
instructions with its name shown as sent.
"""
import asyncio
import json
import os
import shutil
import tempfile
import unittest

import ntfs_image
import test_fat
import vtmv
from test_fat import written as contents

MANIFEST = vtmv.load_manifest()
FAT16 = next(p for i in MANIFEST["images"] if i["file"] == "mbr.img"
             for p in i["partitions"] if p.get("fs") == "fat16")
_, NTFS_FILES = ntfs_image.manifest()
NTFS_NAMED = [p for p in NTFS_FILES if not p.startswith("many/")]

ASCII = "plain"
# "陆路" is held in GB18030 as C2 BD C2 B7, which is also valid UTF-8 ("½·").
WIDE = ["tü", "t中文", "Bücher 中文", "Кириллица", "📷 photos", "陆路"]
FOLDERS = [ASCII] + WIDE


def decoys(name):
    """The other folders the name's bytes spell when read in the wrong code page."""
    out = set()
    for spelt in (lambda: name.encode("utf-8").decode("gb18030"),
                  lambda: name.encode("gb18030").decode("utf-8")):
        try:
            other = spelt()
        except UnicodeDecodeError:
            continue
        if other != name and "/" not in other and "\0" not in other:
            out.add(other)
    return out


DECOYS = sorted(set().union(*(decoys(n) for n in WIDE)) - set(FOLDERS))


class Session(test_fat.Session):
    """test_fat's client, with a wait for a background task and any partition of a disk."""

    async def finish(self, progress, join):
        """Waits for the background task (a join is refused while it runs), then checks
        its final progress holds no error."""
        for _ in range(6000):
            answer = await self.call(join, error=True)
            if answer.get("dataType") != "error":
                break
            self.test.assertIn("still running", answer["data"]["message"], answer)
            await asyncio.sleep(0.02)
        else:
            self.test.fail(f"{join} never succeeded")
        final = await self.call(progress)
        self.test.assertEqual(final["data"]["completed"], "1", final)

    async def partition_no(self, disk, start=None):
        parts = (await self.call("list_partitions", diskNo=disk))["data"]
        return next(int(p["partitionNo"]) for p in parts
                    if start is None or int(p["startSector"]) == start)


class WideTargets(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-wide-")
        cls.ntfs = ntfs_image.unpack(cls.tmp)
        cls.root = os.path.join(cls.tmp, "targets")
        os.mkdir(cls.root)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    # Each operation writes into two sets of the named folders: one alone, where a name
    # read in the wrong code page names no folder, and one beside the decoys, where it
    # names a folder that exists.
    SETS = {"alone": [], "decoyed": DECOYS}

    async def into_each(self, operation, run):
        """run(target) into every named folder of both sets, in ASCII first."""
        for kind, extra in self.SETS.items():
            base = os.path.join(self.root, operation, kind)
            os.makedirs(base)
            for name in FOLDERS + extra:
                os.mkdir(os.path.join(base, name))
            for name in FOLDERS:
                with self.subTest(operation=operation, set=kind, folder=name):
                    await run(os.path.join(base, name))

    def check_tree(self, operations):
        self.assertEqual(sorted(os.listdir(self.root)), sorted(operations))
        for operation in operations:
            self.assertEqual(sorted(os.listdir(os.path.join(self.root, operation))),
                             sorted(self.SETS))
            for kind, extra in self.SETS.items():
                base = os.path.join(self.root, operation, kind)
                with self.subTest(operation=operation, set=kind):
                    self.assertEqual(sorted(os.listdir(base)), sorted(FOLDERS + extra))
                    reference = contents(os.path.join(base, ASCII))
                    self.assertTrue(reference, f"{operation} wrote nothing into {ASCII}")
                    for name in WIDE:
                        self.assertEqual(contents(os.path.join(base, name)), reference,
                                         f"{operation} into {name!r}")
                    for name in extra:
                        self.assertEqual(os.listdir(os.path.join(base, name)), [],
                                         f"{operation} wrote into the decoy {name!r}")

    def test_every_recovery_into_wide_folders(self):
        operations = []

        async def fat(s):
            await s.call("list_disks")
            await s.call("init_fat_undeletion", partitionNo=await s.partition_no(0, FAT16["start"]))
            listed = (await s.call("list_paths_in_fat_current_directory", filter=2,
                                   **{"from": 0}, pathNum=1000))["data"]
            chosen = ",".join(p["inode"] for p in listed if int(p["inode"]) > 1)
            whole = json.dumps([{"dfn": "/", "di": "0", "fi": "0"}])

            async def all_here(t):
                await s.call("undelete_all_paths_in_fat_current_directory", targetDir=t, filter=3)

            async def chosen_here(t):
                await s.call("undelete_paths_in_fat_current_directory", targetDir=t, pathInodes=chosen)

            async def partition(t):
                await s.call("undelete_paths_in_fat_partition", targetDir=t, filter=3, fatRecords=whole)

            async def partition_bg(t):
                await s.call("start_fat_undelete_paths_thread", targetDir=t, filter=3, fatRecords=whole)
                await s.finish("get_fat_undelete_paths_progress", "join_fat_undelete_paths_thread")

            return [("fat-all", all_here), ("fat-chosen", chosen_here),
                    ("fat-partition", partition), ("fat-partition-bg", partition_bg)]

        async def ntfs(s):
            await s.call("list_partitions", diskNo=1)
            await s.call("start_ntfs_scan_partition_thread", partitionNo=await s.partition_no(1))
            await s.finish("get_ntfs_scan_partition_progress", "join_ntfs_scan_partition_thread")
            listed = (await s.call("list_ntfs_scanned_paths", pathNum=100000))["data"]
            numbers = [str(p["pathNo"]) for p in listed if p["pathFullname"].lstrip("/") in NTFS_NAMED]
            self.assertGreaterEqual(len(numbers), 5, listed[:20])
            chosen = ",".join(numbers)

            async def chosen_here(t):
                await s.call("undelete_ntfs_scanned_paths", targetDir=t, pathNos=chosen)

            async def one(t):
                await s.call("undelete_ntfs_scanned_path", targetDir=t, pathNo=numbers[-1])

            async def range_bg(t):
                await s.call("start_ntfs_undelete_specified_range_paths_thread", targetDir=t,
                             **{"from": 0}, pathNum=30)
                await s.finish("get_ntfs_undelete_paths_progress", "join_ntfs_undelete_paths_thread")

            async def chosen_bg(t):
                await s.call("start_ntfs_undelete_paths_thread", targetDir=t, pathNos=chosen)
                await s.finish("get_ntfs_undelete_paths_progress", "join_ntfs_undelete_paths_thread")

            return [("ntfs-chosen", chosen_here), ("ntfs-one", one),
                    ("ntfs-range-bg", range_bg), ("ntfs-chosen-bg", chosen_bg)]

        async def carving(s):
            rows = (await s.call("list_quarnelo_searchable_extensions"))["data"]
            numbers = {r["extension"]: r["extensionNo"] for r in rows}
            await s.call("enable_quarnelo_searching_extensions",
                         extensionNos=",".join(str(numbers[e]) for e in ("jpg", "png", "pdf")))
            await s.call("start_quarnelo_search_partition_thread",
                         partitionNo=await s.partition_no(0, FAT16["start"]), searchScope=0)
            await s.finish("get_quarnelo_search_progress", "join_quarnelo_search_thread")
            found = (await s.call("list_quarnelo_searched_paths", **{"from": 0}, pathNum=100))["data"]
            self.assertGreaterEqual(len(found), 3, found)
            every = ",".join(str(p["pathNo"]) for p in found)

            async def lots(t):
                n = (await s.call("recovery_quarnelo_searched_paths", targetDir=t, lotsNum=2,
                                  **{"from": 0}, pathNum=len(found)))["data"]["realPathNum"]
                self.assertEqual(n, str(len(found)))

            async def chosen_here(t):
                await s.call("recovery_quarnelo_choosed_paths", targetDir=t, pathNos=every)

            async def one(t):
                await s.call("recovery_quarnelo_searched_path", targetDir=t, pathNo=found[-1]["pathNo"])

            async def range_bg(t):
                await s.call("start_quarnelo_recovery_paths_thread", targetDir=t, lotsNum=0,
                             **{"from": 0}, pathNum=len(found))
                await s.finish("get_quarnelo_recovery_paths_progress",
                               "join_quarnelo_recovery_paths_thread")

            return [("carve-lots", lots), ("carve-chosen", chosen_here), ("carve-one", one),
                    ("carve-range-bg", range_bg)]

        with vtmv.Server(disks=["mbr.img", {"path": self.ntfs}]) as srv:
            async def main():
                async with srv.connect() as ws:
                    s = Session(self, ws)
                    for group in (fat, ntfs, carving):
                        for operation, run in await group(s):
                            operations.append(operation)
                            await self.into_each(operation, run)
            asyncio.run(main())
            self.assertTrue(srv.running(), srv.output())
        self.check_tree(operations)

    def test_missing_wide_target_is_named_as_sent(self):
        missing = os.path.join(self.tmp, "nicht da ü", "中文 📷")
        asks = [
            ("undelete_all_paths_in_fat_current_directory", {"filter": 3}),
            ("undelete_paths_in_fat_current_directory", {"pathInodes": "2"}),
            ("undelete_paths_in_fat_partition", {"filter": 3, "fatRecords": "[]"}),
            ("start_fat_undelete_paths_thread", {"filter": 3, "fatRecords": "[]"}),
            ("undelete_ntfs_scanned_path", {"pathNo": 0}),
            ("undelete_ntfs_scanned_paths", {"pathNos": "0"}),
            ("start_ntfs_undelete_paths_thread", {"pathNos": "0"}),
            ("start_ntfs_undelete_specified_range_paths_thread", {"from": 0, "pathNum": 1}),
            ("recovery_quarnelo_searched_path", {"pathNo": 0}),
            ("recovery_quarnelo_choosed_paths", {"pathNos": "0"}),
            ("recovery_quarnelo_searched_paths", {"lotsNum": 0, "from": 0, "pathNum": 1}),
            ("start_quarnelo_recovery_paths_thread", {"lotsNum": 0, "from": 0, "pathNum": 1}),
        ]
        with vtmv.Server(disks=["mbr.img"]) as srv:
            async def main():
                async with srv.connect() as ws:
                    s = Session(self, ws)
                    for instruction, params in asks:
                        with self.subTest(instruction=instruction):
                            a = await s.call(instruction, error=True, targetDir=missing, **params)
                            self.assertEqual(a.get("dataType"), "error", a)
                            self.assertEqual((a["data"]["code"], a["data"]["message"]),
                                             ("1", f"The targetDir '{missing}' NOT exists!"))
            asyncio.run(main())
        self.assertFalse(os.path.exists(os.path.dirname(missing)))


if __name__ == "__main__":
    unittest.main()
