"""Disks are only read, and a deleted file whose data cannot be read is written only as far
as it could be read, over the websocket:

- ReadOnlyImage: a FAT16 image on a read-only bind mount, and attached to a read-only loop
  device, is served: list_disks, list_partitions, the walk and the undelete of every
  deleted file, each whole; every descriptor the service holds of the image is open for
  reading only (/proc/PID/fdinfo), and the image is unchanged.
- Damage: a deleted FAT16 file and a deleted exFAT file whose clusters fail to read (the
  image shown through tests/tools/faulty_fuse.c, failing reads over a stretch inside the
  file), and a deleted FAT16 file whose clusters run past the end of an image cut short:
  in every form of the undelete (chosen files of a folder, the partition's records in the
  foreground and in the background) the file holds exactly its bytes before the stretch
  that could not be read, counts as failed, and the service log's line gives those bytes;
  its preview gives no bytes.
"""
import asyncio
import contextlib
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

import volumes
import vtmv
from fat_undelete import FAILED, ROOT, unpack
from test_fat import Session, contents
from test_fat_stick import every_deleted_file

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import faulty_fuse  # noqa: E402

CLUSTER = 4096
MiB = 1 << 20
READ_ERROR = "a read error"


def random_bytes(seed, n):
    return random.Random(seed).randbytes(n)


# A FAT16 volume of 4 KiB clusters (eight sectors each): "Kept.bin" live, "Gone photo.bin"
# and "Last clip.bin" deleted (long names keep their first letter), written in that order
# on an empty volume so that each lies in a row.
GONE, LAST = "Gone photo.bin", "Last clip.bin"
FILES = {"Kept.bin": random_bytes(1, 3 * CLUSTER + 100),
         GONE: random_bytes(2, 82944),
         LAST: random_bytes(3, 5 * CLUSTER + 7)}
DELETED = (GONE, LAST)


def make_fat(path, size=32 * MiB):
    image = volumes.make_fat(path, size, fat=16, cluster=CLUSTER, serial="0BAD5EC7", start=None,
                             when=1700000000)
    volumes.put(image, list(FILES.items()), when=1700000000)
    volumes.delete(image, DELETED, when=1700000100)
    return path


def offset_in(path, data):
    """The byte offset of data's first 4 KiB in the image at path (random bytes: one place)."""
    with open(path, "rb") as f:
        raw = f.read()
    at = raw.find(data[:CLUSTER])
    assert at > 0 and raw.find(data[:CLUSTER], at + 1) < 0, "the file's bytes are not in one place"
    return at


@contextlib.contextmanager
def read_only_bind(folder):
    """folder shown again, read-only, through a bind mount; yields the mount point."""
    with tempfile.TemporaryDirectory(prefix="vtmv-ro-") as point:
        subprocess.run(["mount", "--bind", folder, point], check=True)
        try:
            subprocess.run(["mount", "-o", "remount,ro,bind", point], check=True)
            yield point
        finally:
            subprocess.run(["umount", point], check=True)


def descriptor_flags(pid, path):
    """The open flags of each descriptor of process pid that names path."""
    flags = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") != path:
                continue
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                flags += [int(l.split()[1], 8) for l in f if l.startswith("flags:")]
        except OSError:
            continue  # closed meanwhile
    return flags


def by_name(rows):
    return {r["pathFullname"].lstrip("/"): r for r in rows}


