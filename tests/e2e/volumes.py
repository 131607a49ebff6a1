"""Disk images made at test time with the real tools, and the files written onto them.

Volumes (mkfs.fat, sfdisk, mtools):
    make_fat(path, size, fat=32, cluster=512, ...)  a FAT16/FAT32 volume, on an MBR disk
                                                    with one partition at START or bare
    mtools_env(when=None, utf8=False)               mtools' environment, stamped at when
    mkdir(image, folders, when=None, step=0)        folders made with mmd, in order
    put(image, files, when=None, first=2, step=0)   files written with mcopy, first-fit
    delete(image, names, when=None, step=0)         files deleted with mdel
    room(image, folder, n, when=None)               n entries more in a folder, free again
    hint(image, last)                               the FSInfo "last allocated" cluster
    Fat32(path)                                     a FAT32 partition's geometry, entries
                                                    and table, for tests that edit it
Mounts:
    tmpfs(path, size)                               a small tmpfs mounted at path (root)
Files (the same bytes on every run):
    lines(name, size, where, width)                 numbered lines that name their file
    track(name, points, seed)                       a GPS track (GPX)
    jpeg(work, seed, size, quality)                 a JPEG of noise made by cjpeg
    pdf(title, pages, seed)                         a PDF of text pages written by hand
Fixtures:
    unxz(name, path)                                a committed image, tests/fixtures/NAME
                                                    (an .xz file), unpacked to path
Other:
    run(*cmd, stdin=None, cwd=None, env=None)       a command that must succeed, quiet
    sha(data), sha_of(path)                         SHA-256 hex digests

An mtools image is a string: the path of a bare volume, or "path@@offset" for a volume at
a byte offset of a disk (make_fat returns the right one). Times are seconds since 1970,
given to mtools as SOURCE_DATE_EPOCH in UTC; where a helper takes step, its n-th command
runs at when + n * step, as a camera stamps each file it writes a little later.
"""
import contextlib
import hashlib
import lzma
import zlib
import os
import random
import shutil
import struct
import subprocess
import tempfile

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
START = 2048  # first sector of the one partition of a disk that make_fat partitions
SECTOR = 512


