"""A text after a PDF over the websocket: a disk search with the formats chosen at start, of a
raw image holding a PDF made by ps2pdf and, in the block after its last one, the text of the
GPL (zeros to its block's end), lists both files, and recovering them gives their bytes.  The PDF is in progress when
the text's first block is read, and is kept only once its end is found; the text is found
all the same.  The harness checks that the image is unchanged afterwards.
"""
import asyncio
import os
import shutil
import tempfile
import unittest

import carving
import vtmv


class TextAfterPdf(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-after-kept-")
        script = os.path.join(os.environ["VTMV_SOURCE_DIR"], "tests", "fixtures", "kept",
                              "make_kept.sh")
        cls.raw, cls.placed = carving.make_image(cls.tmp, script, ["letter.pdf", "gpl.txt"],
                                                 seed=34, gap=0, zero_tail=("gpl.txt",))
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_text_after_pdf_is_found(self):
        (_, pdf), (_, text) = self.placed
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.ok(self, ws, "list_disks")
                    await carving.ok(self, ws, "start_quarnelo_search_disk_thread", diskNo=0,
                                     searchScope=0)
                    progress = await carving.wait_for_search(self, ws)
                    self.assertNotEqual(progress.get("dataType"), "error", progress)
                    paths = await carving.ok(self, ws, "list_quarnelo_searched_paths",
                                             **{"from": 0}, pathNum=100)
                    # The two files first, in the order of the disk; the random filler
                    # after them may hold more.
                    self.assertEqual([(p["pathFullname"], p["pathSize"]) for p in paths[:2]],
                                     [("file1.pdf", str(len(pdf))), ("file1.txt", str(len(text)))])
                    await carving.ok(self, ws, "recovery_quarnelo_choosed_paths",
                                     targetDir=self.target, pathNos="0,1")
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())
        for name, data in (("file1.pdf", pdf), ("file1.txt", text)):
            with open(os.path.join(self.target, name), "rb") as f:
                self.assertEqual(f.read(), data, name)


if __name__ == "__main__":
    unittest.main()
