"""NTFS undelete of deleted files whose clusters later files took, over the websocket
(tests/fixtures/ntfs-reuse.img.xz, made by make_ntfs_undelete_image.sh).

A deleted file's bytes are those of its clusters that $Bitmap still marks free. At the
first cluster that a later file took, the file ends and counts as failed: 照片.jpg keeps
its four clusters before later.bin's and none of later.bin's bytes, and head-taken.txt,
whose first cluster first.bin took, leaves no file. No file is written past its size. The
files whose clusters are all free come back byte-identical, in every undelete form, and
the preview answers a cut file as unreadable, as it answers a file cut by a volume's end.

Into a target that fills up, what is left is only prefixes of the files and no empty file;
an empty file still comes back when the target can hold it.
"""
import base64
import hashlib
import os
import tempfile
import unittest

import ntfs_image
import test_ntfs
import volumes
from ntfs_image import failed

MANIFEST, FILES = ntfs_image.manifest("ntfs-reuse")
TAKEN = MANIFEST["taken"]   # path -> the bytes before the first taken cluster
WHOLE = sorted(set(FILES) - set(TAKEN))
CUT = "照片.jpg"


def unpack(folder):
    return ntfs_image.unpack(folder, "reuse.img", "ntfs-reuse")


class TakenClusters(unittest.TestCase):
    def check(self, target, names):
        """The files of names that came back: the whole ones byte-identical, a cut one its
        own bytes before the first taken cluster, a file whose first cluster was taken
        none."""
        got = test_ntfs.tree(target)
        expected = sorted(n for n in names if n in WHOLE or TAKEN[n]["own"] > 0)
        self.assertEqual(sorted(got), expected)
        for name, path in got.items():
            with open(path, "rb") as f:
                data = f.read()
            self.assertLessEqual(len(data), FILES[name]["size"], name)
            if name in TAKEN:
                self.assertEqual((len(data), hashlib.sha256(data).hexdigest()),
                                 (TAKEN[name]["own"], TAKEN[name]["sha256"]), name)
            else:
                self.assertEqual(hashlib.sha256(data).hexdigest(), FILES[name]["sha256"], name)

    def test_every_form_stops_at_the_first_taken_cluster(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-reuse-") as tmp:
            image = unpack(tmp)

            async def talk(s, paths, log):
                listed = {p["pathFullname"]: p for p in paths}
                self.assertEqual(sorted(listed), sorted(FILES))
                for name, p in listed.items():
                    self.assertEqual(p["pathSize"], str(FILES[name]["size"]), name)
                numbers = [listed[n]["pathNo"] for n in sorted(FILES)]
                all_failed = failed(len(TAKEN), len(FILES))

                with self.subTest("undelete_ntfs_scanned_paths"):
                    target = tempfile.mkdtemp(dir=tmp)
                    await s.error("undelete_ntfs_scanned_paths", -1, all_failed,
                                  targetDir=target, pathNos=",".join(map(str, numbers)))
                    self.check(target, FILES)
                for name in sorted(FILES):
                    with self.subTest("undelete_ntfs_scanned_path", name=name):
                        target = tempfile.mkdtemp(dir=tmp)
                        number = listed[name]["pathNo"]
                        if name in TAKEN:
                            await s.error("undelete_ntfs_scanned_path", -1, failed(1, 1),
                                          targetDir=target, pathNo=number)
                        else:
                            await s.ok("undelete_ntfs_scanned_path", targetDir=target,
                                       pathNo=number)
                        self.check(target, [name])
                await ntfs_image.fails_in_both_background_forms(
                    s, tmp, all_failed, ",".join(map(str, numbers)), len(listed),
                    lambda t: self.check(t, FILES))
                with self.subTest("read_ntfs_file_contents"):
                    data = await s.ok("read_ntfs_file_contents",
                                      pathNos=",".join(map(str, numbers)))
                    items = dict(test_ntfs.unpack_records(base64.b64decode(data["contents"])))
                    for name in sorted(FILES):
                        content = items[listed[name]["pathNo"]]
                        if name in TAKEN:
                            self.assertIsNone(content, name)
                        else:
                            self.assertEqual(hashlib.sha256(content).hexdigest(),
                                             FILES[name]["sha256"], name)

            ntfs_image.serve(self, image, talk)


@unittest.skipUnless(os.geteuid() == 0, "mounting a tmpfs needs root")
class FullTarget(unittest.TestCase):
    """A 20 KiB tmpfs as the target: control.txt (30,000 bytes) fills it."""

    SIZE = "20k"

    def test_a_full_target_keeps_prefixes_and_no_empty_file(self):
        with tempfile.TemporaryDirectory(prefix="vtmv-ntfs-full-") as tmp:
            image = unpack(tmp)
            # control.txt first, so that every file after it meets a full target; the
            # empty file among them still fits.
            order = ["control.txt", "empty.txt", CUT]
            self.assertEqual(sorted(order), sorted(WHOLE + [CUT]))

            async def talk(s, paths, log):
                listed = {p["pathFullname"]: p for p in paths}
                reference = tempfile.mkdtemp(dir=tmp)
                await s.error("undelete_ntfs_scanned_paths", -1, failed(len(TAKEN), len(FILES)),
                              targetDir=reference,
                              pathNos=",".join(str(listed[n]["pathNo"]) for n in FILES))
                originals = {}
                for name, path in test_ntfs.tree(reference).items():
                    with open(path, "rb") as f:
                        originals[name] = f.read()
                forms = [("undelete_ntfs_scanned_paths", False,
                          {"pathNos": ",".join(str(listed[n]["pathNo"]) for n in order)}),
                         ("start_ntfs_undelete_specified_range_paths_thread", True,
                          {"from": 0, "pathNum": len(listed)})]
                for instruction, background, params in forms:
                    with self.subTest(instruction):
                        target = tempfile.mkdtemp(dir=tmp)
                        with volumes.tmpfs(target, self.SIZE):
                            if background:
                                await s.ok(instruction, targetDir=target, **params)
                                answer = await s.undelete_end()
                                self.assertEqual(answer.get("dataType"), "error", answer)
                                message = answer["data"]["message"]
                                tried = len(listed)
                            else:
                                answer = await s.ws.request(test_ntfs.request(
                                    instruction, targetDir=target, **params))
                                self.assertEqual(answer.get("dataType"), "error", answer)
                                message = answer["data"]["message"]
                                tried = len(order)
                            # Every file but the empty one failed: control.txt is cut by
                            # the full target, the others could not write a byte.
                            self.assertEqual(message, failed(tried - 1, tried))
                            got = test_ntfs.tree(target)
                            self.assertIn("empty.txt", got)
                            self.assertIn("control.txt", got)
                            for name, path in got.items():
                                with open(path, "rb") as f:
                                    data = f.read()
                                if FILES[name]["size"] > 0:
                                    self.assertGreater(len(data), 0, name)
                                self.assertTrue(originals[name].startswith(data), name)
                            self.assertLess(os.path.getsize(got["control.txt"]),
                                            FILES["control.txt"]["size"])
                            self.assertEqual(sorted(got), ["control.txt", "empty.txt"])

            ntfs_image.serve(self, image, talk)


if __name__ == "__main__":
    unittest.main()
