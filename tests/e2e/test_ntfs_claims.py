"""NTFS undelete of deleted records that name the same clusters, and of a file whose
initialized size is below its size, over the websocket (tests/fixtures/ntfs-claims.img.xz,
made by make_ntfs_claims_image.sh).

Each later file there took an earlier deleted file's clusters and was deleted too, and
carries an older modification time than the file it ran over. Only the clusters' bytes
decide: later.png's first cluster begins as a PNG, so holiday.jpg (a JPEG that begins
so no more) is not written and later.png is whole; scan.pdf's first cluster, inside
report.txt, begins as a PDF, so report.txt comes back up to it; relapsed.bin and newer.bin
share every cluster and nothing tells whose they are, so both come back as read and count
as failed. No file is counted as written with another file's bytes, every form agrees, and
the service log names each failed file once with its bytes and why. vdl.bin comes back
with zeros past its initialized size, where the disk holds stale text.
"""
import asyncio
import base64
import hashlib
import os
import re
import subprocess
import tempfile
import time
import unittest

import ntfs_image
import test_ntfs
import vtmv

MANIFEST, FILES = ntfs_image.manifest("ntfs-claims")
OWN = MANIFEST["own"]

# What each file's copy leaves: the SHA-256 of the bytes written (None: no file), and
# whether it counts as written.
EXPECTED = {
    "relapsed.bin": (FILES["newer.bin"]["sha256"], False),  # as read: newer.bin's bytes
    "newer.bin": (FILES["newer.bin"]["sha256"], False),
    "holiday.jpg": (None, False),
    "later.png": (FILES["later.png"]["sha256"], True),
    "report.txt": (OWN["report.txt"]["sha256"], False),
    "scan.pdf": (FILES["scan.pdf"]["sha256"], True),
    "vdl.bin": (FILES["vdl.bin"]["sha256"], True),
}
FAILED = sorted(n for n, (_, whole) in EXPECTED.items() if not whole)


def failed(n, of):
    return f"Failed to write {n} of {of} scanned files into the target directory!"


def log_lines(target, name):
    """The service-log line that names the failed file name written under target."""
    size = FILES[name]["size"]
    return {
        "relapsed.bin": f"Not written whole: {target}/relapsed.bin ({size} of {size} bytes): "
                        "a cluster that nothing decides is claimed by it and by newer.bin.",
        "newer.bin": f"Not written whole: {target}/newer.bin ({size} of {size} bytes): "
                     "a cluster that nothing decides is claimed by it and by relapsed.bin.",
        "holiday.jpg": f"Not written whole: holiday.jpg (0 of {size} bytes): its first "
                       "cluster no longer holds its start.",
        "report.txt": f"Not written whole: {target}/report.txt ({OWN['report.txt']['size']} "
                      f"of {size} bytes): a cluster of it belongs to scan.pdf.",
    }[name]


def new_lines(log, start):
    """The "Not written whole" lines that the service log got after offset start (waiting
    a little for its writer)."""
    deadline = time.monotonic() + 5
    while True:
        with open(log, "rb") as f:
            f.seek(start)
            text = f.read().decode("utf-8", errors="replace")
        lines = [l for l in text.splitlines() if l.startswith("Not written whole:")]
        if lines or time.monotonic() > deadline:
            return lines
        time.sleep(0.05)


