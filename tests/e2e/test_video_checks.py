"""Deleted GIF pictures and MP4 movies on a FAT32 volume, over the websocket: the README's
request for every deleted file, the answer's failure count and the service log's lines.

Made here with the real tools (ImageMagick, ffmpeg with libx264 and aac, mkfs.fat and
mtools). A GIF and an MP4 deleted and left alone are written byte for byte and counted as
written. A GIF and an MP4 each had one cluster taken by a later file (another GIF's coded
data over the GIF's, another movie's sample tables over the MP4's), that later file
deleted and its folder slot reused, so that nothing but the earlier entry names the
cluster: each is counted as failed, its log line saying its check refused it.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import volumes
from fat_undelete import undelete

CLUSTER = 512


def made(work, name, *cmd):
    """The bytes that cmd (with {out} for its output file) writes to work/name."""
    out = os.path.join(work, name)
    subprocess.run([c.replace("{out}", out) for c in cmd], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def gif(work, name, seed):
    return made(work, name, "convert", "-seed", str(seed), "-size", "160x120", "plasma:fractal", "{out}")


def mp4(work, name, source):
    return made(work, name, "ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", f"{source}=d=2:s=160x120:r=25",
                "-f", "lavfi", "-i", "sine=d=2", "-c:v", "libx264", "-c:a", "aac", "-shortest", "{out}")


def first_of(fat, folder, name):
    """The first cluster of the entry name (8.3) in folder (at the root)."""
    def eleven(n):
        stem, _, ext = n.partition(".")
        return (stem.ljust(8) + ext.ljust(3)).encode()
    _, at = fat.entry(fat.root, eleven(folder))
    return fat.entry(at, eleven(name))[1]


def by_name(table, folder, name):
    """The value of table for the deleted file name in folder (its first letter lost)."""
    hits = [v for k, v in table.items()
            if os.path.dirname(k) == folder and os.path.basename(k)[1:] == name[1:]]
    return hits[0] if hits else None


def encoders():
    out = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, text=True).stdout
    return " libx264 " in out and " aac " in out


@unittest.skipUnless(shutil.which("convert") and shutil.which("ffmpeg") and encoders(),
                     "needs ImageMagick and ffmpeg with libx264 and aac")
class VideoChecks(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-video-checks-")
        work = cls.tmp.name
        cls.kept = {"PLASMA.GIF": gif(work, "k.gif", 3), "CLIP.MP4": mp4(work, "k.mp4", "testsrc")}
        spoilt = {"PLASMA.GIF": gif(work, "s.gif", 4), "CLIP.MP4": mp4(work, "s.mp4", "testsrc2")}
        other_gif, other_mp4 = gif(work, "o.gif", 5), mp4(work, "o.mp4", "rgbtestsrc")
        # The cluster taken: one in the middle of the GIF's coded data; the one of the MP4
        # that holds its sample sizes (ffmpeg writes the movie box last).
        cls.taken = {"PLASMA.GIF": len(spoilt["PLASMA.GIF"]) // 2 // CLUSTER,
                     "CLIP.MP4": spoilt["CLIP.MP4"].rindex(b"stsz") // CLUSTER}
        # What the later file holds: the same cluster of another GIF; the cluster of another
        # movie that holds its own sample sizes.
        k = other_mp4.rindex(b"stsz") // CLUSTER * CLUSTER
        intruders = {"PLASMA.GIF": other_gif[cls.taken["PLASMA.GIF"] * CLUSTER:][:CLUSTER],
                     "CLIP.MP4": other_mp4[k:k + CLUSTER]}
        cls.image = os.path.join(work, "card.img")
        img = volumes.make_fat(cls.image, 48 << 20, fat=32, cluster=CLUSTER, serial="5A3E0052", start=None)
        volumes.mkdir(img, ["KEPT", "OLD", "LATER"])
        fat = volumes.Fat32(cls.image, base=0)
        volumes.put(img, [("KEPT/" + n, d) for n, d in cls.kept.items()], first=None)
        volumes.delete(img, [("KEPT/" + n) for n in cls.kept])
        volumes.put(img, [("OLD/" + n, d) for n, d in spoilt.items()], first=None)
        firsts = {n: first_of(fat, "OLD", n) for n in spoilt}
        volumes.delete(img, [("OLD/" + n) for n in spoilt])
        for i, (n, k) in enumerate(cls.taken.items()):
            at = k * CLUSTER
            later = intruders[n]
            assert len(later) == CLUSTER and later != spoilt[n][at:at + CLUSTER], n
            volumes.put(img, [(f"LATER/L{i}.BIN", later)], first=firsts[n] + k)
            assert first_of(fat, "LATER", f"L{i}.BIN") == firsts[n] + k, n
            volumes.delete(img, f"LATER/L{i}.BIN")
            volumes.put(img, [(f"LATER/E{i}.TXT", b"")], first=None)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_whole_written_and_spoilt_failed(self):
        got = undelete(self, self.image)
        for name, data in self.kept.items():
            with self.subTest(name):
                self.assertIsNone(by_name(got["logged"], "KEPT", name), sorted(got["logged"]))
                self.assertEqual(by_name(got["files"], "KEPT", name), data)
                line = by_name(got["logged"], "OLD", name)
                self.assertIsNotNone(line, sorted(got["logged"]))
        self.assertEqual(got["failed"], 2, sorted(got["logged"]))
        self.assertEqual(len(got["logged"]), 2, sorted(got["logged"]))


if __name__ == "__main__":
    unittest.main()
