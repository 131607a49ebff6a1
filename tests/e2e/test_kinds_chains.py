"""Kept exFAT chains claimed cluster by cluster, and a deleted entry whose name is gone, over
the websocket, each deleted file copied by a request of its own.

The stick is exfat-chains-overlap.img.xz (exFAT, 4 KiB clusters, made with exfat-fuse):
x1, x2 and x3 (16 KiB each) written; x2 deleted and a.txt (33,580 bytes) written, which the
driver fragmented into clusters 11-14 and 19-23, then deleted with its chain kept (NoFatChain
clear, as Windows deletes); x3 deleted and DIR/b.txt (33,580 bytes) written in a row into
clusters 15-23, then deleted. Neither first cluster lies inside the other's read, but their
reads share clusters 19-23: a claim that nothing decides (both are texts), so neither counts
as written with the other's bytes.

With a.txt's name entry blanked, as when the entries of its name were taken by another set,
the entry is listed, written and named in the log as "_11" (its first cluster).
"""
import asyncio
import json
import os
import sys
import tempfile
import unittest

import volumes
import vtmv
from fat_undelete import FAILED
from test_fat import Session, contents
from test_fat_stick import DELETED

sys.path.insert(0, volumes.FIXTURES)
import exfat_edit  # noqa: E402

IMAGE = "exfat-chains-overlap.img.xz"
SIZE = 33580
UNDECIDED = "a cluster that nothing decides is claimed by it and by "


def each_alone(test, image):
    """Each deleted file of the image copied by a request of its own: path -> (counted as
    written, (name, bytes) written or None, (path, (written, size, why)) of its "Not written
    whole" line or None)."""
    out = {}
    with vtmv.Server(disks=[{"path": image}]) as srv:
        async def main():
            async with srv.connect() as ws:
                s = Session(test, ws)
                rows = await s.rows_of(0)
                by_no = {r["pathNo"]: r for r in rows}
                for r in rows:
                    if not int(r["pathAttrs"]) & DELETED or int(r["pathAttrs"]) & 0x10 or r["inode"] == "0":
                        continue
                    parent = by_no[r["parentNo"]]
                    record = {"dfn": parent["pathFullname"], "di": parent["inode"], "fi": r["inode"]}
                    with tempfile.TemporaryDirectory() as target:
                        a = await s.call("undelete_paths_in_fat_partition", error=True, targetDir=target,
                                         filter=3, fatRecords=json.dumps([record]))
                        got = contents(target)
                        test.assertLessEqual(len(got), 1, r["pathFullname"])
                        # This request's line: those of other targets keep their full paths.
                        others = tempfile.gettempdir().lstrip("/") + "/"
                        line = {k: v for k, v in vtmv.not_whole_lines(srv.workdir, [target]).items()
                                if not k.startswith(others)}
                        out[r["pathFullname"]] = (FAILED.search(a["data"].get("message") or "") is None,
                                                  next(iter(got.items()), None),
                                                  next(iter(line.items()), None))
        asyncio.run(main())
    return out


class KeptChains(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="vtmv-kinds-chains-")
        self.image = volumes.unxz(IMAGE, os.path.join(self.tmp.name, "chains.img"))

    def tearDown(self):
        self.tmp.cleanup()

    def test_chains_that_share_clusters_past_their_first(self):
        got = each_alone(self, self.image)
        counted, written, line = got["/a.txt"]
        self.assertFalse(counted, "a.txt counted as written with b.txt's clusters")
        self.assertEqual(line[0], "a.txt")
        self.assertEqual(line[1][1:], (SIZE, UNDECIDED + "/DIR/b.txt"))
        counted, written, line = got["/DIR/b.txt"]
        self.assertFalse(counted)
        self.assertTrue(line[1][2].startswith(UNDECIDED), line)

    def test_an_entry_with_no_name(self):
        v = exfat_edit.Volume(self.image, 0)
        entries = v.root_entries()
        names = [at for at, e in entries if e[0] == 0x41 and e[2:12] == "a.txt".encode("utf-16-le")]
        self.assertEqual(len(names), 1)
        v.write(names[0] + 2, bytes(30))
        got = each_alone(self, self.image)
        self.assertNotIn("/", set(got))
        counted, written, line = got["/_11"]
        self.assertFalse(counted)
        self.assertEqual(written[0], "_11")
        self.assertEqual(line[0], "_11")
        self.assertEqual(line[1][1], SIZE)


if __name__ == "__main__":
    unittest.main()
