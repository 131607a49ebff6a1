"""What a carving search makes of a file written around another one, and of a text whose
first block holds no line break, over the websocket, on one raw image of random filler:
each of a PDF (ps2pdf), a ZIP (zip), a 7z archive (7z), a PNG and a GIF (ImageMagick) and a
Word document (gsf) is written as its first two blocks, a live photo, then its rest. The PDF
is carved from its start to its end with the whole photo inside; the ZIP and 7z keep the
photo's bytes in them; the PNG, GIF and Word document are not found; every photo is found
on its own. A one-line paragraph is not found; a text whose line break comes in its second
block is found from that block on.
"""
import asyncio
import os
import random
import subprocess
import tempfile
import unittest

import carving
import stick
import vtmv

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
B = 512
WORDS = b"the lake and the old town were quiet that morning while we walked "
ONE_LINE = (b"a paragraph written as one line, as an editor keeps it without breaks; " * 30)[:1800]
LATE_BREAK = (WORDS * 12)[:700] + b"\n" + b"".join(b"line %d of the notes\n" % i for i in range(80))


def samples(work):
    docs, pics = os.path.join(work, "docs"), os.path.join(work, "pics")
    for script, out in (("documents/make_documents.sh", docs), ("pictures/make_pictures.sh", pics)):
        subprocess.run(["bash", os.path.join(FIXTURES, script), out], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    text = os.path.join(work, "notes.txt")
    with open("/usr/share/common-licenses/GPL-3", "rb") as f, open(text, "wb") as out:
        out.write(f.read(20000))
    subprocess.run(["zip", "-q", "-X", "-0", "-j", os.path.join(work, "a.zip"), text], check=True)
    subprocess.run(["7z", "a", "-bd", "-mx=0", os.path.join(work, "a.7z"), text], check=True,
                   stdout=subprocess.DEVNULL)

    def read(*path):
        with open(os.path.join(*path), "rb") as f:
            return f.read()
    return {"pdf": read(docs, "print.pdf"), "zip": read(work, "a.zip"), "7z": read(work, "a.7z"),
            "png": read(pics, "picture.png"), "gif": read(pics, "picture.gif"),
            "doc": read(docs, "report.doc")}


class AroundLive(unittest.TestCase):
    maxDiff = None

    def test_files_written_around_a_photo_and_late_line_breaks(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-around-") as work:
            rnd = random.Random(5)
            image = bytearray(rnd.randbytes(2 * carving.MIB))
            at = 0x10000
            placed = {}
            for n, (ext, data) in enumerate(samples(work).items()):
                photo = stick.photo(10 + n)
                padded = photo + rnd.randbytes(-len(photo) % B)
                whole = data[:2 * B] + padded + data[2 * B:]
                image[at:at + len(whole)] = whole
                placed[ext] = (whole, photo)
                at = (at + len(whole) + 0x4000) // B * B
            for name, text in (("one line", ONE_LINE), ("late break", LATE_BREAK)):
                image[at:at + len(text) + B] = text + bytes(B)
                placed[name] = (text, None)
                at = (at + len(text) + 0x4000) // B * B
            raw = os.path.join(work, "raw.img")
            with open(raw, "wb") as f:
                f.write(image)

            with vtmv.Server(disks=[{"path": raw}]) as srv:
                async def talk():
                    async with srv.connect() as ws:
                        await carving.search_disk(self, ws, ("pdf", "zip", "7z", "png", "gif", "doc", "jpg",
                                                             "txt"))
                        paths = await carving.ok(self, ws, "list_quarnelo_searched_paths",
                                                 **{"from": 0}, pathNum=100)
                        target = os.path.join(work, "out")
                        os.mkdir(target)
                        n = await carving.ok(self, ws, "recovery_quarnelo_searched_paths",
                                             targetDir=target, lotsNum=0, **{"from": 0}, pathNum=100)
                        self.assertEqual(n["realPathNum"], str(len(paths)))
                        got = {}
                        for p in paths:
                            with open(os.path.join(target, p["pathFullname"]), "rb") as f:
                                got[p["pathFullname"]] = f.read()
                        return got
                got = asyncio.run(talk())

            found = list(got.values())
            # Every photo on its own, whole.
            for ext in ("pdf", "zip", "7z", "png", "gif", "doc"):
                self.assertIn(placed[ext][1], found, ext)
            self.assertEqual(got.get("file1.pdf"), placed["pdf"][0])
            for ext in ("zip", "7z"):
                kept = got.get(f"file1.{ext}", b"")
                self.assertGreater(len(kept), 2 * B + len(placed[ext][1]), ext)
                self.assertTrue(placed[ext][0].startswith(kept), ext)
            self.assertFalse({"file1.png", "file1.gif", "file1.doc"} & set(got), sorted(got))
            # The texts inside the other files aside: the late break's text from its second
            # block, none from its first, nothing of the one-line paragraph.
            texts = [d for name, d in got.items() if name.endswith(".txt")]
            self.assertIn(LATE_BREAK[B:], texts)
            self.assertFalse([t for t in texts if LATE_BREAK[:B] in t or ONE_LINE[:64] in t])


if __name__ == "__main__":
    unittest.main()
