"""The service log names every found file that a carving recovery could not write whole,
over the websocket: the four ZIP archives of test_carve_full_target.py are recovered into a
1 MiB tmpfs by a range recovery, by a choice of numbers and by a background recovery. For
each, vtmvserver.log gets one line per failed file: the cut archive by its path under the
target with the bytes it holds, the two that found no room by their number and name in the
result with 0 bytes, each "the target is full"; the archive written whole gets none.
Needs root (the mounts).
"""
import asyncio
import os
import time
import unittest

import carving
import test_carve_full_target as full
import volumes
import vtmv


def log_of(srv):
    with open(os.path.join(srv.workdir, "vtmvserver.log"), encoding="utf-8",
              errors="replace") as f:
        return f.read()


@unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
class CarveLogs(unittest.TestCase):
    maxDiff = None
    setUpClass = classmethod(full.FullTarget.setUpClass.__func__)
    tearDownClass = classmethod(full.FullTarget.tearDownClass.__func__)

    def failed_lines(self, text):
        return [line[line.index("Not written whole: "):] for line in text.splitlines()
                if "Not written whole: " in line]

    def expected(self, target):
        cut = os.path.getsize(os.path.join(target, "file2.zip"))
        sizes = [len(a) for a in self.archives]
        full_ = "the target is full, No space left on device."
        return [
            f"Not written whole: {target}/file2.zip ({cut} of {sizes[1]} bytes): {full_}",
            f"Not written whole: found file 2, file3.zip (0 of {sizes[2]} bytes): {full_}",
            f"Not written whole: found file 3, file4.zip (0 of {sizes[3]} bytes): {full_}",
        ]

    def test_each_failed_file_is_named_in_the_service_log(self):
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.ok(self, ws, "list_disks")
                    rows = await carving.ok(self, ws, "list_quarnelo_searchable_extensions")
                    zip_no = next(r["extensionNo"] for r in rows if r["extension"] == "zip")
                    await carving.ok(self, ws, "enable_quarnelo_searching_extensions",
                                     extensionNos=str(zip_no))
                    await carving.ok(self, ws, "start_quarnelo_search_disk_thread", diskNo=0,
                                     searchScope=0)
                    await carving.wait_for_search(self, ws)

                    async def range_copy(target):
                        answer = await ws.request(carving.request(
                            "recovery_quarnelo_searched_paths", "range", targetDir=target,
                            lotsNum=0, **{"from": 0}, pathNum=4))
                        self.assertEqual(answer["data"]["message"], full.FAILED, answer)

                    async def chosen_copy(target):
                        answer = await ws.request(carving.request(
                            "recovery_quarnelo_choosed_paths", "chosen", targetDir=target,
                            pathNos="0,1,2,3"))
                        self.assertEqual(answer["data"]["message"], full.FAILED, answer)

                    async def background_copy(target):
                        await carving.ok(self, ws, "start_quarnelo_recovery_paths_thread",
                                         targetDir=target, lotsNum=0, **{"from": 0}, pathNum=4)
                        deadline = time.monotonic() + 60
                        while (await ws.request(carving.request(
                                "join_quarnelo_recovery_paths_thread", "join"))).get(
                                    "dataType") == "error":
                            self.assertLess(time.monotonic(), deadline)
                            await asyncio.sleep(0.05)

                    for name, copy in (("range", range_copy), ("chosen", chosen_copy),
                                       ("background", background_copy)):
                        with self.subTest(form=name), \
                                volumes.tmpfs(os.path.join(self.tmp, name), "1m") as target:
                            before = len(log_of(srv))
                            await copy(target)
                            self.assertEqual(self.failed_lines(log_of(srv)[before:]),
                                             self.expected(target))
            asyncio.run(talk())


if __name__ == "__main__":
    unittest.main()
