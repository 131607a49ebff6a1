"""A camera's stick whose deleted photos lost clusters, over the websocket: the README's
request that brings back every deleted file, after a clip took the photos' clusters (FAT32
made here by mkfs.fat and mtools; exFAT from stick-exfat-reuse.img.xz, where the clip has
no FAT chain), after it took only the tail of one, and on a stick image cut short. A photo
whose first cluster another file holds is not written; one cut off by another file or by
the end of the image is written up to there; each counts as a failure in the error, in the
foreground and the background, and the preview gives no bytes for it. No written file holds
a byte of the clip. The harness checks the images are unchanged afterwards.
"""
import os
import shutil
import struct
import tempfile
import unittest

import stick
import volumes
from fat_undelete import ROOT, both_ways, previews
from test_fat import run_session
from test_fat_stick import comes_back_as, every_deleted_file

FAILED = "Failed to write {} of {} deleted files into the target directory!"
CLIP_MARK = b"MVI_0006 frame"
# The FAT32 clip goes into MISC: in the photos' folder it would take a deleted photo's
# entry, at the root the deleted text's.
FAT32_CLIP = "MISC/MVI_0006.MOV"


def originals(fs):
    """Where each deleted file of the stick comes back -> the bytes the camera wrote."""
    return {comes_back_as(fs, p): dict(stick.FILES)[p] for p in stick.DELETED}


def add_clip(path, work, resume_after=None):
    """A clip written by mtools that takes every free cluster of the stick after the
    cluster resume_after, where the camera's allocator goes on (the FSInfo sector's last
    allocated cluster); None: every free cluster of the stick, wrapping round from where
    the stick's last write ended to the deleted photos' clusters."""
    fat = volumes.Fat32(path)
    if resume_after is not None:
        volumes.hint(fat.image, resume_after)
    entries = fat.table()
    start = 2 if resume_after is None else resume_after + 1
    free = sum(1 for n in range(start, fat.last_cluster + 1) if entries[n] == 0)
    volumes.put(fat.image, {FAT32_CLIP: stick.clip(free * fat.spc * fat.ss)}, first=None)
    entries = fat.table()
    assert all(entries[n] != 0 for n in range(start, fat.last_cluster + 1)), "clip left room"


def exfat_set_in_use(path, cluster):
    """Marks cluster in use in the allocation bitmap of the exFAT volume at stick.START."""
    base = stick.START * 512
    with open(path, "rb") as f:
        f.seek(base)
        b = f.read(512)
        heap, _, root = struct.unpack_from("<III", b, 88)
        ss = 1 << b[108]
        cs = ss << b[109]

        def at(n):
            return base + heap * ss + (n - 2) * cs
        f.seek(at(root))
        entries = f.read(cs)
    pos = next(o for o in range(0, cs, 32) if entries[o] == 0x81)
    bitmap = struct.unpack_from("<I", entries, pos + 20)[0]
    byte = at(bitmap) + (cluster - 2) // 8
    with open(path, "r+b") as f:
        f.seek(byte)
        old = f.read(1)[0]
        f.seek(byte)
        f.write(bytes([old | 1 << (cluster - 2) % 8]))
    return cs


