"""Clusters that two deleted entries of a FAT32 card claim, decided from what the clusters
hold, over the websocket: the README's request for every deleted file, then the service
log's line for each file counted as failed.

The cards are made here with mkfs.fat and mtools (volumes.py), the allocator steered
first-fit or to a chosen cluster through the FSInfo hint, each file at a time of its own:
- a card filled with photos, PDFs, archives and texts, emptied, refilled in a folder of
  its own and emptied again: no file of either generation counts as written with another
  file's bytes, and every later file comes back with its own bytes;
- a text written around a live photo, and a photo around a live text, the live files
  deleted after them: the photo, whose start is still in its first cluster, owns it (the
  text is a prefix of its own bytes, failed, naming the photo); at the live text nothing
  decides, so both are written as read and counted as failed (the text's line names the
  photo, the photo's says its check refused it);
- equal stamps, a clock reset and `mcopy -m`, for a photo written into a deleted text's
  clusters (its start decides), a photo written at a deleted text's first cluster (the
  photo's whole-file check decides) and a text into a text (nothing decides).
The harness checks that the images are unchanged afterwards.
"""
import io
import os
import random
import tempfile
import unittest
import zipfile

import fat_undelete
import volumes
from volumes import jpeg, lines, pdf

CLUSTER = 512
T0 = 1700000000


def archive(seed, n=6):
    """A ZIP of text members, stored and deflated."""
    rnd = random.Random(seed)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for i in range(n):
            z.writestr(zipfile.ZipInfo(f"member{i}.txt", (2020, 1, 1, 0, 0, 0)),
                       lines(f"zip{seed}-{i}", rnd.randrange(300, 3000)),
                       zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)
    return out.getvalue()


def generation(work, tag, n, seed):
    """n files of a camera card's kinds, of sizes that differ from one generation to the
    next: name -> bytes, in the order written."""
    rnd = random.Random(seed)
    files = {}
    for i in range(n):
        kind = i % 4
        if kind == 0:
            files[f"{tag}{i:03d}-card.jpg"] = jpeg(work, rnd, (rnd.randrange(40, 160), 60))
        elif kind == 1:
            files[f"{tag}{i:03d}-card.pdf"] = pdf(f"{tag}{i}", pages=rnd.randrange(1, 4),
                                             seed=rnd.randrange(1000), compressed=True)
        elif kind == 2:
            files[f"{tag}{i:03d}-card.zip"] = archive(rnd.randrange(1000), rnd.randrange(2, 6))
        else:
            files[f"{tag}{i:03d}-card.txt"] = lines(f"{tag}{i:03d}-card.txt", rnd.randrange(700, 9000))
    return files


