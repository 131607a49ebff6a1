"""FAT12, FAT16, FAT32 and exFAT browsing and undelete over the websocket: listings with
deleted entries and their long names, directory changes (a deleted folder included),
previews, copies of all and of chosen entries checked against the fixture manifest, the
path walk into its database with paging across batches, the partition-wide undelete in
the foreground and the background, a stop, the errors, and a client directory that tries
to leave the target directory. The harness checks the images are unchanged afterwards.
"""
import asyncio
import base64
import os
import struct
import tempfile
import unittest

import volumes
import vtmv
from volumes import sha

MANIFEST = vtmv.load_manifest()
IMAGES = {image["file"]: image for image in MANIFEST["images"]}
MBR = IMAGES["mbr.img"]["partitions"]
EXFAT = IMAGES["exfat-deleted.img"]["partitions"][0]


def part(fs):
    return next(p for p in MBR if p.get("fs") == fs)


def request(instruction, rid="1", **params):
    obj = {"instruction": instruction, "requestId": rid}
    obj.update({k: str(v) for k, v in params.items()})
    return obj


def contents(root):
    """relative path -> bytes of every file under root."""
    out = {}
    for d, _, files in os.walk(root):
        for f in files:
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = fh.read()
    return out


def written(root):
    """relative path -> sha256 of every file under root."""
    return {path: sha(data) for path, data in contents(root).items()}


def unpack(contents):
    raw = base64.b64decode(contents)
    items, at = [], 0
    while at + 8 <= len(raw):
        ident, length = struct.unpack_from("<Ii", raw, at)
        at += 8
        body = b""
        if length > 0:
            body, at = raw[at:at + length], at + length
        items.append((ident, length, body))
    return items


class Session:
    """One client on one server; answers checked for errors unless asked otherwise."""

    def __init__(self, test, ws):
        self.test, self.ws, self.n = test, ws, 0

    async def call(self, instruction, error=False, **params):
        self.n += 1
        answer = await self.ws.request(request(instruction, str(self.n), **params), timeout=120)
        if not error:
            self.test.assertNotEqual(answer.get("dataType"), "error", (instruction, answer))
        return answer

    async def partition_no(self, disk, start):
        parts = (await self.call("list_partitions", diskNo=disk))["data"]
        return next(int(p["partitionNo"]) for p in parts if int(p["startSector"]) == start)

    async def init(self, disk, start):
        await self.call("list_disks")
        await self.call("init_fat_undeletion", partitionNo=await self.partition_no(disk, start))

    async def open(self, disk=0):
        """Opens the disk's first partition (or its whole volume) for the FAT undelete."""
        await self.call("list_disks")
        parts = (await self.call("list_partitions", diskNo=disk))["data"]
        await self.call("init_fat_undeletion", partitionNo=parts[0]["partitionNo"])

    async def rows_of(self, disk=0):
        """Every row of the path database of the disk's first partition, opened as open
        opens it and walked."""
        await self.open(disk)
        return await self.collected_paths()

    async def listing(self, filt=3):
        return (await self.call("list_paths_in_fat_current_directory", filter=filt, **{"from": 0},
                                pathNum=20000))["data"]

    async def cd(self, path):
        await self.call("change_fat_current_directory", inode=path["inode"],
                        currentDirectory=path["pathFullname"])

    async def collect_paths(self):
        """The path walk of the open partition, started, waited for and joined: the data
        of its last progress answer."""
        await self.call("start_fat_collect_paths_thread")
        done = await self.wait("get_fat_collect_paths_progress", "collectedPathsNum")
        await self.call("join_fat_collect_paths_thread")
        return done["data"]

    async def collected_paths(self):
        """Every row of the path database the walk of the open partition makes."""
        total = int((await self.collect_paths())["collectedPathsNum"])
        return (await self.call("list_fat_paths", **{"from": 0}, pathNum=total))["data"]

    async def wait(self, progress, key, timeout=120):
        for _ in range(timeout * 20):
            answer = await self.call(progress, error=True)
            if answer.get("dataType") == "error" or answer["data"]["completed"] == "1":
                return answer
            await asyncio.sleep(0.05)
        self.test.fail(f"{progress} never completed")


