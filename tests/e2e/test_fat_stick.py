"""A camera's stick over the websocket, on FAT32 (made here by mkfs.fat and mtools) and on
exFAT (stick-exfat.img.xz): the README's request that brings back every deleted file,
those in folders that still exist included, from the records of the path walk; the walk
listing both folders that share a first cluster; copies that cannot all be written
answered with an error that holds the counts, in the foreground and the background, a
partial file kept; an inode that names no entry; a volume whose boot sector is gone or
that ends inside its FAT, and inodes that are no folder, refused. The harness checks the
images are unchanged afterwards.
"""
import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import stick
import volumes
from test_fat import run_session, sha, written

DELETED = 0x80000  # "pathAttrs" of a deleted path


def comes_back_as(fs, path):
    """Where a deleted file comes back: FAT keeps no first letter of a deleted short name."""
    folder, _, name = path.rpartition("/")
    if fs == "fat32" and "." in name and name.upper() == name:
        name = "_" + name[1:]
    return (folder + "/" if folder else "") + name


def names_on(fs):
    return {comes_back_as(fs, path): sha(dict(stick.FILES)[path]) for path in stick.DELETED}


def every_deleted_file(rows):
    """The README's records: each deleted path none of whose folders is deleted, in its
    folder; a deleted folder brings everything in it. Paths of inode 0 hold nothing."""
    by_no = {r["pathNo"]: r for r in rows}

    def deleted(r):
        return int(r["pathAttrs"]) & DELETED != 0

    def folders_of(r):
        while r.get("parentNo") is not None:
            r = by_no[r["parentNo"]]
            yield r
    records = []
    for r in rows:
        if deleted(r) and r["inode"] != "0" and not any(deleted(f) for f in folders_of(r)):
            parent = by_no[r["parentNo"]]
            records.append({"dfn": parent["pathFullname"], "di": parent["inode"], "fi": r["inode"]})
    return records


@contextlib.contextmanager
def unwritable(test, directory):
    """directory made read-only, for root too (the immutable attribute)."""
    if os.geteuid() != 0:
        os.chmod(directory, 0o555)
        try:
            yield
        finally:
            os.chmod(directory, 0o755)
        return
    if subprocess.run(["chattr", "+i", directory], stderr=subprocess.DEVNULL).returncode != 0:
        test.skipTest("no immutable attribute on this file system")
    try:
        yield
    finally:
        subprocess.run(["chattr", "-i", directory], check=True)


