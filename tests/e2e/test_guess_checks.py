"""Crafted files in the whole-file checks of the FAT undelete's guess, over the websocket, on a
FAT32 volume made here (mkfs.fat and mtools, 512-byte clusters): each file is written around
a live file and deleted, so that the undelete guesses its clusters and hands the guess to
the check of its format. Each is answered within seconds, in the foreground and background
forms, with the service's peak memory under 64 MiB:

- a PDF whose one cross-reference stream has /Size 67108864 and /W [0 1 0], 64 MiB of
  one-byte rows deflated to 65 KB;
- a PDF of 256 cross-reference sections, 255 of which link to one large table from as many
  offsets in the white space before it;
- a PDF whose one Flate stream inflates to 8 GiB;
- a ZIP whose central directory names one 64 MiB deflated member 2,000 times.

A terminate while the background undelete works through them ends it within a second, and
SIGTERM ends the service. SIGTERM also ends, within a second or two, a foreground undelete
that works through many such ZIPs on the service thread: the service asks it to stop as a
terminate asks a task, answers it, exits with status 0 and leaves the image as it was.
"""
import asyncio
import functools
import json
import os
import signal
import struct
import tempfile
import threading
import time
import unittest
import zlib

import around_live
import volumes
import vtmv
from test_fat import Session

MIB = 1 << 20
DEADLINE = 15.0  # seconds for one file's undelete: minutes or no answer before the bounds
# Before its first file, an undelete of many archives checks each one whole (the claims
# pass asks every deleted file's check first): a guard against a hang only.
FIRST_FILE = 120.0
MEMORY_LIMIT = 64 * MIB
# A sanitizer build (its tests have LSAN_OPTIONS) keeps shadow memory and freed blocks in
# its quarantine: there the limit is on what the undelete adds to the peak before it, with
# a small quarantine.
SANITIZED = "LSAN_OPTIONS" in os.environ
SERVER_ENV = {"ASAN_OPTIONS": "quarantine_size_mb=16"} if SANITIZED else {}
KILL_AT = 512 * MIB  # the service is ended past this, so that a fault costs no more


def zeros_deflate(chunks, raw=False):
    """A zlib stream (raw: a bare deflate stream) of chunks * 16 MiB zeros, of about
    chunks * 16 KiB: after a full flush a deflate stream is in the state of its start, so
    one chunk of zeros is packed to the same bytes each time."""
    zeros = bytes(16 * MIB)
    co = zlib.compressobj(9, zlib.DEFLATED, -15 if raw else 15)
    first = co.compress(zeros) + co.flush(zlib.Z_FULL_FLUSH)
    again = co.compress(zeros) + co.flush(zlib.Z_FULL_FLUSH)
    head = first[:len(first) - len(again)]
    assert first[len(head):] == again
    end = co.flush(zlib.Z_FINISH)
    if not raw:  # the checksum of the zeros: 1, and their count as the sum of sums
        end = end[:-4] + struct.pack(">I", (((chunks * 16 * MIB) % 65521) << 16) | 1)
    return head + again * chunks + end


def xref_rows_pdf():
    rows = zeros_deflate(4)
    head = b"%PDF-1.5\n1 0 obj\n<< /Type /Catalog >>\nendobj\n"
    body = (b"2 0 obj\n<< /Type /XRef /Size 67108864 /W [0 1 0] /Root 1 0 R /Filter /FlateDecode"
            b" /Length %d >>\nstream\n" % len(rows) + rows + b"\nendstream\nendobj\n")
    return head + body + b"startxref\n%d\n%%%%EOF\n" % len(head)


def sections_pdf():
    out = bytearray(b"%PDF-1.4\n")
    catalog = len(out)
    out += b"1 0 obj\n<< /Type /Catalog >>\nendobj\n"
    spaces = len(out)
    out += b" " * 300
    out += b"xref\n" + b"1 1\n%010d 00000 n \n" % catalog * 15000
    out += b"trailer\n<< /Size 2 /Root 1 0 R >>\n"
    last = None
    for k in range(255):
        at = len(out)
        prev = b"" if last is None else b" /Prev %d" % last
        out += (b"xref\n0 1\n0000000000 65535 f \ntrailer\n<< /Size 2 /Root 1 0 R /XRefStm %d%s >>\n"
                % (spaces + k, prev))
        last = at
    out += b"startxref\n%d\n%%%%EOF\n" % last
    return bytes(out)


