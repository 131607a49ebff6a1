"""NTFS undelete of deleted files whose names tell no kind, over the websocket: an NTFS volume
made by mkntfs and ntfscp, the files then deleted from the volume's records, nothing written
over them.

- A program and a text with no extension begin as their kinds do: each comes back whole and
  counts as written.
- Bytes with no extension whose first cluster shows no kind and do not read as text: nothing
  tells that they are one file's (as over another file's middle), so they are written as
  read and counted as failed, with a line that says so.
"""
import os
import random
import shutil
import tempfile
import unittest

import ntfs_image
import test_ntfs
from ntfs_image import failed, new_lines


def read(path):
    with open(path, "rb") as f:
        return f.read()


FILES = {
    "Tool": read(shutil.which("mkfifo")),
    "Notes": b"".join(b"line %d of the notes\r\n" % i for i in range(3000)),
    "Blob": random.Random(52).randbytes(70_001),
}


def make_volume(folder):
    return ntfs_image.made_volume(folder, FILES, "KINDS")


class NoKind(unittest.TestCase):
    def test_a_name_and_a_first_cluster_that_tell_no_kind_count_as_failed(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-kinds-") as tmp:
            image = make_volume(tmp)

            async def talk(s, paths, log):
                listed = {p["pathFullname"].lstrip("/"): p for p in paths}
                self.assertTrue(set(FILES) <= set(listed), sorted(listed))
                for name, data in FILES.items():
                    with self.subTest(name=name):
                        target = tempfile.mkdtemp(dir=tmp)
                        start = os.path.getsize(log)
                        if name == "Blob":
                            await s.error("undelete_ntfs_scanned_paths", -1, failed(1, 1),
                                          targetDir=target, pathNos=str(listed[name]["pathNo"]))
                            lines = [l for l in new_lines(log, start) if "Not written whole" in l]
                            self.assertEqual(len(lines), 1, lines)
                            self.assertTrue(lines[0].endswith(
                                f"Blob ({len(data)} of {len(data)} bytes): neither its name nor its "
                                "first cluster tells its kind."), lines[0])
                        else:
                            await s.ok("undelete_ntfs_scanned_paths", targetDir=target,
                                       pathNos=str(listed[name]["pathNo"]))
                        # Written as read either way: every byte.
                        written = test_ntfs.tree(target)
                        self.assertEqual(sorted(written), [name])
                        self.assertEqual(read(written[name]), data)

            ntfs_image.serve(self, image, talk)


if __name__ == "__main__":
    unittest.main()
