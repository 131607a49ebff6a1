"""The NTFS undelete fixtures (tests/fixtures/ntfs-undelete.img.xz, ntfs-paths.img.xz) and
crafted copies of them, and a server of one for a test.

unpack() gives a private copy of the volume; craft() edits MFT records of such a copy as
a damaged or hostile volume would hold them. Records are edited with their multi-sector
fixups undone and redone, as NTFS stores them. serve() runs a test's requests on a server
of a volume, scanned; failed() is the error of an undelete that could not write every
file, which fails_in_background() and fails_in_both_background_forms() expect an
undelete thread to end in; new_lines() are the service log's lines of the files that
were not written whole.
"""
import asyncio
import hashlib
import json
import lzma
import os
import struct
import sys
import tempfile
import time

import vtmv

SOURCE = os.environ.get("VTMV_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
FIXTURES = os.path.join(SOURCE, "tests", "fixtures")


def manifest(fixture="ntfs-undelete"):
    """The fixture's list and its deleted files by path (for ntfs-undelete with the many
    small files)."""
    with open(os.path.join(FIXTURES, fixture + ".json"), encoding="utf-8") as f:
        m = json.load(f)
    files = {e["path"]: e for e in m["deleted"]}
    many = m.get("many", {"count": 0})
    for i in range(1, many["count"] + 1):
        data = (many["content"] % i).encode()
        path = many["folder"] + "/" + many["name"] % i
        files[path] = {"path": path, "type": "file", "size": len(data),
                       "sha256": hashlib.sha256(data).hexdigest()}
    return m, files


def unpack(folder, name="ntfs-undelete.img", fixture="ntfs-undelete"):
    path = os.path.join(folder, name)
    with lzma.open(os.path.join(FIXTURES, fixture + ".img.xz")) as src, open(path, "wb") as dst:
        while True:
            block = src.read(1 << 20)
            if not block:
                break
            dst.write(block)
    return path


def made_volume(folder, files, label):
    """A 16 MiB NTFS volume made by mkntfs (4 KiB clusters) in folder, holding files (name ->
    bytes) copied in by ntfscp and then deleted from the volume's records."""
    import volumes
    if FIXTURES not in sys.path:
        sys.path.insert(0, FIXTURES)
    import ntfs_edit
    image = os.path.join(folder, "ntfs.img")
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    volumes.run("mkntfs", "-F", "-Q", "-q", "-T", "-s", "512", "-c", "4096", "-p", "0",
                "-H", "255", "-S", "63", "-L", label, image)
    for name, data in files.items():
        source = os.path.join(folder, name)
        with open(source, "wb") as f:
            f.write(data)
        volumes.run("ntfscp", "-q", image, source, name)
    vol = ntfs_edit.Volume(image)
    try:
        ntfs_edit.delete(vol, list(files))
    finally:
        vol.f.close()
    return image


def failed(n, of):
    """The error of an undelete that could not write n of the of files it was given."""
    return f"Failed to write {n} of {of} scanned files into the target directory!"


def new_lines(log, start):
    """The "Not written whole" lines that the service log at the path log got after
    offset start (waiting a little for its writer)."""
    deadline = time.monotonic() + 5
    while True:
        with open(log, "rb") as f:
            f.seek(start)
            text = f.read().decode("utf-8", errors="replace")
        lines = [l for l in text.splitlines() if l.startswith("Not written whole:")]
        if lines or time.monotonic() > deadline:
            return lines
        time.sleep(0.05)


def serve(test, image, talk):
    """Awaits talk(session, paths, log) on one client of a server of the volume image as
    disk 0, listed and scanned: paths, the rows of the scan's listing; log, the service
    log's path. The server must still run afterwards."""
    import test_ntfs  # here: it imports this module
    with vtmv.Server(disks=[{"path": image}]) as srv:
        async def main():
            async with srv.connect() as ws:
                s = test_ntfs.Session(test, ws)
                await s.disks()
                await s.scan()
                await talk(s, await s.listing(), os.path.join(srv.workdir, "vtmvserver.log"))
        asyncio.run(main())
        test.assertTrue(srv.running(), srv.output())


async def fails_in_background(s, instruction, message, **params):
    """Starts the undelete thread of instruction with params, waits for it and joins it:
    it must end in the error message."""
    await s.ok(instruction, **params)
    answer = await s.undelete_end()
    s.test.assertEqual(answer.get("dataType"), "error", answer)
    s.test.assertEqual(answer["data"]["message"], message)


async def fails_in_both_background_forms(s, folder, message, numbers, count, check):
    """The undelete thread of the files numbers (path numbers, comma-separated) and that of
    the range of all count files listed, each into a new target in folder: each must end
    in the error message, and check(target) judges what it wrote."""
    for instruction, params in [
            ("start_ntfs_undelete_paths_thread", {"pathNos": numbers}),
            ("start_ntfs_undelete_specified_range_paths_thread", {"from": 0, "pathNum": count})]:
        with s.test.subTest(instruction):
            target = tempfile.mkdtemp(dir=folder)
            await fails_in_background(s, instruction, message, targetDir=target, **params)
            check(target)


class Volume:
    """MFT records of an image file, read and written with their fixups."""

    def __init__(self, path):
        self.f = open(path, "r+b")
        boot = self.read(0, 512)
        self.sector = struct.unpack_from("<H", boot, 11)[0]
        self.cluster = self.sector * boot[13]
        self.mft = struct.unpack_from("<Q", boot, 48)[0] * self.cluster
        c = struct.unpack_from("<b", boot, 64)[0]
        self.record_size = 1 << -c if c < 0 else c * self.cluster

    def close(self):
        self.f.close()

    def read(self, offset, size):
        self.f.seek(offset)
        return self.f.read(size)

    def record(self, number):
        raw = bytearray(self.read(self.mft + number * self.record_size, self.record_size))
        usa, count = struct.unpack_from("<HH", raw, 4)
        for i in range(1, count):
            raw[i * 512 - 2:i * 512] = raw[usa + 2 * i:usa + 2 * i + 2]
        return raw

    def write_record(self, number, raw):
        raw = bytearray(raw)
        usa, count = struct.unpack_from("<HH", raw, 4)
        usn = raw[usa:usa + 2]
        for i in range(1, count):
            raw[usa + 2 * i:usa + 2 * i + 2] = raw[i * 512 - 2:i * 512]
            raw[i * 512 - 2:i * 512] = usn
        self.f.seek(self.mft + number * self.record_size)
        self.f.write(raw)

    @staticmethod
    def attributes(raw):
        """(offset, type) of each attribute of a record."""
        at = struct.unpack_from("<H", raw, 20)[0]
        while at + 8 <= len(raw):
            kind, length = struct.unpack_from("<II", raw, at)
            if kind == 0xFFFFFFFF or length == 0:
                return
            yield at, kind
            at += length

    @staticmethod
    def file_name(raw):
        """(attribute offset, value offset, name) of the first $FILE_NAME."""
        for at, kind in Volume.attributes(raw):
            if kind == 0x30:
                value = at + struct.unpack_from("<H", raw, at + 20)[0]
                length = raw[value + 64]
                return at, value, raw[value + 66:value + 66 + 2 * length].decode("utf-16-le", errors="replace")
        return None

    def find(self, name):
        """The record numbers whose first name is name."""
        if not hasattr(self, "names"):
            self.names = {}
            for n in range(16, 4096):
                raw = self.record(n)
                if raw[:4] != b"FILE":
                    continue
                fn = self.file_name(raw)
                if fn:
                    self.names.setdefault(fn[2], []).append(n)
        return self.names.get(name, [])
