"""Two deleted files in two folders that share a first cluster: the camera wrote the
thumbnail of a deleted photo into the photo's first clusters and deleted it in turn. The
README's stick request brings back every record, both of them included, on FAT32 (made
here by mkfs.fat and mtools, the allocator steered to the photo's first cluster through
the FSInfo next-free hint) and on exFAT (stick-exfat-shared.img.xz, made once through
exfat-fuse by tests/fixtures/make_stick_image.sh shared), in the foreground and the
background; files that cannot be written are all counted as failed.
"""
import json
import lzma
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import stick
from test_fat import contents, run_session, sha
from test_fat_stick import FIXTURES, comes_back_as, every_deleted_file, unwritable

PHOTO = "DCIM/100CANON/IMG_0002.JPG"
THUMB = stick.THUMB


def make_fat32(path, work):
    """The FAT32 stick of stick.py, then the thumbnail written into the deleted photo's
    first cluster and deleted."""
    stick.make_fat32(path, work)
    fat = stick.Fat32(path)
    _, dcim = fat.entry(fat.root, b"DCIM       ")
    _, canon = fat.entry(dcim, b"100CANON   ")
    _, first = fat.entry(canon, b"\xe5MG_0002JPG")
    with open(path, "rb") as f:
        f.seek(fat.base + 48)
        fsinfo = struct.unpack("<H", f.read(2))[0]
    # mtools allocates from the cluster after the hint.
    fat.write(fat.base + fsinfo * fat.ss + 492, struct.pack("<I", first - 1))
    src = os.path.join(work, "THM_0002.THM")
    with open(src, "wb") as f:
        f.write(stick.thumbnail())
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    vol = f"{path}@@{fat.base}"
    for cmd in (["mcopy", "-i", vol, src, "::" + THUMB], ["mdel", "-i", vol, "::" + THUMB]):
        subprocess.run(cmd, check=True, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    os.remove(src)


class SharedCluster(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-shared-")
        d = cls.tmp.name
        cls.fat32 = os.path.join(d, "shared-fat32.img")
        make_fat32(cls.fat32, d)
        cls.exfat = os.path.join(d, "shared-exfat.img")
        with lzma.open(os.path.join(FIXTURES, "stick-exfat-shared.img.xz")) as src, \
                open(cls.exfat, "wb") as dst:
            shutil.copyfileobj(src, dst)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check_written(self, fs, target, cluster_size):
        """Every deleted file written: the thumbnail byte-identical, the photo at its size
        with its own bytes after the clusters the thumbnail took, the others whole."""
        files = dict(stick.FILES, **{THUMB: stick.thumbnail()})
        got = contents(target)
        want = stick.DELETED + [THUMB]
        self.assertEqual(sorted(got), sorted(comes_back_as(fs, p) for p in want))
        for path in want:
            data = got[comes_back_as(fs, path)]
            if path == PHOTO:
                taken = -(-len(stick.thumbnail()) // cluster_size) * cluster_size
                self.assertEqual(len(data), len(files[path]))
                self.assertEqual(data[:len(stick.thumbnail())], stick.thumbnail())
                self.assertEqual(sha(data[taken:]), sha(files[path][taken:]))
            else:
                self.assertEqual(sha(data), sha(files[path]), path)

    def test_every_record_comes_back(self):
        async def talk(s):
            for disk, fs, cluster_size in ((0, "fat32", 512), (1, "exfat", 4096)):
                with self.subTest(fs=fs):
                    await s.call("list_disks")
                    parts = (await s.call("list_partitions", diskNo=disk))["data"]
                    await s.call("init_fat_undeletion", partitionNo=parts[0]["partitionNo"])
                    rows = await s.collected_paths()
                    records = every_deleted_file(rows)
                    by_name = {r["pathFullname"]: r for r in rows}
                    photo = by_name["/" + comes_back_as(fs, PHOTO)]
                    thumb = by_name["/" + comes_back_as(fs, THUMB)]
                    self.assertEqual(photo["inode"], thumb["inode"])
                    self.assertEqual(len(records), len(stick.DELETED) + 1)
                    self.assertEqual({r["dfn"] for r in records}, {"/", "/DCIM/100CANON", "/MISC"})
                    sent = json.dumps(records)
                    with tempfile.TemporaryDirectory() as fg, tempfile.TemporaryDirectory() as bg:
                        n = (await s.call("undelete_paths_in_fat_partition", targetDir=fg,
                                          filter=3, fatRecords=sent))["data"]["realPathNum"]
                        self.assertEqual(n, str(len(records)))
                        self.check_written(fs, fg, cluster_size)
                        await s.call("start_fat_undelete_paths_thread", targetDir=bg, filter=3,
                                     fatRecords=sent)
                        done = await s.wait("get_fat_undelete_paths_progress", "undeletedPathNum")
                        await s.call("join_fat_undelete_paths_thread")
                        self.assertEqual(done["data"]["undeletedPathNum"], n)
                        self.check_written(fs, bg, cluster_size)
                    with tempfile.TemporaryDirectory() as target, unwritable(self, target):
                        a = await s.call("undelete_paths_in_fat_partition", error=True,
                                         targetDir=target, filter=3, fatRecords=sent)
                        self.assertEqual(a["data"]["message"],
                                         f"Failed to write {len(records)} of {len(records)} "
                                         "deleted files into the target directory!")
        run_session(self, [{"path": self.fat32}, {"path": self.exfat}], talk)


if __name__ == "__main__":
    unittest.main()
