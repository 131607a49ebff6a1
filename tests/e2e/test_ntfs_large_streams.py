"""NTFS undelete of deleted files of many reads each, over the websocket: an NTFS volume
made by mkntfs and ntfscp, the files then deleted from the volume's records.

A stream larger than one read is written a read at a time: each comes back byte-identical
(a binary file that ends inside a cluster, a text whose every cluster is read as text, a
file of exactly whole reads), beside a small file, in the request and in the background
thread. Into a target that fills up in the middle of a large stream, the file keeps a
prefix of its bytes, its log line counts exactly the bytes the file holds, and the files
after it are not written.
"""
import hashlib
import os
import random
import tempfile
import unittest

import ntfs_image
import test_ntfs
import volumes
from ntfs_image import failed, new_lines

rng = random.Random(49)
FILES = {
    "big.bin": rng.randbytes(1_300_001),           # ends inside a cluster
    "text.txt": volumes.lines("text.txt", 700_000),  # every cluster read as text
    "whole.bin": rng.randbytes(4 * 128 * 1024),     # exactly four reads of 128 KiB
    "small.bin": rng.randbytes(30_000),
}


def make_volume(folder):
    return ntfs_image.made_volume(folder, FILES, "LARGE")


def digests(files):
    """Each file's size and SHA-256, which a failed comparison shows in a line."""
    return {name: (len(data), hashlib.sha256(data).hexdigest()) for name, data in files.items()}


def contents(target):
    out = {}
    for name, path in test_ntfs.tree(target).items():
        with open(path, "rb") as f:
            out[name] = f.read()
    return out


class LargeStreams(unittest.TestCase):
    def test_every_large_stream_comes_back_whole(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-large-") as tmp:
            image = make_volume(tmp)

            async def talk(s, paths, log):
                listed = {p["pathFullname"].lstrip("/"): p for p in paths}
                self.assertTrue(set(FILES) <= set(listed), sorted(listed))
                numbers = ",".join(str(listed[n]["pathNo"]) for n in FILES)
                target = tempfile.mkdtemp(dir=tmp)
                await s.ok("undelete_ntfs_scanned_paths", targetDir=target, pathNos=numbers)
                self.assertEqual(digests(contents(target)), digests(FILES))
                target = tempfile.mkdtemp(dir=tmp)
                await s.ok("start_ntfs_undelete_paths_thread", targetDir=target,
                           pathNos=numbers)
                final = await s.undelete_end()
                self.assertEqual(final.get("undeletedPathNum"), str(len(FILES)), final)
                self.assertEqual(digests(contents(target)), digests(FILES))

            ntfs_image.serve(self, image, talk)

    @unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
    def test_a_target_full_inside_a_large_stream_keeps_its_prefix(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-large-") as tmp:
            image = make_volume(tmp)
            # big.bin first: the 600 KiB target fills in its fifth read.
            order = ["big.bin", "whole.bin", "small.bin"]

            async def talk(s, paths, log):
                listed = {p["pathFullname"].lstrip("/"): p for p in paths}
                target = os.path.join(tmp, "full")
                with volumes.tmpfs(target, "600k"):
                    start = os.path.getsize(log)
                    await s.error("undelete_ntfs_scanned_paths", -1,
                                  failed(len(order), len(order)), targetDir=target,
                                  pathNos=",".join(str(listed[n]["pathNo"]) for n in order))
                    got = contents(target)
                    lines = new_lines(log, start)
                self.assertEqual(sorted(got), ["big.bin"])
                kept = got["big.bin"]
                self.assertGreater(len(kept), 4 * 128 * 1024)
                self.assertLess(len(kept), len(FILES["big.bin"]))
                self.assertTrue(kept == FILES["big.bin"][:len(kept)], "not a prefix of big.bin")
                mine = [l for l in lines if "big.bin" in l]
                self.assertEqual(len(mine), 1, lines)
                self.assertIn(f"({len(kept)} of {len(FILES['big.bin'])} bytes)", mine[0])

            ntfs_image.serve(self, image, talk)


if __name__ == "__main__":
    unittest.main()