def run_session(test, disks, talk):
    """talk(Session) on one client of a server of these disks."""
    with vtmv.Server(disks=disks) as srv:
        async def main():
            async with srv.connect() as ws:
                await talk(Session(test, ws))
        asyncio.run(main())


class FatOverWebsocket(unittest.TestCase):
    maxDiff = None

    def run_session(self, disks, talk):
        run_session(self, disks, talk)

    def test_volumes_list_preview_and_undelete(self):
        volumes = [("fat12", 0, part("fat12")), ("fat16", 0, part("fat16")),
                   ("fat32", 0, part("fat32")), ("exfat", 1, EXFAT)]

        async def talk(s):
            for name, disk, p in volumes:
                with self.subTest(volume=name):
                    await self.volume(s, disk, p)
        self.run_session(["mbr.img", "exfat-deleted.img"], talk)

    async def volume(self, s, disk, p):
        files = p["files"]
        await s.init(disk, p["start"])
        info = (await s.call("get_infos_about_fat_current_directory"))["data"]
        self.assertEqual((info["currentInode"], info["currentDirectory"]), ("0", "/"))
        everything = await s.listing(3)
        deleted = await s.listing(2)
        live = await s.listing(1)
        self.assertEqual(len(everything), len(deleted) + len(live))
        self.assertEqual(int(info["allPathNum"]), len(everything))
        self.assertEqual(int(info["deletedPathNum"]), len(deleted))
        self.assertEqual([int(x["pathNo"]) for x in deleted], list(range(len(deleted))))
        names = {x["pathFullname"] for x in deleted}
        for f in files:
            if "/" not in f["path"] and f["deleted"] and f.get("longName", True):
                self.assertIn("/" + f["path"], names)
        self.assertTrue({"/中文.txt", "/café.txt", "/README.TXT"} <= {x["pathFullname"] for x in live})

        # Into a live folder and into the deleted one; previews of the deleted files.
        docs = next(x for x in live if x["pathFullname"] == "/docs")
        await s.cd(docs)
        self.assertIn("/docs/photo.jpg", {x["pathFullname"] for x in await s.listing()})
        await s.cd({"inode": 0, "pathFullname": "/"})
        olddir = next(x for x in deleted if int(x["pathAttrs"]) & 0x10)
        await s.cd(olddir)
        inside = [x for x in await s.listing() if not int(x["pathAttrs"]) & 0x10]
        wanted = {f["sha256"] for f in files if f["type"] == "file" and f["path"].startswith("olddir/")
                  and f["path"].count("/") == 1}
        preview = (await s.call("read_file_contents_in_fat_current_directory",
                                fileInodes=",".join(x["inode"] for x in inside)))["data"]
        self.assertEqual(int(preview["files"]), len(inside))
        self.assertEqual({sha(b) for _, n, b in unpack(preview["contents"]) if n >= 0}, wanted)
        await s.cd({"inode": 0, "pathFullname": "/"})

        # Everything, then one chosen file, each byte-identical to the manifest.
        with tempfile.TemporaryDirectory() as all_dir, tempfile.TemporaryDirectory() as one_dir:
            n = (await s.call("undelete_all_paths_in_fat_current_directory", targetDir=all_dir,
                              filter=3))["data"]["realPathNum"]
            got = written(all_dir)
            self.assertEqual(int(n), len(got))
            self.assertTrue({f["sha256"] for f in files if f["type"] == "file"} <= set(got.values()))
            for f in files:
                if f["type"] == "file" and "/" not in f["path"] and (f.get("longName") or not f["deleted"]):
                    self.assertEqual(got.get(f["path"]), f["sha256"], f["path"])
            chosen = next(x for x in deleted if x["pathFullname"] == "/A deleted long name.txt")
            n = (await s.call("undelete_paths_in_fat_current_directory", targetDir=one_dir,
                              pathInodes=chosen["inode"]))["data"]["realPathNum"]
            want = next(f["sha256"] for f in files if f["path"] == "A deleted long name.txt")
            self.assertEqual((n, written(one_dir)), ("1", {"A deleted long name.txt": want}))

    def test_errors_and_escape(self):
        async def talk(s):
            a = await s.call("list_paths_in_fat_current_directory", error=True, filter=3,
                             **{"from": 0}, pathNum=10)
            self.assertEqual(a["data"]["message"], "The global session result type[0] not about FAT!")
            await s.call("list_disks")
            ntfs = await s.partition_no(0, part("ntfs")["start"])
            a = await s.call("init_fat_undeletion", error=True, partitionNo=ntfs)
            self.assertEqual(a["data"]["message"], "The target partition not FAT or exFAT!")
            # The walk's query answers walks only: none has run.
            a = await s.call("get_fat_collect_paths_progress")
            self.assertEqual(a["data"], {"collectedPathsNum": "0", "completed": "0",
                                         "progress": "0.000000"})
            await s.init(0, part("fat16")["start"])
            a = await s.call("undelete_all_paths_in_fat_current_directory", error=True,
                             targetDir="/nonexistent/x", filter=3)
            self.assertEqual(a["data"]["message"], "The targetDir '/nonexistent/x' NOT exists!")
            root = await s.listing()
            folder = next(x for x in root if x["pathFullname"] == "/docs")
            preview = (await s.call("read_file_contents_in_fat_current_directory",
                                    fileInodes=f"{folder['inode']},123456"))["data"]
            self.assertEqual([n for _, n, _ in unpack(preview["contents"])], [-1, -1])
            with tempfile.TemporaryDirectory() as parent:
                target = os.path.join(parent, "t")
                os.mkdir(target)
                await s.call("change_fat_current_directory", inode=folder["inode"],
                             currentDirectory="/../../x")
                n = (await s.call("undelete_all_paths_in_fat_current_directory", targetDir=target,
                                  filter=3))["data"]["realPathNum"]
                self.assertGreater(int(n), 0)
                self.assertEqual(os.listdir(parent), ["t"])
                self.assertEqual(len(written(target)), int(n))
        self.run_session(["mbr.img"], talk)