class Claims(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-claims-")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def card(self, name):
        path = os.path.join(self.tmp.name, name)
        return path, volumes.make_fat(path, 40 << 20, cluster=CLUSTER)

    def undelete(self, path):
        """Every deleted file of the card, in the foreground: (the files written, path ->
        bytes; the failure count of the answer, or 0; the service log's lines, path under
        the target -> (written, size, why))."""
        got = fat_undelete.undelete(self, path)
        return got["files"], got["failed"], got["logged"]

    def check_counted(self, files, failed, logged, originals):
        """One line for each failed file, and every file not named in one holds exactly
        its own bytes."""
        self.assertEqual(len(logged), failed, sorted(logged))
        for name, data in files.items():
            if name not in logged:
                with self.subTest(counted=name):
                    self.assertEqual(data, originals[name], "counted as written")
            else:
                self.assertEqual(logged[name][0], len(data), name)
                self.assertEqual(logged[name][1], len(originals[name]), name)

    def test_refilled_card(self):
        path, image = self.card("refilled.img")
        work = self.tmp.name
        volumes.mkdir(image, ["DCIM", "DCIM/100CAM", "DCIM/101CAM"], when=T0)
        volumes.room(image, "DCIM/100CAM", 160, when=T0)
        volumes.room(image, "DCIM/101CAM", 160, when=T0)
        first = generation(work, "A", 48, 1)
        later = generation(work, "B", 48, 2)
        volumes.put(image, [("DCIM/100CAM/" + n, d) for n, d in first.items()], when=T0,
                    step=2)
        volumes.delete(image, "DCIM/100CAM/*", when=T0 + 200)
        volumes.put(image, [("DCIM/101CAM/" + n, d) for n, d in later.items()],
                    when=T0 + 1000, step=2)
        volumes.delete(image, "DCIM/101CAM/*", when=T0 + 1200)
        originals = {"DCIM/100CAM/" + n: d for n, d in first.items()}
        originals.update({"DCIM/101CAM/" + n: d for n, d in later.items()})
        files, failed, logged = self.undelete(path)
        self.check_counted(files, failed, logged, originals)
        # Every later file comes back with its own bytes, counted or not.
        for name in later:
            with self.subTest(later=name):
                self.assertEqual(files.get("DCIM/101CAM/" + name), later[name])
        # The later photos, PDFs and archives are shown to own their clusters: written.
        for name in later:
            if not name.endswith(".txt"):
                self.assertNotIn("DCIM/101CAM/" + name, logged)

    def test_written_around_live_files(self):
        path, image = self.card("around.img")
        work = self.tmp.name
        photo = jpeg(work, 5, (90, 60))
        text = lines("Diary_live.txt", 3 * CLUSTER + 100)
        around_photo = lines("Around_photo.txt", 12 * CLUSTER)
        around_text = jpeg(work, 6, (200, 120))
        head = 3
        volumes.room(image, "", 40, when=T0)
        # The live file first, HEAD clusters after the file's first; the file around it.
        volumes.put(image, {"Photo_live.jpg": photo}, when=T0, first=1000 + head)
        volumes.put(image, {"Around_photo.txt": around_photo}, when=T0 + 10, first=1000)
        volumes.put(image, {"Diary_live.txt": text}, when=T0, first=2000 + head)
        volumes.put(image, {"Around_text.jpg": around_text}, when=T0 + 10, first=2000)
        volumes.delete(image, ["Around_photo.txt", "Around_text.jpg"], when=T0 + 20)
        volumes.delete(image, ["Photo_live.jpg", "Diary_live.txt"], when=T0 + 30)
        originals = {"Photo_live.jpg": photo, "Diary_live.txt": text, "Around_photo.txt": around_photo,
                     "Around_text.jpg": around_text}
        files, failed, logged = self.undelete(path)
        self.check_counted(files, failed, logged, originals)
        # The photo's start owns its cluster: the file around it ends before it.
        self.assertEqual(files["Photo_live.jpg"], photo)
        self.assertNotIn("Photo_live.jpg", logged)
        self.assertEqual(files["Around_photo.txt"], around_photo[:head * CLUSTER])
        self.assertEqual(logged["Around_photo.txt"][2], "a cluster of it belongs to /Photo_live.jpg")
        # A text tells nothing: both as read, both failed; the text names the photo, the
        # photo's line says its own check refused what was read.
        self.assertEqual(files["Diary_live.txt"], text)
        self.assertEqual(logged["Diary_live.txt"][2],
                         "a cluster that nothing decides is claimed by it and by /Around_text.jpg")
        self.assertEqual(len(files["Around_text.jpg"]), len(around_text))
        self.assertEqual(logged["Around_text.jpg"][2], "its bytes are not a whole file of its kind")
        self.assertEqual(failed, 3)

    def test_times_that_cannot_order(self):
        path, image = self.card("stamps.img")
        work = self.tmp.name
        volumes.mkdir(image, "LATER", when=T0)
        volumes.room(image, "", 60, when=T0)
        volumes.room(image, "LATER", 60, when=T0)
        # stamp mode -> (the earlier file's time, the later file's time, mcopy -m)
        modes = {"EQ": (T0, T0, False), "RST": (T0 + 500, T0, False), "KEEP": (T0, T0, True)}
        originals = {}
        want_written = set()
        pairs = []
        at = 1000
        for mode, (a_when, b_when, keep) in modes.items():
            layouts = {
                # a photo written from a deleted text's fourth cluster on: its start decides
                "MID": (lines(f"{mode}MID.TXT", 10 * CLUSTER), 3, jpeg(work, at, (60, 40)),
                        "JPG"),
                # a photo written at a deleted text's first cluster: its check decides
                "FST": (lines(f"{mode}FST.TXT", 10 * CLUSTER), 0, jpeg(work, at + 1, (60, 40)),
                        "JPG"),
                # a text into a text: nothing decides
                "TXT": (lines(f"{mode}TXT.TXT", 10 * CLUSTER), 3,
                        lines(f"{mode}TXTB.TXT", 3 * CLUSTER), "TXT"),
            }
            for layout, (a, offset, b, ext) in layouts.items():
                name_a = f"{mode}_{layout}_first.txt"
                name_b = f"LATER/{mode}_{layout}_later.{ext.lower()}"
                pairs.append((name_a, a, a_when, name_b, b, b_when, keep, at, offset))
                originals[name_a], originals[name_b] = a, b
                if ext == "JPG":
                    want_written.add(name_b)
                at += 100
        # All earlier files, then all later ones: mtools gives a new entry the slot of a
        # deleted one, so each generation is deleted only once it is all written.
        for name_a, a, a_when, _, _, _, _, first, _ in pairs:
            volumes.put(image, {name_a: a}, when=a_when, first=first)
        for name_a, _, a_when, _, _, _, _, _, _ in pairs:
            volumes.delete(image, name_a, when=a_when)
        for _, _, _, name_b, b, b_when, keep, first, offset in pairs:
            if keep:
                # mcopy -m keeps the source's time, from before the earlier file.
                src = os.path.join(work, "kept.src")
                with open(src, "wb") as f:
                    f.write(b)
                os.utime(src, (T0 - 86400, T0 - 86400))
                volumes.hint(image, first + offset - 1)
                volumes.run("mcopy", "-m", "-i", image, src, "::" + name_b,
                            env=volumes.mtools_env(T0 + 50))
            else:
                volumes.put(image, {name_b: b}, when=b_when, first=first + offset)
        for _, _, _, name_b, _, b_when, _, _, _ in pairs:
            volumes.delete(image, name_b, when=b_when)
        files, failed, logged = self.undelete(path)
        self.check_counted(files, failed, logged, originals)
        for name in originals:
            with self.subTest(name=name):
                if name in want_written:
                    self.assertEqual(files[name], originals[name])
                    self.assertNotIn(name, logged)
                else:
                    self.assertIn(name, logged)
        for mode in modes:
            self.assertEqual(files[f"{mode}_MID_first.txt"],
                             originals[f"{mode}_MID_first.txt"][:3 * CLUSTER])
            self.assertNotIn(f"{mode}_FST_first.txt", files)
            self.assertIn(f"{mode}_FST_first.txt", logged)
            self.assertEqual(files[f"LATER/{mode}_TXT_later.txt"],
                             originals[f"LATER/{mode}_TXT_later.txt"])
            self.assertTrue(logged[f"{mode}_TXT_first.txt"][2].startswith(
                "a cluster that nothing decides"))


if __name__ == "__main__":
    unittest.main()
