"""NTFS undelete of files whose folders still exist (tests/fixtures/ntfs-paths.img.xz) over
the websocket: the listing gives every deleted file the path from the root that an
independent reader (sleuthkit's fls) gives it, the files come back into those folders, and
the undelete's counts are the files written, with an error whenever a file could not be
written whole: a read-only target, a range past the end, a volume cut short.
"""
import re
import subprocess
import tempfile
import unittest

import ntfs_image
import test_ntfs
from ntfs_image import failed, fails_in_background

MANIFEST, FILES = ntfs_image.manifest("ntfs-paths")
CLUSTER = MANIFEST["clusterSize"]
# Each deleted file by the path the scan lists it under.
LISTED = {e.get("listed", e["path"]): e for e in FILES.values()}
# Named as JPEGs but holding text: written as read, never counted as written.
NOT_JPEG = ["Photos/IMG_0002.JPG", "Holiday Pictures 2019/beach.jpg"]


def fls_deleted(image):
    """The deleted files that fls -r -p lists, but the unused records it names by number.
    Files it cannot place in a folder are in its "$OrphanFiles"."""
    out = subprocess.run(["fls", "-r", "-p", image], capture_output=True, check=True,
                         text=True).stdout
    paths = []
    for line in out.splitlines():
        kind, _, rest = line.partition(" ")
        if not kind.endswith("/r") or not rest.startswith("* "):
            continue
        path = rest.split("\t", 1)[1]
        if not re.fullmatch(r"\$OrphanFiles/OrphanFile-\d+", path):
            paths.append(path)
    return paths


class NtfsPaths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-ntfs-paths-")
        cls.image = ntfs_image.unpack(cls.tmp.name, "ntfs-paths.img", "ntfs-paths")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_client(self, talk, image=None):
        ntfs_image.serve(self, image or self.image, talk)

    def test_paths_as_an_independent_reader_lists_them(self):
        async def talk(s, paths, log):
            names = sorted(p["pathFullname"] for p in paths)
            self.assertEqual(names, sorted(LISTED))
            # fls's folders for every file it places, "lostfiles" and a placeholder for
            # the file whose folder's record now holds another folder.
            placed, orphans = [], []
            for path in fls_deleted(self.image):
                orphan = path.startswith("$OrphanFiles/")
                (orphans if orphan else placed).append(path.split("/", 1)[1] if orphan else path)
            self.assertEqual(sorted(placed), sorted(n for n in names if not n.startswith("lostfiles/")))
            self.assertEqual(sorted(orphans), [n.rsplit("/", 1)[1] for n in names
                                               if n.startswith("lostfiles/")])
            # Long names, never the DOS names beside them.
            for name in names:
                for short in MANIFEST["dosNames"].values():
                    self.assertNotIn(short, name)

            # Everything in the background: each file in its folder with its bytes (the
            # files named as JPEGs that are none counted as failed).
            target = tempfile.mkdtemp(dir=self.tmp.name)
            await s.ok("start_ntfs_undelete_specified_range_paths_thread", targetDir=target,
                       **{"from": 0, "pathNum": len(paths)})
            done = await s.undelete_end()
            self.assertEqual(done["data"]["message"], failed(len(NOT_JPEG), len(paths)))
            got = test_ntfs.tree(target)
            self.assertEqual(sorted(got), sorted(LISTED))
            for name, entry in LISTED.items():
                self.assertEqual(test_ntfs.sha256_of(got[name]), entry["sha256"], name)
        self.run_client(talk)

    def test_counts_are_files_written(self):
        async def talk(s, paths, log):
            by_name = {p["pathFullname"]: p["pathNo"] for p in paths}
            # A range running past the end ends at the last file: its count is what it
            # wrote.
            target = tempfile.mkdtemp(dir=self.tmp.name)
            await s.ok("start_ntfs_undelete_specified_range_paths_thread", targetDir=target,
                       **{"from": 5, "pathNum": 100})
            done = await s.undelete_end()
            not_jpeg = [p for p in paths if p["pathNo"] >= 5 and p["pathFullname"] in NOT_JPEG]
            self.assertTrue(not_jpeg)
            self.assertEqual(done["data"]["message"], failed(len(not_jpeg), len(paths) - 5))
            self.assertEqual(len(test_ntfs.tree(target)), len(paths) - 5)
            # A first number past the end is an error naming it.
            await s.ok("start_ntfs_undelete_specified_range_paths_thread", targetDir=target,
                       **{"from": 50, "pathNum": 10})
            answer = await s.undelete_end()
            self.assertEqual(answer["data"]["message"],
                             f"The path number[50] is past the end of the {len(paths)} scanned files!")
            # A read-only target: no file is counted, and the error says so. The service
            # runs as root, whom permissions do not stop: a folder of the kernel's process
            # file system, in which no one can create anything.
            blocked = "/proc/self/fdinfo"
            chosen = ",".join(str(by_name[n]) for n in ("Docs/notes.txt", "rootfile.txt"))
            await s.error("undelete_ntfs_scanned_paths", -1,
                          "Failed to write 2 of 2 scanned files into the target directory!",
                          targetDir=blocked, pathNos=chosen)
            await s.ok("start_ntfs_undelete_paths_thread", targetDir=blocked, pathNos=chosen)
            answer = await s.undelete_end()
            self.assertEqual(answer["data"]["message"],
                             "Failed to write 2 of 2 scanned files into the target directory!")
        self.run_client(talk)

    def test_volume_cut_short(self):
        # The volume ends one cluster into the deleted files' data: a file with a cluster
        # past the end cannot be read whole.
        cut = ntfs_image.unpack(self.tmp.name, "cut.img", "ntfs-paths")
        with open(cut, "r+b") as f:
            f.truncate(2565 * CLUSTER)

        async def talk(s, paths, log):
            self.assertEqual(sorted(p["pathFullname"] for p in paths), sorted(LISTED))
            target = tempfile.mkdtemp(dir=self.tmp.name)
            # IMG_0002.JPG, before the cut, is written but not counted: it is no JPEG.
            await fails_in_background(s, "start_ntfs_undelete_specified_range_paths_thread",
                                      failed(11, 16), targetDir=target,
                                      **{"from": 0, "pathNum": len(paths)})
            # The files before the cut are whole; those wholly past it, of which nothing
            # could be read, were never created.
            got = test_ntfs.tree(target)
            # Docs/stream.txt is whole, but its record's other stream is not: both entries
            # of the record count as not written.
            whole = sorted([
                "lostfiles/$Dir1/draft.txt", "Photos/holiday.jpg", "Photos/IMG_0002.JPG",
                "Documents/odf/part1/styles.xml", "Deep/a/b/c/d/e/leaf.txt", "Old/inner.txt",
                "Docs/stream.txt"])
            self.assertEqual(sorted(got), whole)
            for n in whole:
                self.assertEqual(test_ntfs.sha256_of(got[n]), LISTED[n]["sha256"], n)
        self.run_client(talk, cut)


if __name__ == "__main__":
    unittest.main()
