"""What a deleted file's copy writes, and whether it counts as written, from what its
name's format lets its bytes show, over the websocket, on FAT32 sticks made here
(mkfs.fat and mtools, 512-byte clusters, the allocator steered through the FSInfo hint):
the README's request for every deleted file, then the service log's line for each file
counted as failed.

- Texts: a text whose first cluster a photo took (the photo's entry gone since) is written
  as read and counts as failed, its first cluster holding another file's bytes; a text
  whose third cluster a binary file took (its entry gone too) is written up to there and
  counts as failed, as bytes that stop reading as text; a UTF-16 text with its byte-order
  mark, all of whose bytes are its own, comes back whole and counts as written.
- Guesses nothing vouches for: a text and a ZIP cut off before its central directory (a
  download that never finished), each written around a live folder (two clusters, the
  folder's, the rest) and deleted, are written as their guesses past the folder read:
  whole and byte-identical, as a peer reading on through the free clusters gives them,
  counted as failed, the log saying that their bytes after the cluster in use are a
  guess.
The harness checks that the images are unchanged afterwards.
"""
import io
import os
import tempfile
import unittest
import zipfile

import fat_undelete
import volumes
import vtmv
from test_fat_stick import every_deleted_file
from volumes import jpeg, lines

CLUSTER = 512
T0 = 1700000000
FOREIGN = "its first cluster does not begin as a file of its kind does"
NOT_TEXT = "its bytes stop reading as text"
UNVOUCHED = "written as a guess past the clusters in use that nothing vouched for"
# A ZIP's guess that its kind's whole-file check refuses, once the service knows that a
# .zip name has one; until then, a guess nothing vouched for.
ZIP_REFUSED = (UNVOUCHED,
               "its bytes are not a whole file of its kind, written as its guess past "
               "the clusters in use")


def cut_zip(seed):
    """A ZIP of text members cut before its central directory."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for i in range(4):
            z.writestr(zipfile.ZipInfo(f"part{i}.txt", (2021, 5, 1, 0, 0, 0)),
                       lines(f"zip{seed}-{i}", 1500), zipfile.ZIP_DEFLATED if i % 2 else
                       zipfile.ZIP_STORED)
    data = out.getvalue()
    return data[:data.index(b"PK\x01\x02")]


class WalkEvidence(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-walk-evidence-")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def stick(self, name):
        path = os.path.join(self.tmp.name, name)
        image = volumes.make_fat(path, 40 << 20, cluster=CLUSTER)
        return path, image, volumes.Fat32(path)

    def bury(self, image, i, data, first):
        """A file of another name written from cluster first into LATER and deleted, whose
        directory slot then goes to a file written elsewhere: no entry names its clusters."""
        volumes.put(image, {f"LATER/GONE{i}.BIN": data}, when=T0 + 100, first=first)
        volumes.delete(image, f"LATER/GONE{i}.BIN", when=T0 + 110)
        volumes.put(image, {f"LATER/KEEP{i}.TXT": b"kept\n"}, when=T0 + 120, first=20000 + 10 * i)

    def undelete(self, path):
        """Every deleted file of the stick's root (no walked path names a buried file): (the
        files written, path -> bytes; the failure count of the answer, or 0; the service
        log's lines, path -> (written, size, why))."""
        def root_files(rows):
            self.assertFalse([p["pathFullname"] for p in rows if "GONE" in p["pathFullname"]])
            return [r for r in every_deleted_file(rows) if r["dfn"] == "/"]
        got = fat_undelete.undelete(self, path, select=root_files)
        return got["files"], got["failed"], got["logged"]

    def test_texts_read_as_text(self):
        path, image, vol = self.stick("texts.img")
        volumes.mkdir(image, "LATER", when=T0)
        photo = jpeg(self.tmp.name, 3, (64, 48))
        assert len(photo) > 2 * CLUSTER
        texts = {"Photo_over.txt": lines("Photo_over.txt", 5 * CLUSTER + 77),
                 "Binary_third.txt": lines("Binary_third.txt", 5 * CLUSTER + 77),
                 "Wide.txt": "\ufeff".encode("utf-16-le") + "".join(
                     f"Zeile {i:04d}: Grüße aus Zürich, 東京 und Αθήνα\r\n"
                     for i in range(60)).encode("utf-16-le")}
        assert len(texts["Wide.txt"]) > 4 * CLUSTER
        for i, (name, data) in enumerate(texts.items()):
            volumes.put(image, {name: data}, when=T0 + i, first=1000 + 100 * i)
        volumes.delete(image, list(texts), when=T0 + 50)
        # The photo from the first text's first cluster on; random bytes in the second
        # text's third cluster.
        self.bury(image, 0, photo, 1000)
        binary = bytes((i * 7 + i // 5) % 256 for i in range(CLUSTER))
        self.bury(image, 1, binary, 1100 + 2)
        files, failed, logged = self.undelete(path)

        # Written as read: the photo's clusters (then the text's own, if any are left).
        with open(path, "rb") as f:
            on_disk = b"".join(os.pread(f.fileno(), CLUSTER, vol.cluster(1000 + k))
                               for k in range(6))[:len(texts["Photo_over.txt"])]
        self.assertTrue(on_disk.startswith(photo[:CLUSTER]))
        self.assertEqual(files["Photo_over.txt"], on_disk)
        self.assertEqual(logged["Photo_over.txt"],
                         (len(on_disk), len(texts["Photo_over.txt"]), FOREIGN))
        # Cut before the cluster that does not read as text.
        self.assertEqual(files["Binary_third.txt"], texts["Binary_third.txt"][:2 * CLUSTER])
        self.assertEqual(logged["Binary_third.txt"],
                         (2 * CLUSTER, len(texts["Binary_third.txt"]), NOT_TEXT))
        # Its own bytes, NULs and all: written.
        self.assertEqual(files["Wide.txt"], texts["Wide.txt"])
        self.assertNotIn("Wide.txt", logged)
        self.assertEqual((failed, len(logged)), (2, 2), logged)

    def test_guesses_nothing_vouches_for_are_written_whole(self):
        path, image, vol = self.stick("around.img")
        originals = {"Around_folder.txt": lines("Around_folder.txt", 9 * CLUSTER + 300),
                     "Unfinished.zip": cut_zip(5)}
        assert len(originals["Unfinished.zip"]) > 6 * CLUSTER
        for i, (name, data) in enumerate(originals.items()):
            base = 1000 + 400 * i
            volumes.hint(image, base + 1)
            volumes.mkdir(image, f"WALL{i}", when=T0)
            volumes.put(image, {name: data}, when=T0 + 10, first=base)
            first = vol.entry(vol.root, name.split(".")[0].upper()[:6].encode() + b"~1"
                              + name.split(".")[1].upper().encode())[1]
            self.assertEqual(first, base, name)
            self.assertEqual(vol.chain(first)[:4], [base, base + 1, base + 3, base + 4], name)
        volumes.delete(image, list(originals), when=T0 + 20)
        files, failed, logged = self.undelete(path)
        self.assertEqual(files, originals)
        self.assertEqual(failed, 2)
        text = originals["Around_folder.txt"]
        self.assertEqual(logged["Around_folder.txt"], (len(text), len(text), UNVOUCHED))
        archive = originals["Unfinished.zip"]
        self.assertEqual(logged["Unfinished.zip"][:2], (len(archive), len(archive)))
        self.assertIn(vtmv.check_words(logged["Unfinished.zip"][2])[0], ZIP_REFUSED)


if __name__ == "__main__":
    unittest.main()
