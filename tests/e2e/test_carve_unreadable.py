"""A carving search goes on past unreadable stretches, over the websocket: the raw image of
test_carve_tmpdir.py (a PDF and 4 MiB of zeros, a JPEG, a PNG and a ZIP archive between random
filler) is shown through a FUSE file system that fails every read touching its second MiB
(disk sectors 2048 to 4095, inside the zeros after the PDF) or, in a second run, 768 KiB of
random filler between the JPEG and the PNG. The search ends without an error, every sample
is found and recovered byte for byte, and the service log names each stretch once by its
sectors. Needs /dev/fuse, fusermount3 and libfuse3-dev (tests/tools/faulty_fuse.py).
"""
import asyncio
import contextlib
import os
import re
import shutil
import sys
import tempfile
import unittest

import carving
import test_carve_tmpdir as layout
import vtmv

sys.path.insert(0, os.path.join(os.environ.get("VTMV_SOURCE_DIR", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..")), "tests", "tools"))
import faulty_fuse  # noqa: E402

MIB = 1024 * 1024
UNREADABLE = re.compile(r"Unreadable disk sectors (\d+)-(\d+) \((\d+) sectors\): read as zeros")


@contextlib.contextmanager
def checksums_of_backing_file(path, raw):
    """The harness checks that the image is unchanged by its checksum, which cannot be read
    through the faulty mount: the image behind it is checked instead."""
    plain = vtmv.sha256_file
    vtmv.sha256_file = lambda p: plain(raw if p == path else p)
    try:
        yield
    finally:
        vtmv.sha256_file = plain


class CarvePastUnreadableStretches(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-carve-unreadable-")
        cls.samples = layout.make_samples(os.path.join(cls.tmp, "samples"))
        try:
            cls.program = faulty_fuse.build(cls.tmp)
        except faulty_fuse.FaultyFuseMissing as e:
            raise unittest.SkipTest(str(e))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def carve_through(self, content, stretch, name):
        """Searches the image content with reads failing over stretch and recovers every found
        file; returns the recovered files' bytes and the log's unreadable stretches."""
        raw = os.path.join(self.tmp, name + ".img")
        with open(raw, "wb") as f:
            f.write(content)
        target = os.path.join(self.tmp, "out-" + name)
        os.mkdir(target)
        with contextlib.ExitStack() as stack:
            try:
                path, errors = stack.enter_context(
                    faulty_fuse.mounted(raw, self.tmp, [stretch], program=self.program))
            except faulty_fuse.FaultyFuseMissing as e:
                self.skipTest(str(e))
            stack.enter_context(checksums_of_backing_file(path, raw))
            with vtmv.Server(disks=[{"path": path}]) as srv:
                async def talk():
                    async with srv.connect() as ws:
                        disks = await ws.request(carving.request("list_disks", "disks"))
                        # The mount is read-only: disks open for reading only.
                        self.assertNotEqual(disks.get("dataType"), "error", disks)
                        progress = await carving.search_disk(self, ws, layout.FORMATS)
                        self.assertNotEqual(progress.get("dataType"), "error", progress)
                        paths = await carving.ok(self, ws, "list_quarnelo_searched_paths",
                                                 **{"from": 0}, pathNum=100)
                        await carving.ok(self, ws, "recovery_quarnelo_choosed_paths", targetDir=target,
                                         pathNos=",".join(str(p["pathNo"]) for p in paths))
                asyncio.run(talk())
                self.assertTrue(srv.running(), srv.output())
                with open(os.path.join(srv.workdir, "vtmvserver.log"), encoding="utf-8",
                          errors="replace") as f:
                    log = f.read()
            self.assertTrue(errors(), "the stretch was never read")
        written = set()
        for n in os.listdir(target):
            with open(os.path.join(target, n), "rb") as f:
                written.add(f.read())
        return written, [tuple(int(g) for g in m.groups()) for m in UNREADABLE.finditer(log)]

    def test_the_search_goes_on_past_a_stretch_and_names_it(self):
        plain = layout.layout(self.samples, 48)
        # 1 MiB behind the JPEG: 768 KiB of it unreadable, from the second sector past its end.
        roomy = layout.layout(self.samples, 48, jpeg_gap=MIB)
        jpeg = roomy.index(self.samples["photo.jpg"])
        in_filler = (jpeg + len(self.samples["photo.jpg"]) + 511) // 512 * 512 + 512
        cases = {"zeros": (plain, MIB, MIB), "filler": (roomy, in_filler, 768 * 1024)}
        for name, (content, start, length) in cases.items():
            with self.subTest(stretch=name):
                written, stretches = self.carve_through(content, (start, length), name)
                for sample, data in self.samples.items():
                    self.assertIn(data, written, sample)
                first = start // 512
                self.assertEqual(stretches, [(first, first + length // 512 - 1, length // 512)])


if __name__ == "__main__":
    unittest.main()
