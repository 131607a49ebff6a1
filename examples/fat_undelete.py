#!/usr/bin/python3
"""Undeletes the deleted files of a FAT12, FAT16, FAT32 or exFAT partition (a USB stick, a
camera's card) through a running vtmvserver, and prints the files that were not written
whole from the service log.

    /usr/bin/python3 examples/fat_undelete.py ws://HOST:PORT/ PARTITION_NO TARGET_DIR [--folder PATH] [--log SERVICE_LOG]

It lists the partitions of the partition's disk, walks the whole volume, and undeletes every
deleted file, those in folders that still exist included (or only those under the folder
PATH, as the walk lists it, for example "/DCIM/100CANON"), with one request. SERVICE_LOG is
the service's vtmvserver.log (default: the one in the current folder). Documented in
docs/fat.md.
"""
import argparse
import asyncio
import json
import os
import re
import sys

import websockets

DELETED = 0x80000            # "pathAttrs" of a deleted path
FOLDER = 0x10                # "pathAttrs" of a folder
KINDS = {0: "not recognised", 1: "FAT12", 2: "FAT16", 4: "FAT32", 256: "NTFS", 512: "exFAT",
         1024: "HFS"}
FAT_KINDS = (1, 2, 4, 512)
PAGE = 10000                 # rows asked for per listing
REQUEST_BYTES = 3 << 20      # records per request stay well inside the 4 MiB request bound


class ServiceError(Exception):
    """An error answer of the service."""


class NoSuchChoice(Exception):
    """The partition or folder asked for is not one this can undelete from."""


def log_end(log):
    """Where the service log ends now (None when there is none to read)."""
    try:
        return os.path.getsize(log)
    except OSError:
        return None


def not_whole_lines(log, start, prefix="Not written whole:"):
    """The lines the service log got since offset start that name a file not written whole
    (or, with prefix "Not checked whole:", one counted as written that no check verified)."""
    if start is None:
        return []
    with open(log, "rb") as f:
        f.seek(start)
        text = f.read().decode("utf-8", errors="replace")
    return [line for line in text.splitlines() if line.startswith(prefix)]


def records_for(rows, folder):
    """One record for each deleted path under folder none of whose folders below it is
    deleted, {"dfn": its folder's name, "di": its folder's inode, "fi": its inode}: a deleted
    folder comes back with everything in it. A deleted chosen folder is one record, in its
    own folder. Returns the records and the rows they name."""
    by_no = {r["pathNo"]: r for r in rows}
    chosen = [r for r in rows if r["pathFullname"] == folder]
    if not chosen:
        raise NoSuchChoice(f"the walk lists no folder {folder!r} (deleted folders are listed "
                           "with '_' for their lost first letter)")
    top = chosen[0]
    if not int(top["pathAttrs"]) & FOLDER:
        raise NoSuchChoice(f"{folder!r} is a file, not a folder")

    def deleted(r):
        return int(r["pathAttrs"]) & DELETED != 0

    def record(r):
        parent = by_no[r["parentNo"]]
        return {"dfn": parent["pathFullname"], "di": parent["inode"], "fi": r["inode"]}

    if deleted(top) and top.get("parentNo") is not None:
        return [record(top)], [top]

    def below_top(r):
        """The folders between r and the chosen folder, or None when r is not under it."""
        between = []
        while r.get("parentNo") is not None:
            r = by_no[r["parentNo"]]
            if r is top:
                return between
            between.append(r)
        return None

    records, named = [], []
    for r in rows:
        # inode 0 is an empty file (and "fi" "0" would choose the whole folder)
        if r is top or not deleted(r) or r["inode"] == "0":
            continue
        between = below_top(r)
        if between is not None and not any(deleted(f) for f in between):
            records.append(record(r))
            named.append(r)
    return records, named


def batches(records):
    """The records in as few requests as the request bound allows (one, but on a volume of
    tens of thousands of deleted files)."""
    batch, size = [], 0
    for r in records:
        n = len(json.dumps(r)) + 2
        if batch and size + n > REQUEST_BYTES:
            yield batch
            batch, size = [], 0
        batch.append(r)
        size += n
    if batch:
        yield batch


