"""Clusters that two deleted entries of an exFAT stick claim, decided from what the clusters
hold, over the websocket: the README's request for every deleted file, the service log's
line for each file counted as failed, and each file's own answer when it is asked for alone.

The stick is exfat-claims.img.xz (tests/fixtures/make_exfat_claims_image.sh: exfat-fuse,
which stores a file written in a row as contiguous and keeps that flag when it deletes it,
and clears the chain of a file it could not write in a row; the list of its files, their
bytes' SHA-256 and clusters is exfat-claims.json):
- a stick filled first-fit with photos, PNG pictures, PDFs, archives and texts
  (DCIM/100CAM), emptied, refilled with other files (DCIM/101CAM) and emptied again: no
  file of either generation counts as written with another file's bytes; every later file
  comes back with its own bytes, its photos, pictures, PDFs and archives counted as
  written; a first file that no later file reached comes back whole;
- a text written around a live photo, a photo around a live text and a photo around a live
  folder holding two photos, each deleted before them: the photo's start and the folder's
  entry sets own their first clusters (the file around each is a prefix of its own bytes,
  failed, naming the owner; the folder's photos come back whole); at the live text nothing
  decides, so both are written as read and counted as failed (the text's line names the
  photo, the photo's says its check refused it); and a
  photo around a text that stays and a folder after it, deleted with its photos: the
  photo's guess past the text runs into the folder; its check refuses that guess, which
  claims nothing (the folder's photos come back whole; the photo is written as its guess,
  its own bytes before the text, failed).
The harness checks that the image is unchanged afterwards.
"""
import json
import os
import tempfile
import unittest

import fat_undelete
import volumes
from fat_undelete import FAILED
from test_fat import contents
from test_fat_stick import DELETED, every_deleted_file
from volumes import sha

with open(os.path.join(volumes.FIXTURES, "exfat-claims.json"), encoding="utf-8") as f:
    LIST = json.load(f)
FILES = {f["path"]: f for f in LIST["files"]}
CLUSTER = LIST["clusterSize"]


def of(group):
    return [p for p, f in FILES.items() if f["group"] == group]


