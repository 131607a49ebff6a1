"""Deleted files written around a live cluster on a FAT32 volume made at test time (mkfs.fat
and mtools), for the whole-file checks of the FAT undelete's guess: each file takes its
first HEAD clusters, a live file's cluster is kept after them, and the file goes on past it;
then the file is deleted. The undelete guesses the clusters past the live one and hands the
guess to the check of the file's format, which vouches for it or refuses it.

    make_volume(path, files, size)             the volume (bare, no table) holding files
    open_volume(session)                       disk 0 opened for the FAT undelete: the
                                               deleted files' records by name
    serve(test, image, talk, env=None)         talk(session, records, server) on a server
                                               of the volume as disk 0
    undelete_one(session, record, target)      a foreground request for one record
    check_each(test, image, files, vouched, hang)
                                               each file undeleted by a request of its own:
                                               vouched ones written whole and counted as
                                               written, the others refused; the previews
                                               the same
"""
import asyncio
import json
import os
import tempfile
import time

import volumes
import vtmv
from fat_undelete import ROOT, previews
from test_fat import Session
from test_fat_stick import every_deleted_file

CLUSTER = 512
HEAD = 2  # clusters of each file before its live file
FIRST = 1000  # the first file's first cluster; each next one starts 100 clusters past its end
NOT_ITS_KIND = "its bytes are not a whole file of its kind, written as its guess past the clusters in use"
FAILED_ONE = "Failed to write 1 of 1"
PREVIEWED = 1 << 20  # the files whose previews are looked at: none larger than the buffer


def make_volume(path, files, size, cluster=CLUSTER):
    """A bare FAT32 volume of size bytes at path (clusters of cluster bytes) holding files
    (name -> bytes, in order), each written from its first cluster on around the one
    cluster of a live WALL<i>.BIN and deleted. Each file must go past its live cluster.
    Returns the mtools image (here the path)."""
    image = volumes.make_fat(path, size, fat=32, cluster=cluster, start=None)
    base = FIRST
    for i, (name, data) in enumerate(files.items()):
        assert len(data) > (HEAD + 1) * cluster, name
        volumes.put(image, {f"WALL{i}.BIN": bytes([0x30 + i]) * cluster}, first=base + HEAD)
        volumes.put(image, {name: data}, first=base)
        base += len(data) // cluster + 100
    volumes.delete(image, list(files))
    return image


async def open_volume(s):
    """Disk 0's first partition opened for the FAT undelete and walked: the README's
    record of each deleted file by its name (the last part of its path)."""
    rows = await s.rows_of(0)
    names = {r["inode"]: r["pathFullname"].rsplit("/", 1)[-1] for r in rows}
    return {names[r["fi"]]: r for r in every_deleted_file(rows)}


def serve(test, image, talk, env=None):
    """Awaits talk(session, records by name, server) on one client of a server of the
    volume image (an mtools image) as disk 0, opened as open_volume opens it."""
    path, _ = volumes.split(image)
    with vtmv.Server(disks=[{"path": path}], env=env) as srv:
        async def main():
            async with srv.connect() as ws:
                s = Session(test, ws)
                await talk(s, await open_volume(s), srv)
        asyncio.run(main())


async def undelete_one(s, record, target):
    """The foreground undelete of one record into target: (answer, seconds it took, the
    paths written under target)."""
    began = time.monotonic()
    a = await s.call("undelete_paths_in_fat_partition", error=True, targetDir=target,
                     filter=3, fatRecords=json.dumps([record]))
    seconds = time.monotonic() - began
    return a, seconds, [os.path.relpath(os.path.join(d, n), target)
                        for d, _, ns in os.walk(target) for n in ns]


def check_each(test, image, files, vouched, hang):
    """Serves the volume image that make_volume made of files and undeletes each file by a
    foreground request of its own, each answered within hang seconds (a guard against a
    hang, not a speed figure). Each is written under its name, alone, as its guess reads
    (its own bytes in full). Those named in vouched count as written, with no "Not written
    whole" line; the others count as failed, the service log naming them with the
    refusal. The preview of each file of up to PREVIEWED bytes gives the bytes of those
    in vouched and none (-1) of the others."""
    async def talk(s, records, srv):
        for f, n, data in await previews(s, ROOT):
            name = f["pathFullname"].rsplit("/", 1)[-1]
            if len(files[name]) > PREVIEWED:
                continue
            with test.subTest(preview=name):
                if name in vouched:
                    test.assertEqual(data, files[name])
                else:
                    test.assertEqual(n, -1)
        test.assertEqual(sorted(records), sorted(files))
        for name, data in files.items():
            with test.subTest(file=name), tempfile.TemporaryDirectory() as target:
                a, seconds, written = await undelete_one(s, records[name], target)
                test.assertLess(seconds, hang)
                test.assertEqual(written, [name])
                with open(os.path.join(target, name), "rb") as f:
                    got = f.read()
                logged = vtmv.not_whole_lines(srv.workdir, [target])
                if name in vouched:
                    test.assertNotEqual(a.get("dataType"), "error", a)
                    test.assertEqual(got, data)
                    test.assertNotIn(name, logged)
                else:
                    test.assertEqual(a.get("dataType"), "error", a)
                    test.assertIn(FAILED_ONE, a["data"]["message"])
                    test.assertEqual(got, data)
                    written, size, why = logged.get(name)
                    test.assertEqual((written, size, vtmv.check_words(why)[0]),
                                     (len(data), len(data), NOT_ITS_KIND))
                    test.assertTrue(vtmv.check_words(why)[1], why)
    serve(test, image, talk)
