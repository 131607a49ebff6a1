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
        cls.raw, data = carving.sample_image(cls.tmp, "pictures", "make_pictures.sh", SAMPLES, 16)
        cls.placed = list(zip(SAMPLES, data))
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    async def road(self, ws):
        paths = await carving.search_disk(self, ws, ("jpg", "png", "gif", "ico"))
        # Listed in the order found, named by extension with their sizes.
        counts = {}
        expected = {}
        for name, data in self.placed:
            extension = name.rsplit(".", 1)[1]
            counts[extension] = counts.get(extension, 0) + 1
            expected[f"file{counts[extension]}.{extension}"] = data
        self.assertEqual([(p["pathFullname"], p["pathSize"]) for p in paths],
                         [(n, str(len(d))) for n, d in expected.items()])

        await carving.ok(self, ws, "recovery_quarnelo_choosed_paths", targetDir=self.target,
                         pathNos=",".join(str(p["pathNo"]) for p in paths))
        self.assertEqual(sorted(os.listdir(self.target)), sorted(expected))
        for name, data in expected.items():
            with open(os.path.join(self.target, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_search_and_recover_pictures(self):
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await self.road(ws)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
