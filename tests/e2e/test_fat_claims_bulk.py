"""A FAT32 volume of 100,000 deleted entries written straight into two folders, each read
running over the next thousand first clusters (100 million pairs), over the websocket: the
claims are answered in bounded time and memory, and every file counts as failed, each
named in the service log. The harness checks that the image is unchanged afterwards.
"""
import os
import struct
import tempfile
import time
import unittest

import volumes
from fat_undelete import SANITIZED, UNDECIDED, undelete


def short_entry(name11, cluster, size, stamp):
    """A deleted 32-byte short entry: the first byte 0xE5, created and written at stamp
    (seconds since 1970, UTC, 10 ms steps in its fraction)."""
    t = time.gmtime(int(stamp))
    date = (t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday
    clock = t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2
    tenths = (t.tm_sec % 2) * 100 + int(round((stamp - int(stamp)) * 100))
    return (b"\xe5" + name11[1:] + bytes([0x20, 0, tenths])
            + struct.pack("<HHHHHHHI", clock, date, date, cluster >> 16, clock, date,
                          cluster & 0xFFFF, size))


class Bulk(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-evidence-")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    # The sanitizer build copies these 100,000 files several times slower than the
    # requests' time allows; its memory faults are looked for on the 10,000 entries of
    # test_fat_evidence, and this volume's bounds in the normal build.
    @unittest.skipIf(SANITIZED, "the bounds of 100,000 copies hold in the normal build")
    def test_a_hundred_thousand_reads_over_each_other(self):
        # Two folders of 50,000 deleted entries each, their first clusters in a row from
        # 20,000, each of 1,000 clusters, each made 10 ms after the one before: every read
        # runs over the next 999 first clusters (100 million pairs). Nothing tells what the
        # clusters hold: the times end each read before the next one's first cluster, and
        # every file counts as failed.
        n, per, first, span = 100000, 50000, 20000, 1000
        path = os.path.join(self.tmp.name, "hundred-thousand.img")
        volumes.make_fat(path, 72 << 20, cluster=512, start=None)
        volumes.mkdir(path, ["A", "B"], when=1600000000)
        fat = volumes.Fat32(path, base=0)
        folders = [fat.entry(fat.root, b"A          ")[1], fat.entry(fat.root, b"B          ")[1]]
        dir_clusters = per * 32 // 512 + 1   # the entries and an end mark
        free = max(folders) + 1
        with open(path, "r+b") as f:
            for k, folder in enumerate(folders):
                # The folder's chain: its own cluster, then dir_clusters - 1 taken in a row.
                chain = [folder] + list(range(free, free + dir_clusters - 1))
                free += dir_clusters - 1
                for a, b in zip(chain, chain[1:] + [0x0FFFFFFF]):
                    for copy in range(2):
                        f.seek(fat.base + (fat.reserved + copy * fat.fat_length) * fat.ss + a * 4)
                        f.write(struct.pack("<I", b))
                # ".", "..", then the deleted entries.
                with open(path, "rb") as r:
                    r.seek(fat.cluster(folder))
                    head = r.read(64)
                entries = bytearray(head)
                for i in range(per):
                    j = k * per + i
                    entries += short_entry(b"_%07dDAT" % j, first + j, span * 512,
                                           1600000000 + j / 100)
                entries += bytes(dir_clusters * 512 - len(entries))
                for c, at in zip(chain, range(0, len(entries), 512)):
                    f.seek(fat.cluster(c))
                    f.write(entries[at:at + 512])
            assert free < first
        got = undelete(self, path, requests=4, read=False)
        self.assertEqual((got["failed"], got["of"]), (n, n))
        self.assertEqual(len(got["logged"]), n)
        self.assertEqual(len(got["files"]), n)
        for k in range(2):
            for i in (0, 1, per - 1):
                j = k * per + i
                name = f"{'AB'[k]}/_{j:07d}.DAT"
                written, size, why = got["logged"][name]
                self.assertEqual(size, span * 512)
                # The last entry's read has no later first cluster in it.
                self.assertEqual(written, 512 if j < n - 1 else span * 512, name)
                self.assertTrue(why.startswith(UNDECIDED), (name, why))
        # The service holds about 290 MiB for these 100,000 records and their paths with or
        # without the claims (spans of one cluster peak the same); one record a pair took GiBs.
        self.assertLess(got["peak"], 400 << 10)
        self.assertLess(got["seconds"], 120)


if __name__ == "__main__":
    unittest.main()