async def undelete_every_way(s, rows, names):
    """The deleted files names (in the root), undeleted by the partition's records in the
    foreground, then in the background, then as chosen files of the root: for each way,
    (its answer's message, its target, the files it wrote)."""
    records = json.dumps([r for r in every_deleted_file(rows)
                          if r["fi"] in {by_name(rows)[n]["inode"] for n in names}])
    out = {}
    with tempfile.TemporaryDirectory(prefix="vtmv-fg-") as fg, \
            tempfile.TemporaryDirectory(prefix="vtmv-bg-") as bg, \
            tempfile.TemporaryDirectory(prefix="vtmv-cd-") as cd:
        a = await s.call("undelete_paths_in_fat_partition", error=True, targetDir=fg, filter=3,
                         fatRecords=records)
        out["partition"] = (a["data"].get("message"), fg, contents(fg))
        await s.call("start_fat_undelete_paths_thread", targetDir=bg, filter=3, fatRecords=records)
        a = await s.wait("get_fat_undelete_paths_progress", "undeletedPathNum")
        await s.call("join_fat_undelete_paths_thread")
        out["background"] = (a["data"].get("message"), bg, contents(bg))
        await s.cd(ROOT)
        a = await s.call("undelete_paths_in_fat_current_directory", error=True, targetDir=cd,
                         pathInodes=",".join(by_name(rows)[n]["inode"] for n in names))
        out["folder"] = (a["data"].get("message"), cd, contents(cd))
    return out


@contextlib.contextmanager
def read_only_loop(image):
    """image attached to a read-only loop device; yields the device's path."""
    made = subprocess.run(["losetup", "-r", "-f", "--show", image], capture_output=True, text=True)
    if made.returncode != 0:
        raise unittest.SkipTest("no loop device: " + made.stderr.strip())
    device = made.stdout.strip()
    try:
        yield device
    finally:
        subprocess.run(["losetup", "-d", device], check=True)


@contextlib.contextmanager
def on_read_only_mount(image):
    with read_only_bind(os.path.dirname(image)) as ro:
        yield os.path.join(ro, os.path.basename(image))


class ReadOnlyImage(unittest.TestCase):
    maxDiff = None

    def test_an_image_only_readable_is_served(self):
        # The image on a read-only bind mount, and as a read-only loop device: listed, its
        # partition walked and its deleted files undeleted whole, through descriptors open
        # for reading only; the image keeps its bytes.
        for how, present in (("read-only bind mount", on_read_only_mount),
                             ("read-only loop device", read_only_loop)):
            with self.subTest(how), tempfile.TemporaryDirectory(prefix="vtmv-ro-src-") as src:
                path = make_fat(os.path.join(src, "card.img"))
                before = vtmv.sha256_file(path)
                with present(path) as disk:
                    with self.assertRaises(OSError):  # read-only indeed
                        with open(disk, "r+b", buffering=0) as f:
                            f.write(b"\0")
                    self.serve(disk)
                self.assertEqual(vtmv.sha256_file(path), before)

    def serve(self, disk):
        with vtmv.Server(disks=[{"path": disk}]) as srv:
            async def main():
                async with srv.connect() as ws:
                    s = Session(self, ws)
                    disks = (await s.call("list_disks"))["data"]
                    self.assertEqual(len(disks), 1, disks)
                    rows = await s.rows_of(0)
                    flags = descriptor_flags(srv.proc.pid, disk)
                    self.assertTrue(flags, "the service holds no descriptor of the image")
                    for f in flags:
                        self.assertEqual(f & os.O_ACCMODE, os.O_RDONLY, oct(f))
                    with tempfile.TemporaryDirectory() as target:
                        a = await s.call("undelete_paths_in_fat_partition", targetDir=target,
                                         filter=3, fatRecords=json.dumps(every_deleted_file(rows)))
                        self.assertIsNone(a["data"].get("message"), a)
                        self.assertEqual(contents(target), {n: FILES[n] for n in DELETED})
            asyncio.run(main())


