"""MPEG streams over the websocket: a disk search of a raw image holding program streams and
transport streams made by ffmpeg between random filler lists them with their sizes, and
recovering them gives the same bytes.  The harness checks that the image is unchanged
afterwards.
"""
import asyncio
import os
import shutil
import tempfile
import unittest

import carving
import vtmv

# Sample and the extension the search gives it (ffmpeg's 192-byte packets carry no Blu-ray
# descriptor text, so they are found through the sync byte of the "ts" choice).
SAMPLES = [("program-mpeg1.mpg", "mpg"), ("stream.ts", "ts"), ("program-mpeg2.mpg", "mpg"),
           ("stream.m2ts", "ts")]


class Mpeg(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-mpeg-")
        script = os.path.join(os.environ["VTMV_SOURCE_DIR"], "tests", "fixtures", "mpeg", "make_mpeg.sh")
        cls.raw, cls.placed = carving.make_image(cls.tmp, script, [n for n, _ in SAMPLES], seed=143)
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_search_and_recover_streams(self):
        extension = dict(SAMPLES)
        expected = carving.names_by_extension(self.placed, extension.get)
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.search_and_recover(self, ws, ("mpg", "m2ts", "ts"), expected, self.target)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
