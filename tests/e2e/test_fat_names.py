"""Deleted files whose long names start with a letter that the short name held in an OEM
code page (mtools writes code page 850, as Windows and cameras write 437 or 850), on a
FAT32 volume made here by mkfs.fat and mtools: every name that `fls -r -d` lists comes back
in the listings, the path walk and the written files, with the file's bytes; a name whose
slots' checksum matches no guess of the short name's lost first byte comes back under its
short name. The harness checks the image is unchanged afterwards.
"""
import functools
import json
import os
import random
import shutil
import subprocess
import tempfile
import unittest

import volumes
from test_fat import contents, run_session
from test_fat_stick import every_deleted_file

DELETED = 0x80000  # "pathAttrs" of a deleted path
FOLDER = "Fotos"
# (path, deleted): names that start with letters of code page 850 (437 holds all but Ø),
# a lower-case one, one that fits a short name, and Greek and CJK controls, whose short
# names start with "_".
FILES = [
    ("Österreich.jpg", True), ("Öl.bin", True), ("Ångström.txt", True), ("Ñandú.txt", True),
    ("Æble.txt", True), ("École.txt", True), ("ölig long name.txt", True), ("ölig.txt", True),
    ("Αθήνα.txt", True), ("中文.txt", True), ("Überblick.txt", False),
    (FOLDER + "/Øresund.jpg", True), (FOLDER + "/Émile.txt", True), (FOLDER + "/Ärger.txt", False),
]


@functools.lru_cache(maxsize=None)
def data_of(path):
    """A few clusters of the file's own bytes, of its kind, since a deleted file whose bytes
    are not its kind's counts as failed: a JPEG made by cjpeg for a .jpg, lines of words
    for a .txt, random bytes otherwise."""
    rnd = random.Random(path)
    size = 700 + 300 * (len(path) % 7)
    if path.lower().endswith(".jpg"):
        return volumes.jpeg(tempfile.gettempdir(), rnd, (24 + 8 * (len(path) % 3), 16))
    if path.lower().endswith(".txt"):
        words = ["fjord", "market", "bridge", "harbour", "garden", "tower", "river"]
        text = ""
        while len(text) < size:
            text += " ".join(rnd.choice(words) for _ in range(9)) + "\n"
        return text[:size].encode()
    return rnd.randbytes(size)


def make_volume(path, work):
    volumes.make_fat(path, 40 << 20, label="NAMES", start=None, utf8=True)
    volumes.mkdir(path, FOLDER, utf8=True)
    volumes.put(path, [(name, data_of(name)) for name, _ in FILES], first=None, utf8=True)
    volumes.delete(path, [name for name, deleted in FILES if deleted], utf8=True)


def fls_deleted(path):
    out = subprocess.run(["fls", "-r", "-d", path], check=True, capture_output=True).stdout
    return {line.split("\t", 1)[1] for line in out.decode().splitlines() if line.startswith("r/r * ")}


def root_slots(path, short11):
    """Byte offsets of the slots of the deleted short entry short11 in the root cluster."""
    with open(path, "rb") as f:
        boot = f.read(512)
        ss, spc = int.from_bytes(boot[11:13], "little"), boot[13]
        reserved, fats = int.from_bytes(boot[14:16], "little"), boot[16]
        fat_length, root = int.from_bytes(boot[36:40], "little"), int.from_bytes(boot[44:48], "little")
        at = (reserved + fats * fat_length + (root - 2) * spc) * ss
        f.seek(at)
        entries = f.read(spc * ss)
    pos = next(o for o in range(0, len(entries), 32) if entries[o:o + 11] == short11)
    slots = []
    while pos >= 32 and entries[pos - 32 + 11] == 0x0F:
        pos -= 32
        slots.append(at + pos)
    return slots


def checksum(name11):
    s = 0
    for b in name11:
        s = ((s & 1) << 7 | s >> 1) + b & 0xFF
    return s


class Names(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-names-")
        cls.image = os.path.join(cls.tmp.name, "names.img")
        make_volume(cls.image, cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    async def everything(self, s):
        """The deleted paths of the listings of the root and the folder, of the path walk,
        and the files the README's request wrote (path -> bytes)."""
        await s.call("list_disks")
        parts = (await s.call("list_partitions", diskNo=0))["data"]
        await s.call("init_fat_undeletion", partitionNo=parts[0]["partitionNo"])
        root = await s.listing(2)
        folder = next(r for r in await s.listing(1) if r["pathFullname"] == "/" + FOLDER)
        await s.cd(folder)
        listed = {r["pathFullname"][1:] for r in root + await s.listing(2)}
        await s.cd({"inode": 0, "pathFullname": "/"})
        rows = await s.collected_paths()
        walked = {r["pathFullname"][1:] for r in rows if int(r["pathAttrs"]) & DELETED}
        with tempfile.TemporaryDirectory() as target:
            n = (await s.call("undelete_paths_in_fat_partition", targetDir=target, filter=3,
                              fatRecords=json.dumps(every_deleted_file(rows))))["data"]["realPathNum"]
            got = contents(target)
        self.assertEqual(int(n), len(got))
        return listed, walked, got

    def test_every_name_fls_lists_comes_back(self):
        want = fls_deleted(self.image)
        # fls agrees with the names written; the one that fits a short name keeps no
        # first letter.
        self.assertEqual(want, {p if not p.endswith("ölig.txt") else "_lig.txt"
                                for p, deleted in FILES if deleted})

        async def talk(s):
            listed, walked, got = await self.everything(s)
            self.assertEqual(listed, want)
            self.assertEqual(walked, want)
            self.assertEqual(set(got), want)
            for path, deleted in FILES:
                if deleted:
                    name = path if path != "ölig.txt" else "_lig.txt"
                    self.assertEqual(got[name], data_of(path), path)
        run_session(self, [{"path": self.image}], talk)

    def test_a_checksum_no_guess_matches_leaves_the_short_name(self):
        image = os.path.join(self.tmp.name, "mismatch.img")
        shutil.copyfile(self.image, image)
        short11 = b"\xe5STERR~1JPG"
        slots = root_slots(image, short11)
        self.assertEqual(len(slots), 2)
        # The checksum the short name gives with "A" as its first byte: no guess for "Ö"
        # (its forms in code pages 437, 850 and 936, "_" and its low byte) is "A".
        wrong = checksum(b"A" + short11[1:])
        with open(image, "r+b") as f:
            for at in slots:
                f.seek(at + 13)
                f.write(bytes([wrong]))

        async def talk(s):
            listed, walked, got = await self.everything(s)
            for names in (listed, walked, set(got)):
                self.assertIn("_STERR~1.JPG", names)
                self.assertNotIn("Österreich.jpg", names)
                self.assertIn("Öl.bin", names)
            self.assertEqual(got["_STERR~1.JPG"], data_of("Österreich.jpg"))
        run_session(self, [{"path": image}], talk)


if __name__ == "__main__":
    unittest.main()