def bomb_pdf():
    stream = zeros_deflate(512)
    return volumes.pdf_of([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                   b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
                   b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(stream) + stream
                   + b"\nendstream"])


@functools.cache
def zeros_member():
    """64 MiB of zeros as a ZIP member's raw deflate data, with their size and CRC-32."""
    plain = 64 * MIB
    return zeros_deflate(4, raw=True), plain, zlib.crc32(bytes(plain))


def shared_member_zip(name=b"data.bin"):
    data, plain, crc = zeros_member()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc, len(data), plain,
                        len(name), 0) + name
    entry = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0, crc, len(data),
                        plain, len(name), 0, 0, 0, 0, 0, 0) + name
    directory = entry * 2000
    start = len(local) + len(data)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2000, 2000, len(directory), start, 0)
    return local + data + directory + end


FILES = {"Rows.pdf": xref_rows_pdf, "Sections.pdf": sections_pdf, "Bomb.pdf": bomb_pdf,
         "Shared.zip": shared_member_zip}
# The ZIPs of the foreground undelete that SIGTERM cuts short: each costs its check a
# tenth of a second or more, so that all of them keep the service thread busy for several
# seconds.
BUSY_FILES = 48
SIGTERM_EXIT = 2.0  # seconds from SIGTERM to the exit while a foreground undelete works


class Memory:
    """The service's peak memory (VmHWM), watched while it runs; past KILL_AT it is ended."""

    def __init__(self, pid):
        self.pid, self.done, self.killed, self.base = pid, False, False, 0
        self.thread = threading.Thread(target=self.poll, daemon=True)
        self.thread.start()

    def read(self, key):
        try:
            with open(f"/proc/{self.pid}/status") as f:
                for line in f:
                    if line.startswith(key + ":"):
                        return int(line.split()[1]) * 1024
        except OSError:
            pass
        return 0

    def peak(self):
        return self.read("VmHWM")

    def poll(self):
        while not self.done:
            if self.read("VmRSS") > KILL_AT:
                self.killed = True
                os.kill(self.pid, signal.SIGKILL)
                return
            time.sleep(0.01)

    def stop(self):
        self.done = True
        self.thread.join()


