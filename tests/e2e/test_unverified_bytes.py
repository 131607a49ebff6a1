"""A whole-file check vouches only for the bytes it verified, over the websocket, on FAT
volumes made here (mkfs.fat and mtools, 4 KiB clusters, as cameras format their cards).

A deleted photo IMG_0001.JPG whose third cluster lies wholly inside bytes its check takes
as they stand (a camera's 24,000-byte maker note, which exiftool wrote again; a 40 KB ICC
profile's tag data; a 20 KB XMP packet), and a later 4 KiB file written on that cluster and
deleted:
- with the later file's entry standing (a text, random bytes, a file with no extension):
  the photo is counted as failed, named as having a cluster its check cannot verify and
  that another file claims too, and the later file is written with its own bytes;
- with the later file's entry gone (its folder slot reused): nothing on the volume stands
  against the photo, which counts as written and is named on a "Not checked whole" line
  with the byte ranges its check did not verify, the third cluster among them; the totals
  count it.
The same for a ZIP whose 30,000-byte archive comment holds a later text's cluster, on
FAT32, and for the maker-note photo on FAT16 and FAT12. A whole JPEG with a 30 KB comment
(text) is no longer refused: it counts as written, named on a "Not checked whole" line.

The reproducers (tests/fixtures/coverage) as they stand: the maker-note cards, the later
file's entry standing or gone; and a JPEG with zeros in its ICC tag data, a JPEG and a PDF
with another file's text in their XMP packets and a ZIP with it in its comment, each
written around a live cluster: counted as written, each named on a Not checked whole line.
"""
import asyncio
import io
import json
import lzma
import os
import random
import re
import struct
import subprocess
import tempfile
import unittest
import zipfile

import around_live
import volumes
import vtmv
from test_fat import Session, contents
from test_fat_stick import every_deleted_file

CLUSTER = 4096
T0 = 1700000000
BLIND = "a cluster of it lies in bytes its check cannot verify and "
UNVERIFIED = "its whole-file check cannot verify a cluster of it, bytes "
NOT_CHECKED = re.compile(r"Not checked whole: (.*) \((.*)\)\.$")
TOTALS = re.compile(r"Undelete totals: (\d+) files counted as written, (\d+) of them not checked "
                    r"whole; (\d+) not written whole\.")
THIRD = (2 * CLUSTER, 3 * CLUSTER)
# What the lines name the bytes its check took as they stand, by where they are.
WHAT = {"note": "a maker note", "icc": "its ICC profile", "xmp": "its XMP packet's text"}
HELD_WHAT = {"s6-gs-icc-zeros.jpg": "its ICC profile", "s7-xmp-text.jpg": "its XMP packet's text",
             "s9-pdf-xmp-text.pdf": "an XMP metadata stream", "s11-zip-comment-text.zip": "the archive's comment"}


def maker_note_photo(work, seed):
    """A photo whose Exif holds a 24,000-byte Canon maker note (its IFD, small records and
    one large binary block), as a camera writes it, written again by exiftool."""
    picture = volumes.jpeg(work, seed, (200, 150))
    rnd = random.Random(seed)
    records = 74 + 2 + 12 * 5 + 4
    blob = records + 32
    note = struct.pack("<H", 5)
    for k in range(1, 5):
        note += struct.pack("<HHII", k, 3, 4, records + 8 * (k - 1))
    note += struct.pack("<HHII", 0x4001, 7, 24000 - (blob - 74), blob) + struct.pack("<I", 0)
    note += bytes(rnd.randrange(256) for _ in range(24000 - len(note)))
    tiff = b"II*\x00" + struct.pack("<I", 8)
    tiff += struct.pack("<H", 2) + struct.pack("<HHII", 0x010F, 2, 6, 38) + \
        struct.pack("<HHII", 0x8769, 4, 1, 44) + struct.pack("<I", 0) + b"Canon\x00"
    tiff += struct.pack("<H", 2) + struct.pack("<HHI", 0x9000, 7, 4) + b"0230" + \
        struct.pack("<HHII", 0x927C, 7, len(note), 74) + struct.pack("<I", 0) + note
    app1 = b"\xff\xe1" + struct.pack(">H", len(tiff) + 8) + b"Exif\x00\x00" + tiff
    return exiftool(work, picture[:2] + app1 + picture[2:], "-Model=PowerShot G7")


