"""NTFS undelete of a deleted file whose own clock says it was made after every time its
record keeps of its writing, over the websocket (tests/fixtures/ntfs-claims.img.xz).

scan.pdf there carries a ModDate of the day the volume was made and, like the fixture's
other later files, an older modification time than the file it ran over: its record's
change times are the day it was written. Read against those, it counts as written, byte
for byte. With every time of its record (standard information and file name) set to a
year before its ModDate, the bytes cannot be that record's file: they are written as read
and count as failed, the service log naming its own time.
"""
import hashlib
import os
import struct
import tempfile
import unittest

import ntfs_image
import test_ntfs
from ntfs_image import failed, new_lines

_, FILES = ntfs_image.manifest("ntfs-claims")
MADE_AFTER = "its own time says it was made after its entry, "
# 2025-12-01 00:00:00 UTC in NTFS time (100 ns units since 1601).
EARLIER = (1764547200 + 11644473600) * 10 ** 7


def restamp(image, name, when):
    """Sets every time of the deleted record of name (its standard information's and its
    file names') to when."""
    import sys
    sys.path.insert(0, ntfs_image.FIXTURES)
    import ntfs_edit
    vol = ntfs_edit.Volume(image)
    try:
        for n in range(16, 1024):
            r = vol.record(n)
            if r[:4] != b"FILE" or ntfs_edit.name_of(r) != name or r[22] & 1:
                continue
            for kind, at in ntfs_edit.attributes(r):
                if kind not in (0x10, 0x30):
                    continue
                value = at + struct.unpack_from("<H", r, at + 20)[0] + (8 if kind == 0x30 else 0)
                # The four times lie in the record's first sector, clear of its fix-ups.
                assert value + 32 < vol.sector - 2
                vol.f.seek(vol.record_at(n) + value)
                vol.f.write(struct.pack("<4Q", when, when, when, when))
            return
    finally:
        vol.f.close()
    raise AssertionError(f"no deleted record of {name}")


class OwnClock(unittest.TestCase):
    def undelete(self, restamped):
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-clock-") as tmp:
            image = ntfs_image.unpack(tmp, "claims.img", "ntfs-claims")
            if restamped:
                restamp(image, "scan.pdf", EARLIER)
            before = test_ntfs.sha256_of(image)
            outcome = {}

            async def talk(s, paths, log):
                listed = {p["pathFullname"]: p for p in paths}
                target = tempfile.mkdtemp(dir=tmp)
                start = os.path.getsize(log)
                if restamped:
                    await s.error("undelete_ntfs_scanned_path", -1, failed(1, 1),
                                  targetDir=target, pathNo=listed["scan.pdf"]["pathNo"])
                else:
                    await s.ok("undelete_ntfs_scanned_path", targetDir=target,
                               pathNo=listed["scan.pdf"]["pathNo"])
                outcome["lines"] = new_lines(log, start)
                got = test_ntfs.tree(target)
                outcome["written"] = {n: hashlib.sha256(open(p, "rb").read()).hexdigest()
                                      for n, p in got.items()}

            ntfs_image.serve(self, image, talk)
            self.assertEqual(test_ntfs.sha256_of(image), before)
            return outcome

    def test_a_file_made_after_its_record_counts_as_failed(self):
        got = self.undelete(restamped=True)
        self.assertEqual(got["written"], {"scan.pdf": FILES["scan.pdf"]["sha256"]})
        self.assertEqual(len(got["lines"]), 1, got["lines"])
        self.assertIn("scan.pdf", got["lines"][0])
        self.assertIn(MADE_AFTER, got["lines"][0])

    def test_its_records_change_time_counts_not_only_its_modification_time(self):
        got = self.undelete(restamped=False)
        self.assertEqual(got["written"], {"scan.pdf": FILES["scan.pdf"]["sha256"]})
        self.assertEqual(got["lines"], [])


if __name__ == "__main__":
    unittest.main()
