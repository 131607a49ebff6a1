"""The temporary copy of a guessed deleted file, over the websocket, on a FAT32 stick made
here (mkfs.fat and mtools, sparse): a 200 MiB deleted file that no format can vouch for (an
MP4 box, then random bytes) written around a live file, with the service's TMPDIR on a
32 MiB tmpfs, is checked without filling the tmpfs, and written as its guess reads, counted
as failed; a small JPEG written the same way in the same undelete still comes back whole
and counted as written. The JPEG shares its first cluster with a deleted file of no known
kind, so its check is asked (on a temporary copy) before anything is written, and the
other file is not written, nor is a third whose first cluster the JPEG's guess runs over.
With a temporary folder that does not exist, the JPEG's check cannot be run: its guess is
written unchecked, and all three files are written as read, counted as failed; the engine
log names the folder and why the JPEG counts as failed.
"""
import asyncio
import json
import os
import tempfile
import threading
import time
import unittest

import volumes
import vtmv
from test_fat import Session, contents
from test_fat_fragments import FAILED, Volume, samples
from test_fat_stick import every_deleted_file

HEAD = 1  # clusters of a file before the live file (the photo takes two)


class BigVolume(Volume):
    @classmethod
    def make(cls, path):
        volumes.make_fat(path, 320 << 20, cluster=4096, label="GUESS", serial="57c4f002",
                         disk_id="57c4f002")
        return cls(path)


class Watch:
    """The most bytes a file system's usage rose to while it ran."""

    def __init__(self, path):
        self.path, self.peak, self.done = path, 0, False
        self.thread = threading.Thread(target=self.poll)

    def used(self):
        s = os.statvfs(self.path)
        return (s.f_blocks - s.f_bfree) * s.f_frsize

    def poll(self):
        base = self.used()
        while not self.done:
            self.peak = max(self.peak, self.used() - base)
            time.sleep(0.005)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done = True
        self.thread.join()


@unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs takes root")
class GuessCopy(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-guess-")
        work = cls.tmp.name
        photo = samples(work)["Photo.jpg"]
        clip = b"\0\0\0\x18ftypisom\0\0\2\0isommp41" + os.urandom(200 << 20)
        cls.vol = BigVolume.make(os.path.join(work, "guess.img"))
        cls.cluster = 4096
        # Deleted files of no known kind (in a folder of their own, so that their entries
        # stay): one that began where the photo begins, one where the photo's guess goes on
        # after the live file.
        volumes.mkdir(cls.vol.image, "MARKS")
        cls.vol.put("MARKS/MARK.BIN", os.urandom(1024), 1000, work)
        cls.vol.put("MARKS/LATE.BIN", os.urandom(1024), 1000 + HEAD + 1, work)
        cls.vol.delete("MARKS/MARK.BIN")
        cls.vol.delete("MARKS/LATE.BIN")
        for i, (name, data) in enumerate((("Photo.jpg", photo), ("Clip.mp4", clip))):
            base = 1000 + 100 * i
            cls.vol.put(f"WALL{i}.BIN", bytes([0x30 + i]) * 1024, base + HEAD, work)
            cls.vol.put(name, data, base, work)
        assert len(photo) > HEAD * cls.cluster
        for name in ("Clip.mp4", "Photo.jpg"):
            cls.vol.delete(name)
        cls.want = {"Clip.mp4": volumes.sha(clip), "Photo.jpg": volumes.sha(photo)}
        cls.photo = photo

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def undelete(self, env, args=()):
        """The README's request for every deleted file, on a server with env; the answer's
        message and what was written."""
        out = {}
        with vtmv.Server(disks=[{"path": self.vol.path}], env=env, args=args) as srv:
            async def talk(ws):
                s = Session(self, ws)
                await s.call("list_disks")
                parts = (await s.call("list_partitions", diskNo=0))["data"]
                await s.call("init_fat_undeletion", partitionNo=parts[0]["partitionNo"])
                records = json.dumps(every_deleted_file(await s.collected_paths()))
                with tempfile.TemporaryDirectory() as target:
                    a = await s.call("undelete_paths_in_fat_partition", error=True,
                                     targetDir=target, filter=3, fatRecords=records)
                    out["message"] = a["data"].get("message")
                    out["files"] = contents(target)

            async def main():
                async with srv.connect() as ws:
                    await talk(ws)
            asyncio.run(main())
            srv.stop()
            if "-mvlog" in args:
                with open(os.path.join(srv.workdir, "marvolin.log"), errors="replace") as f:
                    out["log"] = f.read()
        return out

    def test_no_copy_for_a_format_that_cannot_vouch(self):
        with volumes.tmpfs(os.path.join(self.tmp.name, "tmpfs"), "32m") as tmpfs:
            with Watch(tmpfs) as w:
                got = self.undelete({"TMPDIR": tmpfs})
        self.assertEqual(got["message"], FAILED.format(3, 4))
        self.assertEqual({k: volumes.sha(v) for k, v in got["files"].items()}, self.want)
        # The photo's copy, and nothing of the clip's.
        self.assertLess(w.peak, 4 << 20)

    def test_a_missing_temporary_folder_is_logged(self):
        missing = os.path.join(self.tmp.name, "no-such-folder")
        got = self.undelete({"TMPDIR": missing}, args=("-mvlog",))
        # The photo's check could not be run: it vouches for nothing and refuses nothing,
        # so the file whose first cluster its guess runs over holds the photo's bytes as
        # far as anyone can tell, and counts as failed with it.
        self.assertEqual(got["message"], FAILED.format(4, 4))
        self.assertEqual(got["files"]["Photo.jpg"], self.photo)
        # The deleted short names have lost their first letter.
        self.assertEqual(got["files"]["MARKS/_ARK.BIN"], self.photo[:1024])
        tail = self.photo[HEAD * self.cluster:HEAD * self.cluster + 1024]
        self.assertEqual(got["files"]["MARKS/_ATE.BIN"][:len(tail)], tail)
        self.assertIn("Photo.jpg (%d of %d bytes): its whole-file check could not be run, written "
                      "as its guess past the clusters in use." % (len(self.photo), len(self.photo)),
                      got["log"])
        self.assertIn(f"the temporary folder {missing} cannot hold the copy", got["log"])
        self.assertIn("No such file or directory", got["log"])


if __name__ == "__main__":
    unittest.main()
