"""ZIP archives over the websocket: a disk search of a raw image holding archives that zip
(plain and into a pipe, with data descriptors) and python write, among them an OpenDocument
text, an EPUB book and a Word document, between random filler lists them by extension with
their sizes, and recovering them gives the same bytes.  The harness checks that the image is
unchanged afterwards.
"""
import asyncio
import os
import shutil
import tempfile
import unittest

import carving
import vtmv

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


if __name__ == "__main__":
    unittest.main()
