"""Writes under a target folder over the websocket: a link inside the target (at a folder
and at a file) is never written through, in the FAT undelete (foreground and background),
the NTFS undelete and carving's recovery, and the answer names the link; a target that
another user made and put a link in is no way out either, and what is written there is
that user's, 0600 for files and 0700 for folders; a target inside a mount of the very
image the service reads (ntfs-3g, and exfat-fuse over a loop device) is refused before
anything is written, the image unchanged. Needs root (chown, mounts); the mounts need FUSE.
"""
import asyncio
import json
import os
import pwd
import random
import shutil
import stat
import subprocess
import tempfile
import unittest

import carving
import ntfs_image
import volumes
import vtmv
from test_fat import Session as FatSession
from test_fat_stick import every_deleted_file
from test_ntfs import request as ntfs_request

RND = random.Random(48)
FAT_FILES = {"DCIM/F1.BIN": RND.randbytes(70000), "DCIM/F2.BIN": RND.randbytes(90000),
             "DCIM/F3.BIN": RND.randbytes(20000), "DOCS/D1.BIN": RND.randbytes(30000)}
FAT_DELETED = ["DCIM/F2.BIN", "DCIM/F3.BIN", "DOCS/D1.BIN"]
# A deleted entry loses its first letter: mdel marks it, and the undelete writes "_".
WRITTEN_AS = {"DCIM/F2.BIN": "DCIM/_2.BIN", "DCIM/F3.BIN": "DCIM/_3.BIN",
              "DOCS/D1.BIN": "DOCS/_1.BIN"}
VICTIM = b"outside, never to be overwritten\n"


def refusal(link):
    return f"'{link}' is a link inside the target: nothing is written through a link."


def failed(n, of, kind, link):
    return f"Failed to write {n} of {of} {kind} files into the target directory! " + refusal(link)


def tree(root):
    """relative path -> bytes of every regular file under root, links not followed."""
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            if not os.path.islink(p):
                with open(p, "rb") as f:
                    out[os.path.relpath(p, root)] = f.read()
    return out


def owners_and_modes(root):
    """relative path -> (uid, gid, permission bits) of everything under root but links."""
    out = {}
    for d, dirs, names in os.walk(root):
        for n in dirs + names:
            st = os.lstat(os.path.join(d, n))
            if not stat.S_ISLNK(st.st_mode):
                out[os.path.relpath(os.path.join(d, n), root)] = (
                    st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode))
    return out


def fuse_ready():
    return os.path.exists("/dev/fuse") and shutil.which("ntfs-3g") is not None


