"""Crafted files through the service, over the websocket: each of them once killed the
service (an Exif StripByteCounts list read where the file says, past its bytes) or held a
request for half a minute to minutes (64 IFDs naming one thumbnail, ICC tags whose data
overlap, an arithmetic-coded CMYK frame of 65,500 x 65,500 pixels behind a megabyte of
Exif, a PDF of stream words before one "endstream", a JPEG of 0xFF fill bytes).

Each is undeleted on a FAT16 volume and on an NTFS volume (mtools, mkntfs and ntfscp, the
files then deleted) and recovered from a carving search over an image of zeros. Every
request is answered, within a bound generous for a loaded machine and the sanitizers
(seconds, where they took 35 to 140), and the service is still up and answering at the
end. The files are the fuzz targets' seeds (tests/fuzz/seeds).
"""
import asyncio
import json
import lzma
import os
import sys
import tempfile
import time
import unittest

import carving
import ntfs_image
import test_ntfs
import volumes
import vtmv
from fat_undelete import walked
from test_fat_stick import every_deleted_file

sys.path.insert(0, ntfs_image.FIXTURES)
import ntfs_edit  # noqa: E402

SEEDS = os.path.join(ntfs_image.SOURCE, "tests", "fuzz", "seeds")
BOUND = 20  # seconds a request may take

# Name on the volumes -> seed.
JPEGS = {
    "STRIPS.JPG": "jpeg/exif-strips.jpg",
    "IFDS.JPG": "jpeg/ifds-one-thumbnail.jpg",
    "ICC.JPG": "jpeg/icc-overlapping-tags.jpg.xz",
    "ARITH.JPG": "jpeg/arith-cmyk-large-frame.jpg.xz",
}
FOUND = ["jpeg/exif-strips.jpg", "jpeg/ifds-one-thumbnail.jpg",
         "jpeg/icc-overlapping-tags.jpg.xz", "jpeg/arith-cmyk-large-frame.jpg.xz",
         "jpeg/fill-bytes.jpg.xz", "pdf/stream-words.pdf.xz"]


def seed(name):
    path = os.path.join(SEEDS, name)
    if name.endswith(".xz"):
        with lzma.open(path) as f:
            return f.read()
    with open(path, "rb") as f:
        return f.read()


class CraftedFiles(unittest.TestCase):
    def timed(self, what, began):
        took = time.monotonic() - began
        self.assertLess(took, BOUND, f"{what} took {took:.1f} s")

    def test_fat_undelete_of_each(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-crafted-") as tmp:
            image = volumes.make_fat(os.path.join(tmp, "fat16.img"), 32 << 20, fat=16,
                                     cluster=2048, serial="12345678", start=None)
            volumes.put(image, [(n, seed(s)) for n, s in JPEGS.items()], first=None)
            volumes.delete(image, list(JPEGS))

            async def talk(s, rows):
                records = every_deleted_file(rows)
                self.assertEqual(len(records), len(JPEGS), rows)
                target = tempfile.mkdtemp(dir=tmp)
                for record in records:
                    with self.subTest(record):
                        began = time.monotonic()
                        a = await s.call("undelete_paths_in_fat_partition", error=True,
                                         targetDir=target, filter=3,
                                         fatRecords=json.dumps([record]))
                        self.timed(str(record), began)
                        self.assertIn("data", a)
                # Still up and answering.
                await s.call("list_disks")
                return [target]

            walked(self, image, talk)

    def test_ntfs_undelete_of_each(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-crafted-") as tmp:
            image = os.path.join(tmp, "ntfs.img")
            with open(image, "wb") as f:
                f.truncate(16 << 20)
            volumes.run("mkntfs", "-F", "-Q", "-q", "-T", "-s", "512", "-c", "4096", "-p", "0",
                        "-H", "255", "-S", "63", "-L", "CRAFTED", image)
            names = [n.lower() for n in JPEGS]
            for name, s in JPEGS.items():
                source = os.path.join(tmp, name.lower())
                with open(source, "wb") as f:
                    f.write(seed(s))
                volumes.run("ntfscp", "-q", image, source, name.lower())
            vol = ntfs_edit.Volume(image)
            try:
                ntfs_edit.delete(vol, names)
            finally:
                vol.f.close()

            async def talk(s, paths, log):
                listed = {p["pathFullname"].lstrip("/"): p for p in paths}
                for name in names:
                    self.assertIn(name, listed)
                    with self.subTest(name):
                        target = tempfile.mkdtemp(dir=tmp)
                        began = time.monotonic()
                        await s.ws.request(test_ntfs.request(
                            "undelete_ntfs_scanned_path", targetDir=target,
                            pathNo=listed[name]["pathNo"]))
                        self.timed(name, began)
                await s.ok("list_disks")

            ntfs_image.serve(self, image, talk)

    def test_carving_recovery_of_each(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-crafted-") as tmp:
            files = [seed(s) for s in FOUND]
            image = os.path.join(tmp, "zeros.img")
            # Each file at a 64 KiB boundary, zeros between them.
            with open(image, "wb") as f:
                at = 1 << 16
                for data in files:
                    f.seek(at)
                    f.write(data)
                    at = (at + len(data) + (1 << 17)) >> 16 << 16
                f.truncate(at + (1 << 16))
            with vtmv.Server(disks=[{"path": image}]) as srv:
                async def main():
                    async with srv.connect() as ws:
                        progress = await carving.search_disk(self, ws, ["jpg", "pdf"])
                        self.assertNotEqual(progress.get("dataType"), "error", progress)
                        paths = await carving.ok(self, ws, "list_quarnelo_searched_paths",
                                                 **{"from": 0}, pathNum=100)
                        self.assertGreaterEqual(len(paths), len(files), paths)
                        for p in paths:
                            with self.subTest(p["pathFullname"]):
                                target = tempfile.mkdtemp(dir=tmp)
                                began = time.monotonic()
                                await ws.request(carving.request(
                                    "recovery_quarnelo_choosed_paths", "r", targetDir=target,
                                    pathNos=p["pathNo"]), timeout=120)
                                self.timed(p["pathFullname"], began)
                        await carving.ok(self, ws, "list_disks")
                asyncio.run(main())
                self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
