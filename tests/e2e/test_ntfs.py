"""NTFS undelete over the websocket: scan, progress, listing, previews, undelete by
numbers, by range and in the background, stop, errors, and crafted volumes. Every
recovered file is compared by SHA-256 with the fixture's manifest; the harness checks
that the images are unchanged afterwards.
"""
import asyncio
import base64
import hashlib
import lzma
import os
import struct
import tempfile
import unittest

import ntfs_image
import vtmv
from volumes import sha_of as sha256_of

MANIFEST, FILES = ntfs_image.manifest()
STREAM_FILE = "withstream.txt"
STREAM = "withstream.txt:info"
# The entries of interest beside the many small files.
NAMED = [p for p in FILES if not p.startswith("many/")]


def request(instruction, rid="r", **params):
    obj = {"instruction": instruction, "requestId": rid}
    obj.update({k: str(v) for k, v in params.items()})
    return obj


def tree(folder):
    """Every file below folder, by its path relative to it."""
    out = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            out[os.path.relpath(path, folder)] = path
    return out


def unpack_records(data):
    """The (id, bytes or None) items of a packed preview."""
    items, at = [], 0
    while at + 8 <= len(data):
        ident, length = struct.unpack_from("<Ii", data, at)
        at += 8
        if length < 0:
            items.append((ident, None))
        else:
            items.append((ident, data[at:at + length]))
            at += length
    return items


class Session:
    """Requests of one connection with the checks every test shares."""

    def __init__(self, test, ws):
        self.test, self.ws = test, ws

    async def ok(self, instruction, **params):
        answer = await self.ws.request(request(instruction, **params))
        self.test.assertNotEqual(answer.get("dataType"), "error", answer)
        return answer.get("data")

    async def error(self, instruction, code, message, **params):
        answer = await self.ws.request(request(instruction, **params))
        self.test.assertEqual(answer.get("dataType"), "error", answer)
        self.test.assertEqual((answer["data"]["code"], answer["data"]["message"]),
                              (str(code), message), answer)

    async def finish(self, progress, key, join):
        """Waits for the task, joins it, and returns its final progress (data, or the
        whole answer when it is an error). Right after a start the query may still show
        the previous task's completion: a join refused as still running waits again."""
        for _ in range(100):
            await self.wait(progress, key)
            answer = await self.ws.request(request(join))
            if answer.get("dataType") != "error":
                final = await self.ws.request(request(progress))
                return final if final.get("dataType") == "error" else final["data"]
            self.test.assertIn("still running", answer["data"]["message"], answer)
            await asyncio.sleep(0.01)
        self.test.fail(f"{join} never succeeded")

    async def started(self, progress):
        """Waits until the task just started has begun its work (a stop sent before
        that is cleared by the task's start)."""
        for _ in range(100000):
            answer = await self.ws.request(request(progress))
            if answer.get("dataType") != "error" and answer["data"]["completed"] == "0":
                return
        self.test.fail(f"{progress}: the task never showed as running")

    async def wait(self, progress, key):
        """Polls a progress query until completed; returns its last answer's data."""
        for _ in range(6000):
            answer = await self.ws.request(request(progress))
            if answer.get("dataType") == "error":
                return answer
            data = answer["data"]
            self.test.assertEqual(set(data), {"completed", "progress", key}, data)
            if data["completed"] == "1":
                return data
            await asyncio.sleep(0.01)
        self.test.fail(f"{progress} never completed")

    async def scan(self, partition_no=0):
        await self.ok("start_ntfs_scan_partition_thread", partitionNo=partition_no)
        return await self.scan_end()

    async def scan_end(self):
        return await self.finish("get_ntfs_scan_partition_progress", "scannedPathNum",
                                 "join_ntfs_scan_partition_thread")

    async def undelete_end(self):
        return await self.finish("get_ntfs_undelete_paths_progress", "undeletedPathNum",
                                 "join_ntfs_undelete_paths_thread")

    async def listing(self):
        return await self.ok("list_ntfs_scanned_paths", pathNum=100000) or []

    async def disks(self):
        await self.ok("list_disks")
        await self.ok("list_partitions", diskNo=0)


