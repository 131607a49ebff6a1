"""FAT and exFAT copies over the websocket: into a target that fills up (a small tmpfs, as
root), what is left is only prefixes of the originals and no empty file in place of one
that holds bytes, on FAT32 (mkfs.fat and mtools) and exFAT (chains-exfat.img.xz); and the
progress of a background undelete of the whole root ("fi" "0") moves with the files it
writes. The harness checks the images are unchanged afterwards.
"""
import asyncio
import os
import tempfile
import time
import unittest

import volumes
from test_fat import contents, run_session
from test_fat_chains import ROOT_RECORD, lines, target

def fat32(path, work, files, deleted=(), megabytes=40):
    """A FAT32 disk with one partition at volumes.START, files (name -> bytes) copied into its
    root by mtools in order, then the deleted ones deleted."""
    image = volumes.make_fat(path, megabytes << 20, serial="c4a1f033", utf8=True)
    volumes.put(image, files, first=None, utf8=True)
    volumes.delete(image, deleted, utf8=True)


async def open_first_partition(s):
    await s.call("list_disks")
    parts = (await s.call("list_partitions", diskNo=0))["data"]
    await s.call("init_fat_undeletion", partitionNo=parts[0]["partitionNo"])


class Copies(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vtmv-copies-")
        self.addCleanup(self.tmp.cleanup)

    @unittest.skipUnless(os.geteuid() == 0, "a small tmpfs needs root")
    def test_full_target_keeps_only_prefixes(self):
        fat_files = {"A.BIN": os.urandom(30000), "C.TXT": b"c" * 700, "E.TXT": b"e" * 1200,
                     "BRAVO.BIN": os.urandom(5000), "DELTA.TXT": b"d" * 900,
                     # Listed after the rest, so their first writes meet the full target;
                     # their local names differ from their code-page-936 forms.
                     "Österreich.txt": b"o" * 800, "中文.txt": b"z" * 600}
        fat_img = os.path.join(self.tmp.name, "full-fat32.img")
        fat32(fat_img, self.tmp.name, fat_files, deleted=["BRAVO.BIN", "DELTA.TXT"])
        # A deleted short name comes back without its first letter.
        fat_originals = {("_" + k[1:] if k in ("BRAVO.BIN", "DELTA.TXT") else k): v
                         for k, v in fat_files.items()}
        exfat_img = os.path.join(self.tmp.name, "full-exfat.img")
        volumes.unxz("chains-exfat.img.xz", exfat_img)
        exfat_originals = {"big.bin": lines("big.bin", 20000),
                           "keep/taker.txt": lines("keep/taker.txt", 300),
                           **{n: lines(n, 1400) for n in ("live.bin", "gone.bin", "small.bin")},
                           "row.bin": lines("row.bin", 2000),
                           **{f"{d}/entry{i:02d}.txt": b""
                              for d in ("folder", "plain") for i in range(1, 13)}}
        for img, originals in ((fat_img, fat_originals), (exfat_img, exfat_originals)):
            async def talk(s, originals=originals):
                await open_first_partition(s)
                with target("16k") as t:
                    a = await s.call("undelete_paths_in_fat_partition", error=True,
                                     targetDir=t, filter=3, fatRecords=ROOT_RECORD)
                    self.assertTrue(a["data"].get("message", "").startswith("Failed to write"),
                                    a)
                    got = contents(t)
                self.assertTrue(any(got.values()), got.keys())
                self.assertLess(sum(map(len, got.values())),
                                sum(map(len, originals.values())))
                for name, data in got.items():
                    self.assertIn(name, originals)
                    self.assertEqual(data, originals[name][:len(data)], name)
                    if originals[name]:
                        self.assertNotEqual(data, b"", f"{name} left empty")
            with self.subTest(img=os.path.basename(img)):
                run_session(self, [{"path": img}], talk)

    def test_progress_of_a_whole_root_moves_with_its_files(self):
        count = 2000
        files = {f"F{i:04d}.TXT": b"file %04d " % i * 400 for i in range(count)}
        img = os.path.join(self.tmp.name, "many-fat32.img")
        fat32(img, self.tmp.name, files, megabytes=64)

        async def talk(s):
            await open_first_partition(s)
            with tempfile.TemporaryDirectory(prefix="vtmv-progress-") as t:
                await s.call("start_fat_undelete_paths_thread", targetDir=t, filter=3,
                             fatRecords=ROOT_RECORD)
                seen = []
                deadline = time.monotonic() + 120
                while True:
                    d = (await s.call("get_fat_undelete_paths_progress"))["data"]
                    seen.append((float(d["progress"]), int(d["undeletedPathNum"])))
                    if d["completed"] == "1":
                        break
                    self.assertLess(time.monotonic(), deadline, seen[-1])
                    await asyncio.sleep(0.002)
                await s.call("join_fat_undelete_paths_thread")
                self.assertEqual(len(contents(t)), count)
            self.assertEqual(seen[-1], (1.0, count))
            shares = [p for p, _ in seen]
            self.assertEqual(shares, sorted(shares), "progress went back")
            counts = [n for _, n in seen]
            self.assertEqual(counts, sorted(counts), "the count went back")
            # While files are written, progress moves with them. The two figures are read
            # one after the other, and the worker may write a few files in between, so
            # only a loose agreement is asked for.
            mid = [(p, n) for p, n in seen[:-1] if 1 < n < count - 1]
            self.assertTrue(mid, f"no answer came while files were written ({len(seen)} polls)")
            for p, n in mid:
                self.assertTrue(0.0 < p < 1.0, (p, n))
                self.assertLessEqual(abs(p * count - n), count / 10, (p, n))
        run_session(self, [{"path": img}], talk)


if __name__ == "__main__":
    unittest.main()