class Claims(unittest.TestCase):
    def check(self, target, names):
        got = test_ntfs.tree(target)
        self.assertEqual(sorted(got), sorted(n for n in names if EXPECTED[n][0] is not None))
        for name, path in got.items():
            with open(path, "rb") as f:
                data = f.read()
            self.assertEqual(hashlib.sha256(data).hexdigest(), EXPECTED[name][0], name)

    def test_every_form_decides_by_content(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-claims-") as tmp:
            image = ntfs_image.unpack(tmp, "claims.img", "ntfs-claims")
            with vtmv.Server(disks=[{"path": image}]) as srv:
                log = os.path.join(srv.workdir, "vtmvserver.log")

                async def main():
                    async with srv.connect() as ws:
                        s = test_ntfs.Session(self, ws)
                        await s.disks()
                        await s.scan()
                        listed = {p["pathFullname"]: p for p in await s.listing()}
                        await talk(s, listed)

                async def talk(s, listed):
                    self.assertEqual(sorted(listed), sorted(FILES))
                    for name, p in listed.items():
                        self.assertEqual(p["pathSize"], str(FILES[name]["size"]), name)
                    numbers = ",".join(str(listed[n]["pathNo"]) for n in sorted(FILES))
                    all_failed = failed(len(FAILED), len(FILES))

                    with self.subTest("undelete_ntfs_scanned_paths"):
                        target = tempfile.mkdtemp(dir=tmp)
                        start = os.path.getsize(log)
                        await s.error("undelete_ntfs_scanned_paths", -1, all_failed,
                                      targetDir=target, pathNos=numbers)
                        self.check(target, FILES)
                        self.assertEqual(sorted(new_lines(log, start)),
                                         sorted(log_lines(target, n) for n in FAILED))
                    for name in sorted(FILES):
                        with self.subTest("undelete_ntfs_scanned_path", name=name):
                            target = tempfile.mkdtemp(dir=tmp)
                            start = os.path.getsize(log)
                            number = listed[name]["pathNo"]
                            if EXPECTED[name][1]:
                                await s.ok("undelete_ntfs_scanned_path", targetDir=target,
                                           pathNo=number)
                            else:
                                await s.error("undelete_ntfs_scanned_path", -1, failed(1, 1),
                                              targetDir=target, pathNo=number)
                                self.assertEqual(new_lines(log, start),
                                                 [log_lines(target, name)])
                            self.check(target, [name])
                    for instruction, params in [
                            ("start_ntfs_undelete_paths_thread", {"pathNos": numbers}),
                            ("start_ntfs_undelete_specified_range_paths_thread",
                             {"from": 0, "pathNum": len(listed)})]:
                        with self.subTest(instruction):
                            target = tempfile.mkdtemp(dir=tmp)
                            await s.ok(instruction, targetDir=target, **params)
                            answer = await s.undelete_end()
                            self.assertEqual(answer.get("dataType"), "error", answer)
                            self.assertEqual(answer["data"]["message"], all_failed)
                            self.check(target, FILES)
                    with self.subTest("read_ntfs_file_contents"):
                        data = await s.ok("read_ntfs_file_contents", pathNos=numbers)
                        items = dict(test_ntfs.unpack_records(
                            base64.b64decode(data["contents"])))
                        for name in sorted(FILES):
                            content = items[listed[name]["pathNo"]]
                            if EXPECTED[name][1]:
                                self.assertEqual(hashlib.sha256(content).hexdigest(),
                                                 FILES[name]["sha256"], name)
                            else:
                                self.assertIsNone(None if content is None else len(content),
                                                  name)

                asyncio.run(main())
                self.assertTrue(srv.running(), srv.output())


class OtherFailures(unittest.TestCase):
    """The lines of files that other causes cut (tests/fixtures/ntfs-reuse.img.xz): a
    cluster taken by a live file, and a full target."""

    def test_lines_name_the_cause(self):
        reuse, _ = ntfs_image.manifest("ntfs-reuse")
        sizes = {e["path"]: e["size"] for e in reuse["deleted"]}
        own = reuse["taken"]["照片.jpg"]["own"]
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-lines-") as tmp:
            image = ntfs_image.unpack(tmp, "reuse.img", "ntfs-reuse")
            with vtmv.Server(disks=[{"path": image}]) as srv:
                log = os.path.join(srv.workdir, "vtmvserver.log")

                async def main():
                    async with srv.connect() as ws:
                        s = test_ntfs.Session(self, ws)
                        await s.disks()
                        await s.scan()
                        listed = {p["pathFullname"]: p["pathNo"] for p in await s.listing()}
                        target = tempfile.mkdtemp(dir=tmp)
                        start = os.path.getsize(log)
                        await s.error("undelete_ntfs_scanned_paths", -1, failed(2, 2),
                                      targetDir=target, pathNos=f'{listed["照片.jpg"]},'
                                                                f'{listed["head-taken.txt"]}')
                        self.assertEqual(sorted(new_lines(log, start)), sorted([
                            f"Not written whole: {target}/照片.jpg ({own} of "
                            f"{sizes['照片.jpg']} bytes): a cluster of it is in use by "
                            "another file.",
                            f"Not written whole: head-taken.txt (0 of {sizes['head-taken.txt']}"
                            " bytes): a cluster of it is in use by another file."]))
                        if os.geteuid() != 0:
                            return
                        full = tempfile.mkdtemp(dir=tmp)
                        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=20k", "tmpfs", full],
                                       check=True)
                        try:
                            start = os.path.getsize(log)
                            await s.error("undelete_ntfs_scanned_path", -1, failed(1, 1),
                                          targetDir=full, pathNo=listed["control.txt"])
                            kept = os.path.getsize(os.path.join(full, "control.txt"))
                            self.assertLess(kept, sizes["control.txt"])
                            self.assertEqual(new_lines(log, start), [
                                f"Not written whole: {full}/control.txt ({kept} of "
                                f"{sizes['control.txt']} bytes): the target is full."])
                        finally:
                            subprocess.run(["umount", full], check=True)

                asyncio.run(main())


if __name__ == "__main__":
    unittest.main()