async def main(uri, partition, target, folder, log):
    async with websockets.connect(uri, subprotocols=["doraruverorud"], max_size=None) as ws:
        async def request(instruction, **params):
            await ws.send(json.dumps({"instruction": instruction,
                                      **{k: str(v) for k, v in params.items()}}))
            return json.loads(await ws.recv())

        async def ask(instruction, **params):
            answer = await request(instruction, **params)
            if answer.get("dataType") == "error":
                raise ServiceError(f'{instruction}: {answer["data"]["message"]}')
            return answer.get("data")

        await ask("list_disks")
        parts = await ask("list_partitions", diskNo=partition >> 8) or []
        for p in parts:
            kind = KINDS.get(int(p["partitionType"]), f'type {p["partitionType"]}')
            print(f'partition {p["partitionNo"]}: {p.get("partitionName") or "(no name)"}, {kind}')
        mine = [p for p in parts if int(p["partitionNo"]) == partition]
        if not mine:
            raise NoSuchChoice(f"disk {partition >> 8} has no partition {partition}")
        if int(mine[0]["partitionType"]) not in FAT_KINDS:
            raise NoSuchChoice(f"partition {partition} is not FAT or exFAT")

        await ask("init_fat_undeletion", partitionNo=partition)
        await ask("start_fat_collect_paths_thread")
        while True:
            state = await request("get_fat_collect_paths_progress")
            if state.get("dataType") == "error":
                raise ServiceError(f'the walk: {state["data"]["message"]}')
            if state["data"]["completed"] == "1":
                break
            await asyncio.sleep(0.2)
        await ask("join_fat_collect_paths_thread")
        total = int(state["data"]["collectedPathsNum"])
        rows = []
        while len(rows) < total:
            page = await ask("list_fat_paths", pathNum=min(PAGE, total - len(rows)),
                             **{"from": len(rows)}) or []
            if not page:
                break
            rows += page
        print(len(rows), "paths walked")

        records, named = records_for(rows, folder)
        if not records:
            print("no deleted file under", folder)
            return
        for r in named:
            if int(r["pathAttrs"]) & FOLDER:
                print(" ", r["pathFullname"] + "/", "(a deleted folder, with everything in it)")
            else:
                print(" ", r["pathFullname"], f'({r["pathSize"]} bytes)')
        start = log_end(log)
        written = failed = 0
        for batch in batches(records):
            answer = await request("undelete_paths_in_fat_partition", targetDir=target,
                                   filter=3, fatRecords=json.dumps(batch))
            if answer.get("dataType") != "error":
                written += int(answer["data"]["realPathNum"])
                continue
            message = answer["data"]["message"]
            m = re.search(r"Failed to write (\d+) of (\d+)", message)
            if m is None:
                raise ServiceError(f"the undelete: {message}")
            failed += int(m[1])
            written += int(m[2]) - int(m[1])
        if not failed:
            print(written, "files written under", target)
        else:
            # Some files were not written whole: the others were. Say which.
            print(written, "files written whole under", target + ";", failed, "not written whole:")
            lines = not_whole_lines(log, start)
            for line in lines:
                print(" ", line)
            if not lines:
                print("  (their lines are in the service's vtmvserver.log)")
        unchecked = not_whole_lines(log, start, "Not checked whole:")
        if unchecked:
            print(len(unchecked), "of the files written no check could verify whole (verify them yourself):")
            for line in unchecked:
                print(" ", line)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("uri", help="the service, ws://HOST:PORT/")
    parser.add_argument("partition", type=int, help='its "partitionNo" (disk number x 256 + index)')
    parser.add_argument("target", help="the folder to write into (it must exist)")
    parser.add_argument("--folder", default="/", help="only the deleted files under this folder")
    parser.add_argument("--log", default="vtmvserver.log", help="the service log")
    args = parser.parse_args()
    try:
        asyncio.run(main(args.uri, args.partition, args.target, args.folder.rstrip("/") or "/",
                         args.log))
    except ServiceError as e:
        sys.exit(f"the service answered an error: {e}")
    except NoSuchChoice as e:
        sys.exit(f"fat_undelete.py: {e}")
    except (OSError, websockets.exceptions.WebSocketException) as e:
        sys.exit(f"cannot talk to the service at {args.uri}: {e}")
