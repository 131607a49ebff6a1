"""A background task's progress never answers the error of the task before it.

A task that fails (a FAT undelete, an NTFS undelete or a carving recovery into a folder
that takes no file or over a result of another kind, an NTFS scan of a FAT partition, a
carving search of a disk that does not exist, a FAT path walk without a FAT volume)
leaves its error for its progress query; once it is joined, the next task of every kind
is started with its first progress query sent at once behind the start, without waiting
for the start's answer, while other processes keep the processors busy. No answer of
the new task may be an error: it is a good task, and a client that stops at the first
error (as the README's example does) would give it up. The rounds are repeated, since
the old error could only show when the query got in before the new task's worker began.

Disks: mbr.img (its first partition is FAT16) and ntfs-deleted.img (a whole-disk NTFS
volume), both searched by the carving as well.
"""
import asyncio
import json
import shutil
import tempfile
import time
import unittest

import vtmv
from test_quarnelo import busy_processors

FAT_PARTITION = 0       # the FAT16 partition of mbr.img
NTFS_DISK = 1           # ntfs-deleted.img
NTFS_PARTITION = NTFS_DISK << 8
# A folder of the kernel's process file system: it exists, and no one, root included, can
# create a file in it.
NO_FILES_HERE = "/proc/self/fdinfo"
ROOT_FOLDER = json.dumps([{"dfn": "/", "di": "0", "fi": "0"}])
ROUNDS = 3


def request(instruction, rid, **params):
    obj = {"instruction": instruction, "requestId": rid}
    obj.update({k: str(v) for k, v in params.items()})
    return obj


class Kind:
    """A background task: how it is started into a target folder, its progress query and
    its join, and the session result it needs ("fat", "ntfs", "carving" or None) and
    leaves (None: the one it found). A failing task fails over the results named in
    fails_over, and may leave none at all (wipes)."""

    def __init__(self, name, start, progress, join, needs=None, leaves=None,
                 fails_over=(None, "fat", "ntfs", "carving"), wipes=False):
        self.name, self.start, self.progress, self.join = name, start, progress, join
        self.needs, self.leaves = needs, leaves if leaves is not None else needs
        self.fails_over, self.wipes = fails_over, wipes


NTFS_UNDELETE = ("get_ntfs_undelete_paths_progress", "join_ntfs_undelete_paths_thread")
CARVING_SEARCH = ("get_quarnelo_search_progress", "join_quarnelo_search_thread")
CARVING_RECOVERY = ("get_quarnelo_recovery_paths_progress", "join_quarnelo_recovery_paths_thread")
FAT_UNDELETE = ("get_fat_undelete_paths_progress", "join_fat_undelete_paths_thread")

# The tasks that fail. The undeletes and the recovery fail to write into the folder over
# the result they work on, and on its kind over another; the scan and the search are
# pointed at what they cannot read and leave no result; the walk fails on the kind of any
# result but the FAT one.
FAILING = [
    Kind("FAT undelete",
         lambda target: ("start_fat_undelete_paths_thread",
                         dict(targetDir=target, filter=3, fatRecords=ROOT_FOLDER)),
         *FAT_UNDELETE),
    Kind("NTFS undelete",
         lambda target: ("start_ntfs_undelete_paths_thread", dict(targetDir=target, pathNos="0")),
         *NTFS_UNDELETE),
    Kind("carving recovery",
         lambda target: ("start_quarnelo_recovery_paths_thread",
                         dict(targetDir=target, lotsNum=0, **{"from": 0}, pathNum=1)),
         *CARVING_RECOVERY),
    Kind("NTFS scan",
         lambda target: ("start_ntfs_scan_partition_thread", dict(partitionNo=FAT_PARTITION)),
         "get_ntfs_scan_partition_progress", "join_ntfs_scan_partition_thread", wipes=True),
    Kind("carving search",
         lambda target: ("start_quarnelo_search_disk_thread", dict(diskNo=9, searchScope=0)),
         *CARVING_SEARCH, wipes=True),
    Kind("FAT path walk", lambda target: ("start_fat_collect_paths_thread", {}),
         "get_fat_collect_paths_progress", "join_fat_collect_paths_thread",
         fails_over=(None, "ntfs", "carving")),
]

# Every task that a client starts in the background, in an order in which each finds the
# result it needs left by the one before (the FAT result is made by "init_fat_undeletion").
GOOD = [
    Kind("FAT path walk", lambda target: ("start_fat_collect_paths_thread", {}),
         "get_fat_collect_paths_progress", "join_fat_collect_paths_thread", needs="fat"),
    Kind("FAT undelete",
         lambda target: ("start_fat_undelete_paths_thread",
                         dict(targetDir=target, filter=3, fatRecords=ROOT_FOLDER)),
         *FAT_UNDELETE, needs="fat"),
    Kind("NTFS scan",
         lambda target: ("start_ntfs_scan_partition_thread", dict(partitionNo=NTFS_PARTITION)),
         "get_ntfs_scan_partition_progress", "join_ntfs_scan_partition_thread", leaves="ntfs"),
    Kind("NTFS undelete",
         lambda target: ("start_ntfs_undelete_paths_thread",
                         dict(targetDir=target, pathNos="0,1,2")),
         *NTFS_UNDELETE, needs="ntfs"),
    Kind("NTFS range undelete",
         lambda target: ("start_ntfs_undelete_specified_range_paths_thread",
                         dict(targetDir=target, **{"from": 0}, pathNum=100)),
         *NTFS_UNDELETE, needs="ntfs"),
    Kind("carving search of a disk",
         lambda target: ("start_quarnelo_search_disk_thread",
                         dict(diskNo=NTFS_DISK, searchScope=0)),
         *CARVING_SEARCH, leaves="carving"),
    Kind("carving search of a partition",
         lambda target: ("start_quarnelo_search_partition_thread",
                         dict(partitionNo=FAT_PARTITION, searchScope=0)),
         *CARVING_SEARCH, leaves="carving"),
    Kind("carving recovery",
         lambda target: ("start_quarnelo_recovery_paths_thread",
                         dict(targetDir=target, lotsNum=0, **{"from": 0}, pathNum=100)),
         *CARVING_RECOVERY, needs="carving"),
]


