"""A carved file is vouched for only for the bytes its check verified, over the websocket: a
raw image of random bytes holds, each from a 512-byte boundary, a photo whose Exif holds a
camera's 24,000-byte maker note (written again by exiftool), a photo with no such segment
and a ZIP whose 30,000-byte archive comment is text. Searched with jpg and zip and every
found file recovered: each is written byte for byte; the maker-note photo and the ZIP are
each named on a "Not checked whole" line whose byte ranges hold the maker note's block and
the comment; the plain photo is named on no line.
"""
import asyncio
import os
import random
import shutil
import tempfile
import unittest

import carving
import volumes
import vtmv
from test_carve_tmpdir import named_lines
from test_unverified_bytes import commented_zip, maker_note_photo, named, ranges_of


@unittest.skipUnless(shutil.which("exiftool"), "exiftool writes the maker note")
class CarvedUnverifiedBytes(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vtmv-carve-unverified-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_bytes_taken_as_they_stand_are_named(self):
        noted = maker_note_photo(self.tmp, 5)
        plain = volumes.jpeg(self.tmp, 6, (200, 150))
        archive = commented_zip(7)
        samples = [("file1.jpg", noted), ("file2.jpg", plain), ("file1.zip", archive)]
        raw = carving.write_raw(os.path.join(self.tmp, "raw.img"),
                                random.Random(49).randbytes(2 * 1024 * 1024),
                                [d for _, d in samples], 0x4000, 512)
        target = os.path.join(self.tmp, "out")
        os.makedirs(target)
        with vtmv.Server(disks=[{"path": raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.search_and_recover(self, ws, ("jpg", "zip"), samples, target)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())
            lines = named_lines(srv, target)

        self.assertEqual([(kind, name) for kind, name, _ in lines],
                         [("Not checked whole", "file1.jpg"), ("Not checked whole", "file1.zip")])
        why = {name: rest for _, name, rest in lines}
        # The photo's: a range of at least 20,000 bytes inside its Exif segment.
        exif = noted.find(b"\xff\xe1")
        exif_end = exif + 2 + int.from_bytes(noted[exif + 2:exif + 4], "big")
        spans = ranges_of(why["file1.jpg"])
        self.assertTrue(any(b - a >= 20000 and exif <= a and b <= exif_end for a, b in spans), spans)
        note = next((a, b) for a, b in spans if b - a >= 20000 and exif <= a and b <= exif_end)
        self.assertIn("a maker note", named(why["file1.jpg"], note), why["file1.jpg"])
        self.assertLess(sum(b - a for a, b in spans), len(noted) // 2, spans)
        # The archive's: a range holding the comment.
        comment = archive.rfind(archive[-30000:])
        spans = ranges_of(why["file1.zip"])
        self.assertTrue(any(a <= comment and len(archive) <= b for a, b in spans), spans)
        self.assertEqual(named(why["file1.zip"], (comment, len(archive))), ["the archive's comment"], why["file1.zip"])

if __name__ == "__main__":
    unittest.main()
