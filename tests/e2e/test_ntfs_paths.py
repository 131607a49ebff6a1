"""NTFS undelete of files whose folders still exist (tests/fixtures/ntfs-paths.img.xz) over
the websocket: the listing gives every deleted file the path from the root that an
independent reader (sleuthkit's fls) gives it, and the files come back into those folders.
"""
import asyncio
import os
import re
import subprocess
import tempfile
import unittest

import ntfs_image
import test_ntfs
import vtmv

MANIFEST, FILES = ntfs_image.manifest("ntfs-paths")
# Each deleted file by the path the scan lists it under.
LISTED = {e.get("listed", e["path"]): e for e in FILES.values()}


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
        with vtmv.Server(disks=[{"path": image or self.image}]) as srv:
            async def main():
                async with srv.connect() as ws:
                    s = test_ntfs.Session(self, ws)
                    await s.disks()
                    await s.scan()
                    await talk(s, await s.listing())
            asyncio.run(main())
            self.assertTrue(srv.running(), srv.output())

    def test_paths_as_an_independent_reader_lists_them(self):
        async def talk(s, paths):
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

            # Everything in the background: each file in its folder with its bytes.
            target = tempfile.mkdtemp(dir=self.tmp.name)
            await s.ok("start_ntfs_undelete_specified_range_paths_thread", targetDir=target,
                       **{"from": 0, "pathNum": len(paths)})
            done = await s.undelete_end()
            self.assertEqual((done["progress"], done["undeletedPathNum"]),
                             ("1.000000", str(len(paths))))
            got = test_ntfs.tree(target)
            self.assertEqual(sorted(got), sorted(LISTED))
            for name, entry in LISTED.items():
                self.assertEqual(test_ntfs.sha256_of(got[name]), entry["sha256"], name)
        self.run_client(talk)


if __name__ == "__main__":
    unittest.main()
