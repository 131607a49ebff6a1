"""Cluster chains that loop, over the websocket: on exFAT (chains-exfat.img.xz, written by
exfat-fuse, edited here) a live file and a deleted file whose chains come back to their
first cluster with a size of 64 GiB, a small deleted file whose chain loops before its
size, and a folder whose chain loops; on FAT32 (mkfs.fat and mtools, edited here) a live
file and a folder. Each looping file is a failure written at most up to the loop, its
preview has no bytes, each folder is listed once, and the path walk ends. A deleted file
stored contiguous whose middle cluster a live file took is a failure with its bytes before
that cluster only; a folder stored contiguous is listed whole. The targets are small tmpfs mounts when run as root, so that a walk that
went round could not fill the disk. The harness checks the images are unchanged
afterwards.
"""
import contextlib
import json
import os
import struct
import sys
import tempfile
import unittest

import stick
import volumes
from test_fat import contents, run_session, unpack

sys.path.insert(0, volumes.FIXTURES)
import exfat_edit  # noqa: E402

FAILED = "Failed to write {} of {} deleted files into the target directory!"
HUGE = 64 << 30
ROOT_RECORD = json.dumps([{"dfn": "/", "di": "0", "fi": "0"}])


def lines(name, size):
    """The bytes make_exfat_chains_image.sh wrote for a file."""
    return volumes.lines(name, size, where="chains stick", width=5)


@contextlib.contextmanager
def target(size="64m"):
    """A target folder: a tmpfs of size as root, a temporary folder otherwise."""
    with tempfile.TemporaryDirectory(prefix="vtmv-chains-") as d:
        if os.geteuid() == 0:
            with volumes.tmpfs(d, size):
                yield d
        else:
            yield d


