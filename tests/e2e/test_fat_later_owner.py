"""Deleted files whose clusters a file made later took, that file deleted in turn, over the
websocket: the README's request for every deleted file (foreground and background) and the
preview. The later file's deleted entry still names its first cluster. The files are
texts, whose clusters do not tell which file wrote them last: the later file is written as
read (its own bytes) and counts as failed; the earlier one is written up to that cluster
when the later one was made later by both creation stamps, and as read otherwise (equal
stamps, creation stamps cleared, or the two sharing a first cluster, where a cut would
leave nothing), counted as failed either way. No file holding another's bytes counts as
written.

FAT32 is made here with mkfs.fat and mtools, each file at its own time (SOURCE_DATE_EPOCH)
and where the FSInfo hint steers the allocator; the later files go into a folder of their
own, so that every deleted entry stays. A PDF, a GPS track (XML) and a JPEG written around
a live file, whose clusters right after the live file a later file took (plain text, or
the head of a file of the same kind), count as failed: the PDF and the JPEG written as the
guesses read, the track cut at the later file; the later text inside the plain PDF's
stream, which no check verifies, counts as failed too. exFAT: exfat-owner.img.xz (tests/fixtures/make_exfat_owner_image.sh,
exfat-fuse), with the same cases read in order and along a chain kept as Windows deletes.
The harness checks the images are unchanged afterwards.
"""
import os
import struct
import tempfile
import unittest

import later_owner
import volumes
from fat_undelete import ROOT, both_ways, previews
from later_owner import lines
from volumes import jpeg, pdf, track
from test_fat import run_session
from test_fat_fragments import Volume
from test_fat_stick import every_deleted_file

FAILED = "Failed to write {} of {} deleted files into the target directory!"
T0 = 1700000000    # the first files' time
LATER = T0 + 100   # the files made after their deletion
HEAD = 3           # clusters of a file written around a live file, before it
CLUSTER = 512


class Card(Volume):
    """A FAT32 volume of 512-byte clusters, each file written at a time of its own."""

    def short_entry(self, folder, name11):
        """(byte offset, first cluster) of the short entry name11 in the folder of that
        first cluster, all of its clusters."""
        for n in self.chain(folder):
            try:
                return self.entry(n, name11)
            except AssertionError:
                pass
        raise AssertionError(f"{name11!r} not in folder {folder}")


def short(name, deleted=True):
    """The 11 bytes of an 8.3 name's short entry, deleted or not."""
    base, ext = name.upper().split(".")
    return (b"\xe5" + base[1:].ljust(7).encode() if deleted else base.ljust(8).encode()) \
        + ext.ljust(3).encode()