def mtools_env(when=None, utf8=False):
    """The environment for mtools (and mkfs.fat): no check of the drive's geometry; with
    when, every time it writes is when (seconds since 1970, UTC); with utf8, names beyond
    ASCII are read and written as UTF-8."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    if utf8:
        env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8")
    if when is not None:
        env.update(TZ="UTC", SOURCE_DATE_EPOCH=str(when))
    return env


def run(*cmd, stdin=None, cwd=None, env=None):
    """Runs cmd, which must succeed, with its output dropped (env: mtools_env() if None)."""
    subprocess.run(cmd, check=True, input=stdin, cwd=cwd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=mtools_env() if env is None else env)


def split(image):
    """(path, byte offset of the volume) of an mtools image."""
    path, _, offset = image.partition("@@")
    return path, int(offset or 0)


def make_fat(path, size, fat=32, cluster=512, label=None, serial=None, start=START,
             disk_id=None, when=None, utf8=False):
    """Makes a file of size bytes at path holding a FAT volume made by mkfs.fat (fat 16 or
    32, clusters of cluster bytes, volume label and serial, a hex string, when given).
    With start (a sector), the file is an MBR disk made by sfdisk (disk_id: its label id,
    a hex string) whose one partition, of type 0x0C, starts there and holds the volume;
    with start None the volume is the whole file. mkfs.fat stamps the volume at when.
    Returns the mtools image of the volume."""
    with open(path, "wb") as f:
        f.truncate(size)
    env = mtools_env(when, utf8)
    mkfs = ["mkfs.fat", "-F", str(fat), "-s", str(cluster // SECTOR)]
    if label is not None:
        mkfs += ["-n", label]
    if serial is not None:
        mkfs += ["-i", serial]
    if start is None:
        run(*mkfs, path, str(size // 1024), env=env)
        return path
    table = "label: dos\n" + (f"label-id: 0x{disk_id}\n" if disk_id else "") + f"{start},,c\n"
    run("sfdisk", "-q", path, stdin=table.encode(), env=env)
    run(*mkfs, "-h", str(start), f"--offset={start}", path,
        str((size // SECTOR - start) // 2), env=env)
    return f"{path}@@{start * SECTOR}"


def _mtools(image, when, utf8, *cmd):
    run(cmd[0], "-i", image, *cmd[1:], env=mtools_env(when, utf8))


def _at(when, step, n):
    return None if when is None else when + n * step


def mkdir(image, folders, when=None, step=0, utf8=False):
    """Makes each folder (a path such as "DCIM/100CANON") with mmd, in order."""
    for n, folder in enumerate([folders] if isinstance(folders, str) else folders):
        _mtools(image, _at(when, step, n), utf8, "mmd", "::" + folder)


def hint(image, last):
    """Sets the FSInfo sector's last allocated cluster of a FAT32 volume to last: mtools
    allocates from the free cluster after it on."""
    path, base = split(image)
    with open(path, "r+b") as f:
        f.seek(base)
        boot = f.read(SECTOR)
        ss = struct.unpack_from("<H", boot, 11)[0]
        f.seek(base + struct.unpack_from("<H", boot, 48)[0] * ss + 492)
        f.write(struct.pack("<I", last))


def put(image, files, when=None, first=2, step=0, utf8=False):
    """Writes files (name -> bytes, or (name, bytes) pairs, in order; a name is a path on
    the volume, its folders made before) with mcopy, one file at a time. With first (FAT32
    only), the allocator is sent back to cluster first before each file: the default 2 is
    first-fit, every file taking the lowest free clusters, gaps left by deleted files first;
    with first None, mtools goes on where its last write ended."""
    items = files.items() if isinstance(files, dict) else files
    with tempfile.TemporaryDirectory(prefix="vtmv-put-") as src:
        for n, (name, data) in enumerate(items):
            if first is not None:
                hint(image, first - 1)
            source = os.path.join(src, f"{n}.bin")
            with open(source, "wb") as f:
                f.write(data)
            _mtools(image, _at(when, step, n), utf8, "mcopy", source, "::" + name)
            os.remove(source)


def delete(image, names, when=None, step=0, utf8=False):
    """Deletes each file named (a path on the volume; mdel's wildcards hold) with mdel."""
    for n, name in enumerate([names] if isinstance(names, str) else names):
        _mtools(image, _at(when, step, n), utf8, "mdel", "::" + name)


def room(image, folder, n, when=None):
    """Grows folder (a path, "" for the root) by n entries, written empty and deleted,
    which mtools reuses: the folder then takes no cluster from the allocator while a test
    steers it."""
    put(image, [(f"{folder}/R{i}.TMP", b"") for i in range(n)], when=when, first=None)
    delete(image, f"{folder}/R*.TMP", when=when)


class Fat32:
    """A FAT32 volume's geometry, found from its boot sector at START (of a disk made by
    make_fat) or at base, for tests that read or edit its entries and table."""

    def __init__(self, path, base=START * SECTOR):
        self.path = path
        self.base = base
        with open(path, "rb") as f:
            f.seek(self.base)
            b = f.read(512)
        self.ss, self.spc = struct.unpack_from("<H", b, 11)[0], b[13]
        self.reserved, fats = struct.unpack_from("<H", b, 14)[0], b[16]
        total, self.fat_length = struct.unpack_from("<II", b, 32)
        self.root = struct.unpack_from("<I", b, 44)[0]
        self.data = self.base + (self.reserved + fats * self.fat_length) * self.ss
        self.last_cluster = (total - self.reserved - fats * self.fat_length) // self.spc + 1

    @property
    def image(self):
        """The volume as mtools names it."""
        return f"{self.path}@@{self.base}"

    def cluster(self, n):
        """The byte offset of cluster n."""
        return self.data + (n - 2) * self.spc * self.ss

    def entry(self, cluster, name11):
        """(byte offset, first cluster) of the short entry name11 in directory cluster."""
        with open(self.path, "rb") as f:
            f.seek(self.cluster(cluster))
            data = f.read(self.spc * self.ss)
        for pos in range(0, len(data), 32):
            if data[pos:pos + 11] == name11:
                hi, lo = struct.unpack_from("<H", data, pos + 20)[0], struct.unpack_from("<H", data, pos + 26)[0]
                return self.cluster(cluster) + pos, hi << 16 | lo
        raise AssertionError(f"{name11!r} not in cluster {cluster}")

    def set_first_cluster(self, at, n):
        """Sets the first cluster of the entry at byte offset at."""
        self.write(at + 20, struct.pack("<H", n >> 16))
        self.write(at + 26, struct.pack("<H", n & 0xFFFF))

    def table(self):
        """The first FAT's entries, cluster 0 to the last."""
        with open(self.path, "rb") as f:
            f.seek(self.base + self.reserved * self.ss)
            raw = f.read((self.last_cluster + 1) * 4)
        return struct.unpack(f"<{self.last_cluster + 1}I", raw)

    def chain(self, first):
        """The clusters of the chain from first, as the table links them."""
        table, out = self.table(), [first]
        while table[out[-1]] < 0x0FFFFFF8:
            out.append(table[out[-1]])
        return out

    def write(self, at, data):
        with open(self.path, "r+b") as f:
            f.seek(at)
            f.write(data)


@contextlib.contextmanager
def tmpfs(path, size):
    """A tmpfs of size (as mount takes it: "64m", "20k") mounted at path, which is made if
    it does not exist and then removed again; unmounted on leaving. Needs root."""
    made = not os.path.exists(path)
    if made:
        os.mkdir(path)
    try:
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path], check=True)
        try:
            yield path
        finally:
            subprocess.run(["umount", path], check=True)
    finally:
        if made:
            os.rmdir(path)