class Chains(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vtmv-chains-img-")
        self.addCleanup(self.tmp.cleanup)

    async def open(self, s):
        await s.call("list_disks")
        parts = (await s.call("list_partitions", diskNo=0))["data"]
        await s.call("init_fat_undeletion", partitionNo=parts[0]["partitionNo"])

    async def listed_once(self, s, expected):
        """The current folder's names: each once, and exactly expected."""
        names = [p["pathFullname"].rsplit("/", 1)[1] for p in await s.listing()]
        names = [n for n in names if n not in (".", "..")]
        self.assertEqual(sorted(names), sorted(expected))

    async def preview_lengths(self, s, names):
        """name -> length of its preview, for files of the current folder."""
        inodes = {p["pathFullname"].rsplit("/", 1)[1]: p["inode"] for p in await s.listing()}
        a = await s.call("read_file_contents_in_fat_current_directory",
                         fileInodes=",".join(inodes[n] for n in names))
        by_inode = {int(i): length for i, length, _ in unpack(a["data"]["contents"])}
        return {n: by_inode[int(inodes[n])] for n in names}

    async def undelete_root(self, s, message):
        """The whole volume in the foreground and the background: the error, and the
        files written (the same both ways)."""
        with target() as fg:
            a = await s.call("undelete_paths_in_fat_partition", error=True, targetDir=fg,
                             filter=3, fatRecords=ROOT_RECORD)
            self.assertEqual(a["data"].get("message"), message)
            got = contents(fg)
        with target() as bg:
            await s.call("start_fat_undelete_paths_thread", targetDir=bg, filter=3,
                         fatRecords=ROOT_RECORD)
            done = await s.wait("get_fat_undelete_paths_progress", "undeletedPathNum")
            await s.call("join_fat_undelete_paths_thread")
            self.assertEqual(done["data"].get("message"), message)
            self.assertEqual(contents(bg), got)
        return got

    def test_exfat(self):
        img = os.path.join(self.tmp.name, "chains-exfat.img")
        volumes.unxz("chains-exfat.img.xz", img)
        v = exfat_edit.Volume(img, stick.START * 512)
        chains = {name: v.clusters(v.file_set(name))
                  for name in ("live.bin", "gone.bin", "small.bin", "folder")}
        for name, chain in chains.items():
            self.assertEqual(len(set(chain)), 3, (name, chain))
        # live.bin and gone.bin (deleted, its chain kept) come back to their first cluster
        # and say they hold 64 GiB; small.bin's second cluster leads back to its first; so
        # does the folder's last.
        for name in ("live.bin", "gone.bin"):
            v.set_entry(chains[name][-1], chains[name][0])
            v.set_sizes(v.file_set(name), HUGE)
        v.set_entry(chains["small.bin"][1], chains["small.bin"][0])
        v.set_entry(chains["folder"][-1], chains["folder"][0])
        cs = v.cs
        entries = [f"entry{i:02d}.txt" for i in range(1, 13)]
        looping = ["live.bin", "gone.bin", "small.bin", "row.bin"]

        async def talk(s):
            await self.open(s)
            await self.listed_once(s, ["row.bin", "keep", "folder", "live.bin", "gone.bin",
                                       "small.bin", "big.bin", "plain"])
            self.assertEqual(await self.preview_lengths(s, looping + ["big.bin"]),
                             {"live.bin": -1, "gone.bin": -1, "small.bin": -1, "row.bin": -1,
                              "big.bin": 20000})
            folder = next(p for p in await s.listing() if p["pathFullname"] == "/folder")
            await s.cd(folder)
            await self.listed_once(s, entries)
            # A folder stored contiguous (no FAT chain) is read in its row of clusters.
            await s.cd({"inode": "0", "pathFullname": "/"})
            plain = next(p for p in await s.listing() if p["pathFullname"] == "/plain")
            await s.cd(plain)
            await self.listed_once(s, entries)
            await s.cd({"inode": "0", "pathFullname": "/"})
            rows = await s.collected_paths()
            names = [r["pathFullname"] for r in rows]
            self.assertEqual(len(names), len(set(names)))
            self.assertEqual(len(names), 1 + 8 + 1 + 2 * 12)

            got = await self.undelete_root(s, FAILED.format(4, 30))
            in_folders = [d + "/" + e for d in ("folder", "plain") for e in entries]
            self.assertEqual(sorted(got), sorted(
                ["big.bin", "keep/taker.txt", *in_folders, *looping]))
            self.assertEqual(got["big.bin"], lines("big.bin", 20000))
            self.assertEqual(got["keep/taker.txt"], lines("keep/taker.txt", 300))
            for name in in_folders:
                self.assertEqual(got[name], b"")
            # Each looping file up to the loop: its three clusters once (the 64 GiB ones
            # with the slack of their last cluster), small.bin its two clusters before it.
            for name in ("live.bin", "gone.bin"):
                self.assertLessEqual(len(got[name]), 3 * cs, name)
                self.assertEqual(got[name][:1400], lines(name, 1400), name)
            self.assertEqual(got["small.bin"], lines("small.bin", 1400)[:2 * cs])
            # row.bin, stored contiguous, lost its third cluster to keep/taker.txt: its
            # first two only, none of the taker's bytes.
            self.assertEqual(got["row.bin"], lines("row.bin", 2000)[:2 * cs])
        run_session(self, [{"path": img}], talk)

    def test_fat32(self):
        img = os.path.join(self.tmp.name, "chains-fat32.img")
        image = volumes.make_fat(img, 40 << 20, serial="c4a1f032")
        live = b"".join(b"LIVE.BIN line %05d\n" % i for i in range(100))[:1400]
        # 46 files with "." and ".." fill three clusters of 16 entries: no end mark in the
        # last one stops the reading of the entries.
        files = {f"F{i:02d}.TXT": b"file %02d\n" % i * 10 for i in range(1, 47)}
        volumes.mkdir(image, "DIR")
        volumes.put(image, {"LIVE.BIN": live}, first=None)
        volumes.put(image, {"DIR/" + name: data for name, data in files.items()}, first=None)
        fat = stick.Fat32(img)

        def table(n, value=None):
            at = fat.base + fat.reserved * fat.ss + 4 * n
            if value is None:
                with open(img, "rb") as f:
                    f.seek(at)
                    return struct.unpack("<I", f.read(4))[0] & 0x0FFFFFFF
            for copy in range(2):
                fat.write(at + copy * fat.fat_length * fat.ss, struct.pack("<I", value))

        def chain(first):
            out = [first]
            while 2 <= table(out[-1]) <= fat.last_cluster:
                out.append(table(out[-1]))
            return out
        live_at, live_first = fat.entry(fat.root, b"LIVE    BIN")
        _, dir_first = fat.entry(fat.root, b"DIR        ")
        live_chain, dir_chain = chain(live_first), chain(dir_first)
        self.assertEqual(len(live_chain), 3)
        self.assertEqual(len(dir_chain), 3)
        # LIVE.BIN comes back to its first cluster and says it holds 4 GiB - 1; DIR's last
        # cluster leads back to its first.
        table(live_chain[-1], live_first)
        fat.write(live_at + 28, struct.pack("<I", 0xFFFFFFFF))
        table(dir_chain[-1], dir_first)

        async def talk(s):
            await self.open(s)
            await self.listed_once(s, ["DIR", "LIVE.BIN"])
            self.assertEqual(await self.preview_lengths(s, ["LIVE.BIN"]), {"LIVE.BIN": -1})
            d = next(p for p in await s.listing() if p["pathFullname"] == "/DIR")
            await s.cd(d)
            await self.listed_once(s, list(files))
            await s.cd({"inode": "0", "pathFullname": "/"})
            names = [r["pathFullname"] for r in await s.collected_paths()]
            self.assertEqual(len(names), len(set(names)))
            self.assertEqual(len(names), 1 + 2 + 46)

            got = await self.undelete_root(s, FAILED.format(1, 47))
            self.assertEqual({k: v for k, v in got.items() if k != "LIVE.BIN"},
                             {"DIR/" + k: v for k, v in files.items()})
            self.assertLessEqual(len(got["LIVE.BIN"]), 3 * fat.ss * fat.spc)
            self.assertEqual(got["LIVE.BIN"][:1400], live)
        run_session(self, [{"path": img}], talk)


if __name__ == "__main__":
    unittest.main()
