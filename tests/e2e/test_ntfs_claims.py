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
import base64
import hashlib
import os
import tempfile
import unittest

import ntfs_image
import test_ntfs
import volumes
from ntfs_image import failed, new_lines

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

            async def talk(s, paths, log):
                listed = {p["pathFullname"]: p for p in paths}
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
                await ntfs_image.fails_in_both_background_forms(
                    s, tmp, all_failed, numbers, len(listed), lambda t: self.check(t, FILES))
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

            ntfs_image.serve(self, image, talk)


class OtherFailures(unittest.TestCase):
    """The lines of files that other causes cut (tests/fixtures/ntfs-reuse.img.xz): a
    cluster taken by a live file, and a full target."""

    def test_lines_name_the_cause(self):
        reuse, _ = ntfs_image.manifest("ntfs-reuse")
        sizes = {e["path"]: e["size"] for e in reuse["deleted"]}
        own = reuse["taken"]["照片.jpg"]["own"]
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-lines-") as tmp:
            image = ntfs_image.unpack(tmp, "reuse.img", "ntfs-reuse")

            async def talk(s, paths, log):
                listed = {p["pathFullname"]: p["pathNo"] for p in paths}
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
                with volumes.tmpfs(full, "20k"):
                    start = os.path.getsize(log)
                    await s.error("undelete_ntfs_scanned_path", -1, failed(1, 1),
                                  targetDir=full, pathNo=listed["control.txt"])
                    kept = os.path.getsize(os.path.join(full, "control.txt"))
                    self.assertLess(kept, sizes["control.txt"])
                    self.assertEqual(new_lines(log, start), [
                        f"Not written whole: {full}/control.txt ({kept} of "
                        f"{sizes['control.txt']} bytes): the target is full."])

            ntfs_image.serve(self, image, talk)


if __name__ == "__main__":
    unittest.main()
