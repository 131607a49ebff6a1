"""The service log names every found file that a carving recovery could not write whole,
over the websocket: the four ZIP archives of test_carve_full_target.py are recovered into a
1 MiB tmpfs by a range recovery, by a choice of numbers and by a background recovery. For
each, vtmvserver.log gets one line per failed file: the cut archive by its path under the
target with the bytes it holds, the two that found no room by their number and name in the
result with 0 bytes, each "the target is full"; the archive written whole gets none.
Needs root (the mounts).

A found file written whole that its format's whole-file check refuses is named too: of
three JPEGs made by cjpeg, one whole and two whose second half holds other bytes (a photo
cut at a fragment: the rest of another photo, or random bytes), all are recovered and
counted, and only the two cut ones get a line, "its bytes are not a whole file of its
kind", with what the check met. A whole file the check cannot read to the end (an
encrypted ZIP archive) gets no such line but one of its own, "Not vouched for", with what
the check cannot read; a PDF of plain streams, which the check takes as they stand, gets
a "Not checked whole" line naming their bytes.
"""
import asyncio
import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest

import carving
import test_carve_full_target as full
import volumes
import vtmv


NOT_VOUCHED = re.compile(r"Not vouched for: (.*) \((\d+) bytes\): its check cannot read it to "
                         r"the end, (.*)\.$")


