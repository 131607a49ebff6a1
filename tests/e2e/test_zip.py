"""ZIP archives over the websocket: a disk search of a raw image holding archives that zip
(plain and into a pipe, with data descriptors) and python write, among them an OpenDocument
text, an EPUB book and a Word document, between random filler lists them by extension with
their sizes, and recovering them gives the same bytes.

Deleted archives on a FAT32 volume (mkfs.fat and mtools, 512-byte clusters), each written
around a live file and undeleted: the guess that skips the live file's cluster is written
whole and counted as written when the archive's own check vouches for it (zip -fz, with
and without zip's own extra fields before the zip64 field, deflated, stored and empty
members; UTF-8 names and a comment); an archive with bytes no record of its own accounts
for (a comment with a KiB of zeros, a member inside another member's data) is refused: it
is still written as its guess reads (here its own bytes in full), but counted as failed and
named in the service log with the refusal.  The harness checks that the images are
unchanged afterwards.
"""
import asyncio
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import around_live
import carving
import vtmv
from test_fat import contents

# (sample, extension the search gives it)
SAMPLES = [("plain.zip", "zip"), ("text.odt", "odt"), ("stream.zip", "zip"), ("book.epub", "epub"),
           ("report.docx", "docx")]


class Zip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-zip-")
        script = os.path.join(os.environ["VTMV_SOURCE_DIR"], "tests", "fixtures", "zip", "make_zip.sh")
        cls.raw, cls.placed = carving.make_image(cls.tmp, script, [s for s, _ in SAMPLES], seed=34)
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_search_and_recover_archives(self):
        extension = dict(SAMPLES)
        expected = carving.names_by_extension(self.placed, lambda name: extension[name])
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.search_and_recover(self, ws, ("zip", "pdf", "gz"), expected, self.target)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


CLUSTER = 512
FAILED = re.compile(r"Failed to write (\d+) of (\d+) deleted files")
VOUCHED = ["zip64.zip", "zip64-extras.zip", "names.zip"]
REFUSED = ["comment-zeros.zip", "overlap.zip"]


class GuessedArchives(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-zip-guess-")
        samples = os.path.join(cls.tmp.name, "samples")
        script = os.path.join(os.environ["VTMV_SOURCE_DIR"], "tests", "fixtures", "zip", "make_zip.sh")
        subprocess.run(["bash", script, samples], check=True, stdout=subprocess.DEVNULL)
        cls.files = {}
        for name in VOUCHED + REFUSED:
            # A long name, whose first letter the deleted entry keeps.
            with open(os.path.join(samples, name), "rb") as f:
                cls.files["guessed-" + name] = f.read()
        cls.path = around_live.make_volume(os.path.join(cls.tmp.name, "zips.img"), cls.files,
                                           40 << 20, CLUSTER)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_archives_vouched_whole_and_archives_with_foreign_bytes_refused(self):
        out = {}

        async def talk(s, records, srv):
            with tempfile.TemporaryDirectory() as target:
                a = await s.call("undelete_paths_in_fat_partition", error=True, targetDir=target,
                                 filter=3, fatRecords=json.dumps(list(records.values())))
                out["files"] = contents(target)
                m = FAILED.search(a["data"].get("message") or "")
                out["failed"] = int(m.group(1)) if m else 0
                out["logged"] = vtmv.not_whole_lines(srv.workdir, [target])

        around_live.serve(self, self.path, talk)
        files, logged = out["files"], out["logged"]
        self.assertEqual(sorted(files), sorted(self.files))
        for name in self.files:
            self.assertGreater(len(self.files[name]), (around_live.HEAD + 1) * CLUSTER, name)
        for name in ["guessed-" + n for n in VOUCHED]:
            with self.subTest(vouched=name):
                self.assertNotIn(name, logged)
                self.assertEqual(files[name], self.files[name])
        for name in ["guessed-" + n for n in REFUSED]:
            with self.subTest(refused=name):
                self.assertEqual(files[name], self.files[name])
                size = len(self.files[name])
                written, declared, why = logged.get(name)
        self.assertEqual((written, declared, vtmv.check_words(why)[0]), (size, size, around_live.NOT_ITS_KIND))
        self.assertEqual(out["failed"], len(REFUSED), sorted(logged))


if __name__ == "__main__":
    unittest.main()
