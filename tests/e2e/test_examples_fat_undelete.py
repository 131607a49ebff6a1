"""The FAT and exFAT client, examples/fat_undelete.py, run as a user runs it against the
program: on the camera's stick made here by mkfs.fat and mtools and on its exFAT twin every
deleted file comes back byte for byte, those in live folders included; --folder takes one
folder's deleted files, or a deleted folder with everything in it; on a stick whose deleted
files a later clip took, it prints the service log's line for each file not written whole;
a partition or folder it cannot undelete from ends it with status 1 and one line; and what
docs/fat.md shows it printing is what it prints. The records it sends stay within the
request bound without losing one.
"""
import importlib.util
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import stick
import volumes
import vtmv
from test_docs_examples import DOCS, indented_blocks, output_matches, read, sha, sha_of
from test_fat_reuse import add_clip
from test_fat_stick import comes_back_as

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CLIENT = os.path.join(SOURCE, "examples", "fat_undelete.py")
# The disks of the one server: partitionNo is disk x 256 + index.
FAT32, EXFAT, REUSED, MBR = 0, 256, 512, 768
MBR_NTFS = MBR + 2


def client_module():
    spec = importlib.util.spec_from_file_location("fat_undelete_example", CLIENT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def files_under(target):
    return {os.path.relpath(os.path.join(d, f), target): sha_of(os.path.join(d, f))
            for d, _, fs in os.walk(target) for f in fs}


def documented_output(first_line):
    """The block of docs/fat.md that starts with this line, as text."""
    for block in indented_blocks(read(os.path.join(DOCS, "fat.md"))):
        if block and block[0].startswith(first_line):
            return "\n".join(block)
    raise AssertionError(f"docs/fat.md shows no output starting {first_line!r}")


class FatClient(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-fat-client-")
        d = cls.tmp.name
        fat32 = os.path.join(d, "stick-fat32.img")
        stick.make_fat32(fat32, os.path.join(d, "tree"))
        exfat = os.path.join(d, "stick-exfat.img")
        volumes.unxz("stick-exfat.img.xz", exfat)
        reused = os.path.join(d, "stick-reused.img")
        shutil.copyfile(fat32, reused)
        add_clip(reused, d)
        cls.server = vtmv.Server(disks=[{"path": fat32}, {"path": exfat}, {"path": reused},
                                        {"image": "mbr.img"}])
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.server.stop()
            cls.server.check_images_unchanged()
        finally:
            cls.server.cleanup()
            cls.tmp.cleanup()

    def run_client(self, partition, *options):
        """The client's exit status and output, and the folder it wrote into."""
        target = tempfile.mkdtemp(dir=self.tmp.name, prefix="out-")
        run = subprocess.run(["/usr/bin/python3", CLIENT, self.server.uri, str(partition), target,
                              "--log", os.path.join(self.server.workdir, "vtmvserver.log"),
                              *options], capture_output=True, text=True, timeout=240)
        return run.returncode, run.stdout.replace(target, "/tmp/out/TARGET"), run.stderr, target

    def test_every_deleted_file_comes_back(self):
        deleted = {p: sha(dict(stick.FILES)[p]) for p in stick.DELETED}
        for fs, partition in (("fat32", FAT32), ("exfat", EXFAT)):
            for folder, paths in (("/", stick.DELETED),
                                  ("/DCIM/100CANON", [p for p in stick.DELETED if p.startswith("DCIM/")])):
                with self.subTest(fs=fs, folder=folder):
                    code, out, err, target = self.run_client(partition, "--folder", folder)
                    self.assertEqual(code, 0, err)
                    self.assertEqual(files_under(target),
                                     {comes_back_as(fs, p): deleted[p] for p in paths})
                    self.assertTrue(out.endswith(f"{len(paths)} files written under /tmp/out/TARGET\n"), out)

    def test_a_deleted_folder_comes_back_with_what_it_held(self):
        olddir = ["_lddir/_ne.txt", "_lddir/_ub/_hree.txt", "_lddir/_wo.txt"]
        code, out, err, target = self.run_client(MBR)
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(files_under(target)),
                         sorted(olddir + ["A deleted long name.txt", "_ELETED.TXT", "已删除.txt"]),
                         "each file once: the deleted folder's files come with it")
        code, out, err, target = self.run_client(MBR, "--folder", "/_lddir")
        self.assertEqual(code, 0, err)
        self.assertEqual(sorted(files_under(target)), olddir)
        self.assertTrue(output_matches("...\n" + documented_output("  /_lddir/ (a deleted folder"),
                                       out.replace("/tmp/out/TARGET", "/tmp/out/olddir")), out)

    def test_files_not_written_whole_are_named_from_the_log(self):
        code, out, err, target = self.run_client(REUSED)
        self.assertEqual(code, 0, err)
        self.assertEqual(files_under(target), {}, "nothing of the photos is left to write")
        logged = [l for l in out.split("\n") if l.strip().startswith("Not written whole:")]
        self.assertEqual(len(logged), len(stick.DELETED), out)
        self.assertIn(f"0 files written whole under /tmp/out/TARGET; {len(stick.DELETED)} not written whole:", out)
        self.assertTrue(output_matches("...\n" + documented_output("0 files written whole under"),
                                       out.replace("/tmp/out/TARGET", "/tmp/out/reused")), out)

    def test_the_documented_run_on_the_stick(self):
        code, out, err, _ = self.run_client(FAT32)
        self.assertEqual(code, 0, err)
        self.assertTrue(output_matches(documented_output("partition 0: STICK, FAT32"),
                                       out.replace("/tmp/out/TARGET", "/tmp/out/stick")), out)

    def test_what_it_cannot_undelete_from(self):
        for args, says in (((MBR_NTFS,), "partition 770 is not FAT or exFAT"),
                           ((MBR + 99,), "disk 3 has no partition 867"),
                           ((MBR, "--folder", "/nope"), "the walk lists no folder '/nope'"),
                           ((MBR, "--folder", "/_ELETED.TXT"), "'/_ELETED.TXT' is a file")):
            with self.subTest(args=args):
                code, out, err, target = self.run_client(*args)
                self.assertEqual(code, 1)
                self.assertIn(says, err)
                self.assertEqual(files_under(target), {})

    def test_records_are_split_within_the_request_bound(self):
        client = client_module()
        records = [{"dfn": "/DCIM/" + "x" * 200, "di": str(n), "fi": str(n + 1)} for n in range(30000)]
        batches = list(client.batches(records))
        self.assertGreater(len(batches), 1)
        self.assertEqual([r for b in batches for r in b], records)
        for b in batches:
            self.assertLessEqual(len(json.dumps(json.dumps(b))), 4194304 - 1024)


if __name__ == "__main__":
    unittest.main()
