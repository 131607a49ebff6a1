"""A deleted photo whose cluster holds another photo's coded data, over the websocket: the
README's request for every deleted file of a FAT32 volume (mkfs.fat and mtools, 512-byte
clusters), the answer's failure count and the service log's line for the photo.

Two photos of one camera's settings (cjpeg, the same tables) of natural-looking pictures
(ImageMagick plasma with noise): the first is written and deleted, then one cluster of its
coded data is taken by a later file (4 KiB, eight clusters) and holds the second photo's
bytes at the same place
(that later file's entry gone, so that nothing names it). The cluster is the first whose
splice djpeg -strict decodes without a warning, as the decode alone did: the photo was
counted as written though it holds another's bytes. Now it is counted as failed, named on
the log's line of files not written whole. A third photo deleted and left alone is still written byte for byte. The
harness checks the image is unchanged afterwards.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import volumes
import vtmv
from fat_undelete import undelete

SECTOR = 512
CLUSTER = 4096  # the later file's bytes, at a multiple of it in the photo
NOT_WHOLE = "its bytes are not a whole file of its kind"


def photo(work, seed):
    ppm = os.path.join(work, f"p{seed}.ppm")
    subprocess.run(["convert", "-seed", str(seed), "-size", "1600x1200", "plasma:fractal", "-blur", "0x1",
                    "-attenuate", "0.4", "+noise", "Gaussian", ppm], check=True)
    return subprocess.run(["cjpeg", "-quality", "75", "-sample", "2x2", ppm], check=True,
                          capture_output=True).stdout


def coded_data(jpeg):
    """[start, end) of the coded data of a baseline JPEG's one scan."""
    p = 2
    while jpeg[p + 1] != 0xDA:
        p += 2 + (jpeg[p + 2] << 8 | jpeg[p + 3])
    return p + 2 + (jpeg[p + 2] << 8 | jpeg[p + 3]), len(jpeg) - 2


def strict_decodes(work, jpeg):
    path = os.path.join(work, "strict.jpg")
    with open(path, "wb") as f:
        f.write(jpeg)
    return subprocess.run(["djpeg", "-strict", "-scale", "1/8", path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def logged_as(got, name):
    hits = [v for k, v in got["logged"].items() if os.path.basename(k)[1:] == name[1:]]
    return hits[0] if hits else None


def written_as(got, name):
    hits = [v for k, v in got["files"].items() if os.path.basename(k)[1:] == name[1:]]
    return hits[0] if hits else None


@unittest.skipUnless(shutil.which("convert") and shutil.which("cjpeg") and shutil.which("djpeg"),
                     "needs ImageMagick and libjpeg's tools")
class AnotherPhotosCluster(unittest.TestCase):
    def test_counted_as_failed(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-jpeg-seams-") as work:
            own, other, kept = photo(work, 1), photo(work, 2), photo(work, 3)
            start, end = coded_data(own)
            splice = None
            for at in range((start + CLUSTER - 1) // CLUSTER * CLUSTER, end - CLUSTER, CLUSTER):
                spliced = own[:at] + other[at:at + CLUSTER] + own[at + CLUSTER:]
                if strict_decodes(work, spliced):
                    splice = at
                    break
            self.assertIsNotNone(splice, "no splice decodes: nothing to show")
            image = os.path.join(work, "card.img")
            img = volumes.make_fat(image, 48 << 20, fat=32, cluster=SECTOR, serial="5EA30001", start=None)
            volumes.mkdir(img, ["DCIM"])
            volumes.put(img, [("DCIM/IMG_0001.JPG", own), ("DCIM/IMG_0003.JPG", kept)], first=None)
            fat = volumes.Fat32(image, base=0)
            _, first = fat.entry(fat.entry(fat.root, b"DCIM       ")[1], b"IMG_0001JPG")
            # The photo's chain runs on from its first cluster.
            self.assertEqual(fat.chain(first)[splice // SECTOR], first + splice // SECTOR)
            volumes.delete(img, ["DCIM/IMG_0001.JPG", "DCIM/IMG_0003.JPG"])
            # The later file's clusters: the other photo's bytes at the same place.
            fat.write(fat.cluster(first + splice // SECTOR), other[splice:splice + CLUSTER])
            got = undelete(self, image)
        line = logged_as(got, "IMG_0001.JPG")
        self.assertIsNotNone(line, got["logged"])
        head, words = vtmv.check_words(line[2])
        self.assertEqual(head, NOT_WHOLE)
        # What the check met: the seam.
        self.assertIn("another picture's coded data", words)
        self.assertIsNone(logged_as(got, "IMG_0003.JPG"), got["logged"])
        self.assertEqual(written_as(got, "IMG_0003.JPG"), kept)
        self.assertEqual(got["failed"], 1, got["logged"])


if __name__ == "__main__":
    unittest.main()