def icc_photo(work, seed):
    """A photo with a 40 KB ICC profile (a white point and a large tone curve) in its APP2."""
    size = 40000
    profile = struct.pack(">I", size) + b"lcms" + bytes([4, 0x30, 0, 0]) + b"mntrRGB XYZ "
    profile = profile.ljust(36, b"\0") + b"acsp"
    profile = profile.ljust(128, b"\0") + struct.pack(">I", 2) + \
        struct.pack(">III", 0x77747074, 156, 20) + struct.pack(">III", 0x72545243, 176, size - 176)
    profile = profile.ljust(156, b"\0") + b"XYZ \0\0\0\0" + struct.pack(">III", 0xF351, 0x10000, 0x116CC)
    profile += b"curv\0\0\0\0" + struct.pack(">I", (size - 188) // 2)
    profile += bytes((k * 37 >> 3) & 0xFF for k in range(size - len(profile)))
    path = os.path.join(work, f"p{seed}.icc")
    with open(path, "wb") as f:
        f.write(profile)
    return exiftool(work, volumes.jpeg(work, seed, (200, 150)), f"-ICC_Profile<={path}")


def xmp_photo(work, seed):
    """A photo whose XMP packet holds a 20 KB description, as an editor writes it."""
    text = os.path.join(work, f"d{seed}.txt")
    with open(text, "w") as f:
        f.write(("The north pier from the station, the harbour at dusk. " * 400)[:20000])
    return exiftool(work, volumes.jpeg(work, seed, (200, 150)), f"-XMP-dc:Description<={text}")


def exiftool(work, jpeg, *args):
    with tempfile.NamedTemporaryFile(dir=work, suffix=".jpg") as f:
        f.write(jpeg)
        f.flush()
        subprocess.run(["exiftool", "-q", "-overwrite_original", *args, f.name], check=True)
        with open(f.name, "rb") as g:
            return g.read()


def commented_zip(seed):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr(zipfile.ZipInfo("survey.txt", (2021, 5, 1, 0, 0, 0)),
                   volumes.lines(f"survey{seed}", 6000), zipfile.ZIP_DEFLATED)
        z.comment = (b"Survey of the north pier, notes of the day. " * 700)[:30000]
    return out.getvalue()


def small_fat_geometry(image):
    """(bytes per sector, sectors per cluster, first FAT's byte, FAT bytes, FAT count, first
    data byte, FAT12?) of a bare FAT12 or FAT16 volume."""
    with open(image, "rb") as f:
        boot = f.read(512)
    bps, spc, reserved, fats, roots = struct.unpack_from("<HBHBH", boot, 11)
    fat_sectors = struct.unpack_from("<H", boot, 22)[0]
    data = (reserved + fats * fat_sectors) * bps + roots * 32
    return bps, spc, reserved * bps, fat_sectors * bps, fats, data, boot[54:59] == b"FAT12"


def small_fat_cluster_of(image, data):
    """The cluster of a FAT12 or FAT16 volume where data begins."""
    bps, spc, _, _, _, start, _ = small_fat_geometry(image)
    with open(image, "rb") as f:
        at = f.read().find(data[:CLUSTER])
    assert at >= start and (at - start) % (bps * spc) == 0, at
    return (at - start) // (bps * spc) + 2


def small_fat_mark(image, clusters, taken):
    """Sets the clusters' entries in every allocation table of a FAT12 or FAT16 volume to an
    end of chain (taken) or to free."""
    _, _, fat, length, fats, _, twelve = small_fat_geometry(image)
    with open(image, "r+b") as f:
        for k in range(fats):
            f.seek(fat + k * length)
            table = bytearray(f.read(length))
            for n in clusters:
                if twelve:
                    at = n * 3 // 2
                    v = struct.unpack_from("<H", table, at)[0]
                    new = 0xFFF if taken else 0
                    v = (v & 0x000F) | (new << 4) if n & 1 else (v & 0xF000) | new
                    struct.pack_into("<H", table, at, v)
                else:
                    struct.pack_into("<H", table, 2 * n, 0xFFFF if taken else 0)
            f.seek(fat + k * length)
            f.write(table)


def ranges_of(why):
    """The byte ranges a Not checked whole line names: [(from, to)), to exclusive."""
    tail = why.split("bytes ", 1)[1].rsplit(" not verified", 1)[0]
    return [(int(a), int(b) + 1) for a, b in re.findall(r"(?:^|, )(\d+)-(\d+)", tail)]


def named(why, where):
    """What a Not checked whole line names in the range that holds where ([from, to)), as
    the line gives it after the range ("bytes A-B in a maker note, C-D not verified"): the
    names, each once; [] when it names nothing there, None when no range holds where."""
    tail = why.split("bytes ", 1)[1].rsplit(" not verified", 1)[0]
    for m in re.finditer(r"(?:^|, )(\d+)-(\d+)(?: in (.*?))?(?=, \d|$)", tail):
        if int(m.group(1)) <= where[0] and where[1] <= int(m.group(2)) + 1:
            return re.split(r"; | and ", m.group(3)) if m.group(3) else []
    return None


class UnverifiedBytes(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-unverified-")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def undelete(self, path):
        """Every deleted file of the volume in one foreground request: (the files written,
        path -> bytes; the Not written whole lines, path -> (written, size, why); the Not
        checked whole lines, path -> why; the totals lines' sums)."""
        out = {}
        with vtmv.Server(disks=[{"path": path}]) as srv:
            async def main():
                async with srv.connect() as ws:
                    s = Session(self, ws)
                    records = every_deleted_file(await s.rows_of(0))
                    with tempfile.TemporaryDirectory() as target:
                        await s.call("undelete_paths_in_fat_partition", error=True, targetDir=target,
                                     filter=3, fatRecords=json.dumps(records))
                        out["files"] = contents(target)
                        out["target"] = target
            asyncio.run(main())
            target = out["target"]
            failed = vtmv.not_whole_lines(srv.workdir, [target])
            checked, totals = {}, None
            with open(os.path.join(srv.workdir, "vtmvserver.log"), encoding="utf-8", errors="replace") as f:
                for line in f:
                    m = NOT_CHECKED.search(line.rstrip("\n"))
                    if m and m.group(1).startswith(target + "/"):
                        checked[m.group(1)[len(target) + 1:]] = m.group(2)
                    m = TOTALS.search(line)
                    if m:
                        # One totals line for each record's copy: their sums.
                        totals = tuple(int(g) + t for g, t in zip(m.groups(), totals or (0, 0, 0)))
        return out["files"], failed, checked, totals

    def photo_case(self, image, n, photo, later, gone, base=None):
        """Case n: the photo in C<n>/ from cluster base, deleted; then later (name, bytes) in
        L<n>/ on its third cluster, deleted; with gone, its slot then taken by an empty
        file. base None: a fresh FAT12 or FAT16 volume, which mtools fills first-fit; its
        folders are made here."""
        if base is None:
            volumes.mkdir(image, [f"C{n}", f"L{n}"], when=T0)
        volumes.put(image, {f"C{n}/IMG_0001.JPG": photo}, when=T0 + 10, first=base)
        volumes.delete(image, f"C{n}/IMG_0001.JPG", when=T0 + 20)
        if base is None:
            # First-fit: the photo's first two clusters are marked taken in the allocation
            # tables while the later file is written, so that it takes the third.
            first_cluster = small_fat_cluster_of(image, photo)
            small_fat_mark(image, [first_cluster, first_cluster + 1], True)
            volumes.put(image, {f"L{n}/{later[0]}": later[1]}, when=T0 + 30, first=None)
            small_fat_mark(image, [first_cluster, first_cluster + 1], False)
        else:
            volumes.put(image, {f"L{n}/{later[0]}": later[1]}, when=T0 + 30, first=base + 2)
        volumes.delete(image, f"L{n}/{later[0]}", when=T0 + 40)
        if gone:
            volumes.put(image, {f"L{n}/LIST.TXT": b""}, when=T0 + 50, first=None)

    def assert_blind(self, files, failed, photo_path, photo, later_path, later):
        """The photo counted as failed for a cluster its check cannot verify, written as
        read; the later file written with its own bytes."""
        self.assertIn(photo_path, failed, sorted(failed))
        written, size, why = failed[photo_path]
        self.assertEqual(size, len(photo))
        self.assertTrue(why.startswith(BLIND), why)
        self.assertIn(later_path.split("/")[-1][1:], why)
        self.assertEqual(files[later_path], later)

    def assert_named(self, files, failed, checked, photo_path, photo, what, where=THIRD):
        """The photo counted as written, byte for byte as on the volume (its third cluster
        the later file's), named on a Not checked whole line whose ranges hold where, the
        range named as what."""
        self.assertNotIn(photo_path, failed)
        self.assertEqual(len(files[photo_path]), len(photo))
        self.assertEqual(files[photo_path][:where[0]], photo[:where[0]])
        why = checked[photo_path]
        self.assertTrue(why.startswith(UNVERIFIED), why)
        self.assertTrue(any(a <= where[0] and where[1] <= b for a, b in ranges_of(why)), why)
        self.assertIn(what, named(why, where), why)

    def test_fat32_photos_and_an_archive(self):
        work = self.tmp.name
        path = os.path.join(work, "fat32.img")
        image = volumes.make_fat(path, 300 << 20, fat=32, cluster=CLUSTER, start=None)
        photos = {"note": maker_note_photo(work, 1), "icc": icc_photo(work, 2), "xmp": xmp_photo(work, 3)}
        text = volumes.lines("NOTE0002.TXT", CLUSTER)
        noise = os.urandom(CLUSTER)
        standing = [("note", "NOTE0002.TXT", text), ("note", "NOTE0002.BIN", noise), ("note", "NOTE0002", noise),
                    ("icc", "NOTE0002.TXT", text), ("icc", "NOTE0002.BIN", noise), ("xmp", "NOTE0002.TXT", text)]
        cases = [(kind, (name, data), False) for kind, name, data in standing] + \
                [(kind, ("NOTE0002.TXT", text), True) for kind in photos]
        # The folders first, in the lowest clusters, away from the files' places.
        volumes.mkdir(image, [f"{d}{n}" for n in range(len(cases) + 1) for d in "CL"] + ["ALONE"], when=T0)
        for n, (kind, later, gone) in enumerate(cases):
            # Each photo's third cluster lies wholly inside what its check takes as it stands.
            self.photo_case(image, n, photos[kind], later, gone, base=1000 + 100 * n)
        # The archive, and a later text on its comment's third cluster from its end.
        archive = commented_zip(4)
        zn = len(cases)
        at = (len(archive) - 30000 + CLUSTER - 1) // CLUSTER + 1
        volumes.put(image, {f"C{zn}/SURVEY.ZIP": archive}, when=T0 + 10, first=5000)
        volumes.delete(image, f"C{zn}/SURVEY.ZIP", when=T0 + 20)
        zip_text = volumes.lines("LATER.TXT", CLUSTER)
        volumes.put(image, {f"L{zn}/LATER.TXT": zip_text}, when=T0 + 30, first=5000 + at)
        volumes.delete(image, f"L{zn}/LATER.TXT", when=T0 + 40)
        # A whole photo with a 30 KB comment, nothing over it.
        with tempfile.NamedTemporaryFile(dir=work, suffix=".txt", mode="w") as c:
            c.write(("Harbour survey at dusk, the north pier from the station. " * 600)[:30000])
            c.flush()
            commented = subprocess.run(["wrjpgcom", "-cfile", c.name],
                                       input=volumes.jpeg(work, 5, (200, 150)), capture_output=True,
                                       check=True).stdout
        volumes.put(image, {"ALONE/COMMENT.JPG": commented}, when=T0 + 10, first=6000)
        volumes.delete(image, "ALONE/COMMENT.JPG", when=T0 + 20)

        files, failed, checked, totals = self.undelete(path)
        for n, (kind, (name, data), gone) in enumerate(cases):
            with self.subTest(kind=kind, later=name, gone=gone):
                photo_path, later_path = f"C{n}/_MG_0001.JPG", f"L{n}/_{name[1:]}"
                if gone:
                    self.assert_named(files, failed, checked, photo_path, photos[kind], WHAT[kind])
                else:
                    self.assert_blind(files, failed, photo_path, photos[kind], later_path, data)
        with self.subTest("archive"):
            self.assert_blind(files, failed, f"C{zn}/_URVEY.ZIP", archive, f"L{zn}/_ATER.TXT", zip_text)
        with self.subTest("comment"):
            self.assertEqual(files["ALONE/_OMMENT.JPG"], commented)
            self.assertNotIn("ALONE/_OMMENT.JPG", failed)
            self.assertTrue(checked["ALONE/_OMMENT.JPG"].startswith(UNVERIFIED), checked)
            self.assertIn(" in a comment", checked["ALONE/_OMMENT.JPG"])
        # The totals count the files named on Not checked whole lines among those written.
        self.assertIsNotNone(totals)
        self.assertEqual(totals[1], len(checked), (totals, checked))
        self.assertEqual(totals[2], len(failed))

    def test_fat16_and_fat12_maker_notes(self):
        work = self.tmp.name
        photo = maker_note_photo(work, 6)
        text = volumes.lines("NOTE0002.TXT", CLUSTER)
        for fat, size in ((16, 64 << 20), (12, 12 << 20)):
            for gone in (False, True):
                with self.subTest(fat=fat, gone=gone):
                    path = os.path.join(work, f"fat{fat}-{gone}.img")
                    image = volumes.make_fat(path, size, fat=fat, cluster=CLUSTER, start=None)
                    self.photo_case(image, 0, photo, ("NOTE0002.TXT", text), gone)
                    files, failed, checked, totals = self.undelete(path)
                    if gone:
                        self.assert_named(files, failed, checked, "C0/_MG_0001.JPG", photo, WHAT["note"])
                        self.assertEqual(totals[1], 1)
                    else:
                        self.assert_blind(files, failed, "C0/_MG_0001.JPG", photo, "L0/_OTE0002.TXT", text)

    def test_reproducers_as_they_stand(self):
        work = self.tmp.name
        # A FAT32 card: IMG_0001.JPG deleted, a 4 KiB NOTE0002.BIN on its third cluster,
        # inside the maker note, deleted; in the second, the note's slot reused since.
        for name, gone in (("fa1-makernote-present", False), ("fa1-makernote-gone", True)):
            with self.subTest(name):
                path = volumes.unxz(f"coverage/{name}.img.xz", os.path.join(work, name + ".img"))
                files, failed, checked, totals = self.undelete(path)
                photo = files["DCIM/_MG_0001.JPG"]
                self.assertEqual(len(photo), 89469)
                if gone:
                    self.assertNotIn("DCIM/_MG_0001.JPG", failed)
                    why = checked["DCIM/_MG_0001.JPG"]
                    self.assertTrue(why.startswith(UNVERIFIED), why)
                    self.assertTrue(any(a <= THIRD[0] and THIRD[1] <= b for a, b in ranges_of(why)), why)
                    self.assertIn(WHAT["note"], named(why, THIRD), why)
                    self.assertEqual(totals[1], 1)
                else:
                    self.assertTrue(failed["DCIM/_MG_0001.JPG"][2].startswith(BLIND), failed)
                    self.assertEqual(files["MISC/_OTE0002.BIN"], photo[THIRD[0]:THIRD[1]])
        # Files that hold another file's bytes where their checks take bytes as they stand,
        # each written around a live cluster and deleted: nothing on the volume stands
        # against them, so each counts as written, named with the bytes not verified.
        names = ["s6-gs-icc-zeros.jpg", "s7-xmp-text.jpg", "s9-pdf-xmp-text.pdf", "s11-zip-comment-text.zip"]
        held = {}
        for name in names:
            with lzma.open(os.path.join(volumes.FIXTURES, "coverage", name + ".xz")) as f:
                held[name] = f.read()
        image = around_live.make_volume(os.path.join(work, "around.img"), held, 40 << 20)

        async def talk(s, records, srv):
            for name, data in held.items():
                with self.subTest(name), tempfile.TemporaryDirectory() as target:
                    a, _, written = await around_live.undelete_one(s, records[name], target)
                    self.assertNotEqual(a.get("dataType"), "error", a)
                    self.assertEqual(written, [name])
                    with open(os.path.join(target, name), "rb") as f:
                        self.assertEqual(f.read(), data)
                    lines = {}
                    with open(os.path.join(srv.workdir, "vtmvserver.log"), encoding="utf-8",
                              errors="replace") as f:
                        for line in f:
                            m = NOT_CHECKED.search(line.rstrip("\n"))
                            if m and m.group(1) == os.path.join(target, name):
                                lines[name] = m.group(2)
                    self.assertTrue(lines.get(name, "").startswith(UNVERIFIED), lines)
                    self.assertIn(f" in {HELD_WHAT[name]}", lines[name])
        around_live.serve(self, image, talk)


if __name__ == "__main__":
    unittest.main()
