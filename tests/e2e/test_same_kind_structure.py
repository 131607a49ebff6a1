"""A smaller file of the same kind written over a deleted one from its first cluster, over
the websocket: the README's request for every deleted file of a FAT32 volume, the answer's
failure count and the service log's line for each file counted as failed.

Made here with the real tools (ImageMagick, sox, ffmpeg, python's sqlite3, mkfs.fat and
mtools; two shared libraries of the machine): for each kind whose structure places its
end, a larger file deleted, a smaller one of its kind written from the larger one's first
cluster and deleted, and the smaller one's folder slot reused, so that nothing but the
larger entry names the bytes. Its read is the smaller file followed by the larger one's
tail: counted as failed, the line saying where its structure ends. Files of the same kinds
deleted and left alone still count as written, byte for byte. The reproducer
raw_over_raw.img (a card whose smaller raw took a larger one's clusters) is read as it
stands. The harness checks the images are unchanged afterwards.
"""
import os
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

import volumes
from fat_undelete import undelete

ENDS = "its structure ends before its size, its {} end at "


def made(work, name, *cmd):
    """The bytes that cmd (with {out} for its output file) writes to work/name."""
    out = os.path.join(work, name)
    subprocess.run([c.replace("{out}", out) for c in cmd], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def picture(work, name, side, seed, *options):
    return made(work, name, "convert", "-seed", str(seed), "-size", f"{side}x{side}", "xc:gray",
                "+noise", "Random", *options, "{out}")


def wav(work, name, seconds, seed):
    return made(work, name, "sox", "-R", "-n", "-r", "22050", "-c", "1", "-b", "16", "{out}",
                "synth", str(seconds), "whitenoise", "vol", str(0.2 + int(seed) / 10))


def ogg(work, name, seconds, seed):
    return made(work, name, "sox", "-R", "-n", "-r", "22050", "-c", "1", "-C", "10", "{out}",
                "synth", str(seconds), "pinknoise", "vol", str(0.2 + int(seed) / 10))


def mp4(work, name, seconds, seed):
    return made(work, name, "ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                f"nullsrc=s=160x120:r=10,geq=random({int(seed) + 1})*255:128:128", "-t", str(seconds),
                "-c:v", "mpeg4", "-q:v", "2", "-f", "mp4", "{out}")


def database(work, name, rows, seed):
    path = os.path.join(work, name)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE t (k INTEGER PRIMARY KEY, v BLOB)")
    db.executemany("INSERT INTO t VALUES (?, ?)",
                   ((i, bytes((i * 31 + int(seed) + j) % 251 for j in range(1500))) for i in range(rows)))
    db.commit()
    db.close()
    with open(path, "rb") as f:
        return f.read()


def library(big):
    """A shared library of this machine (the engine's own zlib and libjpeg)."""
    with open("/usr/lib/x86_64-linux-gnu/" + ("libjpeg.so.62" if big else "libz.so.1"), "rb") as f:
        return f.read()


# name on the volume (8.3, upper case), what places its end, (larger, smaller) maker.
KINDS = [
    ("IMG_0001.CR2", "TIFF directories",
     lambda w, big: picture(w, f"t{big}.tif", 360 if big else 150, 1 + big, "-compress", "none")),
    ("SOUND.WAV", "RIFF chunks", lambda w, big: wav(w, f"w{big}.wav", 12 if big else 3, big)),
    ("CLIP.MP4", "top-level boxes", lambda w, big: mp4(w, f"m{big}.mp4", 6 if big else 1, big)),
    ("PICTURE.BMP", "BMP header and pixels",
     lambda w, big: picture(w, f"b{big}.bmp", 300 if big else 100, 1 + big, "-type", "TrueColor")),
    ("ANIM.GIF", "GIF blocks", lambda w, big: picture(w, f"g{big}.gif", 300 if big else 100, 1 + big)),
    ("NOTES.DB", "SQLite pages", lambda w, big: database(w, f"d{big}.db", 300 if big else 40, big)),
    ("SONG.OGG", "Ogg pages", lambda w, big: ogg(w, f"o{big}.ogg", 20 if big else 4, big)),
    ("LIBRARY.SO", "ELF headers and sections", lambda w, big: library(big)),
]


def first_of(fat, folder, name):
    """The first cluster of the entry name (8.3) in folder (at the root)."""
    def eleven(n):
        stem, _, ext = n.partition(".")
        return (stem.ljust(8) + ext.ljust(3)).encode()
    _, at = fat.entry(fat.root, eleven(folder))
    return fat.entry(at, eleven(name))[1]


def logged_as(got, folder, name):
    """The log's line of the deleted file name in folder (its first letter lost)."""
    hits = [v for k, v in got["logged"].items()
            if os.path.dirname(k) == folder and os.path.basename(k)[1:] == name[1:]]
    return hits[0] if hits else None


def written_as(got, folder, name):
    hits = [v for k, v in got["files"].items()
            if os.path.dirname(k) == folder and os.path.basename(k)[1:] == name[1:]]
    return hits[0] if hits else None


@unittest.skipUnless(shutil.which("convert") and shutil.which("sox") and shutil.which("ffmpeg"),
                     "needs ImageMagick, sox and ffmpeg")
class SmallerOverLarger(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-same-kind-")
        work = cls.tmp.name
        cls.kept = {name: make(work, True) for name, _, make in KINDS}
        big = cls.kept
        small = {name: make(work, False) for name, _, make in KINDS}
        for name, _, _ in KINDS:
            # The smaller file must end inside the larger one, by more than any slack.
            assert len(big[name]) - len(small[name]) > 80 * 1024, (name, len(big[name]), len(small[name]))
        cls.image = os.path.join(work, "card.img")
        img = volumes.make_fat(cls.image, 48 << 20, fat=32, cluster=512, serial="5A3E0001",
                               start=None)
        volumes.mkdir(img, ["KEPT", "OLD", "NEW"])
        fat = volumes.Fat32(cls.image, base=0)
        # Deleted and left alone.
        volumes.put(img, [("KEPT/" + n, d) for n, d in cls.kept.items()], first=None)
        volumes.delete(img, [("KEPT/" + n) for n in cls.kept])
        # The larger files, deleted; each smaller one written from a larger one's first
        # cluster and deleted, its slot then taken by an empty file.
        volumes.put(img, [("OLD/" + n, big[n]) for n in big], first=None)
        firsts = {n: first_of(fat, "OLD", n) for n in big}
        volumes.delete(img, [("OLD/" + n) for n in big])
        for n in small:
            volumes.put(img, [("NEW/" + n, small[n])], first=firsts[n])
            assert first_of(fat, "NEW", n) == firsts[n], n
        volumes.delete(img, [("NEW/" + n) for n in small])
        volumes.put(img, [(f"NEW/E{i}.TXT", b"") for i in range(len(small))], first=None)
        cls.got = None

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_kind(self):
        got = undelete(self, self.image)
        for name, places, _ in KINDS:
            with self.subTest(name):
                line = logged_as(got, "OLD", name)
                self.assertIsNotNone(line, sorted(got["logged"]))
                self.assertIn(ENDS.format(places), line[2])
                self.assertIsNone(logged_as(got, "KEPT", name), got["logged"])
                self.assertEqual(written_as(got, "KEPT", name), self.kept[name])
        self.assertEqual(got["failed"], len(got["logged"]), sorted(got["logged"]))


class RawOverRaw(unittest.TestCase):
    def test_card_as_it_stands(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-raw-over-raw-") as work:
            path = volumes.unxz("same-kind/raw_over_raw.img.xz", os.path.join(work, "raw.img"))
            got = undelete(self, path)
        line = got["logged"].get("DCIM/100CANON/_MG_0001.CR2")
        self.assertIsNotNone(line, got["logged"])
        self.assertIn(ENDS.format("TIFF directories"), line[2])
        self.assertEqual(got["failed"], len(got["logged"]))


if __name__ == "__main__":
    unittest.main()