class Reuse(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-reuse-")
        d = cls.tmp.name
        cls.fat32 = os.path.join(d, "stick-fat32.img")
        stick.make_fat32(cls.fat32, d)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def image(self, name, xz=None):
        path = os.path.join(self.tmp.name, name)
        if xz is None:
            shutil.copyfile(self.fat32, path)
        else:
            volumes.unxz(xz, path)
        return path

    def run_session(self, disks, talk):
        run_session(self, [{"path": p} for p in disks], talk)

    async def undelete_every_deleted_file(self, s, rows, message, want):
        """The README's request, in the foreground and in the background: the error with
        its counts, and exactly the files of want (name -> bytes) written, none holding
        the clip's mark."""
        await both_ways(s, every_deleted_file(rows), message, want, banned=[CLIP_MARK])

    async def preview(self, s, rows, folder):
        """name -> (length, bytes) of the preview of every deleted file of folder."""
        got = await previews(s, next(r for r in rows if r["pathFullname"] == folder))
        await s.cd(ROOT)
        return {f["pathFullname"].rpartition("/")[2]: (n, b) for f, n, b in got}

    def test_clip_over_deleted_photos(self):
        # (case, image, error, name -> bytes written, photo -> preview length). On FAT32
        # the clip takes every deleted file's first cluster; or, from where the camera's
        # allocator went on, the clusters of _MG_0004.JPG from its sixth on and the text's,
        # while _MG_0002.JPG stays free and comes back whole. On exFAT it runs over the two
        # deleted photos as one run, with no FAT chain.
        full = self.image("full.img")
        add_clip(full, self.tmp.name)
        tail = self.image("tail.img")
        fat = stick.Fat32(tail)
        photo4 = fat.entry(fat.entry(fat.entry(fat.root, b"DCIM       ")[1], b"100CANON   ")[1],
                           b"\xe5MG_0004JPG")[1]
        add_clip(tail, self.tmp.name, resume_after=photo4 + 4)
        exfat = self.image("reuse.img", xz="stick-exfat-reuse.img.xz")
        was = originals("fat32")
        head = 5 * fat.spc * fat.ss  # _MG_0004.JPG's first five clusters
        photos = dict(stick.FILES)
        cases = [
            ("fat32, all taken", full, FAILED.format(3, 3), {},
             {"_MG_0002.JPG": -1, "_MG_0004.JPG": -1}),
            ("fat32, a tail taken", tail, FAILED.format(2, 3),
             {"DCIM/100CANON/_MG_0002.JPG": was["DCIM/100CANON/_MG_0002.JPG"],
              "DCIM/100CANON/_MG_0004.JPG": was["DCIM/100CANON/_MG_0004.JPG"][:head]},
             {"_MG_0002.JPG": len(was["DCIM/100CANON/_MG_0002.JPG"]), "_MG_0004.JPG": -1}),
            ("exfat", exfat, FAILED.format(2, 2), {},
             {"IMG_0004.JPG": -1, "IMG_0005.JPG": -1}),
        ]

        async def talk(s):
            for disk, (name, _, message, want, previews) in enumerate(cases):
                with self.subTest(name):
                    rows = await s.rows_of(disk)
                    await self.undelete_every_deleted_file(s, rows, message, want)
                    got = await self.preview(s, rows, "/DCIM/100CANON")
                    self.assertEqual({k: n for k, (n, _) in got.items()}, previews)
                    for k, (n, data) in got.items():
                        if n >= 0:
                            self.assertEqual(data, photos["DCIM/100CANON/I" + k[1:]])
        self.run_session([c[1] for c in cases], talk)

    def test_later_cluster_in_use_on_exfat(self):
        # The bitmap alone marks the second cluster of IMG_0002.JPG in use, as a live file
        # without a FAT chain would: the photo is written up to it.
        image = self.image("bitmap.img", xz="stick-exfat.img.xz")
        found = {}

        async def find(s):
            rows = await s.rows_of(0)
            found.update((r["pathFullname"], int(r["inode"])) for r in rows)
        self.run_session([image], find)
        cs = exfat_set_in_use(image, found["/DCIM/100CANON/IMG_0002.JPG"] + 1)
        want = originals("exfat")
        want["DCIM/100CANON/IMG_0002.JPG"] = want["DCIM/100CANON/IMG_0002.JPG"][:cs]

        async def talk(s):
            rows = await s.rows_of(0)
            await self.undelete_every_deleted_file(s, rows, FAILED.format(1, 3), want)
            got = await self.preview(s, rows, "/DCIM/100CANON")
            self.assertEqual({k: n for k, (n, _) in got.items()},
                             {"IMG_0002.JPG": -1,
                              "IMG_0004.JPG": len(dict(stick.FILES)["DCIM/100CANON/IMG_0004.JPG"])})
        self.run_session([image], talk)

    def test_stick_cut_short(self):
        # The image ends inside _MG_0002.JPG: it is written up to the end; _MG_0004.JPG and
        # the text lie wholly past it and are not written at all.
        image = self.image("cut.img")
        fat = stick.Fat32(image)
        photo2 = fat.entry(fat.entry(fat.entry(fat.root, b"DCIM       ")[1], b"100CANON   ")[1],
                           b"\xe5MG_0002JPG")[1]
        with open(image, "r+b") as f:
            f.truncate(fat.cluster(photo2) + 3 * fat.ss)
        was = originals("fat32")

        async def talk(s):
            rows = await s.rows_of(0)
            names = {r["pathFullname"] for r in rows}
            self.assertTrue({"/DCIM/100CANON/_MG_0004.JPG", "/Holiday plans.txt"} <= names)
            await self.undelete_every_deleted_file(
                s, rows, FAILED.format(3, 3),
                {"DCIM/100CANON/_MG_0002.JPG": was["DCIM/100CANON/_MG_0002.JPG"][:3 * fat.ss]})
            got = await self.preview(s, rows, "/DCIM/100CANON")
            self.assertEqual({k: n for k, (n, _) in got.items()},
                             {"_MG_0002.JPG": -1, "_MG_0004.JPG": -1})
        self.run_session([image], talk)


if __name__ == "__main__":
    unittest.main()
