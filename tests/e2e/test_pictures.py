"""Pictures over the websocket: a disk search of a raw image holding JPEG (baseline,
progressive, with an Exif thumbnail), PNG, GIF and ICO samples made by the Debian tools
between random filler lists them with their sizes, and recovering them gives the same bytes.
The harness checks that the image is unchanged afterwards.
"""
import unittest

import carving

SAMPLES = ["photo-baseline.jpg", "photo-progressive.jpg", "photo-exif.jpg", "picture.png",
           "picture.gif", "icon.ico"]


class Pictures(carving.SampleImageTest):
    GROUP, SCRIPT, FILES, SEED = "pictures", "make_pictures.sh", SAMPLES, 16

    async def road(self, ws):
        paths = await carving.search_disk(self, ws, ("jpg", "png", "gif", "ico"))
        # Listed in the order found, named by extension with their sizes.
        counts = {}
        expected = {}
        for name, data in zip(SAMPLES, self.data):
            extension = name.rsplit(".", 1)[1]
            counts[extension] = counts.get(extension, 0) + 1
            expected[f"file{counts[extension]}.{extension}"] = data
        self.assertEqual([(p["pathFullname"], p["pathSize"]) for p in paths],
                         [(n, str(len(d))) for n, d in expected.items()])

        await carving.recover_and_compare(self, ws, paths, self.target, expected)

    def test_search_and_recover_pictures(self):
        carving.serve(self, self.raw, self.road)


if __name__ == "__main__":
    unittest.main()
