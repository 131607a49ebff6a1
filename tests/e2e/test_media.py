"""Audio and video over the websocket: a disk search of a raw image holding MP4, QuickTime,
3GPP, AAC, AVI, WAVE, MP3 and WebP samples made by the Debian tools between random filler
lists them with their sizes, and recovering them gives the same bytes.  The harness checks
that the image is unchanged afterwards.
"""
import asyncio
import os
import shutil
import tempfile
import unittest

import carving
import vtmv

# Sample and the extension the search gives it ("M4A " brands give m4p).
SAMPLES = [("movie.mp4", "mp4"), ("movie.mov", "mov"), ("movie.3gp", "3gp"), ("song.m4a", "m4p"),
           ("movie.avi", "avi"), ("tone-sox.wav", "wav"), ("tone-python.wav", "wav"),
           ("song-ffmpeg.mp3", "mp3"), ("song-lame-tags.mp3", "mp3"), ("picture.webp", "webp")]


class Media(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-media-")
        script = os.path.join(os.environ["VTMV_SOURCE_DIR"], "tests", "fixtures", "media", "make_media.sh")
        cls.raw, cls.placed = carving.make_image(cls.tmp, script, [n for n, _ in SAMPLES], seed=22)
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_search_and_recover_media(self):
        extension = dict(SAMPLES)
        expected = carving.names_by_extension(self.placed, extension.get)
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.search_and_recover(self, ws, ("mov", "mp3", "riff"), expected, self.target)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
