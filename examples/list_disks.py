#!/usr/bin/python3
"""Lists the disks a running vtmvserver sees, and the partitions of each with the file
system recognised on it.

    /usr/bin/python3 examples/list_disks.py ws://HOST:PORT/

Documented in docs/disks.md.
"""
import asyncio
import json
import sys

import websockets

KINDS = {0: "not recognised", 1: "FAT12", 2: "FAT16", 4: "FAT32", 256: "NTFS", 512: "exFAT",
         1024: "HFS"}


class ServiceError(Exception):
    """An error answer of the service."""


async def main(uri):
    async with websockets.connect(uri, subprotocols=["doraruverorud"], max_size=None) as ws:
        async def ask(instruction, **params):
            await ws.send(json.dumps({"instruction": instruction,
                                      **{k: str(v) for k, v in params.items()}}))
            answer = json.loads(await ws.recv())
            if answer.get("dataType") == "error":
                raise ServiceError(f'{instruction}: {answer["data"]["message"]}')
            return answer.get("data") or []

        for disk in await ask("list_disks"):
            print(f'disk {disk["diskNo"]}: {disk["description"]}')
            for p in await ask("list_partitions", diskNo=disk["diskNo"]):
                kind = KINDS.get(int(p["partitionType"]), f'type {p["partitionType"]}')
                print(f'  partition {p["partitionNo"]}: {p.get("partitionName") or "(no name)"}, '
                      f'{kind}, from sector {p["startSector"]}, {p["sectors"]} sectors')


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: list_disks.py ws://HOST:PORT/")
    try:
        asyncio.run(main(sys.argv[1]))
    except ServiceError as e:
        sys.exit(f"the service answered an error: {e}")
    except (OSError, websockets.exceptions.WebSocketException) as e:
        sys.exit(f"cannot talk to the service at {sys.argv[1]}: {e}")
