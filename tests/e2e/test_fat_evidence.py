"""What the claims between deleted FAT and exFAT entries decide from content, over the
websocket: the README's request for every deleted file of a volume, the answer's failure
count and the service log's line for each file counted as failed.

- Committed images (tests/fixtures/evidence): texts written over deleted texts from the
  first cluster under a clock set back and by copies that keep their source's times, on
  FAT32 and exFAT: a read that the times end early still claims the entries further in,
  and no entry sharing a first cluster is left with nothing; a FAT16 root of 10,000
  deleted photos each running over every later one's first cluster; cards whose later
  entries are gone (photos, archives, thumbnails and texts holding other files' bytes,
  clips written over them) and a tar whose member photo begins at a deleted photo's first
  cluster.
- Made here: a stored ZIP whose member photo begins at a deleted copy of that photo's
  first cluster, both reads vouching (neither owns). test_fat_claims_bulk.py holds the
  volume of 100,000 deleted entries.
The harness checks that the images are unchanged afterwards.
"""
import io
import os
import tempfile
import unittest
import zipfile

import volumes
from fat_undelete import SANITIZED, UNDECIDED, undelete
from volumes import jpeg, lines


class Committed(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-evidence-")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def answer(self, name):
        path = os.path.join(self.tmp.name, name[:-3])
        volumes.unxz("evidence/" + name, path)
        got = undelete(self, path)
        self.assertEqual(len(got["logged"]), got["failed"], sorted(got["logged"]))
        return got

    def test_texts_over_texts_that_the_times_cannot_order(self):
        # A (12 clusters) written from E1's first cluster over E1..E3 (4 clusters each):
        # under a clock set back, or by copies that keep their source's times. Texts tell
        # nothing: every one counts as failed, and A, whose first cluster E1 shares, is
        # written as read (not left with nothing).
        cases = {
            "fat32-clock-reset.img.xz": ("NEW/_.TXT", ["OLD/_1.TXT", "OLD/_2.TXT", "OLD/_3.TXT"]),
            "fat32-copies-keep-times.img.xz": ("NEW/_.txt", ["OLD/_1.txt", "OLD/_2.txt",
                                                             "OLD/_3.txt", "OLD/_4.txt"]),
            "exfat-copies-keep-times.img.xz": ("NEW/b.txt", ["OLD/a1.txt", "OLD/a2.txt",
                                                             "OLD/a3.txt", "OLD/a4.txt"]),
        }
        for name, (later, earlier) in cases.items():
            with self.subTest(image=name):
                got = self.answer(name)
                texts = [later] + earlier
                self.assertEqual(sorted(n for n in got["logged"] if n in texts), sorted(texts))
                for n in texts:
                    self.assertTrue(got["logged"][n][2].startswith(UNDECIDED), (n, got["logged"][n]))
                self.assertGreater(len(got["files"].get(later, b"")), 0)
                self.assertEqual(got["failed"], len(texts))

    def test_ten_thousand_reads_over_each_other(self):
        # Each photo's first cluster holds zeros: overwritten, not written, each named.
        got = self.answer("fat16-claims-10k.img.xz")
        self.assertEqual((got["failed"], got["of"]), (10000, 10000))
        self.assertEqual(got["files"], {})
        # One record a pair took 1.5 GB here. A sanitizer build keeps shadow memory and freed
        # blocks beside every block the service holds, so only the normal build's peak is
        # bounded.
        if not SANITIZED:
            self.assertLess(got["peak"], 300 << 10)
        self.assertLess(got["seconds"], 60 * (4 if SANITIZED else 1))


    # The cards below need what the carving list tells of the names' formats (JPEG, PNG
    # and ZIP have a whole-file check, .THM is a JPEG, .TXT a text).
    def test_entries_whose_later_entry_is_gone(self):
        # c1: photos and archives holding the first bytes of later files of their own
        # kinds, whose entries are gone; their checks refuse them.
        got = self.answer("c1-entry-gone.img.xz")
        for name in ("DCIM/101CANON/_MG_0002.JPG", "DCIM/103CANON/_RCH0004.ZIP"):
            self.assertEqual(got["logged"][name][2], "its bytes are not a whole file of its kind")
        # c3: a thumbnail and a text whose first clusters hold a clip's bytes.
        got = self.answer("c3-thm-text.img.xz")
        self.assertEqual(sorted(got["logged"]), ["DCIM/100CANON/_VI_0002.THM", "MISC/_OTE0001.TXT"])

    def test_clips_written_over_a_thumbnail_and_a_text(self):
        # The photo, thumbnail and text underneath are overwritten: the clips own their
        # clusters and are written whole, counted as written.
        got = self.answer("c2-clip-over-thm.img.xz")
        for name, size in (("DCIM/101CANON/_VI_0002.MOV", 580653),
                           ("DCIM/102CANON/_VI_0004.MP4", 448348)):
            self.assertEqual(len(got["files"][name]), size)
            self.assertNotIn(name, got["logged"])
        self.assertEqual(got["failed"], 3)

    def test_a_tar_whose_member_begins_at_a_deleted_photo(self):
        # The member's start at the photo's first cluster is not the photo's: its check
        # refuses the photo's read, so the tar's read goes on and it is written whole.
        got = self.answer("c6-tar-member.img.xz")
        self.assertEqual(len(got["files"]["BACKUP/_HOTOS.TAR"]), 266240)
        self.assertEqual(got["logged"]["DCIM/100CANON/_MG_0002.JPG"][2],
                         "its bytes are not a whole file of its kind")


class Crafted(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-evidence-")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_a_stored_archive_over_its_own_member(self):
        # A photo, deleted; then a ZIP storing that photo, written from clusters before the
        # photo's first so that the member's bytes fall on the photo's own clusters. Both
        # reads vouch whole: neither owns the photo's first cluster, both are written as
        # read and both count as failed.
        cluster, at = 512, 3000
        photo = jpeg(self.tmp.name, 11, (160, 120))
        for pad in range(cluster):
            out = io.BytesIO()
            with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
                z.writestr(zipfile.ZipInfo("pad.txt", (2020, 1, 1, 0, 0, 0)), lines("pad", pad))
                z.writestr(zipfile.ZipInfo("photo.jpg", (2020, 1, 1, 0, 0, 0)), photo)
            archive = out.getvalue()
            offset = archive.index(photo)
            if offset % cluster == 0:
                break
        path = os.path.join(self.tmp.name, "stored.img")
        image = volumes.make_fat(path, 40 << 20, cluster=cluster)
        volumes.mkdir(image, "LATER", when=1700000000)  # the archive's entry apart
        volumes.put(image, {"Photo.jpg": photo}, when=1700000000, first=at)
        volumes.delete(image, "Photo.jpg", when=1700000010)
        volumes.put(image, {"LATER/Archive.zip": archive}, when=1700000020,
                    first=at - offset // cluster)
        volumes.delete(image, "LATER/Archive.zip", when=1700000030)
        got = undelete(self, path)
        self.assertEqual(got["files"]["LATER/Archive.zip"], archive)
        self.assertEqual(got["files"]["Photo.jpg"], photo)
        self.assertEqual(got["logged"]["LATER/Archive.zip"], (len(archive), len(archive),
                                                             UNDECIDED + "/Photo.jpg"))
        self.assertEqual(got["logged"]["Photo.jpg"], (len(photo), len(photo),
                                                     UNDECIDED + "/LATER/Archive.zip"))
        self.assertEqual(got["failed"], 2)

    def test_a_raw_whose_first_clusters_a_larger_raw_took(self):
        # A card: DSC_0178.NEF deleted; P1020331.DNG, larger, written first-fit from the
        # NEF's first cluster into TRIP and deleted; TRIP removed and its cluster taken by
        # NOTES.TXT, so the DNG's entry is gone. Both begin as TIFF, but the DNG's start
        # places its pictures past the NEF's size: the NEF counts as failed. DSC_0179.NEF,
        # deleted last and untouched, is counted as written whole.
        def raw(name, size, camera, order=""):
            work = os.path.join(self.tmp.name, name)
            os.makedirs(work, exist_ok=True)
            volumes.run("convert", "-size", size, "gradient:", "-depth", "16",
                        "-define", "tiff:rows-per-strip=16", os.path.join(work, "g.tif"))
            src = os.path.join(work, "g.tif")
            if order:
                volumes.run("tiffcp", order, src, os.path.join(work, "o.tif"))
                src = os.path.join(work, "o.tif")
            volumes.run("exiftool", "-q", "-Make=" + camera,
                        "-DateTimeOriginal=2023:11:01 10:00:00", "-o", os.path.join(work, "r.tif"), src)
            with open(os.path.join(work, "r.tif"), "rb") as f:
                return f.read()

        nef = raw("nef", "300x200", "NIKON CORPORATION", "-B")
        kept = raw("kept", "260x180", "NIKON CORPORATION", "-B")
        dng = raw("dng", "400x300", "Panasonic")
        self.assertGreater(len(dng), len(nef))
        path = os.path.join(self.tmp.name, "card.img")
        image = volumes.make_fat(path, 40 << 20, cluster=512)
        volumes.mkdir(image, ["DCIM", "DCIM/101NIKON", "TRIP"], when=1700000000)
        volumes.put(image, {"DCIM/101NIKON/DSC_0179.NEF": kept,
                            "DCIM/101NIKON/DSC_0178.NEF": nef}, when=1700000010)
        volumes.delete(image, "DCIM/101NIKON/DSC_0178.NEF", when=1700000020)
        volumes.put(image, {"TRIP/P1020331.DNG": dng}, when=1700000030)
        volumes.delete(image, "TRIP/P1020331.DNG", when=1700000040)
        volumes.run("mrd", "-i", image, "::TRIP", env=volumes.mtools_env(1700000050))
        volumes.put(image, {"NOTES.TXT": lines("notes", 40)}, when=1700000060)
        volumes.delete(image, "DCIM/101NIKON/DSC_0179.NEF", when=1700000070)
        got = undelete(self, path)
        self.assertEqual(got["logged"].get("DCIM/101NIKON/_SC_0178.NEF", (0, 0, ""))[2],
                         "its first cluster does not begin as a file of its kind does", got["logged"])
        self.assertEqual(got["files"]["DCIM/101NIKON/_SC_0179.NEF"], kept)
        self.assertNotIn("DCIM/101NIKON/_SC_0179.NEF", got["logged"])


if __name__ == "__main__":
    unittest.main()