class LaterOwner(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-owner-")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    async def check(self, s, disk, message, want, failed):
        """The README's request for every deleted file, foreground and background: the
        error, exactly the files of want (path -> bytes) written, none with another's
        bytes; then the preview of every deleted file of each folder: its bytes when it is
        written whole, none for those of failed."""
        rows = await s.rows_of(disk)
        await both_ways(s, every_deleted_file(rows), message, want)
        previewed = set()
        for folder in [r for r in rows if int(r["pathAttrs"]) & 0x10 and r["pathFullname"] != "/"] \
                + [ROOT]:
            for f, n, data in await previews(s, folder):
                name = f["pathFullname"].lstrip("/")
                previewed.add(name)
                with self.subTest(preview=name):
                    self.assertEqual(data if n >= 0 else None,
                                     None if name in failed else want[name])
        self.assertEqual(previewed, set(want) | set(failed))

    def test_fat32(self):
        work = self.tmp.name
        card = Card.make(os.path.join(work, "owner.img"))
        volumes.mkdir(card.image, "LATER", when=T0)
        volumes.room(card.image, "", 64, when=T0)
        volumes.room(card.image, "LATER", 64, when=T0)
        # name -> (bytes of the first file A, bytes of the later file B, where B begins in
        # A's clusters, A's and B's times); B goes into LATER under A's name with "_b".
        cases = {
            "Mid.txt": (lines("Mid.txt", 12 * CLUSTER + 100), lines("Mid_b.txt", 3 * CLUSTER), 4,
                        T0, LATER),
            "Thumb.txt": (lines("Thumb.txt", 12 * CLUSTER + 100),
                          lines("Thumb_b.txt", 2 * CLUSTER + 40), 0, T0, LATER),
            "Equal.txt": (lines("Equal.txt", 12 * CLUSTER + 100), lines("Equal_b.txt", 3 * CLUSTER),
                          4, T0, T0),
            "Eqfst.txt": (lines("Eqfst.txt", 12 * CLUSTER + 100),
                          lines("Eqfst_b.txt", 2 * CLUSTER), 0, T0, T0),
            # Creation times cleared: the write times tell.
            "Wtime.txt": (lines("Wtime.txt", 12 * CLUSTER + 100),
                          lines("Wtime_b.txt", 3 * CLUSTER), 4, T0, LATER),
            # B's write time kept from before A (as copy tools keep it): its creation tells.
            "Kept.txt": (lines("Kept.txt", 12 * CLUSTER + 100), lines("Kept_b.txt", 3 * CLUSTER),
                         4, T0, LATER),
        }
        # Written around a live file; B right after the live file's clusters, named by what
        # it holds.
        around = {
            "Paper.pdf": (pdf("Paper"), lines("Paper_b.txt", 4 * CLUSTER), "Paper_b.txt"),
            "Report.pdf": (pdf("Report", seed=7), pdf("Other", seed=8)[:4 * CLUSTER], "Report_b.pdf"),
            "Track.gpx": (track("Track"), lines("Track_b.txt", 4 * CLUSTER), "Track_b.txt"),
            "Route.gpx": (track("Route", seed=9), track("Other", seed=10)[:4 * CLUSTER], "Route_b.gpx"),
            "Photo.jpg": (jpeg(work, 1), lines("Photo_b.txt", 4 * CLUSTER), "Photo_b.txt"),
            "Shot.jpg": (jpeg(work, 2), jpeg(work, 3)[:4 * CLUSTER], "Shot_b.jpg"),
        }
        at = {name: 1000 + 200 * i for i, name in enumerate(list(cases) + list(around))}
        for name, (a, _, _, when, _) in cases.items():
            card.put(name, a, at[name], when=when)
        # Early.txt, deleted before LATER/Over.txt is written over it from its first cluster.
        early = lines("Early.txt", 3 * CLUSTER + 7)
        at["Early.txt"] = 1000 + 200 * len(at)
        card.put("Early.txt", early, at["Early.txt"], when=T0)
        for i, (name, (a, _, _)) in enumerate(around.items()):
            card.put(f"WALL{i}.BIN", bytes([0x30 + i]) * 1024, at[name] + HEAD, when=T0)
            card.put(name, a, at[name], when=T0 + 2)
            self.assertEqual(card.chain(card.short_entry(card.root, short(name, False))[1])[HEAD],
                             at[name] + HEAD + 2)
        for name in list(cases) + list(around) + ["Early.txt"]:
            card.delete(name, when=T0)
        for name, (_, b, offset, _, when) in cases.items():
            card.put("LATER/" + name.replace(".", "_b."), b, at[name] + offset, when=when)
        for name, (_, b, b_name) in around.items():
            card.put("LATER/" + b_name, b, at[name] + HEAD + 2, when=LATER)
        over = lines("Over.txt", 8 * CLUSTER + 3)
        card.put("LATER/Over.txt", over, at["Early.txt"], when=LATER)
        for name in cases:
            card.delete("LATER/" + name.replace(".", "_b."), when=T0)
        for _, _, b_name in around.values():
            card.delete("LATER/" + b_name, when=T0)
        card.delete("LATER/Over.txt", when=T0)
        later = card.short_entry(card.root, short("LATER.", False))[1]
        for name, (_, _, offset, _, _) in cases.items():
            self.assertEqual(card.short_entry(later, short(name.replace(".", "_b.")))[1],
                             at[name] + offset)
        for folder, name in ((card.root, "Wtime.txt"), (later, "Wtime_b.txt")):
            card.write(card.short_entry(folder, short(name))[0] + 13, bytes(5))
        kept = card.short_entry(later, short("Kept_b.txt"))[0]
        with open(card.path, "rb") as f:
            f.seek(card.short_entry(card.root, short("Kept.txt"))[0] + 24)
            a_date = struct.unpack("<H", f.read(2))[0]
        card.write(kept + 24, struct.pack("<H", a_date - (1 << 9)))

        # Texts: nothing in their clusters tells which file wrote them last. Each later
        # file is written as read (its own bytes) and counts as failed. Where it was made
        # later by both creation stamps, the earlier file is written up to its first
        # cluster; otherwise (equal stamps, creation stamps cleared) the earlier file is
        # written as read too, with the later file's bytes in it, and counts as failed.
        # Where the two share a first cluster, the stamps never leave the earlier with
        # nothing: it is written as read.
        want = {"LATER/Over.txt": over, "Early.txt": over[:len(early)]}
        failed = {"Early.txt", "LATER/Over.txt"}
        for name, (a, b, offset, _, _) in cases.items():
            later = "LATER/" + name.replace(".", "_b.")
            want[later] = b
            failed |= {name, later}
            if name in ("Equal.txt", "Eqfst.txt", "Wtime.txt") or offset == 0:
                want[name] = (a[:offset * CLUSTER] + b + a[offset * CLUSTER + len(b):])[:len(a)]
            else:
                want[name] = a[:offset * CLUSTER]
        # The guess past a live file runs over a later file's first cluster. A JPEG's
        # check refuses that guess (the later file's bytes are in it), so it claims
        # nothing: the file is written as its guess reads, counted as failed, and the
        # later file stands on its own: a text counts as written, the head of a PDF or a
        # JPEG is refused by its own check and counts as failed. A PDF of plain content
        # streams, which its check takes as they stand, vouches for its guess but not for
        # the cluster a later text took inside a stream: nothing decides that cluster, so
        # both are written as read and count as failed. A track has no check: the
        # times judge its guess, cut at the later file's first cluster, and nothing
        # decides that cluster, so the later file, written as read, counts as failed too.
        for name, (a, b, b_name) in around.items():
            later = "LATER/" + b_name
            want[later] = b
            failed.add(name)
            if name.endswith(".gpx"):
                want[name] = a[:HEAD * CLUSTER]
                failed.add(later)
            else:
                want[name] = (a[:HEAD * CLUSTER] + b + a[HEAD * CLUSTER + len(b):])[:len(a)]
                if not b_name.endswith(".txt") or name == "Paper.pdf":
                    failed.add(later)
        written = len(want) - len(failed & set(want))

        async def talk(s):
            await self.check(s, 0, FAILED.format(len(failed), len(failed) + written), want,
                             failed)
        run_session(self, [{"path": card.path}], talk)

    def test_exfat(self):
        path = os.path.join(self.tmp.name, "exfat-owner.img")
        volumes.unxz("exfat-owner.img.xz", path)
        files = {p: later_owner.exfat_file(p) for p in later_owner.EXFAT_FILES
                 if p not in later_owner.EXFAT_LIVE + later_owner.EXFAT_GONE}
        c = later_owner.CLUSTER
        want = {p: files[p] for p in ("later/mid_b.txt", "later/first_b.txt", "over/over.txt",
                                      "later/around_b.txt", "later/kept_b.txt")}
        want["mid.txt"] = files["mid.txt"][:2 * c]
        # Along the kept chain, cut at a later file's first cluster.
        want["kept.pdf"] = files["kept.pdf"][:3 * c]
        # The first clusters of first.txt, early.txt, hole.bin and gap.bin were taken by
        # later files. Texts all: nothing decides, so all are written as read (the earlier
        # ones with the later files' bytes) and count as failed.
        want["first.txt"] = files["later/first_b.txt"][:len(files["first.txt"])]
        want["early.txt"] = files["over/over.txt"][:len(files["early.txt"])]
        want["hole.bin"] = files["pdf/around.pdf"][:3 * c]
        gap = bytearray(files["gap.bin"])   # around.pdf's guess from G0, then around_b.txt
        guess = files["pdf/around.pdf"][3 * c:]
        gap[:len(guess)] = guess
        gap[:len(files["later/around_b.txt"])] = files["later/around_b.txt"]
        want["gap.bin"] = bytes(gap)
        # Read in order, past wall.txt as its guess reads: its check refuses it (around_b.txt
        # is in it), and it counts as failed.
        around = files["pdf/around.pdf"]
        want["pdf/around.pdf"] = (around[:3 * c] + want["gap.bin"])[:len(around)]
        failed = set(files)

        async def talk(s):
            await self.check(s, 0, FAILED.format(len(failed), len(files)), want, failed)
        run_session(self, [{"path": path}], talk)


if __name__ == "__main__":
    unittest.main()