class FatWalk(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-fatwalk-")
        d = cls.tmp.name
        cls.small = volumes.make_fat(os.path.join(d, "small.img"), 4 << 20, fat=16,
                                     serial="1234abcd", start=None)
        volumes.mkdir(cls.small, "A")
        volumes.put(cls.small, {"b": b"b" * 10}, first=None)
        volumes.mkdir(cls.small, "E")
        volumes.put(cls.small, {"A/x": b"x" * 10, "E/y": b"y" * 10}, first=None)
        cls.big = volumes.make_fat(os.path.join(d, "big.img"), 16 << 20, fat=16, cluster=2048,
                                   serial="1234abce", start=None)
        src = os.path.join(d, "many")
        os.mkdir(src)
        for i in range(10300):
            open(os.path.join(src, f"F{i:05d}.TXT"), "w").close()
        volumes.run("mcopy", "-s", "-i", cls.big, src, "::/")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_session(self, talk):
        run_session(self, [{"path": self.small}, {"path": self.big}], talk)

    async def walk(self, s, disk):
        await s.open(disk)
        return await s.collect_paths()

    def test_numbering_paging_and_close(self):
        async def talk(s):
            done = await self.walk(s, 0)
            self.assertEqual((done["progress"], done["collectedPathsNum"]), ("1.000000", "6"))
            rows = (await s.call("list_fat_paths", **{"from": 0}, pathNum=100))["data"]
            got = [(r["pathFullname"], str(r["pathNo"]), None if r.get("parentNo") is None else str(r["parentNo"]))
                   for r in rows]
            self.assertEqual(got, [("/", "0", None), ("/A", "1", "0"), ("/b", "2", "0"),
                                   ("/E", "3", "0"), ("/A/x", "4", "1"), ("/E/y", "5", "3")])
            await s.call("close_fat_collected_path_db")
            a = await s.call("list_fat_paths", error=True, **{"from": 0}, pathNum=10)
            self.assertEqual(a["data"]["message"], "The fat collected database is NOT exists!")

            done = await self.walk(s, 1)
            total = int(done["collectedPathsNum"])
            self.assertEqual(total, 10302)
            seen = []
            for start in range(0, total + 500, 4000):
                seen += (await s.call("list_fat_paths", **{"from": start}, pathNum=4000))["data"]
            self.assertEqual([int(r["pathNo"]) for r in seen], list(range(total)))
            self.assertEqual({str(r.get("parentNo")) for r in seen[2:]}, {"1"})
            self.assertFalse([r for r in seen if r["pathFullname"].endswith(("/.", "/.."))])
        self.run_session(talk)

    def test_partition_undelete_both_ways_and_stop(self):
        async def talk(s):
            await self.walk(s, 1)
            rows = (await s.call("list_fat_paths", **{"from": 0}, pathNum=3))["data"]
            many = rows[1]
            records = [{"dfn": many["pathFullname"], "di": many["inode"], "fi": "0"},
                       {"dfn": many["pathFullname"], "di": many["inode"], "fi": "12345"}]
            import json
            with tempfile.TemporaryDirectory() as fg, tempfile.TemporaryDirectory() as bg:
                n = (await s.call("undelete_paths_in_fat_partition", targetDir=fg, filter=3,
                                  fatRecords=json.dumps(records)))["data"]["realPathNum"]
                await s.call("start_fat_undelete_paths_thread", targetDir=bg, filter=3,
                             fatRecords=json.dumps(records))
                done = await s.wait("get_fat_undelete_paths_progress", "undeletedPathNum")
                await s.call("join_fat_undelete_paths_thread")
                self.assertEqual((done["data"]["progress"], done["data"]["undeletedPathNum"]),
                                 ("1.000000", n))
                self.assertEqual(int(n), 10300)
                self.assertEqual(written(fg), written(bg))
            with tempfile.TemporaryDirectory() as stopped:
                await s.call("start_fat_undelete_paths_thread", targetDir=stopped, filter=3,
                             fatRecords=json.dumps(records))
                await s.call("terminate_currentTask")
                done = await s.wait("get_fat_undelete_paths_progress", "undeletedPathNum", timeout=20)
                await s.call("join_fat_undelete_paths_thread")
                self.assertEqual(done["data"]["progress"], "0.000000")
                self.assertLess(int(done["data"]["undeletedPathNum"]), 10300)
                # The stop does not linger: the next copy is whole.
                n = (await s.call("undelete_paths_in_fat_partition", targetDir=stopped, filter=3,
                                  fatRecords=json.dumps(records[:1])))["data"]["realPathNum"]
                self.assertEqual(int(n), 10300)
        self.run_session(talk)


class FatImage:
    """Geometry of a FAT16 image made by mkfs.fat, and byte patches of its entries."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            b = f.read(512)
        self.ss, self.spc = struct.unpack_from("<H", b, 11)[0], b[13]
        reserved, fats, entries, fat_length = (struct.unpack_from("<H", b, 14)[0], b[16],
                                               struct.unpack_from("<H", b, 17)[0],
                                               struct.unpack_from("<H", b, 22)[0])
        self.root = (reserved + fats * fat_length) * self.ss
        self.data = self.root + entries * 32

    def cluster(self, n):
        return self.data + (n - 2) * self.spc * self.ss

    def entry(self, where, name11):
        """Offset of the short entry name11 in the root (where None) or in cluster where."""
        start = self.root if where is None else self.cluster(where)
        with open(self.path, "rb") as f:
            f.seek(start)
            data = f.read(self.spc * self.ss if where is not None else self.data - self.root)
        for pos in range(0, len(data), 32):
            if data[pos:pos + 11] == name11:
                return start + pos
        raise AssertionError(f"{name11!r} not found")

    def start_of(self, at):
        with open(self.path, "rb") as f:
            f.seek(at + 26)
            return struct.unpack("<H", f.read(2))[0]

    def write(self, at, data):
        with open(self.path, "r+b") as f:
            f.seek(at)
            f.write(data)


class FatCrafted(unittest.TestCase):
    """Damaged and hostile directory entries end cleanly, every file under the target."""

    def on_image(self, img, talk):
        """talk(session) with the image's first partition opened for browsing."""
        with vtmv.Server(disks=[{"path": img}]) as srv:
            async def main():
                async with srv.connect() as ws:
                    s = Session(self, ws)
                    await s.open()
                    await talk(s)
            asyncio.run(main())

    def test_crafted_entries(self):
        import sys
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
        import fixtool
        with tempfile.TemporaryDirectory(prefix="vtmv-fatcraft-") as d:
            img = volumes.make_fat(os.path.join(d, "craft.img"), 16 << 20, fat=16, cluster=2048,
                                   serial="1234abcf", start=None)
            volumes.mkdir(img, ("loop", "loop/inner", "zero", "one", "slots"))
            volumes.put(img, {"longname1234": b"payload" * 100, "loop/inner/f.bin": b"payload" * 100},
                        first=None)
            fixtool.lfn_rename(img, 0, 16 * 1024 * 1024, "longname1234", "../../evil.x")
            fat = FatImage(img)
            loop = fat.start_of(fat.entry(None, b"LOOP       "))
            inner = fat.entry(loop, b"INNER      ")
            fat.write(inner + 26, struct.pack("<H", loop))            # a folder inside itself
            fat.write(fat.entry(None, b"ZERO       ") + 26, b"\0\0")  # the root's clusters
            fat.write(fat.entry(None, b"ONE        ") + 26, b"\1\0")
            # 25 deleted long-name slots with one checksum before a deleted short entry,
            # whose cluster is free (one in use would be another file's) and holds its text.
            slots = fat.cluster(fat.start_of(fat.entry(None, b"SLOTS      "))) + 64
            slot = bytes([0xE5]) + "ABCDE".encode("utf-16-le") + bytes([0x0F, 0, 0x5A]) + \
                "FGHIJK".encode("utf-16-le") + b"\0\0" + "LM".encode("utf-16-le")
            short = bytes([0xE5]) + b"EVIL   TXT" + bytes(15) + struct.pack("<HI", 200, 700)
            fat.write(slots, slot * 25 + short)
            fat.write(fat.cluster(200), b"an evil name's text\n" * 35)

            async def talk(s):
                names = {x["pathFullname"] for x in await s.listing()}
                self.assertIn("/../../evil.x", names)
                done = await s.collect_paths()
                self.assertEqual(done["progress"], "1.000000")
                rows = (await s.call("list_fat_paths", **{"from": 0}, pathNum=1000))["data"]
                self.assertLess(len(rows), 100)
                with tempfile.TemporaryDirectory() as parent:
                    target = os.path.join(parent, "t")
                    os.mkdir(target)
                    n = (await s.call("undelete_all_paths_in_fat_current_directory",
                                      targetDir=target, filter=3))["data"]["realPathNum"]
                    records = '[{"dfn": "/", "di": "0", "fi": "0"}]'
                    m = (await s.call("undelete_paths_in_fat_partition", targetDir=target,
                                      filter=3, fatRecords=records))["data"]["realPathNum"]
                    self.assertEqual(os.listdir(parent), ["t"])
                    got = written(target)
                    self.assertEqual(len(got), int(n) + int(m))
                    self.assertIn(sha(b"payload" * 100), set(got.values()))
                    for name in got:
                        self.assertNotIn("..", name.split(os.sep), name)
            self.on_image(img, talk)

    def test_folders_pointing_twice_at_the_next_end(self):
        # Each of 24 nested folders holds two entries for the next one: no folder is inside
        # itself, but the paths double at every level. A first cluster is listed a bounded
        # number of times, far above what a sound volume needs, so the walk ends.
        with tempfile.TemporaryDirectory(prefix="vtmv-fatdouble-") as d:
            img = volumes.make_fat(os.path.join(d, "double.img"), 16 << 20, fat=16, cluster=2048,
                                   serial="1234abd0", start=None)
            levels = 24
            volumes.mkdir(img, ["/".join(f"L{i}" for i in range(1, k + 1))
                                for k in range(1, levels + 1)])
            fat = FatImage(img)
            where = None
            for k in range(1, levels):
                name = f"L{k}".ljust(11).encode()
                cluster = fat.start_of(fat.entry(where, name))
                at = fat.entry(cluster, f"L{k + 1}".ljust(11).encode())
                with open(img, "rb") as f:
                    f.seek(at)
                    twin = bytearray(f.read(32))
                twin[0:11] = f"M{k + 1}".ljust(11).encode()
                fat.write(at + 32, bytes(twin))
                where = cluster

            async def talk(s):
                done = await s.collect_paths()
                self.assertEqual(done["progress"], "1.000000")
                rows = int(done["collectedPathsNum"])
                # Every level is reached, the deepest ones a bounded number of times.
                self.assertLess(rows, 64 * 2 * levels)
                paths = (await s.call("list_fat_paths", **{"from": rows - 1},
                                      pathNum=1))["data"]
                self.assertEqual(paths[0]["pathFullname"].count("/"), levels)
            self.on_image(img, talk)


if __name__ == "__main__":
    unittest.main()