def lines(name, size, where="volume", width=6):
    """Numbered lines that name their file ("<name> line 000001 of the <where>"), cut to
    size: a text whose every cluster tells which file and which part it is."""
    out = b"".join(f"{name} line {i:0{width}d} of the {where}\n".encode()
                   for i in range(size // 30 + 1))
    return out[:size]


def track(name, points=260, seed=2):
    """A GPS track as a GPX file: an XML document of track points."""
    rnd = random.Random(seed)
    lat, lon = 47.37, 8.54
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<gpx version="1.1" creator="logger" xmlns="http://www.topografix.com/GPX/1/1">',
           f"<trk><name>{name}</name><trkseg>"]
    for i in range(points):
        lat += rnd.uniform(-1e-4, 1e-4)
        lon += rnd.uniform(-1e-4, 1e-4)
        out.append(f'<trkpt lat="{lat:.6f}" lon="{lon:.6f}"><ele>{400 + i % 37}.0</ele>'
                   f"<time>2024-05-01T10:{i // 60 % 60:02d}:{i % 60:02d}Z</time></trkpt>")
    out += ["</trkseg></trk>", "</gpx>", ""]
    return "\n".join(out).encode()


def jpeg(work, seed, size=(120, 80), quality=85):
    """A JPEG made by cjpeg from an image of noise of size (width, height) pixels; seed is
    a number or a random.Random to draw the noise from. work: a folder for the source."""
    rnd = seed if isinstance(seed, random.Random) else random.Random(seed)
    with tempfile.NamedTemporaryFile(dir=work, suffix=".ppm") as ppm:
        ppm.write(b"P6 %d %d 255\n" % size + bytes(rnd.randrange(256)
                                                   for _ in range(size[0] * size[1] * 3)))
        ppm.flush()
        return subprocess.run(["cjpeg", "-quality", str(quality), ppm.name], check=True,
                              capture_output=True).stdout


def pdf_of(objects, trailer=b""):
    """A PDF of the objects' bodies (numbered from 1) with its cross-reference table."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R %s>>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, trailer, xref)
    return bytes(out)


def pdf(title, pages=6, seed=1, compressed=False):
    """A PDF written out by hand: a catalogue, pages, fonts and long content streams of
    text, with its cross-reference table; the same bytes on every run. compressed: the
    content streams are deflated (/FlateDecode), so that every byte of the file is checked
    by a reader that inflates them; plain streams are not."""
    rnd = random.Random(seed)
    words = ["survey", "river", "bank", "station", "north", "gauge", "level", "flow"]
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for p in range(pages):
        text = "".join(f"BT /F1 9 Tf 40 {780 - 11 * k} Td ({title} page {p + 1} line {k}: "
                       + " ".join(rnd.choice(words) for _ in range(9)) + ") Tj ET\n"
                       for k in range(68)).encode()
        if compressed:
            data = zlib.compress(text, 9)
            objects.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data)
                           + data + b"\nendstream")
        else:
            objects.append(b"<< /Length %d >>\nstream\n" % len(text) + text + b"endstream")
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                       b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>"
                       % len(objects))
        kids.append(len(objects))
    objects[1] = (b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids)
                  + b"] /Count %d >>" % len(kids))
    return pdf_of(objects)


def unxz(name, path):
    """Unpacks the committed image tests/fixtures/<name> (an .xz file) to path; returns path."""
    with lzma.open(os.path.join(FIXTURES, name)) as src, open(path, "wb") as dst:
        shutil.copyfileobj(src, dst)
    return path


def sha(data):
    """The SHA-256 hex digest of data."""
    return hashlib.sha256(data).hexdigest()


def sha_of(path):
    """The SHA-256 hex digest of a file's contents."""
    with open(path, "rb") as f:
        return sha(f.read())
