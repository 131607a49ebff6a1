"""The NTFS undelete fixtures (tests/fixtures/ntfs-undelete.img.xz, ntfs-paths.img.xz) and
crafted copies of them.

unpack() gives a private copy of the volume; craft() edits MFT records of such a copy as
a damaged or hostile volume would hold them. Records are edited with their multi-sector
fixups undone and redone, as NTFS stores them.
"""
import hashlib
import json
import lzma
import os
import struct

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
