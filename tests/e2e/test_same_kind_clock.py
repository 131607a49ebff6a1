"""A later file of the same kind and size written over a deleted one, told by its own clock,
over the websocket: the README's request for every deleted file of a FAT32 volume, the
answer's failure count and the service log's line for each file counted as failed.

Made here with the real tools (ImageMagick, cjpeg, exiftool, ffmpeg, qpdf, zip, mkfs.fat
and mtools): for each kind that keeps its own time (a TIFF raw's DateTime, a JPEG's Exif
DateTimeOriginal, an MP4's creation time, a ZIP's members' times, a PDF's ModDate), a file
made and written in January 2025 and deleted; a file of its kind and size made and written
in June 2026 from the first one's first cluster, deleted, and its folder slot reused. The
old entry's read is the later file, whole: counted as failed, its own time after its
entry's. Files whose own times are before their entries', or less than a day after, still
count as written, byte for byte. The harness checks the image is unchanged afterwards.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import volumes
from fat_undelete import undelete
from test_same_kind_structure import first_of, logged_as, written_as

MADE_AFTER = "its own time says it was made after its entry, "
OLD = 1735725600   # 2025-01-01 10:00:00 UTC
NEW = 1780308000   # 2026-06-01 10:00:00 UTC
TOOLS = ("convert", "cjpeg", "exiftool", "ffmpeg", "qpdf", "zip")


def stamp(when, fmt):
    return subprocess.run(["date", "-u", "-d", f"@{when}", fmt], check=True, capture_output=True,
                          text=True).stdout.strip()


def run(work, *cmd):
    subprocess.run(cmd, check=True, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read(work, name):
    with open(os.path.join(work, name), "rb") as f:
        return f.read()


def raw(work, when, tag):
    out = f"raw{tag}.tif"
    run(work, "convert", "-seed", "3", "-size", "200x150", "xc:gray", "+noise", "Random", "-compress",
        "none", out)
    run(work, "exiftool", "-q", "-overwrite_original", f"-IFD0:ModifyDate={stamp(when, '+%Y:%m:%d %H:%M:%S')}", out)
    return read(work, out)


def photo(work, when, tag):
    if not os.path.exists(os.path.join(work, "photo.jpg")):
        run(work, "convert", "-seed", "4", "-size", "160x120", "xc:gray", "+noise", "Random", "photo.ppm")
        run(work, "sh", "-c", "cjpeg -quality 85 photo.ppm > photo.jpg")
    out = f"photo{tag}.jpg"
    shutil.copy(os.path.join(work, "photo.jpg"), os.path.join(work, out))
    run(work, "exiftool", "-q", "-overwrite_original",
        f"-DateTimeOriginal={stamp(when, '+%Y:%m:%d %H:%M:%S')}", out)
    return read(work, out)


def clip(work, when, tag):
    out = f"clip{tag}.mp4"
    run(work, "ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=s=160x120:r=10", "-t", "1",
        "-c:v", "mpeg4", "-metadata", f"creation_time={stamp(when, '+%Y-%m-%dT%H:%M:%SZ')}",
        "-fflags", "+bitexact", out)
    return read(work, out)


def archive(work, when, tag):
    folder = os.path.join(work, f"zip{tag}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("minutes of the meeting\n" * 50)
    os.utime(os.path.join(folder, "notes.txt"), (when, when))
    out = os.path.join(work, f"notes{tag}.zip")
    subprocess.run(["zip", "-q", "-X", out, "notes.txt"], check=True, cwd=folder,
                   env=dict(os.environ, TZ="UTC"))
    return read(work, out)


def document(work, when, tag):
    d = stamp(when, "+D:%Y%m%d%H%M%SZ").encode()
    pdf = volumes.pdf_of([b"<< /Type /Catalog /Pages 2 0 R >>",
                          b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                          b"<< /Producer (survey) /ModDate (" + d + b") >>"],
                         trailer=b"/Info 4 0 R")
    with open(os.path.join(work, f"doc{tag}.pdf"), "wb") as f:
        f.write(pdf)
    run(work, "qpdf", f"doc{tag}.pdf", f"docq{tag}.pdf")
    return read(work, f"docq{tag}.pdf")


# name on the volume (8.3), maker(work, own time, tag).
KINDS = [("IMG_0001.CR2", raw), ("DSC_0001.JPG", photo), ("MVI_0001.MP4", clip),
         ("NOTES.ZIP", archive), ("REPORT.PDF", document)]


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS), "needs " + ", ".join(TOOLS))
class LaterFileOverOlder(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-own-clock-")
        work = cls.tmp.name
        old = {n: make(work, OLD, "o") for n, make in KINDS}
        new = {n: make(work, NEW, "n") for n, make in KINDS}
        # Made 12 hours after they were written: a clock a little off refutes nothing.
        cls.kept = {n: make(work, OLD + 12 * 3600, "k") for n, make in KINDS}
        for n in old:
            assert len(old[n]) == len(new[n]) and old[n] != new[n], n
        cls.image = os.path.join(work, "card.img")
        img = volumes.make_fat(cls.image, 48 << 20, fat=32, cluster=512, serial="5A3E0002", start=None)
        volumes.mkdir(img, ["KEPT", "OLD", "NEW"], when=OLD)
        fat = volumes.Fat32(cls.image, base=0)
        volumes.put(img, [("KEPT/" + n, d) for n, d in cls.kept.items()], when=OLD, first=None)
        volumes.delete(img, ["KEPT/" + n for n in cls.kept], when=OLD)
        volumes.put(img, [("OLD/" + n, d) for n, d in old.items()], when=OLD, first=None)
        firsts = {n: first_of(fat, "OLD", n) for n in old}
        volumes.delete(img, ["OLD/" + n for n in old], when=OLD)
        for n in new:
            volumes.put(img, [("NEW/" + n, new[n])], when=NEW, first=firsts[n])
            assert first_of(fat, "NEW", n) == firsts[n], n
        volumes.delete(img, ["NEW/" + n for n in new], when=NEW)
        volumes.put(img, [(f"NEW/E{i}.TXT", b"") for i in range(len(new))], when=NEW, first=None)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_kind(self):
        got = undelete(self, self.image)
        for name, _ in KINDS:
            with self.subTest(name):
                line = logged_as(got, "OLD", name)
                self.assertIsNotNone(line, sorted(got["logged"]))
                self.assertIn(MADE_AFTER, line[2])
                self.assertIsNone(logged_as(got, "KEPT", name), got["logged"])
                self.assertEqual(written_as(got, "KEPT", name), self.kept[name])
        self.assertEqual(got["failed"], len(got["logged"]), sorted(got["logged"]))


if __name__ == "__main__":
    unittest.main()
