"""Two deleted files in two folders that share a first cluster: the camera wrote the
thumbnail of a deleted photo into the photo's first clusters and deleted it in turn. The
README's stick request takes every record, both of them included, on FAT32 (made here by
mkfs.fat and mtools, the allocator steered to the photo's first cluster through the FSInfo
next-free hint, the thumbnail stamped later) and on exFAT (stick-exfat-shared.img.xz, made
once through exfat-fuse by tests/fixtures/make_stick_image.sh shared), in the foreground
and the background: the thumbnail, made later, comes back byte-identical and the photo,
whose first cluster it names, counts as failed with nothing written, so that no file holds
another's bytes; files that cannot be written are all counted as failed.
"""
import json
import os
import tempfile
import unittest

import stick
import volumes
from test_fat import contents, run_session, sha, unpack
from test_fat_stick import comes_back_as, every_deleted_file, unwritable

FAILED = "Failed to write {} of {} deleted files into the target directory!"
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
    volumes.put(fat.image, {THUMB: stick.thumbnail()}, when=stick.LATER, first=first)
    volumes.delete(fat.image, THUMB, when=stick.LATER)


class SharedCluster(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-shared-")
        d = cls.tmp.name
        cls.fat32 = os.path.join(d, "shared-fat32.img")
        make_fat32(cls.fat32, d)
        cls.exfat = os.path.join(d, "shared-exfat.img")
        volumes.unxz("stick-exfat-shared.img.xz", cls.exfat)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def check_written(self, fs, target):
        """Every deleted file but the photo written whole, the thumbnail byte-identical;
        nothing of the photo."""
        files = dict(stick.FILES, **{THUMB: stick.thumbnail()})
        got = contents(target)
        want = [p for p in stick.DELETED if p != PHOTO] + [THUMB]
        self.assertEqual(sorted(got), sorted(comes_back_as(fs, p) for p in want))
        for path in want:
            self.assertEqual(sha(got[comes_back_as(fs, path)]), sha(files[path]), path)

    def test_every_record_comes_back(self):
        async def talk(s):
            for disk, fs in ((0, "fat32"), (1, "exfat")):
                with self.subTest(fs=fs):
                    await s.call("list_disks")
                    parts = (await s.call("list_partitions", diskNo=disk))["data"]
                    await s.call("init_fat_undeletion", partitionNo=parts[0]["partitionNo"])
                    rows = await s.collected_paths()
                    records = every_deleted_file(rows)
                    by_name = {r["pathFullname"]: r for r in rows}
                    photo = by_name["/" + comes_back_as(fs, PHOTO)]
                    thumb = by_name["/" + comes_back_as(fs, THUMB)]
                    photo_dir = by_name["/DCIM/100CANON"]
                    thumb_dir = by_name["/MISC"]
                    self.assertEqual(photo["inode"], thumb["inode"])
                    self.assertEqual(len(records), len(stick.DELETED) + 1)
                    self.assertEqual({r["dfn"] for r in records}, {"/", "/DCIM/100CANON", "/MISC"})
                    sent = json.dumps(records)
                    one_failed = FAILED.format(1, len(records))
                    with tempfile.TemporaryDirectory() as fg, tempfile.TemporaryDirectory() as bg:
                        a = await s.call("undelete_paths_in_fat_partition", error=True,
                                         targetDir=fg, filter=3, fatRecords=sent)
                        self.assertEqual(a["data"].get("message"), one_failed)
                        self.check_written(fs, fg)
                        await s.call("start_fat_undelete_paths_thread", targetDir=bg, filter=3,
                                     fatRecords=sent)
                        done = await s.wait("get_fat_undelete_paths_progress", "undeletedPathNum")
                        await s.call("join_fat_undelete_paths_thread")
                        self.assertEqual(done["data"].get("message"), one_failed)
                        self.check_written(fs, bg)
                    # The preview gives what the copy writes.
                    for folder, name, data in ((photo_dir, photo, None),
                                               (thumb_dir, thumb, stick.thumbnail())):
                        await s.cd(folder)
                        got = (await s.call("read_file_contents_in_fat_current_directory",
                                            fileInodes=name["inode"]))["data"]
                        (_, n, body), = unpack(got["contents"])
                        self.assertEqual(body if n >= 0 else None, data, name["pathFullname"])
                    with tempfile.TemporaryDirectory() as target, unwritable(self, target):
                        a = await s.call("undelete_paths_in_fat_partition", error=True,
                                         targetDir=target, filter=3, fatRecords=sent)
                        self.assertEqual(a["data"]["message"],
                                         FAILED.format(len(records), len(records)))
        run_session(self, [{"path": self.fat32}, {"path": self.exfat}], talk)


if __name__ == "__main__":
    unittest.main()
