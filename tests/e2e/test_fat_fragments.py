"""Fragmented deleted files over the websocket, through the README's request that brings
back every deleted file (foreground and background) and the preview.

FAT32 (mkfs.fat and mtools, made here, the allocator steered through the FSInfo sector's
last-allocated hint): a JPEG, a PNG, a ZIP and a PDF written around a live file and then
deleted come back whole and byte-identical, as their formats' own checks vouch for the
guess past the live file's clusters; a text file written the same way has no check that
can vouch for it, and a PDF that its check refuses, are written as their guesses read
(whole here) and count as failed. The same four files after a new file took two of their
later clusters are written as their guesses read, past the new file's clusters, holding
none of its bytes, and count as failed; the deleted files their refused guesses run over
come back whole, counted as written.

exFAT (fragments-exfat*.img.xz, written by exfat-fuse and deleted as Windows deletes, by
tests/fixtures/make_exfat_fragments_image.sh): a file written into a deleted file's hole
that runs on past a live file, and one that runs on past a file deleted since, come back
along their kept FAT chains, whole and byte-identical; a file whose second fragment a
later file took is a partial failure with none of that file's bytes. The preview gives
what the copy writes. The harness checks the images are unchanged afterwards.
"""
import os
import random
import tempfile
import unittest

import volumes
from fat_undelete import ROOT, both_ways, previews
from volumes import jpeg, run
from test_fat import run_session
from test_fat_stick import every_deleted_file

FAILED = "Failed to write {} of {} deleted files into the target directory!"
HEAD = 3  # clusters of a sample before the live file, or before the new file's clusters
NEW_MARK = b"NEW FILE "


def samples(work):
    """name -> bytes of real files made by Debian's tools: cjpeg, Ghostscript, zip, ps2pdf;
    and a text. Each is some dozens of 512-byte clusters. The names have capitals after
    their first letter, so that mtools gives them long names, which the deleted entries
    keep."""
    rnd = random.Random(31)
    out = {}
    out["Photo.jpg"] = jpeg(work, rnd, (96, 64), quality=80)
    boxes = "".join(f"{rnd.random():.3f} {rnd.random():.3f} {rnd.random():.3f} setrgbcolor "
                    f"{rnd.randrange(200)} {rnd.randrange(150)} {rnd.randrange(3, 12)} "
                    f"{rnd.randrange(3, 12)} rectfill\n" for _ in range(900))
    ps = os.path.join(work, "boxes.ps")
    with open(ps, "w") as f:
        f.write("%!PS\n" + boxes + "showpage\n")
    png = os.path.join(work, "drawing.png")
    run("gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=png16m", "-g200x150",
        f"-sOutputFile={png}", ps)
    words = ["lake", "town", "bridge", "river", "market", "tower", "garden", "harbour"]
    text = "".join(" ".join(rnd.choice(words) for _ in range(12)) + "\n" for _ in range(400))
    page = "".join(f"72 {760 - 14 * (i % 50)} moveto ({line}) show\n"
                   + ("showpage /Times-Roman 11 selectfont\n" if i % 50 == 49 else "")
                   for i, line in enumerate(text.splitlines()[:150]))
    with open(ps, "w") as f:
        f.write("%!PS\n/Times-Roman 11 selectfont\n" + page + "showpage\n")
    pdf = os.path.join(work, "paper.pdf")
    run("ps2pdf", ps, pdf)
    for name, data in (("notes.txt", text.encode()), ("noise.bin", bytes(rnd.randrange(256)
                                                                         for _ in range(5000)))):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    archive = os.path.join(work, "archive.zip")
    run("zip", "-q", "-X", archive, "notes.txt", "noise.bin", cwd=work)
    for name, path in (("Drawing.png", png), ("Paper.pdf", pdf), ("Archive.zip", archive)):
        with open(path, "rb") as f:
            out[name] = f.read()
    out["Notes.txt"] = text.encode()
    for name, data in out.items():
        assert len(data) > 8 * 512, (name, len(data))
    return out


class Volume(volumes.Fat32):
    """A FAT32 stick made with 512-byte clusters, written by mtools where asked."""

    @classmethod
    def make(cls, path):
        volumes.make_fat(path, 40 << 20, label="FRAGS", serial="57c4f001", disk_id="57c4f001")
        return cls(path)

    def put(self, name, data, first, work=None, when=None):
        """Writes name with mtools (stamped at when), its allocator sent to cluster first on."""
        volumes.put(self.image, {name: data}, when=when, first=first)

    def delete(self, name, when=None):
        volumes.delete(self.image, name, when=when)


def read_clusters(vol, numbers):
    """The bytes of clusters numbers of vol, in that order."""
    size = vol.spc * vol.ss
    with open(vol.path, "rb") as f:
        return b"".join(os.pread(f.fileno(), size, vol.cluster(n)) for n in numbers)


def lines(name, size):
    """The bytes make_exfat_fragments_image.sh gives its files."""
    return volumes.lines(name, size, where="fragments stick")