class ExfatClaims(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-exfat-claims-")
        cls.image = volumes.unxz("exfat-claims.img.xz", os.path.join(cls.tmp.name, "claims.img"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    @staticmethod
    def mine(under, path):
        return any(path == "/" + u or path.startswith("/" + u + "/") for u in under)

    def undelete(self, under):
        """The deleted entries of the paths under (top folders or files of the root) in
        one request, as the README sends them: (the files written, path -> bytes; the
        failure count of the answer; the service log's lines, path -> (written, size,
        why))."""
        def records_under(rows):
            by_no = {r["pathNo"]: r for r in rows}
            path_of = {(by_no[r["parentNo"]]["inode"], r["inode"]): r["pathFullname"]
                       for r in rows if r.get("parentNo") is not None}
            records = [r for r in every_deleted_file(rows)
                       if self.mine(under, path_of[r["di"], r["fi"]])]
            self.assertTrue(records)
            return records
        got = fat_undelete.undelete(self, self.image, select=records_under)
        return got["files"], got["failed"], got["logged"]

    def alone(self, under):
        """Each deleted file under (as in undelete) asked for alone, in a request of its
        own: path -> (counted as failed, the bytes written or None)."""
        out = {}

        async def talk(s, rows):
            by_no = {r["pathNo"]: r for r in rows}
            targets = []
            for r in rows:
                path = r["pathFullname"]
                if not int(r["pathAttrs"]) & DELETED or int(r["pathAttrs"]) & 0x10 \
                        or not self.mine(under, path):
                    continue
                parent = by_no[r["parentNo"]]
                record = {"dfn": parent["pathFullname"], "di": parent["inode"], "fi": r["inode"]}
                with tempfile.TemporaryDirectory() as target:
                    a = await s.call("undelete_paths_in_fat_partition", error=True,
                                     targetDir=target, filter=3, fatRecords=json.dumps([record]))
                    got = contents(target)
                    self.assertLessEqual(len(got), 1, path)
                    m = FAILED.search(a["data"].get("message") or "")
                    out[path.lstrip("/")] = (m is not None and m.group(1) == "1",
                                             next(iter(got.values()), None))
                    targets.append(target)
            return targets

        fat_undelete.walked(self, self.image, talk)
        return out

    def check_counted(self, paths, files, failed, logged, alone):
        """One line for each failed file; every file not named in one, and every file whose
        own answer counts it as written, holds exactly its own bytes; a file asked for alone
        is counted as it was among the others."""
        self.assertEqual(len(logged), failed, sorted(logged))
        self.assertEqual(set(alone), set(paths))
        for path in paths:
            own = FILES[path]
            with self.subTest(path=path):
                if path in logged:
                    self.assertEqual(logged[path][0], len(files.get(path, b"")))
                    self.assertEqual(logged[path][1], own["size"])
                elif path in files:
                    self.assertEqual(sha(files[path]), own["sha256"], "counted as written")
                else:
                    self.fail("neither written nor named in the log")
                self.assertEqual(alone[path][0], path in logged, "counted otherwise alone")
                if not alone[path][0]:
                    self.assertEqual(sha(alone[path][1] or b""), own["sha256"],
                                     "counted as written alone")

    def test_refilled_stick(self):
        first, later = of("first"), of("later")
        files, failed, logged = self.undelete(["DCIM"])
        alone = self.alone(["DCIM"])
        self.check_counted(first + later, files, failed, logged, alone)
        # Every later file comes back with its own bytes, counted or not. Its photos,
        # pictures, PDFs and archives are shown to own their clusters, and are written:
        # by their start where it lies in a first file's read, by their whole-file check
        # where they share their first cluster with a first file. The PDFs here are
        # Ghostscript's: where two of them at one first cluster are a claim nothing
        # decides, the log says so.
        shared = {FILES[p]["first"]: p for p in first}
        for path in later:
            with self.subTest(later=path):
                self.assertEqual(sha(files.get(path, b"")), FILES[path]["sha256"])
                other = shared.get(FILES[path]["first"], "")
                if path.endswith(".txt"):
                    continue
                if path.endswith(".pdf") and other.endswith(".pdf") and path in logged:
                    self.assertEqual(logged[path][2], "a cluster that nothing decides is "
                                     f"claimed by it and by /{other}")
                else:
                    self.assertNotIn(path, logged)
        # A first file that no later file reached is read as before: whole, written.
        taken = {c for p in later for c in FILES[p]["clusters"]}
        untouched = [p for p in first if not taken & set(FILES[p]["clusters"])]
        self.assertTrue(untouched)
        for path in untouched:
            with self.subTest(untouched=path):
                self.assertEqual(sha(files.get(path, b"")), FILES[path]["sha256"])
                self.assertNotIn(path, logged)

    def test_written_around_live_files(self):
        around, live = of("around"), of("live")
        under = ["Photo_live.jpg", "Around_photo.txt", "Diary_live.txt", "Around_text.jpg",
                 "Trip", "Around_trip.jpg", "Hike", "Around_wall.jpg"]
        files, failed, logged = self.undelete(under)
        alone = self.alone(under)
        self.check_counted(around + live, files, failed, logged, alone)
        head = LIST["head"] * CLUSTER
        # The photo's start owns its first cluster: the text around it ends before it.
        self.assertNotIn("Photo_live.jpg", logged)
        self.assertEqual(sha(files["Around_photo.txt"]), LIST["own"]["Around_photo.txt"]["sha256"])
        self.assertEqual(logged["Around_photo.txt"],
                         (head, FILES["Around_photo.txt"]["size"],
                          "a cluster of it belongs to /Photo_live.jpg"))
        # The folder's first cluster still holds its entry sets: it is the folder's, and
        # the photo around it ends before it; the folder's photos come back whole.
        for path in ("Trip/p1.jpg", "Trip/p2.jpg"):
            self.assertEqual(sha(files[path]), FILES[path]["sha256"])
            self.assertNotIn(path, logged)
        self.assertEqual(sha(files["Around_trip.jpg"]), LIST["own"]["Around_trip.jpg"]["sha256"])
        self.assertEqual(logged["Around_trip.jpg"],
                         (head, FILES["Around_trip.jpg"]["size"],
                          "a cluster of it belongs to /Trip"))
        # A text tells nothing, and the photo's read around it does not vouch: both as
        # read, both failed; the text names the photo, the photo's line says its own
        # check refused what was read.
        self.assertEqual(sha(files["Diary_live.txt"]), FILES["Diary_live.txt"]["sha256"])
        self.assertEqual(logged["Diary_live.txt"][2],
                         "a cluster that nothing decides is claimed by it and by /Around_text.jpg")
        self.assertEqual(len(files["Around_text.jpg"]), FILES["Around_text.jpg"]["size"])
        self.assertEqual(logged["Around_text.jpg"][2], "its bytes are not a whole file of its kind")
        # Past the live wall, the guess of the photo around it runs into a deleted folder's
        # cluster and that folder's photos: the photo's check refuses that guess, so it
        # claims nothing there and the folder's photos come back whole; the photo is
        # written as its guess reads up to the folder's cluster, counted as failed.
        for path in ("Hike/h1.jpg", "Hike/h2.jpg"):
            self.assertEqual(sha(files[path]), FILES[path]["sha256"])
            self.assertNotIn(path, logged)
        # Its guess stays cut at the folder's first cluster, which is the folder's.
        wall = files["Around_wall.jpg"]
        self.assertEqual(sha(wall[:head]), LIST["own"]["Around_wall.jpg"]["sha256"])
        self.assertLess(len(wall), FILES["Around_wall.jpg"]["size"])
        self.assertEqual(logged["Around_wall.jpg"],
                         (len(wall), FILES["Around_wall.jpg"]["size"],
                          "a cluster of it belongs to /Hike, "
                          "written as its guess past the clusters in use"))
        self.assertEqual(set(logged),
                         {"Around_photo.txt", "Around_trip.jpg", "Diary_live.txt",
                          "Around_text.jpg", "Around_wall.jpg"})


if __name__ == "__main__":
    unittest.main()
