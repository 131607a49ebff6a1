#!/usr/bin/python3
"""Undeletes every deleted file of an NTFS partition through a running vtmvserver, and prints
the files that were not written whole from the service log.

    /usr/bin/python3 examples/ntfs_undelete.py ws://HOST:PORT/ PARTITION_NO TARGET_DIR [SERVICE_LOG]

SERVICE_LOG is the service's vtmvserver.log (default: the one in the current folder).
Documented in docs/ntfs.md.
"""
import asyncio, json, os, re, sys, websockets

class ServiceError(Exception):
    """An error answer of the service."""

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

async def main(uri, partition, target, log):
    async with websockets.connect(uri, subprotocols=["doraruverorud"], max_size=None) as ws:
        async def request(instruction, **params):
            await ws.send(json.dumps({"instruction": instruction, **{k: str(v) for k, v in params.items()}}))
            return json.loads(await ws.recv())

        async def ask(instruction, **params):
            answer = await request(instruction, **params)
            if answer.get("dataType") == "error":
                raise ServiceError(f'{instruction}: {answer["data"]["message"]}')
            return answer.get("data")

        async def finish(progress, join):
            """Waits for the task and joins it: its last progress, or its error message."""
            while True:
                state = await request(progress)
                if state.get("dataType") == "error" or state["data"]["completed"] == "1":
                    try:
                        await ask(join)
                    except ServiceError as e:   # another task was still at work
                        if "still running" not in str(e):
                            raise
                    else:
                        final = await request(progress)
                        if final.get("dataType") == "error":
                            return {"error": final["data"]["message"]}
                        return final["data"]
                await asyncio.sleep(0.2)

        await ask("list_disks")
        await ask("list_partitions", diskNo=partition >> 8)
        await ask("start_ntfs_scan_partition_thread", partitionNo=partition)
        done = await finish("get_ntfs_scan_partition_progress", "join_ntfs_scan_partition_thread")
        if "error" in done:
            raise ServiceError(f'the scan: {done["error"]}')
        paths = await ask("list_ntfs_scanned_paths", pathNum=done["scannedPathNum"])
        for p in paths:
            print(p["pathNo"], p["pathSize"], p["pathFullname"])
        start = log_end(log)
        await ask("start_ntfs_undelete_specified_range_paths_thread",
                  targetDir=target, **{"from": 0, "pathNum": len(paths)})
        done = await finish("get_ntfs_undelete_paths_progress", "join_ntfs_undelete_paths_thread")
        if "error" not in done:
            print(done["undeletedPathNum"], "files written under", target)
        else:
            # Some files were not written whole: the others were. Say which, and go on.
            failed = re.search(r"Failed to write (\d+) of (\d+)", done["error"])
            if failed is None:
                raise ServiceError(f'the undelete: {done["error"]}')
            print(int(failed[2]) - int(failed[1]), "files written whole under", target + ";",
                  failed[1], "not written whole:")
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

if len(sys.argv) not in (4, 5):
    sys.exit("usage: ntfs_undelete.py ws://HOST:PORT/ PARTITION_NO TARGET_DIR [SERVICE_LOG]")
try:
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), sys.argv[3],
                     sys.argv[4] if len(sys.argv) == 5 else "vtmvserver.log"))
except ServiceError as e:
    sys.exit(f"the service answered an error: {e}")
except (OSError, websockets.exceptions.WebSocketException) as e:
    sys.exit(f"cannot talk to the service at {sys.argv[1]}: {e}")