class NtfsUndelete(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-ntfs-")
        cls.image = ntfs_image.unpack(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_client(self, talk, disks=None):
        with vtmv.Server(disks=disks or [{"path": self.image}]) as srv:
            async def main():
                async with srv.connect() as ws:
                    await talk(Session(self, ws))
            asyncio.run(main())
            self.assertTrue(srv.running(), srv.output())

    def check_recovered(self, folder, paths):
        """Each of paths (volume paths) is a file below folder with the manifest's bytes."""
        got = tree(folder)
        for path in paths:
            self.assertIn(path, got, sorted(p for p in got if not p.startswith("many"))[:20])
            self.assertEqual(sha256_of(got[path]), FILES[path]["sha256"], path)
        return got

    def test_scan_list_preview_and_undelete(self):
        async def talk(s):
            await s.disks()
            # Before any scan: an empty listing, and a synchronous undelete of nothing.
            self.assertEqual(await s.listing(), [])
            target = tempfile.mkdtemp(dir=self.tmp.name)
            data = await s.ok("undelete_ntfs_scanned_paths", targetDir=target, pathNos="0")
            self.assertEqual(data, {"undeletedPathNum": "0"})

            done = await s.scan()
            self.assertEqual(done["progress"], "1.000000")
            paths = await s.listing()
            self.assertEqual(len(paths), int(done["scannedPathNum"]))
            self.assertEqual([p["pathNo"] for p in paths], list(range(len(paths))))
            by_name = {p["pathFullname"]: p for p in paths}
            self.assertEqual(set(by_name), set(FILES))
            for name, p in by_name.items():
                self.assertEqual((p["pathAttrs"], p["pathSize"]),
                                 (0x80, str(FILES[name]["size"])), p)
            self.assertEqual(by_name["gone/inner/b.bin"]["pathFullname"], "gone/inner/b.bin")
            # A window, and one past the end.
            window = await s.ok("list_ntfs_scanned_paths", **{"from": 3, "pathNum": 2})
            self.assertEqual([p["pathNo"] for p in window], [3, 4])
            self.assertEqual(await s.ok("list_ntfs_scanned_paths",
                                        **{"from": len(paths), "pathNum": 5}), [])

            # Previews: every stream of the record, one after the other; a number past
            # the end is an unreadable item.
            numbers = [by_name[n]["pathNo"] for n in NAMED] + [len(paths) + 7]
            data = await s.ok("read_ntfs_file_contents", pathNos=",".join(map(str, numbers)))
            self.assertEqual(data["files"], str(len(numbers)))
            items = unpack_records(base64.b64decode(data["contents"]))
            self.assertEqual([i for i, _ in items], numbers)
            self.assertIsNone(items[-1][1])
            for name, (_, content) in zip(NAMED, items):
                if name in (STREAM_FILE, STREAM):
                    both = FILES[STREAM_FILE]["size"] + FILES[STREAM]["size"]
                    self.assertEqual(len(content), both, name)
                    continue
                self.assertEqual(hashlib.sha256(content).hexdigest(), FILES[name]["sha256"], name)

            # By numbers: every named entry, its stream as "name:stream" beside it.
            chosen = [by_name[n]["pathNo"] for n in NAMED]
            data = await s.ok("undelete_ntfs_scanned_paths", targetDir=target,
                              pathNos=",".join(map(str, chosen)))
            self.assertEqual(data, {"undeletedPathNum": str(len(chosen))})
            first = self.check_recovered(target, NAMED)
            self.assertEqual(len(first), len(NAMED))
            # Again into the same folder: nothing is replaced, the copies get numbers.
            await s.ok("undelete_ntfs_scanned_path", targetDir=target,
                       pathNo=by_name["gone/a.txt"]["pathNo"])
            again = tree(target)
            self.assertIn(os.path.join("gone", "a (2).txt"), again)
            self.assertEqual(sha256_of(again[os.path.join("gone", "a (2).txt")]),
                             FILES["gone/a.txt"]["sha256"])
            self.check_recovered(target, NAMED)

            # By range in the background: everything.
            everything = tempfile.mkdtemp(dir=self.tmp.name)
            await s.ok("start_ntfs_undelete_specified_range_paths_thread", targetDir=everything,
                       **{"from": 0, "pathNum": len(paths)})
            done = await s.undelete_end()
            self.assertEqual((done["progress"], done["undeletedPathNum"]),
                             ("1.000000", str(len(paths))))
            self.check_recovered(everything, FILES)

            # By numbers in the background, with a number past the end: the task's error
            # names it, and nothing is written.
            some = tempfile.mkdtemp(dir=self.tmp.name)
            await s.ok("start_ntfs_undelete_paths_thread", targetDir=some,
                       pathNos=f"{by_name['fragmented.bin']['pathNo']},{len(paths) + 1}")
            answer = await s.undelete_end()
            self.assertEqual(answer.get("dataType"), "error", answer)
            self.assertEqual(answer["data"]["message"],
                             f"The path number[{len(paths) + 1}] is past the end of the "
                             f"{len(paths)} scanned files!")
            self.assertEqual(tree(some), {})

            # A second scan replaces the result cleanly.
            done = await s.scan()
            self.assertEqual(await s.listing(), paths)
        self.run_client(talk)

    def test_stop_scan_and_undelete(self):
        async def talk(s):
            await s.disks()
            total = len(FILES)
            # A stop during the scan: it ends, and what it had is listed.
            await s.ok("start_ntfs_scan_partition_thread", partitionNo=0)
            await s.started("get_ntfs_scan_partition_progress")
            await s.ok("terminate_currentTask")
            done = await s.scan_end()
            self.assertEqual(len(await s.listing()), int(done["scannedPathNum"]))
            done = await s.scan()
            self.assertEqual(int(done["scannedPathNum"]), total)

            # A stop during a long background undelete ends it between two files; what
            # was written stays, and it is what the count says.
            target = tempfile.mkdtemp(dir=self.tmp.name)
            await s.ok("start_ntfs_undelete_specified_range_paths_thread", targetDir=target,
                       **{"from": 0, "pathNum": total})
            await s.started("get_ntfs_undelete_paths_progress")
            await s.ok("terminate_currentTask")
            done = await s.undelete_end()
            written = tree(target)
            self.assertLess(len(written), total)
            self.assertLess(float(done["progress"]), 1.0)
            self.assertEqual(len(written), int(done["undeletedPathNum"]))
            for rel, path in written.items():
                self.assertEqual(sha256_of(path), FILES[rel]["sha256"], rel)
            # The stop request is cleared: the next undelete runs to its end.
            await s.ok("start_ntfs_undelete_specified_range_paths_thread", targetDir=target,
                       **{"from": 0, "pathNum": 3})
            done = await s.undelete_end()
            self.assertEqual(done["progress"], "1.000000")
        self.run_client(talk)

    def test_errors(self):
        # Disk 2: the volume with its primary boot sector zeroed, found from its backup.
        backup = ntfs_image.unpack(self.tmp.name, "backup-boot.img")
        with open(backup, "r+b") as f:
            f.write(bytes(512))
        # Disk 3: an NTFS boot sector over an MFT and mirror that were wiped.
        wiped = ntfs_image.unpack(self.tmp.name, "wiped-mft.img")
        v = ntfs_image.Volume(wiped)
        mft, mirror = v.mft, struct.unpack_from("<Q", v.read(0, 512), 56)[0] * v.cluster
        v.f.seek(mft)
        v.f.write(bytes(16 * v.record_size))
        v.f.seek(mirror)
        v.f.write(bytes(4 * v.record_size))
        v.close()
        disks = [{"path": self.image}, {"image": "mbr.img"}, {"path": backup}, {"path": wiped}]

        async def talk(s):
            await s.disks()
            await s.ok("list_partitions", diskNo=1)
            # A partition that is not NTFS: the error comes through the progress query.
            await s.ok("start_ntfs_scan_partition_thread", partitionNo=0x100)
            answer = await s.scan_end()
            self.assertEqual(answer.get("dataType"), "error", answer)
            self.assertEqual(answer["data"]["message"], "The target partition not NTFS!")
            self.assertEqual(await s.listing(), [])
            # The background undelete without a result.
            target = tempfile.mkdtemp(dir=self.tmp.name)
            await s.ok("start_ntfs_undelete_paths_thread", targetDir=target, pathNos="0")
            answer = await s.undelete_end()
            self.assertEqual(answer["data"]["message"],
                             "The global session result type[0] not of NTFS scanned files!")
            # A join with no worker.
            await s.error("join_ntfs_undelete_paths_thread", -1, "Unknown exception!")

            await s.scan()
            missing = os.path.join(target, "missing")
            await s.error("undelete_ntfs_scanned_paths", 1,
                          f"The targetDir '{missing}' NOT exists!", targetDir=missing,
                          pathNos="0")
            await s.error("start_ntfs_undelete_specified_range_paths_thread", 1,
                          f"The targetDir '{missing}' NOT exists!", targetDir=missing)
            await s.error("undelete_ntfs_scanned_path", 1, "Missing parameter[pathNo]!",
                          targetDir=missing)
            await s.error("undelete_ntfs_scanned_paths", -1,
                          f"The path number[4000000] is past the end of the {len(FILES)} "
                          "scanned files!", targetDir=target, pathNos="0,4000000,99999")
            self.assertEqual(tree(target), {})
            await s.error("list_ntfs_scanned_paths", 1,
                          "The parameter[pathNum] of 'list_ntfs_scanned_paths' must be a "
                          "decimal integer from 0 to 4294967295, not 'x'!", pathNum="x")

            # A volume that cannot be opened is an error, not an empty scan.
            await s.ok("list_partitions", diskNo=3)
            await s.ok("start_ntfs_scan_partition_thread", partitionNo=0x300)
            answer = await s.scan_end()
            self.assertEqual(answer.get("dataType"), "error", answer)
            self.assertEqual(answer["data"]["message"],
                             "The NTFS file system of the partition cannot be opened!")
            self.assertEqual(await s.listing(), [])

            # The backup boot sector is read in place of the zeroed primary.
            await s.ok("list_partitions", diskNo=2)
            done = await s.scan(0x200)
            self.assertEqual(int(done["scannedPathNum"]), len(FILES))
            paths = await s.listing()
            one = next(p for p in paths if p["pathFullname"] == "gone/inner/b.bin")
            await s.ok("undelete_ntfs_scanned_path", targetDir=target, pathNo=one["pathNo"])
            self.check_recovered(target, ["gone/inner/b.bin"])
        self.run_client(talk, disks)


class CraftedNtfs(unittest.TestCase):
    """A volume whose freed records were edited as damage or an attacker might: two
    deleted folders that name each other (one named ".."), a $FILE_NAME length past its
    record, a resident value past the record, a run past the volume's end and a name
    with "/" and "..". The scan still ends with a result and every file it writes stays
    under the target."""

    def craft(self, path):
        v = ntfs_image.Volume(path)
        try:
            gone, inner = v.find("gone")[0], v.find("inner")[0]
            # gone's parent becomes inner (its parent is gone already); gone is named "..".
            raw = v.record(gone)
            _, value, _ = v.file_name(raw)
            struct.pack_into("<Q", raw, value, inner | (struct.unpack_from("<H", v.record(inner), 16)[0] << 48))
            raw[value + 64] = 2
            raw[value + 66:value + 70] = "..".encode("utf-16-le")
            v.write_record(gone, raw)
            # A $FILE_NAME that claims 255 characters in a short value, and an attribute
            # length far past the record.
            rec = v.find("resident.txt")[0]
            raw = v.record(rec)
            at, value, _ = v.file_name(raw)
            raw[value + 64] = 255
            v.write_record(rec, raw)
            # A resident $DATA value that runs past the record.
            rec = v.find(STREAM_FILE)[0]
            raw = v.record(rec)
            for at, kind in v.attributes(raw):
                if kind == 0x80 and raw[at + 8] == 0:
                    struct.pack_into("<I", raw, at + 16, 0xFFFF)
                    break
            v.write_record(rec, raw)
            # A run past the volume's end.
            rec = v.find("single.bin")[0]
            raw = v.record(rec)
            for at, kind in v.attributes(raw):
                if kind == 0x80 and raw[at + 8] == 1:
                    pairs = at + struct.unpack_from("<H", raw, at + 32)[0]
                    raw[pairs:pairs + 6] = bytes([0x31, 0x05, 0xFF, 0xFF, 0x7F, 0x00])
                    break
            v.write_record(rec, raw)
            # A sparse run of 2^31 - 1 clusters (8 TiB): the file stays at its own size.
            rec = v.find("résumé 文档.txt")[0]
            raw = v.record(rec)
            for at, kind in v.attributes(raw):
                if kind == 0x80 and raw[at + 8] == 1:
                    pairs = at + struct.unpack_from("<H", raw, at + 32)[0]
                    raw[pairs:pairs + 6] = bytes([0x04, 0xFF, 0xFF, 0xFF, 0x7F, 0x00])
                    struct.pack_into("<Q", raw, at + 24, 0x7FFFFFFE)       # highest VCN
                    struct.pack_into("<Q", raw, at + 40, 0x7FFFFFFF * 4096)  # allocated
                    break
            v.write_record(rec, raw)
            # A name with "/" and "..", of the same length as the one it replaces.
            rec = v.find("fragmented.bin")[0]
            raw = v.record(rec)
            _, value, name = v.file_name(raw)
            evil = "../../evil/x.b"
            self.assertEqual(len(evil), len(name))
            raw[value + 66:value + 66 + 2 * len(evil)] = evil.encode("utf-16-le")
            v.write_record(rec, raw)
        finally:
            v.close()

    def test_crafted_volume(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-crafted-") as tmp:
            image = ntfs_image.unpack(tmp, "crafted.img")
            self.craft(image)
            outside = os.path.join(tmp, "out")
            target = os.path.join(outside, "target")
            os.makedirs(target)
            with vtmv.Server(disks=[{"path": image}]) as srv:
                async def main():
                    async with srv.connect() as ws:
                        s = Session(self, ws)
                        await s.disks()
                        await s.scan()
                        paths = await s.listing()
                        names = {p["pathFullname"] for p in paths}
                        self.assertIn("../../evil/x.b", names)
                        self.assertIn("lostfiles/../inner/b.bin", names)
                        self.assertIn(STREAM, names)
                        data = await s.ok("undelete_ntfs_scanned_paths", targetDir=target,
                                          pathNos=",".join(str(p["pathNo"]) for p in paths))
                        self.assertEqual(int(data["undeletedPathNum"]), len(paths))
                        await s.ok("read_ntfs_file_contents",
                                   pathNos=",".join(str(p["pathNo"]) for p in paths[:50]))
                asyncio.run(main())
                self.assertTrue(srv.running(), srv.output())
            # Nothing was written beside the target, and the bytes of the sound files
            # came back.
            self.assertEqual(os.listdir(outside), ["target"])
            got = tree(target)
            # The name's "/" parts became folders, each ".." made a plain name.
            evil = os.path.join("_", "_", "evil", ".._.._evil_x.b")
            self.assertIn(evil, got, sorted(p for p in got if not p.startswith("many")))
            self.assertEqual(sha256_of(got[evil]), FILES["fragmented.bin"]["sha256"])
            # The name that ran past its value is dropped: the record's number names it.
            self.assertTrue(any(p.startswith("inode_") for p in got), sorted(got)[:10])
            self.assertEqual(sha256_of(got[os.path.join("lostfiles", "_", "inner", "b.bin")]),
                             FILES["gone/inner/b.bin"]["sha256"])
            self.assertEqual(sha256_of(got[STREAM]), FILES[STREAM]["sha256"])
            self.assertNotIn("single.bin", got)
            # A sparse run of 8 TiB gives zeros up to the stream's data size, never past it.
            with open(got["résumé 文档.txt"], "rb") as f:
                self.assertEqual(f.read(), bytes(FILES["résumé 文档.txt"]["size"]))


class HostileNtfs(unittest.TestCase):
    """Volumes whose freed record 64 ("deleted.txt", "hello\n") a fuzzer damaged
    (tests/fixtures/hostile): a name past its attribute, a name space and file attributes
    outside the library's enumerations, a time at the 64-bit limit, and an $AttrDef past
    the volume's end. Each scan answers, the file comes back, and the service neither
    dies nor reports a sanitizer fault, up to its clean exit."""

    IMAGES = {"ntfs-attr-name-past-end": "deleted.txt",
              "ntfs-enum-name-type": None,  # its only name has an unknown name space
              "ntfs-enum-file-attributes": "deleted.txt",
              "ntfs-time-overflow": "deleted.txt",
              "ntfs-attrdef-unreadable": "deleted.txt"}

    def test_hostile_volumes(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-hostile-") as tmp:
            disks = []
            for name in self.IMAGES:
                path = os.path.join(tmp, name + ".img")
                with lzma.open(os.path.join(ntfs_image.FIXTURES, "hostile", name + ".img.xz")) as src, \
                        open(path, "wb") as dst:
                    dst.write(src.read())
                disks.append({"path": path})
            with vtmv.Server(disks=disks) as srv:
                async def main():
                    async with srv.connect() as ws:
                        s = Session(self, ws)
                        await s.ok("list_disks")
                        for disk_no, (image, expected) in enumerate(self.IMAGES.items()):
                            with self.subTest(image):
                                await s.ok("list_partitions", diskNo=disk_no)
                                done = await s.scan(disk_no << 8)
                                self.assertEqual(done.get("scannedPathNum"), "1", done)
                                paths = await s.listing()
                                self.assertEqual(len(paths), 1, paths)
                                if expected is not None:
                                    self.assertEqual(paths[0]["pathFullname"], expected)
                                data = await s.ok("read_ntfs_file_contents",
                                                  pathNos=str(paths[0]["pathNo"]))
                                items = unpack_records(base64.b64decode(data["contents"]))
                                self.assertEqual(items, [(paths[0]["pathNo"], b"hello\n")])
                                target = os.path.join(tmp, image)
                                os.mkdir(target)
                                await s.ok("undelete_ntfs_scanned_path", targetDir=target,
                                           pathNo=paths[0]["pathNo"])
                                got = tree(target)
                                self.assertEqual(len(got), 1, got)
                                with open(next(iter(got.values())), "rb") as f:
                                    self.assertEqual(f.read(), b"hello\n")
                asyncio.run(main())
                self.assertTrue(srv.running(), srv.output())
                srv.stop()
                output = srv.output()
                self.assertTrue(srv.stopped_cleanly(), (srv.returncode, output))
                self.assertNotIn("Sanitizer", output)
                self.assertNotIn("runtime error", output)


if __name__ == "__main__":
    unittest.main()
