"""NTFS undelete counts over the websocket.

A path number given more than once names one file: the undelete by numbers, now and in
the background, copies it once and counts it once, so the count is the files written.
A file of which nothing could be read (it lies wholly past the end of a volume cut short)
leaves no file in the target, in every undelete form (chosen numbers, one file, a range,
in the background), and still counts as failed; a file cut by the end keeps the bytes
that could be read.
"""
import tempfile
import unittest

import ntfs_image
import test_ntfs
from ntfs_image import failed, fails_in_background

UNDELETE_FILES = ntfs_image.manifest()[1]
PATHS_MANIFEST, PATHS_FILES = ntfs_image.manifest("ntfs-paths")
CLUSTER = PATHS_MANIFEST["clusterSize"]
LISTED = {e.get("listed", e["path"]): e for e in PATHS_FILES.values()}

# tests/fixtures/ntfs-paths.img cut after cluster 2567: the deleted files' data lies in
# clusters 2560-2579 (one run each).
CUT = 2568
# Wholly past the end: Quarterly Report (cluster 2569), Minutes (2570), beach.jpg
# (2573-2574), deep.txt (2576-2577), canción.txt (2578), rootfile.txt (2579).
PAST = ["My Long Folder/Quarterly Report 2023.txt",
        "My Long Folder/Minutes of the meeting.txt",
        "Holiday Pictures 2019/beach.jpg", "Old/sub/deep.txt", "Música/canción.txt",
        "rootfile.txt"]
# Cut by the end: content.xml (2567-2568) keeps its first cluster.
CUT_FILE, CUT_FILE_LCN = "Documents/odf/part0/content.xml", 2567
# Before the end, or resident in their records.
WHOLE = sorted(set(LISTED) - set(PAST) - {CUT_FILE})


class RepeatedNumbers(unittest.TestCase):
    def test_a_repeated_number_is_written_and_counted_once(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-counts-") as tmp:
            image = ntfs_image.unpack(tmp)

            async def talk(s, paths, log):
                number = {p["pathFullname"]: p["pathNo"] for p in paths}
                a, b, c = (number[n] for n in ("gone/a.txt", "gone/inner/b.bin", "single.bin"))
                cases = [([a, a, a], ["gone/a.txt"]),
                         ([b, a, b, a, b], ["gone/a.txt", "gone/inner/b.bin"]),
                         ([c, a, c, c], ["gone/a.txt", "single.bin"])]
                for numbers, expected in cases:
                    for background in (False, True):
                        with self.subTest(numbers=numbers, background=background):
                            target = tempfile.mkdtemp(dir=tmp)
                            pathNos = ",".join(map(str, numbers))
                            if background:
                                await s.ok("start_ntfs_undelete_paths_thread",
                                           targetDir=target, pathNos=pathNos)
                                done = await s.undelete_end()
                                self.assertEqual(done["progress"], "1.000000", done)
                            else:
                                done = await s.ok("undelete_ntfs_scanned_paths",
                                                  targetDir=target, pathNos=pathNos)
                            got = test_ntfs.tree(target)
                            self.assertEqual(sorted(got), expected)
                            self.assertEqual(done["undeletedPathNum"], str(len(got)), done)
                            for name, path in got.items():
                                self.assertEqual(test_ntfs.sha256_of(path),
                                                 UNDELETE_FILES[name]["sha256"], name)

            ntfs_image.serve(self, image, talk)


class CutShort(unittest.TestCase):
    def test_nothing_read_leaves_no_file(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-cut-") as tmp:
            image = ntfs_image.unpack(tmp, "cut.img", "ntfs-paths")
            with open(image, "r+b") as f:
                f.truncate(CUT * CLUSTER)
                f.seek(CUT_FILE_LCN * CLUSTER)
                cut_bytes = f.read(CLUSTER)

            async def talk(s, paths, log):
                self.assertEqual(sorted(p["pathFullname"] for p in paths), sorted(LISTED))
                number = {p["pathFullname"]: p["pathNo"] for p in paths}
                past = ",".join(str(number[n]) for n in PAST)

                # Chosen numbers, now: the files past the end beside one before it.
                with self.subTest("chosen numbers"):
                    target = tempfile.mkdtemp(dir=tmp)
                    await s.error("undelete_ntfs_scanned_paths", -1,
                                  failed(len(PAST), len(PAST) + 1), targetDir=target,
                                  pathNos=f"{past},{number['Old/inner.txt']}")
                    self.assertEqual(sorted(test_ntfs.tree(target)), ["Old/inner.txt"])
                with self.subTest("one file"):
                    target = tempfile.mkdtemp(dir=tmp)
                    await s.error("undelete_ntfs_scanned_path", -1, failed(1, 1),
                                  targetDir=target, pathNo=number["rootfile.txt"])
                    self.assertEqual(test_ntfs.tree(target), {})
                with self.subTest("chosen numbers in the background"):
                    target = tempfile.mkdtemp(dir=tmp)
                    await fails_in_background(s, "start_ntfs_undelete_paths_thread",
                                              failed(len(PAST), len(PAST)), targetDir=target,
                                              pathNos=past)
                    self.assertEqual(test_ntfs.tree(target), {})
                # A range in the background: every entry. The files before the end are
                # whole, the one cut by it holds what could be read, none past it exists.
                with self.subTest("a range in the background"):
                    target = tempfile.mkdtemp(dir=tmp)
                    # IMG_0002.JPG, before the end, holds text: written, not counted.
                    await fails_in_background(
                        s, "start_ntfs_undelete_specified_range_paths_thread",
                        failed(len(PAST) + 2, len(paths)), targetDir=target,
                        **{"from": 0, "pathNum": len(paths)})
                    got = test_ntfs.tree(target)
                    self.assertEqual(sorted(got), sorted(WHOLE + [CUT_FILE]))
                    for name in WHOLE:
                        self.assertEqual(test_ntfs.sha256_of(got[name]),
                                         LISTED[name]["sha256"], name)
                    with open(got[CUT_FILE], "rb") as f:
                        self.assertEqual(f.read(), cut_bytes)

            ntfs_image.serve(self, image, talk)


if __name__ == "__main__":
    unittest.main()