class Stick(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-stick-")
        d = cls.tmp.name
        cls.fat32 = os.path.join(d, "stick-fat32.img")
        stick.make_fat32(cls.fat32, d)
        cls.exfat = os.path.join(d, "stick-exfat.img")
        volumes.unxz("stick-exfat.img.xz", cls.exfat)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def copy(self, name):
        path = os.path.join(self.tmp.name, name)
        shutil.copyfile(self.fat32, path)
        return path

    def run_session(self, disks, talk):
        run_session(self, [{"path": p} for p in disks], talk)

    async def open(self, s, disk):
        await s.call("list_disks")
        parts = (await s.call("list_partitions", diskNo=disk))["data"]
        self.assertEqual([p["startSector"] for p in parts], [str(stick.START)])
        return parts[0]

    def test_every_deleted_file_comes_back(self):
        async def talk(s):
            for disk, fs, kind in ((0, "fat32", 4), (1, "exfat", 0x200)):
                with self.subTest(fs=fs):
                    p = await self.open(s, disk)
                    self.assertEqual(p["partitionType"], kind)
                    await s.call("init_fat_undeletion", partitionNo=p["partitionNo"])
                    rows = await s.collected_paths()
                    records = every_deleted_file(rows)
                    self.assertEqual({r["dfn"] for r in records}, {"/", "/DCIM/100CANON"})
                    with tempfile.TemporaryDirectory() as target:
                        n = (await s.call("undelete_paths_in_fat_partition", targetDir=target,
                                          filter=3, fatRecords=json.dumps(records)))["data"]
                        self.assertEqual(written(target), names_on(fs))
                        self.assertEqual(n["realPathNum"], str(len(stick.DELETED)))
        self.run_session([self.fat32, self.exfat], talk)

    def test_walk_lists_both_folders_that_share_a_cluster(self):
        # A deleted folder whose first cluster the live DCIM/100CANON took over: both are
        # listed, each with the photos the cluster holds now.
        image = self.copy("shared.img")
        fat = stick.Fat32(image)
        volumes.mkdir(fat.image, "OLD")
        volumes.run("mrd", "-i", fat.image, "::OLD")
        _, dcim = fat.entry(fat.root, b"DCIM       ")
        _, canon = fat.entry(dcim, b"100CANON   ")
        old, _ = fat.entry(fat.root, b"\xe5LD        ")
        fat.set_first_cluster(old, canon)

        async def talk(s):
            p = await self.open(s, 0)
            await s.call("init_fat_undeletion", partitionNo=p["partitionNo"])
            names = {r["pathFullname"] for r in await s.collected_paths()}
            for folder in ("/DCIM/100CANON", "/_LD"):
                self.assertIn(folder + "/IMG_0001.JPG", names)
                self.assertIn(folder + "/_MG_0002.JPG", names)
        self.run_session([image], talk)

    def test_failures_are_errors_with_the_counts(self):
        # The last cluster of the volume holds a deleted file whose size runs past it.
        image = self.copy("partial.img")
        fat = stick.Fat32(image)
        at, _ = fat.entry(fat.root, b"\xe5OLIDA~1TXT")
        fat.set_first_cluster(at, fat.last_cluster)
        fat.write(fat.cluster(fat.last_cluster), b"tail of the volume")

        async def talk(s):
            p = await self.open(s, 0)
            await s.call("init_fat_undeletion", partitionNo=p["partitionNo"])
            rows = await s.collected_paths()
            mark = next(r for r in rows if r["pathFullname"] == "/MISC/AUTPRINT.MRK")
            misc = next(r for r in rows if r["pathFullname"] == "/MISC")
            records = every_deleted_file(rows) + [
                {"dfn": "/MISC", "di": misc["inode"], "fi": mark["inode"]}]
            failed = "Failed to write {} of 4 deleted files into the target directory!"
            with tempfile.TemporaryDirectory() as target:
                a = await s.call("undelete_paths_in_fat_partition", error=True, targetDir=target,
                                 filter=3, fatRecords=json.dumps(records))
                self.assertEqual(a["data"]["message"], failed.format(1))
                got = written(target)
                want = names_on("fat32")
                del want["Holiday plans.txt"]
                want["MISC/AUTPRINT.MRK"] = sha(dict(stick.FILES)["MISC/AUTPRINT.MRK"])
                self.assertEqual({k: v for k, v in got.items() if k != "Holiday plans.txt"}, want)
                with open(os.path.join(target, "Holiday plans.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"tail of the volume".ljust(512, b"\0"))
                # The same in the background: the progress query answers the error.
                await s.call("start_fat_undelete_paths_thread", targetDir=target, filter=3,
                             fatRecords=json.dumps(records))
                a = await s.wait("get_fat_undelete_paths_progress", "undeletedPathNum")
                await s.call("join_fat_undelete_paths_thread")
                self.assertEqual(a["data"]["message"], failed.format(1))
                self.assertEqual(len(written(target)), 2 * len(got))
            with tempfile.TemporaryDirectory() as target, unwritable(self, target):
                a = await s.call("undelete_paths_in_fat_partition", error=True, targetDir=target,
                                 filter=3, fatRecords=json.dumps(records))
                self.assertEqual(a["data"]["message"], failed.format(4))

            canon = next(r for r in rows if r["pathFullname"] == "/DCIM/100CANON")
            await s.cd(canon)
            with tempfile.TemporaryDirectory() as target, unwritable(self, target):
                a = await s.call("undelete_all_paths_in_fat_current_directory", error=True,
                                 targetDir=target, filter=3)
                self.assertEqual(a["data"]["message"],
                                 "Failed to write 5 of 5 deleted files into the target directory!")
            with tempfile.TemporaryDirectory() as target:
                photos = [x["inode"] for x in await s.listing() if x["pathFullname"].endswith(".JPG")]
                a = await s.call("undelete_paths_in_fat_current_directory", error=True,
                                 targetDir=target, pathInodes=",".join(photos + ["123456"]))
                self.assertEqual(a["data"]["message"],
                                 "The inode 123456 is not an entry of the current directory!")
                self.assertEqual(os.listdir(target), [])
                n = (await s.call("undelete_paths_in_fat_current_directory", targetDir=target,
                                  pathInodes=",".join(photos)))["data"]["realPathNum"]
                self.assertEqual(int(n), len(written(target)))
                self.assertEqual(int(n), 5)
        self.run_session([image], talk)

    def test_damaged_volumes_and_what_is_no_folder_are_refused(self):
        zeroed = self.copy("zeroed.img")
        fat = stick.Fat32(zeroed)
        fat.write(fat.base, bytes(512))
        cut = self.copy("cut.img")
        fat = stick.Fat32(cut)
        with open(cut, "r+b") as f:
            f.truncate(fat.base + (fat.reserved + fat.fat_length // 2) * fat.ss)

        async def talk(s):
            p = await self.open(s, 0)
            self.assertEqual(p["partitionType"], 0)
            a = await s.call("init_fat_undeletion", error=True, partitionNo=p["partitionNo"])
            self.assertEqual(a["data"]["message"], "The target partition not FAT or exFAT!")
            p = await self.open(s, 1)
            self.assertEqual(p["partitionType"], 4)
            a = await s.call("init_fat_undeletion", error=True, partitionNo=p["partitionNo"])
            self.assertEqual(a["data"]["message"], "The FAT of the partition cannot be read!")
            a = await s.call("list_paths_in_fat_current_directory", error=True, filter=3,
                             **{"from": 0}, pathNum=10)
            self.assertEqual(a["data"]["message"], "The global session result type[0] not about FAT!")

            p = await self.open(s, 2)
            await s.call("init_fat_undeletion", partitionNo=p["partitionNo"])
            root = {r["pathFullname"]: r for r in await s.listing()}
            before = await s.listing()
            for inode in (1, 123456):
                a = await s.call("change_fat_current_directory", error=True, inode=inode,
                                 currentDirectory="/x")
                self.assertEqual(a["data"]["message"],
                                 f"The inode {inode} is not a directory of the partition!")
            await s.cd(root["/MISC"])
            mark = next(x for x in await s.listing() if x["pathFullname"] == "/MISC/AUTPRINT.MRK")
            a = await s.call("change_fat_current_directory", error=True, inode=mark["inode"],
                             currentDirectory="/MISC/AUTPRINT.MRK")
            self.assertEqual(a["data"]["message"],
                             f"The inode {mark['inode']} is not a directory of the partition!")
            info = (await s.call("get_infos_about_fat_current_directory"))["data"]
            self.assertEqual(info["currentDirectory"], "/MISC")
            await s.cd({"inode": 0, "pathFullname": "/"})
            self.assertEqual(await s.listing(), before)
        self.run_session([zeroed, cut, self.fat32], talk)


if __name__ == "__main__":
    unittest.main()
