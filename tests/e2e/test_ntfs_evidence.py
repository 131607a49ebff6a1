"""NTFS undelete of deleted files whose clusters a later file wrote over, over the websocket:
only the content tells what the clusters hold, and a file counts as written only when its
read is whole and its format's strongest check passes on it.

The volumes (tests/fixtures, unpacked here as they came):
- n2-ntfs-two-jpegs: a1.jpg deleted, b1.jpg written over its clusters from the first one,
  deleted. Both first clusters begin as a JPEG: the start decides nothing between them, and
  the whole-file check vouches for b1's read, not for a1's. b1.jpg comes back whole, a1.jpg
  is not written.
- ntfs-photo-over-two-texts: x.txt and y.txt (3 clusters each, in a row) deleted,
  photo.jpg written over x's first cluster and the two after y's first one, deleted. The
  photo's read is vouched for and its first cluster holds its start: every cluster of it
  is the photo's, and neither text is written (each lost its first cluster).
- n1-ntfs-record-reused: a1.jpg deleted, b1.jpg written over it from its first cluster and
  deleted, its record then taken by new1.txt: no claim is left, and a1.jpg's read (b1's
  bytes, cut at a1's size) is no whole JPEG. It is written as read and counts as failed.
Each file is asked for by a request of its own, and the service log names each failed file
once, with why.
"""
import base64
import hashlib
import os
import sys
import tempfile
import unittest

import ntfs_image
import test_ntfs
from ntfs_image import failed, new_lines

sys.path.insert(0, ntfs_image.FIXTURES)
import ntfs_edit  # noqa: E402


def as_read(image, name, size):
    """The bytes that the clusters of the deleted file name's record hold, up to size."""
    vol = ntfs_edit.Volume(image)
    try:
        for n in range(16, 1024):
            r = vol.record(n)
            if r[:4] == b"FILE" and ntfs_edit.name_of(r) == name and r[22] & 1 == 0:
                out = bytearray()
                for lcn, length in ntfs_edit.runs(r, 0x80):
                    vol.f.seek(lcn * vol.cluster)
                    out += vol.f.read(length * vol.cluster)
                return bytes(out[:size])
    finally:
        vol.f.close()
    raise AssertionError(f"no deleted record of {name}")


# Per volume, each deleted file: True (written whole, counted), "read" (written as read,
# failed) or None (not written, failed), and the log line of a failed one ({target} the
# request's target folder).
CASES = {
    "n2-ntfs-two-jpegs": {
        "b1.jpg": (True, None),
        "a1.jpg": (None, "Not written whole: a1.jpg (0 of 247164 bytes): a cluster of it "
                         "belongs to b1.jpg."),
    },
    "ntfs-photo-over-two-texts": {
        "photo.jpg": (True, None),
        "x.txt": (None, "Not written whole: x.txt (0 of 10992 bytes): a cluster of it "
                        "belongs to photo.jpg."),
        "y.txt": (None, "Not written whole: y.txt (0 of 12000 bytes): a cluster of it "
                        "belongs to photo.jpg."),
    },
    "n1-ntfs-record-reused": {
        "a1.jpg": ("read", "Not written whole: {target}/a1.jpg (247164 of 247164 bytes): its "
                           "bytes are not a whole file of its kind, the end of the picture is not "
                           "the end of the file."),
    },
}


def rename(image, old, new):
    """Gives the deleted file old's record the name new (as many UTF-16 units)."""
    assert len(old.encode("utf-16-le")) == len(new.encode("utf-16-le"))
    vol = ntfs_edit.Volume(image)
    try:
        for n in range(16, 1024):
            r = vol.record(n)
            if r[:4] == b"FILE" and ntfs_edit.name_of(r) == old and r[22] & 1 == 0:
                for t, at in ntfs_edit.attributes(r):
                    if t == 0x30:
                        v = at + int.from_bytes(r[at + 20:at + 22], "little") + 66
                        vol.f.seek(vol.record_at(n) + v)
                        vol.f.write(new.encode("utf-16-le"))
                return
    finally:
        vol.f.close()
    raise AssertionError(f"no deleted record of {old}")