class Damage(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-damage-")
        try:
            cls.program = faulty_fuse.build(cls.tmp.name)
        except faulty_fuse.FaultyFuseMissing as e:
            cls.program, cls.no_fuse = None, str(e)

    @contextlib.contextmanager
    def faulty(self, image, stretches):
        """The image through faulty_fuse, or the test skipped where FUSE cannot mount."""
        if self.program is None:
            self.skipTest(self.no_fuse)
        with contextlib.ExitStack() as stack:
            try:
                got = stack.enter_context(
                    faulty_fuse.mounted(image, self.tmp.name, stretches, self.program))
            except faulty_fuse.FaultyFuseMissing as e:
                self.skipTest(str(e))
            yield got

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def served(self, disk, backing, name, written, size, why=READ_ERROR, meanwhile=None):
        """Every way of undeleting the deleted file name of the root (size bytes) from the
        volume disk (the harness checks backing, the image under it, unchanged): each
        writes exactly written bytes of it (its first ones), counts it as failed and logs
        that many bytes written and why; its preview gives no bytes. meanwhile() runs after
        the walk, before the first undelete. Returns the bytes written."""
        real_sha = vtmv.sha256_file
        with mock.patch.object(vtmv, "sha256_file", lambda p: real_sha(backing if p == disk else p)), \
                vtmv.Server(disks=[{"path": disk}]) as srv:
            async def main():
                async with srv.connect() as ws:
                    s = Session(self, ws)
                    rows = await s.rows_of(0)
                    if meanwhile is not None:
                        meanwhile()
                    ways = await undelete_every_way(s, rows, [name])
                    await s.cd(ROOT)
                    got = (await s.call("read_file_contents_in_fat_current_directory",
                                        fileInodes=by_name(rows)[name]["inode"]))["data"]
                    return ways, unpack(got["contents"])
            ways, preview = asyncio.run(main())
            out = None
            for way, (message, target, files) in ways.items():
                with self.subTest(way=way):
                    self.assertIsNotNone(message, way)
                    self.assertEqual(FAILED.search(message).groups(), ("1", "1"), message)
                    self.assertEqual(sorted(files), [name] if written else [])
                    data = files.get(name, b"")
                    self.assertEqual(len(data), written)
                    logged = vtmv.not_whole_lines(srv.workdir, [target])
                    self.assertEqual(logged.get(name), (written, size, why), logged)
                    out = data
            self.assertEqual([(n, body) for _, n, body in preview], [(-1, b"")])
        return out

    def test_fat_read_errors_end_the_file_where_they_begin(self):
        path = make_fat(os.path.join(self.tmp.name, "fat.img"))
        gone = FILES[GONE]
        start = offset_in(path, gone)
        # Inside a cluster (its fourth sector on), and at a cluster's first byte.
        for at in (2 * CLUSTER + 3 * 512, 5 * CLUSTER):
            with self.subTest(bad_from=at), \
                    self.faulty(path, [(start + at, 1024)]) as (disk, errors):
                data = self.served(disk, path, GONE, at, len(gone))
                self.assertEqual(data, gone[:at])
                self.assertTrue(errors(), "no read reached the bad stretch")

    def test_exfat_read_error(self):
        path = os.path.join(self.tmp.name, "exfat-deleted.img")
        with open(vtmv.fixture("exfat-deleted.img"), "rb") as f, open(path, "wb") as out:
            out.write(f.read())
        with open(os.path.join(volumes.FIXTURES, "samples", "deleted-long.txt"), "rb") as f:
            text = f.read()
        start = offset_in(path, text)
        at = 3 * 512
        with self.faulty(path, [(start + at, 512)]) as (disk, errors):
            data = self.served(disk, path, "A deleted long name.txt", at, len(text))
            self.assertEqual(data, text[:at])
            self.assertTrue(errors())

    def test_an_image_cut_short(self):
        # The volume's boot sector says 32 MiB; the image ends inside the last file's
        # clusters, cut before the service opens it or while it has it open (after the walk).
        last = FILES[LAST]
        at = 3 * CLUSTER + 512
        for when, why in (("before", "not all of it could be written, the disk ends inside it"),
                          ("while open", READ_ERROR)):
            with self.subTest(cut=when):
                path = make_fat(os.path.join(self.tmp.name, "cut.img"))
                cut = offset_in(path, last) + at
                if when == "before":
                    os.truncate(path, cut)
                    data = self.served(path, path, LAST, at, len(last), why)
                else:
                    # The harness's checksum is of the image as it was cut.
                    copy = path + ".cut"
                    with open(path, "rb") as f, open(copy, "wb") as out:
                        out.write(f.read(cut))
                    data = self.served(path, copy, LAST, at, len(last), why,
                                       meanwhile=lambda: os.truncate(path, cut))
                self.assertEqual(data, last[:at])


if __name__ == "__main__":
    unittest.main()
