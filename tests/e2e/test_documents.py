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

# (sample, name listed)
SAMPLES = [("report.doc", "Annualreport_Budget_2010.doc"), ("thumbs.db", "file1.db"),
           ("print.pdf", "file1.pdf"), ("linear.pdf", "file2.pdf"), ("print.ps", "file1.ps"),
           ("report.doc", "Annualreport_Budget_2010.doc")]


class Documents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-documents-")
        cls.raw, data = carving.sample_image(cls.tmp, "documents", "make_documents.sh",
                                             [s for s, _ in SAMPLES], 21)
        cls.placed = [(name, d) for (_, name), d in zip(SAMPLES, data)]
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    async def road(self, ws):
        paths = await carving.search_disk(self, ws, ("doc", "pdf", "ps", "gz"))
        # Listed in the order found with their sizes; the Word documents by their content.
        self.assertEqual([(p["pathFullname"], p["pathSize"]) for p in paths],
                         [(n, str(len(d))) for n, d in self.placed])

        await carving.ok(self, ws, "recovery_quarnelo_choosed_paths", targetDir=self.target,
                         pathNos=",".join(str(p["pathNo"]) for p in paths))
        expected = {}
        for name, data in self.placed:
            if name in expected:
                stem, extension = name.rsplit(".", 1)
                name = f"{stem} (2).{extension}"
            expected[name] = data
        self.assertEqual(sorted(os.listdir(self.target)), sorted(expected))
        for name, data in expected.items():
            with open(os.path.join(self.target, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_search_and_recover_documents(self):
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await self.road(ws)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
