"""Text files and databases over the websocket: a disk search of a raw image holding a licence
text, a shell script, an XML settings file, a web page and an SQLite database, made or
shipped by Debian between random filler, lists them with their names and sizes, and
recovering them gives the same bytes.  Each text is followed by zeros to its block's end:
a text ends at its first byte that is not text.
"""
import asyncio
import os
import shutil
import tempfile
import unittest

import carving
import vtmv

SAMPLES = {"licence.txt": "txt", "gunzip.sh": "sh", "fonts.xml": "xml", "page.html": "html",
           "small.sqlite": "sqlite"}


class Text(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-text-")
        script = os.path.join(os.environ["VTMV_SOURCE_DIR"], "tests", "fixtures", "text", "make_text.sh")
        texts = [n for n in SAMPLES if n != "small.sqlite"]
        cls.raw, cls.placed = carving.make_image(cls.tmp, script, list(SAMPLES), seed=160, zero_tail=texts)
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_search_and_recover_texts(self):
        expected = carving.names_by_extension(self.placed, lambda name: SAMPLES[name])
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.search_and_recover(self, ws, ("txt", "tx?", "sqlite"), expected, self.target)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
