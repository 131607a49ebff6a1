#!/usr/bin/python3
"""Carves files by their content out of a disk, a partition or a partition's free space
through a running vtmvserver, writes every file found, and prints the files that were not
written whole (or that no check vouched for) from the service log.

    /usr/bin/python3 examples/carve.py ws://HOST:PORT/ (--disk N | --partition N [--free]) TARGET_DIR [--formats jpg,png,...] [--log SERVICE_LOG]

--formats chooses exactly these formats, by their extension in the carving list
("list_quarnelo_searchable_extensions"); without it the formats chosen at start are
searched. --free searches only the space the partition's file system marks as free.
SERVICE_LOG is the service's vtmvserver.log (default: the one in the current folder).
Documented in docs/carving.md.
"""
import argparse
import asyncio
import collections
import json
import os
import re
import sys

import websockets

PAGE = 10000                 # found files asked for per listing
LOGGED = ("Not written whole:", "Not vouched for:", "Not checked whole:")


class ServiceError(Exception):
    """An error answer of the service."""


class NoSuchChoice(Exception):
    """A format asked for is not in the carving list."""


def log_end(log):
    """Where the service log ends now (None when there is none to read)."""
    try:
        return os.path.getsize(log)
    except OSError:
        return None


def logged_lines(log, start):
    """The lines the service log got since offset start that name a file not to trust."""
    if start is None:
        return []
    with open(log, "rb") as f:
        f.seek(start)
        text = f.read().decode("utf-8", errors="replace")
    return [line for line in text.splitlines() if line.startswith(LOGGED)]


async def main(args):
    async with websockets.connect(args.uri, subprotocols=["doraruverorud"], max_size=None) as ws:
        async def request(instruction, **params):
            await ws.send(json.dumps({"instruction": instruction,
                                      **{k: str(v) for k, v in params.items()}}))
            return json.loads(await ws.recv())

        async def ask(instruction, **params):
            answer = await request(instruction, **params)
            if answer.get("dataType") == "error":
                raise ServiceError(f'{instruction}: {answer["data"]["message"]}')
            return answer.get("data")

        async def finish(progress, join):
            """Waits for the task and joins it: its last progress."""
            while True:
                state = await request(progress)
                if state.get("dataType") == "error":
                    raise ServiceError(f'{progress}: {state["data"]["message"]}')
                if state["data"]["completed"] == "1":
                    await ask(join)
                    return state["data"]
                await asyncio.sleep(0.2)

        await ask("list_disks")
        if args.formats is not None:
            rows = await ask("list_quarnelo_searchable_extensions")
            wanted = {e.strip().lower() for e in args.formats.split(",") if e.strip()}
            chosen = [r["extensionNo"] for r in rows if r["extension"].lower() in wanted]
            missing = wanted - {r["extension"].lower() for r in rows}
            if missing:
                raise NoSuchChoice("no format " + ", ".join(sorted(missing)) + " in the carving list")
            await ask("enable_quarnelo_searching_extensions",
                      extensionNos=",".join(str(n) for n in chosen))
        if args.disk is not None:
            await ask("start_quarnelo_search_disk_thread", diskNo=args.disk, searchScope=0)
        else:
            await ask("list_partitions", diskNo=args.partition >> 8)
            await ask("start_quarnelo_search_partition_thread", partitionNo=args.partition,
                      searchScope=1 if args.free else 0)
        found = int((await finish("get_quarnelo_search_progress",
                                  "join_quarnelo_search_thread"))["searchedPathNum"])
        paths = []
        while len(paths) < found:
            page = await ask("list_quarnelo_searched_paths", pathNum=min(PAGE, found - len(paths)),
                             **{"from": len(paths)}) or []
            if not page:
                break
            paths += page
        kinds = collections.Counter(p["pathFullname"].rpartition(".")[2] for p in paths)
        print(found, "files found:", ", ".join(f"{n} {k}" for k, n in sorted(kinds.items())) or "none")
        if not found:
            return
        start = log_end(args.log)
        answer = await request("recovery_quarnelo_searched_paths", targetDir=args.target,
                               lotsNum=0, pathNum=found, **{"from": 0})
        if answer.get("dataType") != "error":
            print(answer["data"]["realPathNum"], "files written under", args.target)
            failed = 0
        else:
            m = re.search(r"Failed to write (\d+) of (\d+)", answer["data"]["message"])
            if m is None:
                raise ServiceError(f'recovery_quarnelo_searched_paths: {answer["data"]["message"]}')
            failed = int(m[1])
            print(int(m[2]) - failed, "files written whole under", args.target + ";", failed,
                  "not written whole")
        lines = logged_lines(args.log, start)
        if lines:
            print("the service log names these files:")
        for line in lines:
            print(" ", line)
        if failed and not lines:
            print("  (their lines are in the service's vtmvserver.log)")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("uri", help="the service, ws://HOST:PORT/")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--disk", type=int, help='a whole disk, by its "diskNo"')
    where.add_argument("--partition", type=int, help='a partition, by its "partitionNo"')
    parser.add_argument("--free", action="store_true", help="only the partition's free space")
    parser.add_argument("target", help="the folder to write into (it must exist)")
    parser.add_argument("--formats", help="extensions to search for, separated by commas")
    parser.add_argument("--log", default="vtmvserver.log", help="the service log")
    args = parser.parse_args()
    if args.free and args.partition is None:
        parser.error("--free needs --partition")
    try:
        asyncio.run(main(args))
    except ServiceError as e:
        sys.exit(f"the service answered an error: {e}")
    except NoSuchChoice as e:
        sys.exit(f"carve.py: {e}")
    except (OSError, websockets.exceptions.WebSocketException) as e:
        sys.exit(f"cannot talk to the service at {args.uri}: {e}")
