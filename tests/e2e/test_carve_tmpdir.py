"""A carving search needs no temporary folder, over the websocket: a raw image holds a PDF made
by ps2pdf followed by 4 MiB of zeros (the PDF runs on to the next header, so its check reads
more than 4 MiB of it), then a JPEG made by cjpeg, a PNG made by ImageMagick and a ZIP archive
of 1.5 MiB of random bytes made by zip, between random filler. Searched with the formats jpg,
png, pdf and zip and every found file recovered, with $TMPDIR a roomy folder, a 1 MiB tmpfs
and a folder that does not exist: each run lists the same files with the same sizes,
recovers each sample byte for byte and logs the same lines of the files it names (no sample
among them named as not written whole or not vouched for: the checks of the written files
read them in place). The tmpfs
needs root; the missing folder does not.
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
import vtmv

MIB = 1024 * 1024
FORMATS = ("jpg", "png", "pdf", "zip")


def make_samples(folder):
    """The four samples, by name: their bytes."""
    os.makedirs(folder, exist_ok=True)
    convert = "/usr/bin/convert"
    with open(os.path.join(folder, "page.ps"), "w") as f:
        f.write("%!PS\n/Helvetica findfont 14 scalefont setfont\n"
                "72 720 moveto (A page kept with nothing after it.) show\nshowpage\n")
    with open(os.path.join(folder, "member.bin"), "wb") as f:
        f.write(random.Random(49).randbytes(3 * MIB // 2))
    for cmd in ([convert, "logo:", "-resize", "320x240", "photo.ppm"],
                ["cjpeg", "-quality", "85", "-outfile", "photo.jpg", "photo.ppm"],
                [convert, "rose:", "picture.png"],
                ["ps2pdf", "page.ps", "page.pdf"],
                ["zip", "-q", "-X", "-0", "archive.zip", "member.bin"]):
        subprocess.run(cmd, cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, TZ="UTC", SOURCE_DATE_EPOCH="1600000000"))
    samples = {}
    for name in ("page.pdf", "photo.jpg", "picture.png", "archive.zip"):
        with open(os.path.join(folder, name), "rb") as f:
            samples[name] = f.read()
    return samples


# The lines the recovery logs of the files it wrote, by what they say.
NAMED = re.compile(r"(Not written whole|Not vouched for|Not checked whole): (.*?) \((.*)$")


def named_lines(srv, target):
    """The recovery's lines of the files under target: (kind, name, the rest), sorted."""
    lines = []
    with open(os.path.join(srv.workdir, "vtmvserver.log"), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = NAMED.search(line.rstrip("\n"))
            if m and m.group(2).startswith(target + "/"):
                lines.append((m.group(1), m.group(2)[len(target) + 1:], m.group(3)))
    return sorted(lines)


def layout(samples, seed, jpeg_gap=0x4000):
    """The image: random filler, the PDF at 64 KiB followed by 4 MiB of zeros, the other
    samples after it, each on a 512-byte boundary with 16 KiB of filler behind it (jpeg_gap
    bytes behind the JPEG)."""
    rnd = random.Random(seed)
    content = bytearray(rnd.randbytes(11 * MIB))
    at = 0x10000
    pdf = samples["page.pdf"]
    content[at:at + len(pdf)] = pdf
    end = (at + len(pdf) + 511) // 512 * 512 + 4 * MIB
    content[at + len(pdf):end] = bytes(end - at - len(pdf))
    at = end
    for name in ("photo.jpg", "picture.png", "archive.zip"):
        data = samples[name]
        content[at:at + len(data)] = data
        at = (at + len(data) + 511) // 512 * 512 + (jpeg_gap if name == "photo.jpg" else 0x4000)
    assert at <= len(content)
    return bytes(content)


class CarveWithoutTemporaryFolder(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-carve-tmpdir-")
        cls.samples = make_samples(os.path.join(cls.tmp, "samples"))
        cls.raw = os.path.join(cls.tmp, "raw.img")
        with open(cls.raw, "wb") as f:
            f.write(layout(cls.samples, 49))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def carve(self, tmpdir, target):
        """Searches and recovers everything with $TMPDIR set to tmpdir; returns the listing
        as (name, size), the recovered files' bytes by name, and the lines the recovery logged
        of them."""
        os.makedirs(target)
        with vtmv.Server(disks=[{"path": self.raw}], env={"TMPDIR": tmpdir}) as srv:
            async def talk():
                async with srv.connect() as ws:
                    progress = await carving.search_disk(self, ws, FORMATS)
                    self.assertNotEqual(progress.get("dataType"), "error", progress)
                    paths = await carving.ok(self, ws, "list_quarnelo_searched_paths",
                                             **{"from": 0}, pathNum=100)
                    await carving.ok(self, ws, "recovery_quarnelo_choosed_paths", targetDir=target,
                                     pathNos=",".join(str(p["pathNo"]) for p in paths))
                    return [(p["pathFullname"], p["pathSize"]) for p in paths]
            listing = asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())
            lines = named_lines(srv, target)
        written = {}
        for name in os.listdir(target):
            with open(os.path.join(target, name), "rb") as f:
                written[name] = f.read()
        return listing, written, lines

    def check_samples(self, written, lines):
        found = set(written.values())
        for name, data in self.samples.items():
            self.assertIn(data, found, name)
        named = {name for kind, name, _ in lines if kind != "Not checked whole"}
        for name, data in written.items():
            if data in self.samples.values():
                self.assertNotIn(name, named, lines)

    def test_a_tiny_or_missing_temporary_folder_changes_nothing(self):
        roomy = os.path.join(self.tmp, "roomy")
        os.mkdir(roomy)
        listing, written, lines = self.carve(roomy, os.path.join(self.tmp, "out-roomy"))
        self.check_samples(written, lines)
        self.assertEqual(len(listing), len(written))

        runs = {"missing": os.path.join(self.tmp, "no-such-folder")}
        tiny = os.path.join(self.tmp, "tiny")
        if os.geteuid() == 0:
            os.mkdir(tiny)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", tiny], check=True)
            runs["tiny"] = tiny
        try:
            for kind, tmpdir in runs.items():
                with self.subTest(tmpdir=kind):
                    got_listing, got_written, got_lines = self.carve(
                        tmpdir, os.path.join(self.tmp, "out-" + kind))
                    self.assertEqual(got_listing, listing)
                    self.assertEqual(got_written, written)
                    self.assertEqual(got_lines, lines)
        finally:
            if "tiny" in runs:
                subprocess.run(["umount", tiny], check=False)


if __name__ == "__main__":
    unittest.main()
