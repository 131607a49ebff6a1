"""The README's request for the deleted files of a FAT or exFAT volume, as the tests of
claims, evidence and reused clusters send it over the websocket, and what it leaves.

    walked(test, path, talk)           talk(session, rows) on a server of the volume as
                                       disk 0, opened and walked: the service log's lines
                                       of the files not written whole, and the peak memory
    undelete(test, path, requests=1, read=True, select=every_deleted_file)
                                       the deleted files' records in the foreground: the
                                       files written, the failure counts, the log's lines
    both_ways(s, records, message, want, banned=())
                                       the request in the foreground, then in the
                                       background: its message and the files written
    previews(s, folder)                the preview of each deleted file listed in a folder
"""
import asyncio
import json
import os
import re
import tempfile
import time

import vtmv
from test_fat import Session, contents, unpack
from test_fat_stick import every_deleted_file

FAILED = re.compile(r"Failed to write (\d+) of (\d+) deleted files")
UNDECIDED = "a cluster that nothing decides is claimed by it and by "
# The tests of a sanitizer build run with LSAN_OPTIONS set.
SANITIZED = "LSAN_OPTIONS" in os.environ
ROOT = {"inode": "0", "pathFullname": "/"}


def server_peak(srv):
    """The server process's peak resident memory so far, in KiB (VmHWM)."""
    with open(f"/proc/{srv.proc.pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


def walked(test, path, talk):
    """Awaits talk(session, rows) on one client of a server of the volume at path as disk
    0, its first partition (or the whole volume) opened for the FAT undelete and walked:
    rows, every row of its path database. talk returns the targets its requests wrote
    into. Returns the service log's line for each file not written whole, path -> (written,
    size, why), the path taken under the first of those targets it lies in (or on the
    volume when nothing was written); and the server's peak memory in KiB."""
    with vtmv.Server(disks=[{"path": path}]) as srv:
        async def main():
            async with srv.connect() as ws:
                s = Session(test, ws)
                return await talk(s, await s.rows_of(0))
        targets = asyncio.run(main())
        return vtmv.not_whole_lines(srv.workdir, targets), server_peak(srv)


def undelete(test, path, requests=1, read=True, select=every_deleted_file):
    """The deleted files of the volume at path that select(rows) gives records of (the
    README's, for every deleted file, by default), in the foreground, in that many
    requests (a request's records are bounded): a dict with the files written (path ->
    bytes), the answers' failure count ("failed") of how many ("of"), the service log's
    lines (path under the target -> (written, size, why)), the seconds the requests took
    and the server's peak memory. Without read, the files are only counted ("files": path
    -> None)."""
    out = {"failed": 0, "of": 0, "seconds": 0}

    async def talk(s, rows):
        records = select(rows)
        with tempfile.TemporaryDirectory() as target:
            for k in range(requests):
                part = records[k * len(records) // requests:(k + 1) * len(records) // requests]
                began = time.monotonic()
                a = await s.call("undelete_paths_in_fat_partition", error=True,
                                 targetDir=target, filter=3, fatRecords=json.dumps(part))
                out["seconds"] += time.monotonic() - began
                m = FAILED.search(a["data"].get("message") or "")
                if m:
                    out["failed"] += int(m.group(1))
                    out["of"] += int(m.group(2))
                else:
                    test.assertNotEqual(a.get("dataType"), "error", a)
                    out["of"] += len(part)
            out["files"] = contents(target) if read else {
                os.path.relpath(os.path.join(d, f), target): None
                for d, _, names in os.walk(target) for f in names}
            return [target]

    out["logged"], out["peak"] = walked(test, path, talk)
    return out


async def both_ways(s, records, message, want, banned=()):
    """The request for records (the README's) in the foreground, then started in the
    background, waited for and joined: each answered with message (an error's; None for an
    answer without one) and writing exactly the files of want (path under the target ->
    bytes), the foreground's holding none of the byte strings of banned."""
    test, records = s.test, json.dumps(records)
    with tempfile.TemporaryDirectory() as target:
        a = await s.call("undelete_paths_in_fat_partition", error=True, targetDir=target,
                         filter=3, fatRecords=records)
        test.assertEqual(a["data"].get("message"), message)
        got = contents(target)
        test.assertEqual({k: len(v) for k, v in got.items()},
                         {k: len(v) for k, v in want.items()})
        test.assertEqual(got, want)
        for name, data in got.items():
            for mark in banned:
                test.assertNotIn(mark, data, name)
    with tempfile.TemporaryDirectory() as target:
        await s.call("start_fat_undelete_paths_thread", targetDir=target, filter=3,
                     fatRecords=records)
        a = await s.wait("get_fat_undelete_paths_progress", "undeletedPathNum")
        await s.call("join_fat_undelete_paths_thread")
        test.assertEqual(a["data"].get("message"), message)
        test.assertEqual(contents(target), want)


async def previews(s, folder):
    """The preview of every file (no folder) that the listing of deleted entries of folder
    (a row of the walk, or ROOT) gives, folder its current directory afterwards: (its row,
    its length, -1 for no bytes, and its bytes), in the listing's order; none where the
    folder lists no file."""
    await s.cd(folder)
    files = [x for x in await s.listing(2) if not int(x["pathAttrs"]) & 0x10]
    if not files:
        return []
    got = (await s.call("read_file_contents_in_fat_current_directory",
                        fileInodes=",".join(x["inode"] for x in files)))["data"]
    items = unpack(got["contents"])
    s.test.assertEqual(len(items), len(files))
    return [(f, n, data) for f, (_, n, data) in zip(files, items)]
