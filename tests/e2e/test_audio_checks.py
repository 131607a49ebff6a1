"""Deleted FLAC, Ogg and MP3 files on a FAT32 volume, over the websocket: the README's
request for every deleted file, the answer's failure count and the service log's lines.

Made here with the real tools (sox, flac, oggenc, lame, mkfs.fat and mtools; 512-byte
clusters): each audio file deleted and left alone comes back byte for byte and counts as
written. Each audio file deleted, then one cluster in its middle taken by a later file that
holds another file's bytes (a cluster of another stream of its kind at the same offset, a
cluster of text) and deleted in turn, its folder slot reused, so that no entry names that
cluster: its read is its own head, the foreign cluster and its own tail, at exactly its
size. Nothing on the volume stands against it but its kind's whole-file check, which
refuses it: counted as failed, its line in the log. The harness checks the image is
unchanged afterwards.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

import volumes
import vtmv
from fat_undelete import undelete

CLUSTER = 512


def made(work, name, *cmd):
    """The bytes that cmd (with {out} for its output file) writes to work/name."""
    out = os.path.join(work, name)
    subprocess.run([c.replace("{out}", out) for c in cmd], check=True, cwd=work,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out, "rb") as f:
        return f.read()


def noise(work, name, seconds, kind):
    return made(work, name, "sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", "{out}",
                "synth", str(seconds), kind, "vol", "0.3")


def streams(work):
    """name -> (a stream, another stream of its kind from other noise)."""
    noise(work, "a.wav", 6, "pinknoise")
    noise(work, "b.wav", 6, "brownnoise")
    a, b = os.path.join(work, "a.wav"), os.path.join(work, "b.wav")
    out = {}
    for name, maker in (
            ("Song.flac", lambda src, out: ("flac", "-s", "-f", "-o", out, src)),
            ("Song.ogg", lambda src, out: ("oggenc", "-Q", "-o", out, src)),
            ("Song.mp3", lambda src, out: ("lame", "--quiet", "-V", "2", src, out))):
        ext = name.rsplit(".", 1)[1]
        out[name] = tuple(made(work, f"{tag}.{ext}", *maker(src, "{out}")) for tag, src in (("a", a), ("b", b)))
    return out


def logged_as(got, folder, name):
    """The log's line of the deleted file name in folder (its first letter may be lost)."""
    hits = [v for k, v in got["logged"].items()
            if os.path.dirname(k) == folder and os.path.basename(k)[1:].lower() == name[1:].lower()]
    return hits[0] if hits else None


def written_as(got, folder, name):
    hits = [v for k, v in got["files"].items()
            if os.path.dirname(k) == folder and os.path.basename(k)[1:].lower() == name[1:].lower()]
    return hits[0] if hits else None


@unittest.skipUnless(all(shutil.which(t) for t in ("sox", "flac", "oggenc", "lame", "mkfs.fat", "mcopy")),
                     "needs sox, flac, oggenc, lame, mkfs.fat and mtools")
class AudioWithAForeignCluster(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-audio-")
        work = cls.tmp.name
        cls.made = streams(work)
        cls.image = os.path.join(work, "card.img")
        img = volumes.make_fat(cls.image, 48 << 20, fat=32, cluster=CLUSTER, serial="5A3E0052", start=None)
        volumes.mkdir(img, ["KEPT", "HIT", "LATER"])
        volumes.room(img, "LATER", 40)
        # Deleted and left alone.
        volumes.put(img, [("KEPT/" + n, d[0]) for n, d in cls.made.items()], first=None)
        volumes.delete(img, ["KEPT/" + n for n in cls.made])
        # Deleted, then a cluster in the middle of each taken by a later file, deleted too.
        volumes.put(img, [("HIT/" + n, d[0]) for n, d in cls.made.items()], first=None)
        firsts = {n: cls.clusters(img, "HIT/" + n)[0] for n in cls.made}
        volumes.delete(img, ["HIT/" + n for n in cls.made])
        cls.foreign = {}
        for i, (n, (own, other)) in enumerate(cls.made.items()):
            k = len(own) // CLUSTER // 2
            # Another stream of its kind for the first two, text for the last.
            cls.foreign[n] = (other[k * CLUSTER:(k + 1) * CLUSTER] if i < 2 else
                              (b"Minutes of the parish meeting, item four: the hall roof. " * 10)[:CLUSTER])
            volumes.put(img, [(f"LATER/L{i}.BIN", cls.foreign[n])], first=firsts[n] + k)
            assert cls.clusters(img, f"LATER/L{i}.BIN") == [firsts[n] + k], n
        volumes.delete(img, "LATER/L*.BIN")
        volumes.put(img, [(f"LATER/E{i}.TXT", b"") for i in range(len(cls.made))], first=None)

    @staticmethod
    def clusters(img, name):
        """The clusters of the file name on the volume, as mshowfat gives them."""
        out = subprocess.run(["mshowfat", "-i", img, "::" + name], check=True, capture_output=True,
                             text=True, env=volumes.mtools_env()).stdout
        got = []
        for run in out[out.index("<") + 1:out.rindex(">")].split():
            first, _, last = run.partition("-")
            got += list(range(int(first), int(last or first) + 1))
        return got

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_a_foreign_cluster_fails_and_whole_files_are_written(self):
        got = undelete(self, self.image)
        for name, (own, _) in self.made.items():
            with self.subTest(name):
                self.assertEqual(written_as(got, "KEPT", name), own)
                self.assertIsNone(logged_as(got, "KEPT", name), got["logged"])
                line = logged_as(got, "HIT", name)
                self.assertIsNotNone(line, sorted(got["logged"]))
                head, words = vtmv.check_words(line[2])
                self.assertEqual(head, "its bytes are not a whole file of its kind")
                self.assertTrue(words, line)
                hit = written_as(got, "HIT", name)
                # Whatever is written of it holds the foreign cluster; it never counts as whole.
                if hit is not None:
                    self.assertNotEqual(hit, own)
        self.assertEqual(got["failed"], len(self.made), sorted(got["logged"]))
        self.assertEqual(len(got["logged"]), len(self.made), sorted(got["logged"]))


if __name__ == "__main__":
    unittest.main()