class Fragments(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-fragments-")
        cls.samples = samples(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def fat32(self, name):
        return Volume.make(os.path.join(self.tmp.name, name))

    def exfat(self, xz):
        path = os.path.join(self.tmp.name, xz[:-3])
        volumes.unxz(xz, path)
        return path

    async def check(self, s, disk, message, want, only_root=False, failed=()):
        """The README's request for every deleted file (of the root only, when asked), in
        the foreground and the background: the error, and exactly the files of want (name
        -> bytes) written; then the preview of each deleted file of the root: its bytes
        for a file written whole, none for the others (and for those of failed, written
        as read but counted as failed)."""
        records = every_deleted_file(await s.rows_of(disk))
        if only_root:
            records = [r for r in records if r["dfn"] == "/"]
        await both_ways(s, records, message, want, banned=[NEW_MARK, b"old/n.txt line"])
        root = await previews(s, ROOT)
        self.assertTrue(root)
        for f, n, data in root:
            name = f["pathFullname"].lstrip("/")
            with self.subTest(preview=name):
                if name in want and len(want[name]) == int(f["pathSize"]) and name not in failed:
                    self.assertEqual(data, want[name])
                else:
                    self.assertEqual(n, -1)

    def test_fat32_written_around_a_live_file(self):
        vol = self.fat32("around.img")
        for i, (name, data) in enumerate(self.samples.items()):
            base = 1000 + 400 * i
            vol.put(f"WALL{i}.BIN", bytes([0x30 + i]) * 1024, base + HEAD, self.tmp.name)
            vol.put(name, data, base, self.tmp.name)
            first = vol.entry(vol.root, name.split(".")[0].upper().ljust(8).encode()
                              + name.split(".")[1].upper().encode())[1]
            self.assertEqual(vol.chain(first)[HEAD], base + HEAD + 2, name)
        for name in self.samples:
            vol.delete(name)
        # Nothing vouches for a text's guess: it is written as its guess reads (its own
        # bytes here) and counts as failed. Ghostscript's PDF vouches, its XMP metadata read
        # as its packet.
        want = dict(self.samples)

        async def talk(s):
            await self.check(s, 0, FAILED.format(1, 5), want, failed={"Notes.txt"})
        run_session(self, [{"path": vol.path}], talk)

    def test_fat32_later_clusters_taken(self):
        vol = self.fat32("taken.img")
        # The new files go into a folder of their own, so that they take no entry of a
        # deleted file.
        volumes.mkdir(vol.image, "LATER")
        rnd = random.Random(7)
        formats = [n for n in self.samples if not n.endswith(".txt")]
        want = {}
        for i, name in enumerate(formats):
            data = self.samples[name]
            base = 1000 + 400 * i
            vol.put(name, data, base, self.tmp.name)
            # Another file's bytes after the sample, deleted too: what a guess past the
            # new file's clusters would take.
            after = bytes(rnd.randrange(256) for _ in range(4 * 512))
            vol.put(f"Rand{i}.bin", after, base + (len(data) + 511) // 512, self.tmp.name)
            want[f"Rand{i}.bin"] = after
        for i, name in enumerate(formats):
            vol.delete(name)
            vol.delete(f"Rand{i}.bin")
        for i, name in enumerate(formats):
            vol.put(f"LATER/NEW{i}.BIN", NEW_MARK * 103, 1000 + 400 * i + HEAD, self.tmp.name)
            # The guess: the sample's head, then the free clusters after the new file's two
            # (the sample's own, shifted, and the Rand file's), to the sample's size.
            base = 1000 + 400 * i
            size = len(self.samples[name])
            clusters = list(range(base, base + HEAD)) + list(
                range(base + HEAD + 2, base + HEAD + 2 + (size + 511) // 512 - HEAD))
            want[name] = read_clusters(vol, clusters)[:size]

        # Each sample's guess past the new file runs over the first cluster of the Rand file
        # after it, but the guess shifts the sample's bytes, so its check refuses it and it
        # claims nothing: the Rand files are written with their own bytes and count as
        # written, the samples are written as their guesses read and count as failed.
        async def talk(s):
            await self.check(s, 0, FAILED.format(4, 8), want, failed=set(formats))
        run_session(self, [{"path": vol.path}], talk)

    def test_exfat_kept_chains(self):
        # a.txt ran on past live3.txt, b.txt past between.txt, deleted since (by exfat-fuse,
        # which left it in a row, so it comes back too). a.txt and b.txt were written into
        # the clusters of files deleted before (old/h3, old/h1), texts too: nothing tells
        # which wrote those clusters last, so both are written as read and count as failed.
        image = self.exfat("fragments-exfat.img.xz")
        want = {"a.txt": lines("a.txt", 3 * 4096 + 777),
                "b.txt": lines("b.txt", 5 * 4096 + 1234),
                "between.txt": lines("between.txt", 8192)}

        async def talk(s):
            await self.check(s, 0, FAILED.format(2, 3), want, only_root=True,
                             failed={"a.txt", "b.txt"})
        run_session(self, [{"path": image}], talk)

    def test_exfat_second_fragment_taken(self):
        image = self.exfat("fragments-exfat-reuse.img.xz")
        want = {"a.txt": lines("a.txt", 3 * 4096 + 777)[:2 * 4096]}

        async def talk(s):
            await self.check(s, 0, FAILED.format(1, 1), want, only_root=True)
        run_session(self, [{"path": image}], talk)


if __name__ == "__main__":
    unittest.main()