class Evidence(unittest.TestCase):
    def volume(self, fixture, renamed=None):
        expected = CASES[fixture]
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-evidence-") as tmp:
            image = ntfs_image.unpack(tmp, fixture + ".img", fixture)
            for old, new in (renamed or {}).items():
                rename(image, old, new)
                expected = {new if k == old else k: (outcome, line and line.replace(old, new))
                            for k, (outcome, line) in expected.items()}
            before = test_ntfs.sha256_of(image)

            async def talk(s, paths, log):
                listed = {p["pathFullname"]: p for p in paths}
                self.assertEqual(sorted(listed), sorted(expected))
                for name, (outcome, line) in expected.items():
                    size = int(listed[name]["pathSize"])
                    number = listed[name]["pathNo"]
                    with self.subTest(fixture=fixture, name=name):
                        target = tempfile.mkdtemp(dir=tmp)
                        start = os.path.getsize(log)
                        if outcome is True:
                            await s.ok("undelete_ntfs_scanned_path", targetDir=target,
                                       pathNo=number)
                        else:
                            await s.error("undelete_ntfs_scanned_path", -1,
                                          failed(1, 1), targetDir=target,
                                          pathNo=number)
                            self.assertEqual(new_lines(log, start),
                                             [line.format(target=target)])
                        got = test_ntfs.tree(target)
                        if outcome is None:
                            self.assertEqual(got, {})
                        else:
                            self.assertEqual(sorted(got), [name])
                            with open(got[name], "rb") as f:
                                self.assertEqual(f.read(), as_read(image, name, size))
                        # The preview answers as the copy counts.
                        data = await s.ok("read_ntfs_file_contents", pathNos=number)
                        content = dict(test_ntfs.unpack_records(
                            base64.b64decode(data["contents"])))[number]
                        if outcome is True:
                            self.assertEqual(content, as_read(image, name, size))
                        else:
                            self.assertIsNone(content)

            ntfs_image.serve(self, image, talk)
            self.assertEqual(test_ntfs.sha256_of(image), before)

    def test_two_jpegs_on_one_first_cluster(self):
        self.volume("n2-ntfs-two-jpegs")

    def test_a_photo_over_two_texts(self):
        self.volume("ntfs-photo-over-two-texts")

    def test_a_jpeg_holding_another_jpegs_bytes(self):
        self.volume("n1-ntfs-record-reused")

    def test_two_jpegs_named_in_chinese(self):
        self.volume("n2-ntfs-two-jpegs", {"b1.jpg": "照片.jpg"})

    def test_a_whole_jpeg_named_in_chinese_counts_as_written(self):
        # No claim names it: its whole-file check reads the file once written, by the name
        # the system gives it (the target's name is in code page 936).
        name = "假日照片_12.jpg"
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-evidence-") as tmp:
            image = ntfs_image.unpack(tmp, "ntfs-paths.img", "ntfs-paths")
            rename(image, "holiday.jpg", name)
            want = ntfs_image.manifest("ntfs-paths")[1]["Photos/holiday.jpg"]

            async def talk(s, paths, log):
                listed = {p["pathFullname"]: p for p in paths}
                number = listed["Photos/" + name]["pathNo"]
                target = tempfile.mkdtemp(dir=tmp)
                start = os.path.getsize(log)
                await s.ok("undelete_ntfs_scanned_path", targetDir=target, pathNo=number)
                self.assertEqual(new_lines(log, start), [])
                got = test_ntfs.tree(target)
                self.assertEqual(sorted(got), ["Photos/" + name])
                with open(got["Photos/" + name], "rb") as f:
                    self.assertEqual(hashlib.sha256(f.read()).hexdigest(), want["sha256"])

            ntfs_image.serve(self, image, talk)


if __name__ == "__main__":
    unittest.main()
