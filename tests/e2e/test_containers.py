"""Matroska, WebM, Ogg and MXF over the websocket: a disk search of a raw image holding the
samples that ffmpeg, mkvmerge and oggenc make, between random filler, lists them with their
sizes, and recovering them gives the same bytes.  The harness checks that the image is
unchanged afterwards.
"""
import asyncio
import os
import shutil
import tempfile
import unittest

import carving
import vtmv

# Sample and the extension the search gives it.
SAMPLES = [("movie.mkv", "mkv"), ("movie.webm", "webm"), ("merged.mkv", "mkv"), ("song-oggenc.ogg", "ogg"),
           ("song.opus", "ogg"), ("movie.ogv", "ogv"), ("movie.mxf", "mxf")]


class Containers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-containers-")
        script = os.path.join(os.environ["VTMV_SOURCE_DIR"], "tests", "fixtures", "containers",
                              "make_containers.sh")
        cls.raw, cls.placed = carving.make_image(cls.tmp, script, [n for n, _ in SAMPLES], seed=148)
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_search_and_recover_containers(self):
        extension = dict(SAMPLES)
        expected = carving.names_by_extension(self.placed, extension.get)
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.search_and_recover(self, ws, ("mkv", "ogg", "mxf"), expected, self.target)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
