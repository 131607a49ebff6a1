"""Carving over the websocket: the format list and choice, searches of a raw disk and of
an MBR partition holding tar archives (GNU and POSIX), FAT directory clusters and a file
found by a user signature between random filler; listing, previews, recovery in lots, by
numbers and in the background; the session file, the report, a stop, and the errors;
the lost-partition listing of the combined search, empty and beside a carving result.
The harness checks that every image is unchanged afterwards.
"""
import asyncio
import base64
import contextlib
import os
import random
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import vtmv

MIB = 1024 * 1024
SIGNATURE = b"VTKSAMPLE"


def request(instruction, rid, **params):
    obj = {"instruction": instruction, "requestId": rid}
    obj.update({k: str(v) for k, v in params.items()})
    return obj


def run(*args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)


@contextlib.contextmanager
def busy_processors():
    """Keeps every processor busy (up to four) with processes of its own while it lasts."""
    burners = [subprocess.Popen(["/usr/bin/python3", "-c", "while True: pass"])
               for _ in range(min(os.cpu_count() or 1, 4))]
    try:
        yield
    finally:
        for burner in burners:
            burner.kill()
            burner.wait()


def fat_directory_cluster(tmp):
    """The first block of a subdirectory cluster, made by mkfs.fat and mmd."""
    img = os.path.join(tmp, "fat.img")
    run("mkfs.fat", "-C", "-i", "12345678", "--invariant", img, "1024")
    run("mmd", "-i", img, "::/sub", env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    data = open(img, "rb").read()
    at = 0
    while True:
        at = data.index(b".          ", at)
        if at % 512 == 0 and data[at + 11] & 0x10 and data[at + 32:at + 34] == b"..":
            return data[at:at + 512]
        at += 1


def make_samples(tmp, rnd):
    """Two tar archives of the same members (GNU and POSIX) and a custom file."""
    members = os.path.join(tmp, "members")
    os.mkdir(members)
    with open(os.path.join(members, "notes.txt"), "w") as f:
        f.write("".join(rnd.choice("abcdefgh \n") for _ in range(3000)))
    with open(os.path.join(members, "data.bin"), "wb") as f:
        f.write(rnd.randbytes(5000))
    tars = []
    for fmt in ("gnu", "posix"):
        out = os.path.join(tmp, fmt + ".tar")
        run("tar", "--format=" + fmt, "--mtime=2020-01-01", "-cf", out, "-C", members,
            "notes.txt", "data.bin")
        tars.append(open(out, "rb").read())
    custom = SIGNATURE + rnd.randbytes(4096 - len(SIGNATURE))
    return tars, custom


def build_content(rnd, tars, custom, directory, size):
    """The files at chosen offsets, each followed by a directory cluster, in filler."""
    content = bytearray(rnd.randbytes(size))
    placed = []
    for offset, data in ((0x10000, tars[0]), (0x80000, tars[1]), (0x100000, custom)):
        content[offset:offset + len(data)] = data
        end = offset + len(data)
        content[end:end + 512] = directory
        placed.append((offset, data))
    return bytes(content), placed


class Carving(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-carve-")
        rnd = random.Random(14)
        cls.tars, cls.custom = make_samples(cls.tmp, rnd)
        directory = fat_directory_cluster(cls.tmp)
        content, cls.placed = build_content(rnd, cls.tars, cls.custom, directory, 4 * MIB)
        cls.raw = os.path.join(cls.tmp, "raw.img")
        with open(cls.raw, "wb") as f:
            f.write(content)
        # The same content in the first partition of an MBR disk.
        cls.mbr = os.path.join(cls.tmp, "mbr.img")
        with open(cls.mbr, "wb") as f:
            f.truncate(8 * MIB)
        run("sfdisk", "-q", cls.mbr, input=b"label: dos\nstart=2048, size=8192, type=83\n")
        with open(cls.mbr, "r+b") as f:
            f.seek(MIB)
            f.write(content)
        # A large empty (sparse) disk for the stop. The search reads the stop request once a
        # second, so the disk must take a fast machine well over a second to search.
        cls.big = os.path.join(cls.tmp, "big.img")
        with open(cls.big, "wb") as f:
            f.truncate(64 * 1024 * MIB)
        cls.home = os.path.join(cls.tmp, "home")
        os.mkdir(cls.home)
        with open(os.path.join(cls.home, ".quarnelo.sig"), "w") as f:
            f.write('vtk 0 "VTKSAMPLE"\n')
        cls.tmpdir = os.path.join(cls.tmp, "temporary")
        os.mkdir(cls.tmpdir)
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def server(self):
        env = {"HOME": self.home, "TMPDIR": self.tmpdir}
        env.pop("USERPROFILE", None)
        return vtmv.Server(disks=[{"path": self.raw}, {"path": self.mbr}, {"path": self.big}],
                           env=env)

    async def ok(self, ws, instruction, **params):
        answer = await ws.request(request(instruction, instruction, **params))
        self.assertNotEqual(answer.get("dataType"), "error", answer)
        return answer.get("data")

    async def error(self, ws, code, message, instruction, **params):
        answer = await ws.request(request(instruction, instruction, **params))
        self.assertEqual(answer.get("dataType"), "error", answer)
        self.assertEqual((answer["data"]["code"], answer["data"]["message"]),
                         (str(code), message), answer)

    async def finish(self, ws, kind, timeout=120):
        """Joins the task once its worker is done (the start marks it at work before it
        answers, so the previous task's completion is never taken for this one's) and
        gives its last progress."""
        deadline = time.monotonic() + timeout
        while True:
            answer = await ws.request(request(f"join_quarnelo_{kind}_thread", "join"))
            if answer.get("dataType") != "error":
                break
            self.assertEqual(answer["data"]["message"],
                             "The task is still running: join it once its progress reports "
                             "completion!", answer)
            self.assertLess(time.monotonic(), deadline)
            await asyncio.sleep(0.05)
        progress = "search" if kind == "search" else "recovery_paths"
        data = await self.ok(ws, f"get_quarnelo_{progress}_progress")
        self.assertEqual(data["completed"], "1", data)
        return data

    async def search(self, ws, **params):
        kind = "partition" if "partitionNo" in params else "disk"
        await self.ok(ws, f"start_quarnelo_search_{kind}_thread", searchScope=0, **params)
        return await self.finish(ws, "search")

    def expected_files(self, first_tar, first_vtk):
        return [(f"file{first_tar}.tar", self.tars[0]), (f"file{first_tar + 1}.tar", self.tars[1]),
                (f"file{first_vtk}.vtk", self.custom)]

    async def check_found(self, ws, expected):
        paths = await self.ok(ws, "list_quarnelo_searched_paths", **{"from": 0}, pathNum=100)
        self.assertEqual([(p["pathNo"], p["pathFullname"], p["pathSize"]) for p in paths],
                         [(i, name, str(len(data))) for i, (name, data) in enumerate(expected)])
        preview = await self.ok(ws, "read_quarnelo_file_contents", pathNos="0,1,2")
        self.assertEqual(preview["files"], "3")
        raw = base64.b64decode(preview["contents"])
        for i, (_, data) in enumerate(expected):
            number, length = struct.unpack_from("<Ii", raw)
            self.assertEqual((number, length), (i, len(data)))
            self.assertEqual(raw[8:8 + length], data)
            raw = raw[8 + length:]
        self.assertEqual(raw, b"")

    def check_dir(self, directory, expected):
        found = {}
        for root, _, files in os.walk(directory):
            for name in files:
                path = os.path.join(root, name)
                found[os.path.relpath(path, directory)] = open(path, "rb").read()
        self.assertEqual(sorted(found), sorted(expected))
        for name, data in expected.items():
            self.assertEqual(found[name], data, name)

    def test_carving_road(self):
        with self.server() as srv:
            async def talk():
                async with srv.connect() as ws:
                    await self.road(ws, srv)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())
            workdir = srv.workdir
            self.assertEqual(sorted(os.listdir(workdir)),
                             sorted([".0", "machine.json", "quarnelo.ses", "server.out",
                                     "vtmvserver.log"]))
            log = open(os.path.join(workdir, "vtmvserver.log")).read()
            self.assertIn("quarneloSearchPartitionEngine progress:1.000000\n"
                          "quarneloSearchPartitionEngine result_num:3\n"
                          "quarneloSearchPartitionEngine completed:0\n", log)
            self.assertIn("getQuarneloSearchProgress result_num3\n", log)
        self.assertEqual(os.listdir(self.tmpdir), [])

    async def road(self, ws, srv):
        # Before the disks are listed: the worker reports the look-up error.
        await self.ok(ws, "start_quarnelo_search_disk_thread", diskNo=0, searchScope=0)
        with self.assertRaisesRegex(AssertionError, "The disks have not listed"):
            await self.finish(ws, "search")
        await self.ok(ws, "reset")  # the stored error stays until a new task clears it
        await self.ok(ws, "list_disks")
        partitions = await self.ok(ws, "list_partitions", diskNo=1)
        self.assertEqual([p["partitionNo"] for p in partitions], [256])
        # Without a result the combined search's lost partitions are an empty list.
        self.assertEqual(await self.ok(ws, "list_suit_partitions", diskNo=0), [])

        # The formats: 323 rows, 312 on by default; exactly the numbers given are enabled.
        rows = await self.ok(ws, "list_quarnelo_searchable_extensions")
        self.assertEqual([r["extensionNo"] for r in rows], list(range(323)))
        self.assertEqual(sum(r["enableSearch"] for r in rows), 312)
        self.assertEqual((rows[0]["extension"], rows[0]["description"]),
                         ("custom", "Own custom signatures"))
        numbers = {r["extension"]: r["extensionNo"] for r in rows if r["extension"] == "tar"}
        chosen = [0, 68, numbers["tar"]]
        await self.error(ws, 1, "The parameter[extensionNos] of 'enable_quarnelo_searching_"
                         "extensions' must be decimal integers from 0 to 322 separated by "
                         "commas, not '323' among them!", "enable_quarnelo_searching_extensions",
                         extensionNos="0,323")
        await self.ok(ws, "enable_quarnelo_searching_extensions",
                      extensionNos=",".join(map(str, chosen)))
        rows = await self.ok(ws, "list_quarnelo_searchable_extensions")
        self.assertEqual([r["extensionNo"] for r in rows if r["enableSearch"]], sorted(chosen))

        # A disk search with the report directory present.
        os.mkdir(os.path.join(srv.workdir, ".0"))
        progress = await self.search(ws, diskNo=0)
        self.assertEqual((progress["progress"], progress["searchedPathNum"]), ("1.000000", "3"))
        # A carving result is not a combined one.
        await self.error(ws, -1, "The global session result type[3] not of Suit searched files!",
                         "list_suit_partitions", diskNo=0)
        self.assertFalse(os.path.exists(os.path.join(srv.workdir, "quarnelo.ses")))
        report = open(os.path.join(srv.workdir, ".0", "report.xml")).read()
        self.assertTrue(report.startswith("<?xml version='1.0' encoding='UTF-8'?>\n<dfxml"))
        self.assertTrue(report.endswith("</dfxml>\n"), report[-200:])
        for offset, data in self.placed:
            self.assertIn(f"<byte_run offset='0' img_offset='{offset}' len='{len(data)}'/>",
                          report)
        expected = self.expected_files(1, 1)
        await self.check_found(ws, expected)

        # Recovery in lots of two, by numbers, and in the background.
        lots = os.path.join(self.target, "lots")
        os.mkdir(lots)
        data = await self.ok(ws, "recovery_quarnelo_searched_paths", targetDir=lots, lotsNum=2,
                             **{"from": 0}, pathNum=10)
        self.assertEqual(data, {"realPathNum": "3"})
        self.check_dir(lots, {"file1/file1.tar": self.tars[0], "file1/file2.tar": self.tars[1],
                              "file2/file1.vtk": self.custom})
        chosen_dir = os.path.join(self.target, "chosen")
        os.mkdir(chosen_dir)
        await self.ok(ws, "recovery_quarnelo_choosed_paths", targetDir=chosen_dir,
                      pathNos="2,0,2")
        self.check_dir(chosen_dir, {"file1.tar": self.tars[0], "file1.vtk": self.custom})
        one = os.path.join(self.target, "one")
        os.mkdir(one)
        await self.ok(ws, "recovery_quarnelo_searched_path", targetDir=one, pathNo=1)
        self.check_dir(one, {"file2.tar": self.tars[1]})
        background = os.path.join(self.target, "background")
        os.mkdir(background)
        await self.ok(ws, "start_quarnelo_recovery_paths_thread", targetDir=background,
                      lotsNum=0, **{"from": 1}, pathNum=5)
        progress = await self.finish(ws, "recovery_paths")
        self.assertEqual((progress["progress"], progress["recoveredPathNum"]), ("1.000000", "2"))
        self.check_dir(background, {"file2.tar": self.tars[1], "file1.vtk": self.custom})

        # Errors in each operation's form.
        missing = os.path.join(self.target, "missing")
        await self.error(ws, 1, f"The targetDir '{missing}' NOT exists!",
                         "recovery_quarnelo_searched_paths", targetDir=missing, lotsNum=0,
                         **{"from": 0}, pathNum=1)
        await self.error(ws, 1, f"The targetDir '{missing}' NOT exists!",
                         "start_quarnelo_recovery_paths_thread", targetDir=missing, lotsNum=0,
                         **{"from": 0}, pathNum=1)
        await self.error(ws, -1, "array index error", "list_quarnelo_searched_paths",
                         **{"from": 4}, pathNum=1)
        self.assertEqual(await self.ok(ws, "list_quarnelo_searched_paths", **{"from": 3},
                                       pathNum=1), [])
        await self.error(ws, -1, "array index error: found file 3 is past the end of the "
                         "result (3 found files)", "recovery_quarnelo_choosed_paths",
                         targetDir=chosen_dir, pathNos="3")
        preview = await self.ok(ws, "read_quarnelo_file_contents", pathNos="9")
        self.assertEqual(base64.b64decode(preview["contents"]), struct.pack("<Ii", 9, -1))

        # A partition search finds the same files where the partition holds them; the
        # names go on counting.
        progress = await self.search(ws, partitionNo=256)
        self.assertEqual(progress["searchedPathNum"], "3")
        await self.check_found(ws, self.expected_files(3, 2))

        # A stop sent at once after the start, with no wait for the search to show as
        # running, ends a long search promptly, also on a busy machine; the search keeps
        # what it found and leaves the session file behind.
        with busy_processors():
            for attempt in range(4):
                await ws.send(request("start_quarnelo_search_disk_thread", "start", diskNo=2,
                                      searchScope=0))
                await ws.send(request("terminate_currentTask", "stop"))
                for rid in ("start", "stop"):
                    answer = await ws.recv_json()
                    self.assertEqual(answer["requestId"], rid)
                    self.assertNotEqual(answer.get("dataType"), "error", answer)
                started = time.monotonic()
                progress = await self.finish(ws, "search", timeout=60)
                self.assertLess(time.monotonic() - started, 10, attempt)
                self.assertNotEqual(progress["progress"], "1.000000", attempt)
        self.assertEqual(await self.ok(ws, "list_quarnelo_searched_paths", **{"from": 0},
                                       pathNum=5), [])
        session = open(os.path.join(srv.workdir, "quarnelo.ses"), "rb").read()
        self.assertTrue(session.startswith(b"#"))
        self.assertIn(b"\\\\.\\PhysicalDrive2 ", session)
        self.assertTrue(session.endswith(b"\0" * 40960))


if __name__ == "__main__":
    unittest.main()
