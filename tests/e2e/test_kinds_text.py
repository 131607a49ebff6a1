"""Deleted texts read by their script, and the reads that a text's end, a start that shows
or a refused check no longer lets claim a whole file, over the websocket, on a FAT32 volume
made at test time (mkfs.fat and mtools, 512-byte clusters), each deleted file copied by a
request of its own.

- Whole texts with nothing over them, in the encodings and forms that tools write (UTF-16
  and UTF-32 with and without their marks, man output with overstrike, a text beginning
  with BEL, one padded with zeros): each comes back whole, counted as written.
- A Windows "Unicode" text (UTF-16 with its mark) one of whose clusters was taken by a PNG
  whose entry is gone: its bytes stop reading as text there, so it counts as failed.
- A text with a later file written over its middle (a FLAC made by flac, random bytes
  named .BIN): the text's read ends where its bytes stop reading as text, so it claims
  nothing of the later file, which comes back whole, counted as written; a FLAC's start,
  though FLAC files may begin otherwise, owns its first cluster where it shows, against a
  text's read and against random bytes' read.
- A tar whose second member, a JPEG, begins at the first cluster of a deleted photo of
  another size: the photo's check refuses its read, which then claims nothing against the
  tar, whose start shows: the tar comes back whole, counted as written.
"""
import io
import os
import subprocess
import tarfile
import tempfile
import unittest

import volumes
import vtmv
from around_live import serve, undelete_one
from test_kinds_names import Placer, line_of, png, tool_output

CLUSTER = 512
TEXT = "".join(f"Ligne {i}: déjà vu, Ünïcode — 中文テキスト\n" for i in range(300))


def encoded(work):
    """Whole texts of the forms that tools write: name -> bytes."""
    man = subprocess.run(["man", "-P", "cat", "ls"], check=True, capture_output=True,
                         env={**os.environ, "GROFF_NO_SGR": "1", "MAN_KEEP_FORMATTING": "1",
                              "MANWIDTH": "80"}).stdout
    assert b"\b" in man, "man output with overstrike"
    return {
        "Utf16be.txt": TEXT.encode("utf-16-be"),
        "Utf16le.txt": TEXT.encode("utf-16-le"),
        "Utf32.txt": TEXT.encode("utf-32"),
        "Utf32be.txt": TEXT.encode("utf-32-be"),
        "Man.txt": man,
        "Bell.txt": b"\x07" + TEXT.encode("utf-8"),
        "Padded.txt": TEXT.encode("utf-8") + bytes(3000),
    }


class Text(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-kinds-text-")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_texts_by_their_script(self):
        path = os.path.join(self.tmp.name, "text.img")
        image = volumes.make_fat(path, 64 << 20, fat=32, cluster=CLUSTER, start=None)
        at = Placer(image)
        base = 1000
        whole = encoded(self.tmp.name)
        for name, data in whole.items():
            at.put(name, data, base)
            at.delete(name)
            base += len(data) // CLUSTER + 50
        # The Unicode text, and a PNG's cluster written into its fifth cluster by a file
        # whose entry is gone.
        unicode_text = TEXT.encode("utf-16")
        at.put("Unicode.txt", unicode_text, base)
        at.delete("Unicode.txt")
        picture = png(self.tmp.name, 3)
        volumes.Fat32(path, base=0).write(volumes.Fat32(path, base=0).cluster(base + 4),
                                          picture[4 * CLUSTER:5 * CLUSTER])
        base += len(unicode_text) // CLUSTER + 50
        # Texts with a later file over their middle.
        flac = tool_output(self.tmp.name, "t.flac", "sh", "-c",
                           "sox -n -r 8000 -c 1 -b 16 t.wav synth 2 pluck 220 && flac -s t.wav -o t.flac")
        later = {"Song.flac": flac, "Data.bin": os.urandom(20 * CLUSTER), "Tune.flac": flac}
        under = {}
        for name, data in later.items():
            # The FLAC's start shows, over a text's read and over random bytes' read (the
            # kinds of those files have no fixed start).
            first = f"Note{base}.txt" if name != "Tune.flac" else f"Blob{base}.bin"
            at.put(first, TEXT.encode("utf-8") if first.endswith(".txt") else os.urandom(40 * CLUSTER), base)
            at.delete(first)
            at.put(name, data, base + 6)
            at.delete(name)
            under[name] = first
            base += max(len(TEXT.encode("utf-8")), 40 * CLUSTER, len(data)) // CLUSTER + 50
        # The tar and the photo at its second member's place.
        photo = volumes.jpeg(self.tmp.name, 5, (200, 150))
        member = volumes.jpeg(self.tmp.name, 6, (180, 120))
        first = b"".join(b"%05d a list of the photos\n" % i for i in range(200))[:7 * CLUSTER]
        archive = io.BytesIO()
        with tarfile.open(fileobj=archive, mode="w", format=tarfile.USTAR_FORMAT) as t:
            for n, data in (("list.txt", first), ("img.jpg", member)):
                info = tarfile.TarInfo(n)
                info.size, info.mtime = len(data), 1700000000
                t.addfile(info, io.BytesIO(data))
        archive = archive.getvalue()
        self.assertEqual(archive[9 * CLUSTER:9 * CLUSTER + 2], b"\xff\xd8")
        at.put("Img_0002.jpg", photo, base + 9)
        at.delete("Img_0002.jpg")
        at.put("Photos.tar", archive, base)
        at.delete("Photos.tar")

        async def talk(s, records, srv):
            async def one(name):
                with tempfile.TemporaryDirectory() as target:
                    a, _, written = await undelete_one(s, records[name], target)
                    got = None
                    if written:
                        with open(os.path.join(target, written[0]), "rb") as f:
                            got = f.read()
                    # This request's lines: those of other targets keep their full paths.
                    others = tempfile.gettempdir().lstrip("/") + "/"
                    lines = {k: v for k, v in vtmv.not_whole_lines(srv.workdir, [target]).items()
                             if not k.startswith(others)}
                    return a.get("dataType") != "error", got, lines

            for name, data in {**whole, **later, "Photos.tar": archive}.items():
                with self.subTest(whole=name):
                    counted, got, logged = await one(name)
                    self.assertEqual((counted, logged), (True, {}))
                    self.assertEqual(got, data)
            with self.subTest(text="Unicode.txt"):
                counted, got, logged = await one("Unicode.txt")
                self.assertFalse(counted)
                self.assertEqual(line_of(logged, "Unicode.txt"),
                                 (4 * CLUSTER, len(unicode_text), "its bytes stop reading as text"))
            for name, first in under.items():
                with self.subTest(first=first, later=name):
                    counted, got, logged = await one(first)
                    self.assertFalse(counted)
                    self.assertEqual(line_of(logged, first)[0], 6 * CLUSTER)
                    self.assertEqual(line_of(logged, first)[2],
                                     f"a cluster of it belongs to {at.path(name)}" if name.endswith(".flac")
                                     else "its bytes stop reading as text")
            with self.subTest(photo="Img_0002.jpg"):
                counted, got, logged = await one("Img_0002.jpg")
                self.assertFalse(counted)
                self.assertEqual(line_of(logged, "Img_0002.jpg")[2], "its bytes are not a whole file of its kind")
        serve(self, image, talk)


if __name__ == "__main__":
    unittest.main()