class StaleError(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vtmv-stale-")
        self.n = 0

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def rid(self):
        self.n += 1
        return str(self.n)

    async def ask(self, ws, instruction, **params):
        return await ws.request(request(instruction, self.rid(), **params))

    async def ok(self, ws, instruction, **params):
        answer = await self.ask(ws, instruction, **params)
        self.assertNotEqual(answer.get("dataType"), "error", answer)
        return answer.get("data")

    async def join(self, ws, kind):
        """Joins the task, polling while it is still at work."""
        deadline = time.monotonic() + 60
        while True:
            answer = await self.ask(ws, kind.join)
            if answer.get("dataType") != "error":
                return
            self.assertIn("still running", answer["data"]["message"], (kind.name, answer))
            self.assertLess(time.monotonic(), deadline, kind.name)
            await asyncio.sleep(0.01)

    async def failed_task(self, ws, kind):
        """Runs a failing task until its progress answers its error, and joins it."""
        instruction, params = kind.start(NO_FILES_HERE)
        await self.ok(ws, instruction, **params)
        deadline = time.monotonic() + 60
        while True:
            answer = await self.ask(ws, kind.progress)
            if answer.get("dataType") == "error":
                break
            self.assertLess(time.monotonic(), deadline, kind.name)
            await asyncio.sleep(0.01)
        await self.join(ws, kind)
        # The error stays for the queries until the next task starts.
        again = await self.ask(ws, kind.progress)
        self.assertEqual(again.get("data"), answer["data"], kind.name)

    async def good_task(self, ws, kind, what):
        """Starts a good task with its first progress query in the same burst, and polls
        it to its end: no answer is an error. Returns the last progress."""
        instruction, params = kind.start(tempfile.mkdtemp(dir=self.tmp))
        start = request(instruction, self.rid(), **params)
        first = request(kind.progress, self.rid())
        await ws.send(start)
        await ws.send(first)
        answers = [await ws.recv_json(), await ws.recv_json()]
        self.assertEqual([a["requestId"] for a in answers],
                         [start["requestId"], first["requestId"]])
        for answer in answers:
            self.assertNotEqual(answer.get("dataType"), "error", (what, answer))
        deadline = time.monotonic() + 60
        while answers[-1]["data"]["completed"] != "1":
            self.assertLess(time.monotonic(), deadline, what)
            await asyncio.sleep(0.01)
            answers.append(await self.ask(ws, kind.progress))
            self.assertNotEqual(answers[-1].get("dataType"), "error", (what, answers[-1]))
        await self.join(ws, kind)
        last = await self.ok(ws, kind.progress)
        self.assertEqual((last["completed"], last["progress"]), ("1", "1.000000"), what)
        return last

    async def make(self, ws, result):
        """Leaves a session result of the kind given."""
        if result == "fat":
            await self.ok(ws, "init_fat_undeletion", partitionNo=FAT_PARTITION)
            return
        kind = next(k for k in GOOD if k.leaves == result and k.needs is None)
        instruction, params = kind.start(None)
        await self.ok(ws, instruction, **params)
        while (await self.ok(ws, kind.progress))["completed"] != "1":
            await asyncio.sleep(0.01)
        await self.join(ws, kind)

    def test_no_progress_answers_the_error_of_the_task_before(self):
        with vtmv.Server(disks=["mbr.img", "ntfs-deleted.img"]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await self.ok(ws, "list_disks")
                    await self.ok(ws, "list_partitions", diskNo=0)
                    await self.ok(ws, "list_partitions", diskNo=NTFS_DISK)
                    result = None
                    pairs = set()
                    for round_ in range(ROUNDS):
                        for kind in GOOD:
                            for failing in FAILING:
                                # A good task needs its result, which a failing scan or
                                # search leaves none of.
                                if kind.needs is not None and failing.wipes:
                                    continue
                                if kind.needs is not None and kind.needs != result:
                                    await self.make(ws, kind.needs)
                                    result = kind.needs
                                if result not in failing.fails_over:
                                    continue
                                what = f"{kind.name} after a failed {failing.name}"
                                await self.failed_task(ws, failing)
                                if failing.wipes:
                                    result = None
                                last = await self.good_task(ws, kind, f"round {round_}: {what}")
                                if kind.leaves is not None:
                                    result = kind.leaves
                                # The task found or wrote something.
                                count = [v for k, v in last.items() if k.endswith("Num")]
                                self.assertNotEqual(count, ["0"], (what, last))
                                pairs.add(what)
                    # Every task after each failing kind that can come before it.
                    expected = {f"{k.name} after a failed {f.name}" for k in GOOD for f in FAILING
                                if not (k.needs and f.wipes) and
                                (k.needs is None or k.needs in f.fails_over)}
                    self.assertEqual(pairs, expected)
            with busy_processors():
                asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
