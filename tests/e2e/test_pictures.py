"""Pictures over the websocket: a disk search of a raw image holding JPEG (baseline,
progressive, with an Exif thumbnail), PNG, GIF and ICO samples made by the Debian tools
between random filler lists them with their sizes, and recovering them gives the same bytes.
The harness checks that the image is unchanged afterwards.
"""
import asyncio
import os
import shutil
import tempfile
import unittest

import carving
import vtmv

SAMPLES = ["photo-baseline.jpg", "photo-progressive.jpg", "photo-exif.jpg", "picture.png",
           "picture.gif", "icon.ico"]


class Pictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-pictures-")
        script = os.path.join(os.environ["VTMV_SOURCE_DIR"], "tests", "fixtures", "pictures",
                              "make_pictures.sh")
        cls.raw, cls.placed = carving.make_image(cls.tmp, script, SAMPLES, seed=16)
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_search_and_recover_pictures(self):
        expected = carving.names_by_extension(self.placed, lambda name: name.rsplit(".", 1)[1])
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.search_and_recover(self, ws, ("jpg", "png", "gif", "ico"), expected,
                                                     self.target)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