class GuessChecksBounded(unittest.TestCase):
    maxDiff = None

    @staticmethod
    def make_volume(path, files):
        """A FAT32 volume at path holding files, each written around a live file and
        deleted."""
        return around_live.make_volume(path, files, 96 * MIB)

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-checks-")
        cls.files = {name: make() for name, make in FILES.items()}
        cls.image = cls.make_volume(os.path.join(cls.tmp.name, "checks.img"), cls.files)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check_target(self, target, files=None):
        """What was written is each file (of files, by default the crafted ones) or its
        start, nothing else; the names written."""
        files = self.files if files is None else files
        written = []
        for d, _, names in os.walk(target):
            for name in names:
                with open(os.path.join(d, name), "rb") as f:
                    data = f.read()
                self.assertIn(name, files)
                self.assertTrue(data, f"{name} is empty")
                self.assertTrue(files[name].startswith(data), name)
                written.append(name)
        return written

    def serve(self, talk, image=None):
        """talk(session, records by name, memory, server) on a server of the volume (by
        default the one of the crafted files)."""
        path, _ = volumes.split(image or self.image)
        with vtmv.Server(disks=[{"path": path}], env=SERVER_ENV) as srv:
            memory = Memory(srv.proc.pid)

            async def main():
                async with srv.connect() as ws:
                    s = Session(self, ws)
                    records = await around_live.open_volume(s)
                    memory.base = memory.peak() if SANITIZED else 0
                    await talk(s, records, memory, srv)
            try:
                asyncio.run(main())
            finally:
                memory.stop()
                self.assertFalse(memory.killed, "the service grew past %d MiB" % (KILL_AT // MIB))

    def test_each_file_is_answered_in_seconds_with_little_memory(self):
        async def talk(s, records, memory, srv, name):
            self.assertEqual(sorted(records), sorted(self.files))
            for form in ("foreground", "background"):
                with self.subTest(form=form), tempfile.TemporaryDirectory() as target:
                    params = dict(targetDir=target, filter=3, fatRecords=json.dumps([records[name]]))
                    began = time.monotonic()
                    # A guess refused is the file written up to its live file and
                    # counted as failed.
                    if form == "foreground":
                        a = await s.call("undelete_paths_in_fat_partition", error=True, **params)
                    else:
                        await s.call("start_fat_undelete_paths_thread", **params)
                        a = await s.wait("get_fat_undelete_paths_progress", "undeletedPathNum",
                                         timeout=int(DEADLINE))
                        await s.call("join_fat_undelete_paths_thread", error=True)
                    if a.get("dataType") == "error":
                        self.assertIn("Failed to write 1 of 1", a["data"]["message"])
                    elif form == "background":
                        self.assertEqual(a["data"]["completed"], "1", a)
                    self.assertLess(time.monotonic() - began, DEADLINE)
                    self.check_target(target)
                    self.assertLess(memory.peak() - memory.base, MEMORY_LIMIT)
        # A server for each file, so that each fault shows on its own.
        for name in self.files:
            with self.subTest(file=name):
                self.serve(lambda s, records, memory, srv: talk(s, records, memory, srv, name))

    def test_a_terminate_or_sigterm_ends_the_checks_at_once(self):
        async def talk(s, records, memory, srv):
            rows = json.dumps([records[n] for n in ("Bomb.pdf", "Shared.zip", "Sections.pdf")] * 4)
            with tempfile.TemporaryDirectory() as target:
                await s.call("start_fat_undelete_paths_thread", targetDir=target, filter=3, fatRecords=rows)
                await asyncio.sleep(0.3)
                sent = time.monotonic()
                await s.call("terminate_currentTask")
                a = await s.wait("get_fat_undelete_paths_progress", "undeletedPathNum", timeout=5)
                self.assertTrue(a.get("dataType") == "error" or a["data"]["completed"] == "1", a)
                self.assertLess(time.monotonic() - sent, 1.5)
                await s.call("join_fat_undelete_paths_thread", error=True)
                self.check_target(target)
            with tempfile.TemporaryDirectory() as target:
                await s.call("start_fat_undelete_paths_thread", targetDir=target, filter=3, fatRecords=rows)
                await asyncio.sleep(0.3)
                sent = time.monotonic()
                os.kill(srv.proc.pid, signal.SIGTERM)
                self.assertEqual(await asyncio.to_thread(srv.proc.wait, 10), 0, srv.output())
                self.assertLess(time.monotonic() - sent, 2.5)
                self.check_target(target)
        self.serve(talk)

    def test_sigterm_ends_a_foreground_undelete_at_once(self):
        # The ZIPs differ in their member's name, so that none holds another's bytes.
        zips = {f"Busy{k}.zip": shared_member_zip(b"data%04d.bin" % k) for k in range(BUSY_FILES)}
        image = self.make_volume(os.path.join(self.tmp.name, "busy.img"), zips)

        async def talk(s, records, memory, srv):
            self.assertEqual(sorted(records), sorted(zips))
            with tempfile.TemporaryDirectory() as target:
                undelete = asyncio.ensure_future(s.call(
                    "undelete_paths_in_fat_partition", error=True, targetDir=target, filter=3,
                    fatRecords=json.dumps(list(records.values()))))
                # At work once its first file is in the target.
                began = time.monotonic()
                while not any(names for _, _, names in os.walk(target)):
                    self.assertFalse(undelete.done(), "the undelete ended before any file")
                    self.assertLess(time.monotonic() - began, FIRST_FILE)
                    await asyncio.sleep(0.01)
                sent = time.monotonic()
                os.kill(srv.proc.pid, signal.SIGTERM)
                self.assertEqual(await asyncio.to_thread(srv.proc.wait, 120), 0, srv.output())
                self.assertLess(time.monotonic() - sent, SIGTERM_EXIT)
                # The request was answered before the close: the files it wrote, or those
                # it could not write whole (the one being checked when the stop came).
                a = await undelete
                if a.get("dataType") == "error":
                    self.assertIn("Failed to write", a["data"]["message"])
                else:
                    self.assertLess(int(a["data"]["realPathNum"]), BUSY_FILES, a)
                self.assertLess(len(self.check_target(target, zips)), BUSY_FILES)
        self.serve(talk, image)


if __name__ == "__main__":
    unittest.main()
