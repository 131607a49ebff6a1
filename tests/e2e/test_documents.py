"""Documents over the websocket: a disk search of a raw image holding a Word document (twice),
a thumbnail cache, PDF documents (plain and linearized) and a PostScript document made by the
Debian tools between random filler lists them with their names and sizes, and recovering
them gives the same bytes, the second Word document under a name of its own.  The harness
checks that the image is unchanged afterwards.
"""
import asyncio
import os
import shutil
import tempfile
import unittest

import carving
import vtmv

# (sample, name listed, name recovered)
SAMPLES = [("report.doc", "Annualreport_Budget_2010.doc", "Annualreport_Budget_2010.doc"),
           ("thumbs.db", "file1.db", "file1.db"), ("print.pdf", "file1.pdf", "file1.pdf"),
           ("linear.pdf", "file2.pdf", "file2.pdf"), ("print.ps", "file1.ps", "file1.ps"),
           ("report.doc", "Annualreport_Budget_2010.doc", "Annualreport_Budget_2010 (2).doc")]


class Documents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-documents-")
        script = os.path.join(os.environ["VTMV_SOURCE_DIR"], "tests", "fixtures", "documents",
                              "make_documents.sh")
        cls.raw, cls.placed = carving.make_image(cls.tmp, script, [s for s, _, _ in SAMPLES], seed=21)
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_search_and_recover_documents(self):
        expected = [(listed, data) for (_, listed, _), (_, data) in zip(SAMPLES, self.placed)]
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.search_and_recover(self, ws, ("doc", "pdf", "ps", "gz"), expected,
                                                     self.target, [r for _, _, r in SAMPLES])
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