def not_vouched_lines(workdir, target):
    """The service log's "Not vouched for" lines of the files under target: name -> (size,
    why)."""
    lines = {}
    with open(os.path.join(workdir, "vtmvserver.log"), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = NOT_VOUCHED.search(line.rstrip("\n"))
            if m and m.group(1).startswith(target + "/"):
                lines[m.group(1)[len(target) + 1:]] = (int(m.group(2)), m.group(3))
    return lines


def log_of(srv):
    with open(os.path.join(srv.workdir, "vtmvserver.log"), encoding="utf-8",
              errors="replace") as f:
        return f.read()


@unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
class CarveLogs(unittest.TestCase):
    maxDiff = None
    setUpClass = classmethod(full.FullTarget.setUpClass.__func__)
    tearDownClass = classmethod(full.FullTarget.tearDownClass.__func__)

    def failed_lines(self, text):
        return [line[line.index("Not written whole: "):] for line in text.splitlines()
                if "Not written whole: " in line]

    def expected(self, target):
        cut = os.path.getsize(os.path.join(target, "file2.zip"))
        sizes = [len(a) for a in self.archives]
        full_ = "the target is full, No space left on device."
        return [
            f"Not written whole: {target}/file2.zip ({cut} of {sizes[1]} bytes): {full_}",
            f"Not written whole: found file 2, file3.zip (0 of {sizes[2]} bytes): {full_}",
            f"Not written whole: found file 3, file4.zip (0 of {sizes[3]} bytes): {full_}",
        ]

    def test_each_failed_file_is_named_in_the_service_log(self):
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.search_disk(self, ws, ["zip"])

                    async def range_copy(target):
                        answer = await ws.request(carving.request(
                            "recovery_quarnelo_searched_paths", "range", targetDir=target,
                            lotsNum=0, **{"from": 0}, pathNum=4))
                        self.assertEqual(answer["data"]["message"], full.FAILED, answer)

                    async def chosen_copy(target):
                        answer = await ws.request(carving.request(
                            "recovery_quarnelo_choosed_paths", "chosen", targetDir=target,
                            pathNos="0,1,2,3"))
                        self.assertEqual(answer["data"]["message"], full.FAILED, answer)

                    async def background_copy(target):
                        await carving.recover_in_background(self, ws, targetDir=target, lotsNum=0,
                                                            **{"from": 0}, pathNum=4)

                    for name, copy in (("range", range_copy), ("chosen", chosen_copy),
                                       ("background", background_copy)):
                        with self.subTest(form=name), \
                                volumes.tmpfs(os.path.join(self.tmp, name), "1m") as target:
                            before = len(log_of(srv))
                            await copy(target)
                            self.assertEqual(self.failed_lines(log_of(srv)[before:]),
                                             self.expected(target))
            asyncio.run(talk())


def photo(rnd, width, height):
    """A JPEG made by cjpeg of a picture of smooth shades and some noise."""
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            n = rnd.randrange(24)
            pixels += bytes(((x * 255 // width + n) % 256, (y * 255 // height + n) % 256,
                             ((x + y) * 127 // (width + height) + n) % 256))
    ppm = b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels)
    return subprocess.run(["cjpeg", "-quality", "90"], input=ppm, capture_output=True,
                          check=True).stdout


class CarveChecks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-carve-checks-")
        rnd = random.Random(31)
        cls.whole = photo(rnd, 320, 240)
        first, other = photo(rnd, 320, 240), photo(rnd, 320, 240)
        # A photo whose blocks from a 4 KiB cluster near its middle on hold something else:
        # the rest of another photo of the same size, or random bytes as entropy-coded data
        # holds them (each 0xFF followed by 0x00) and an end-of-image marker.
        cut_at = len(first) // 2 // 4096 * 4096
        noise = rnd.randbytes(len(first) - cut_at - 2).replace(b"\xff", b"\xff\x00")
        cls.cuts = [first[:cut_at] + other[cut_at:], first[:cut_at] + noise + b"\xff\xd9"]
        # Whole files whose bytes the check cannot read to the end, which it refuses too: a
        # PDF of plain content streams and an encrypted ZIP archive.
        member = os.path.join(cls.tmp, "member.bin")
        with open(member, "wb") as f:
            f.write(rnd.randbytes(40000))
        archive = os.path.join(cls.tmp, "locked.zip")
        subprocess.run(["zip", "-q", "-X", "-j", "-P", "secret", archive, member], check=True)
        with open(archive, "rb") as f:
            cls.unread = {"file1.pdf": volumes.pdf("plain", pages=2), "file1.zip": f.read()}
        cls.raw = carving.write_raw(os.path.join(cls.tmp, "raw.img"), rnd.randbytes(2 * carving.MIB),
                                    [cls.whole] + cls.cuts + list(cls.unread.values()), 0x8000, 4096)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_a_found_file_its_check_refuses_is_named(self):
        refused = "its bytes are not a whole file of its kind"
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.search_disk(self, ws, ["jpg", "pdf", "zip"])
                    paths = await carving.ok(self, ws, "list_quarnelo_searched_paths",
                                             **{"from": 0}, pathNum=10)
                    names = [p["pathFullname"] for p in paths]
                    self.assertEqual(names, ["file1.jpg", "file2.jpg", "file3.jpg", "file1.pdf",
                                             "file1.zip"])
                    self.assertEqual(paths[0]["pathSize"], str(len(self.whole)))
                    sizes = {p["pathFullname"]: int(p["pathSize"]) for p in paths}
                    recoveries = {
                        "range": carving.request("recovery_quarnelo_searched_paths", "range",
                                                 lotsNum=0, **{"from": 0}, pathNum=5),
                        "chosen": carving.request("recovery_quarnelo_choosed_paths", "chosen",
                                                  pathNos="0,1,2,3,4"),
                    }
                    for form, ask in recoveries.items():
                        with self.subTest(form=form):
                            target = os.path.join(self.tmp, form)
                            os.mkdir(target)
                            answer = await ws.request(dict(ask, targetDir=target))
                            # Every file is written and counted: none is an error.
                            self.assertNotEqual(answer.get("dataType"), "error", answer)
                            self.assertEqual(sorted(os.listdir(target)), sorted(names))
                            for name, data in [("file1.jpg", self.whole)] + list(self.unread.items()):
                                with open(os.path.join(target, name), "rb") as f:
                                    self.assertEqual(f.read(), data, name)
                            # Those of this target, by their names under it: each with
                            # what the check met.
                            lines = vtmv.not_whole_lines(srv.workdir, [target])
                            lines = {k: v for k, v in lines.items() if "/" not in k}
                            self.assertEqual(sorted(lines), ["file2.jpg", "file3.jpg"])
                            for name, (written, size, why) in lines.items():
                                self.assertEqual((written, size), (sizes[name], sizes[name]))
                                self.assertRegex(why, "^" + refused + ", .+", name)
                            # The photo cut by random bytes does not decode.
                            self.assertIn("decode", lines["file3.jpg"][2])
                            # The whole files it cannot read to the end, each with what it
                            # cannot read.
                            unvouched = not_vouched_lines(srv.workdir, target)
                            self.assertEqual(sorted(unvouched), ["file1.zip"])
                            self.assertEqual(unvouched["file1.zip"],
                                             (sizes["file1.zip"], "a member is encrypted"))
                            unchecked = re.findall(r"Not checked whole: " + re.escape(target) +
                                                   r"/file1\.pdf \(its whole-file check cannot verify "
                                                   r"a part of it, bytes (\d+)-(\d+)", log_of(srv))
                            self.assertTrue(unchecked, log_of(srv))
                            pdf = self.unread["file1.pdf"]
                            stream = pdf.index(b"stream\n") + 7
                            self.assertTrue(any(int(a) <= stream < int(b) for a, b in unchecked),
                                            unchecked)
            asyncio.run(talk())

if __name__ == "__main__":
    unittest.main()