@unittest.skipUnless(os.geteuid() == 0, "chown and mounts need root")
class TargetSafety(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-target-safety-")
        cls.fat = volumes.make_fat(os.path.join(cls.tmp, "fat.img"), 16 << 20, fat=16,
                                   start=None)
        volumes.mkdir(cls.fat, ["DCIM", "DOCS"])
        volumes.put(cls.fat, FAT_FILES, first=None)
        volumes.delete(cls.fat, FAT_DELETED)
        cls.nobody = pwd.getpwnam("nobody")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def place(self, links=(), owner=None):
        """A fresh target and a folder outside it holding one file; links: target-relative
        names made links to "outside" ("DIR") or to the file in it ("DIR/file"), folders
        above them made first. With owner (a pwd entry) everything is that user's, as if
        the user had made the target and the links."""
        base = tempfile.mkdtemp(dir=self.tmp)
        target, outside = os.path.join(base, "target"), os.path.join(base, "outside")
        os.mkdir(target)
        os.mkdir(outside)
        with open(os.path.join(outside, "victim"), "wb") as f:
            f.write(VICTIM)
        for name in links:
            where = os.path.join(target, name)
            os.makedirs(os.path.dirname(where), exist_ok=True)
            os.symlink(os.path.join(outside, "victim") if "." in os.path.basename(name)
                       else outside, where)
        if owner is not None:
            for d, dirs, names in os.walk(target):
                for n in [d] + [os.path.join(d, x) for x in dirs + names]:
                    os.lchown(n, owner.pw_uid, owner.pw_gid)
        return target, outside

    def check_outside(self, outside):
        self.assertEqual(tree(outside), {"victim": VICTIM})

    # --- FAT -----------------------------------------------------------------------------
    def fat_session(self, talk):
        with vtmv.Server(disks=[{"path": self.fat}]) as srv:
            async def main():
                async with srv.connect() as ws:
                    s = FatSession(self, ws)
                    await talk(s, every_deleted_file(await s.rows_of(0)))
            asyncio.run(main())
            with open(os.path.join(srv.workdir, "vtmvserver.log"), encoding="utf-8") as f:
                return f.read()

    def test_fat_links_in_the_target(self):
        # (link, files the undelete writes, files refused)
        cases = [("DCIM", {"DOCS/D1.BIN"}, 2), ("DCIM/_2.BIN", {"DCIM/F3.BIN", "DOCS/D1.BIN"}, 1)]
        logs = []

        async def talk(s, records):
            self.assertEqual(len(records), 3)
            for link, written, refused in cases:
                for background in (False, True):
                    with self.subTest(link=link, background=background):
                        target, outside = self.place([link])
                        params = dict(targetDir=target, filter=3, fatRecords=json.dumps(records))
                        if background:
                            await s.call("start_fat_undelete_paths_thread", **params)
                            a = await s.wait("get_fat_undelete_paths_progress", "undeletedPathNum")
                            await s.call("join_fat_undelete_paths_thread")
                        else:
                            a = await s.call("undelete_paths_in_fat_partition", error=True, **params)
                        self.assertEqual(a["data"].get("message"),
                                         failed(refused, 3, "deleted", os.path.join(target, link)))
                        self.check_outside(outside)
                        self.assertEqual(tree(target), {WRITTEN_AS[k]: FAT_FILES[k] for k in written})
                        logs.append(os.path.join(target, link))
        log = self.fat_session(talk)
        for link in logs:  # the service log's line of each file refused names its link
            self.assertIn(refusal(link), log)

    def test_fat_target_of_another_user(self):
        async def talk(s, records):
            target, outside = self.place(["DCIM"], owner=self.nobody)
            a = await s.call("undelete_paths_in_fat_partition", error=True, targetDir=target,
                             filter=3, fatRecords=json.dumps(records))
            self.assertEqual(a["data"].get("message"),
                             failed(2, 3, "deleted", os.path.join(target, "DCIM")))
            self.check_outside(outside)
            self.assertEqual(tree(target), {"DOCS/_1.BIN": FAT_FILES["DOCS/D1.BIN"]})
            who = (self.nobody.pw_uid, self.nobody.pw_gid)
            self.assertEqual(owners_and_modes(target), {"DOCS": who + (0o700,),
                                                        "DOCS/_1.BIN": who + (0o600,)})
        self.fat_session(talk)

    # --- NTFS ----------------------------------------------------------------------------
    def ntfs_undelete_all(self, image, links):
        _, files = ntfs_image.manifest()
        out = {}

        async def talk(s, paths, _log):
            self.assertEqual(len(paths), len(files))
            numbers = ",".join(str(p["pathNo"]) for p in paths)
            for link in links:
                with self.subTest(link=link):
                    target, outside = self.place([link])
                    answer = await s.ws.request(ntfs_request(
                        "undelete_ntfs_scanned_paths", targetDir=target, pathNos=numbers))
                    self.check_outside(outside)
                    out[link] = (answer, target, tree(target))
        ntfs_image.serve(self, image, talk)
        return files, out

    def test_ntfs_links_in_the_target(self):
        image = ntfs_image.unpack(self.tmp)
        files, out = self.ntfs_undelete_all(image, ["gone", "single.bin"])
        written = {p for p, e in files.items() if e.get("type", "file") == "file"}
        for link in ("gone", "single.bin"):
            answer, target, left = out[link]
            self.assertEqual(answer.get("dataType"), "error", answer)
            message = answer["data"]["message"]
            self.assertTrue(message.endswith(refusal(os.path.join(target, link))), message)
            # Every other file is written: the refused ones alone are missing.
            self.assertEqual(sorted(written - set(left)),
                             sorted(p for p in written if p == link or p.startswith(link + "/")))

    # --- carving -------------------------------------------------------------------------
    def test_carving_links_in_the_target(self):
        archives = []
        for i in range(2):
            member = os.path.join(self.tmp, f"member{i}.bin")
            with open(member, "wb") as f:
                f.write(RND.randbytes(40000))
            archive = os.path.join(self.tmp, f"member{i}.zip")
            subprocess.run(["zip", "-q", "-X", "-0", "-j", archive, member], check=True)
            with open(archive, "rb") as f:
                archives.append(f.read())
        raw = carving.write_raw(os.path.join(self.tmp, "raw.img"), RND.randbytes(1 << 20),
                                archives, 0x4000, 512)
        # (link, lotsNum, what is written, files refused)
        cases = [("file1", 1, {"file2/file2.zip": archives[1]}, 1),
                 ("file1.zip", 0, {"file2.zip": archives[1]}, 1)]
        with vtmv.Server(disks=[{"path": raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await carving.search_disk(self, ws, ["zip"])
                    for link, lots, written, refused in cases:
                        with self.subTest(link=link):
                            target, outside = self.place([link])
                            answer = await ws.request(carving.request(
                                "recovery_quarnelo_searched_paths", "r", targetDir=target,
                                lotsNum=lots, **{"from": 0}, pathNum=2))
                            self.assertEqual(answer["data"].get("message"),
                                             failed(refused, 2, "found",
                                                    os.path.join(target, link)), answer)
                            self.check_outside(outside)
                            self.assertEqual(tree(target), written)
                            self.assertEqual({m for *_, m in owners_and_modes(target).values()},
                                             {0o600, 0o700} if lots else {0o600})
            asyncio.run(talk())

    # --- a target on the disk being read ---------------------------------------------------
    def attach(self, image):
        """image as a loop device, or the test skipped where none can be attached."""
        made = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest("no loop device: " + made.stderr.strip())
        return made.stdout.strip()

    def refused_inside_mount(self, image, mount, undelete):
        """Mounts the image with mount (a command list that takes the mount point last) and
        makes a folder there; then, mounted again, runs undelete(target) against a server of
        the image: its answer must refuse the target, and the image after the second mount
        is the image after the first (a FUSE driver may write its own marks as it mounts)."""
        point = tempfile.mkdtemp(dir=self.tmp)
        target = os.path.join(point, "recovered")
        subprocess.run(mount + [point], check=True)
        try:
            os.mkdir(target)
        finally:
            subprocess.run(["umount", point], check=True)
        before = vtmv.sha256_file(image)
        subprocess.run(mount + [point], check=True)
        try:
            answer = undelete(target)
            self.assertEqual(answer.get("dataType"), "error", answer)
            self.assertEqual(answer["data"]["code"], "1", answer)
            self.assertEqual(answer["data"]["message"],
                             f"The targetDir '{target}' lies on a disk the service reads "
                             f"(PhysicalDrive0: {image})!")
            self.assertEqual(os.listdir(target), [])
        finally:
            subprocess.run(["umount", point], check=True)
        self.assertEqual(vtmv.sha256_file(image), before)

    @unittest.skipUnless(fuse_ready(), "no FUSE or no ntfs-3g on this machine")
    def test_target_inside_an_ntfs3g_mount_of_the_image(self):
        image = ntfs_image.unpack(self.tmp, name="mounted.img")

        def undelete(target):
            got = []

            async def talk(s, paths, _log):
                got.append(await s.ws.request(ntfs_request(
                    "undelete_ntfs_scanned_paths", targetDir=target,
                    pathNos=",".join(str(p["pathNo"]) for p in paths))))
            ntfs_image.serve(self, image, talk)
            return got[0]
        self.refused_inside_mount(image, ["ntfs-3g", image], undelete)

    @unittest.skipUnless(os.path.exists("/dev/fuse") and shutil.which("mount.exfat-fuse")
                         and shutil.which("mkfs.exfat"), "no FUSE or no exfat-fuse here")
    def test_target_inside_an_exfat_mount_over_a_loop_device(self):
        image = os.path.join(self.tmp, "exfat.img")
        with open(image, "wb") as f:
            f.truncate(16 << 20)
        volumes.run("mkfs.exfat", image)
        loop = self.attach(image)
        try:
            def undelete(target):
                got = []

                async def talk(s, records):
                    got.append(await s.ws.request({"instruction": "undelete_paths_in_fat_partition",
                                                   "requestId": "m", "targetDir": target,
                                                   "filter": "3", "fatRecords": json.dumps(records)}))
                # exfat-fuse writes to the image while it holds it mounted: the image is
                # compared across the mount (refused_inside_mount), not across the server.
                with vtmv.Server(disks=[{"path": image}], written_by_others=[image]) as srv:
                    async def main():
                        async with srv.connect() as ws:
                            s = FatSession(self, ws)
                            await talk(s, every_deleted_file(await s.rows_of(0)))
                    asyncio.run(main())
                return got[0]
            self.refused_inside_mount(image, ["mount.exfat-fuse", loop], undelete)
        finally:
            subprocess.run(["losetup", "-d", loop], check=True)

    @unittest.skipUnless(os.path.exists("/dev/fuse") and shutil.which("mount.exfat-fuse")
                         and shutil.which("mkfs.exfat"), "no FUSE or no exfat-fuse here")
    def test_target_on_another_listed_disk_than_the_one_read(self):
        """Only the disk being read is no target: a folder on a mount of another disk the
        service lists (as the system disk is on a real machine) takes the files, and while the
        session reads the FAT stick the exFAT disk's mount is such a folder."""
        other = os.path.join(self.tmp, "other-exfat.img")
        with open(other, "wb") as f:
            f.truncate(16 << 20)
        volumes.run("mkfs.exfat", other)
        point = tempfile.mkdtemp(dir=self.tmp)
        loop = self.attach(other)
        subprocess.run(["mount.exfat-fuse", loop, point], check=True)
        try:
            target = os.path.join(point, "recovered")
            os.mkdir(target)
            answers = []
            # The test writes to the exFAT disk through its mount; the FAT stick must stay as
            # it was.
            with vtmv.Server(disks=[{"path": self.fat}, {"path": other}], written_by_others=[other]) as srv:
                async def main():
                    async with srv.connect() as ws:
                        s = FatSession(self, ws)
                        records = every_deleted_file(await s.rows_of(0))
                        answers.append(await ws.request({
                            "instruction": "undelete_paths_in_fat_partition", "requestId": "o",
                            "targetDir": target, "filter": "3",
                            "fatRecords": json.dumps(records)}))
                asyncio.run(main())
            self.assertNotEqual(answers[0].get("dataType"), "error", answers[0])
            self.assertEqual(tree(target),
                             {WRITTEN_AS[n]: FAT_FILES[n] for n in FAT_DELETED})
        finally:
            subprocess.run(["umount", point], check=True)
            subprocess.run(["losetup", "-d", loop], check=True)


if __name__ == "__main__":
    unittest.main()
