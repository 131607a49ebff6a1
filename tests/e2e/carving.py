"""The carving road over the websocket, shared by the recogniser tests: samples made by a
fixture script placed between random filler on a raw image, a disk search with chosen
formats, the listing of what was found (names by extension, sizes) and the recovery of
every found file into a target folder, compared byte for byte; the search of disk 0 and the
background recovery on their own, for the tests that ask more of them.
"""
import asyncio
import os
import random
import subprocess
import time

MIB = 1024 * 1024


def request(instruction, rid, **params):
    obj = {"instruction": instruction, "requestId": rid}
    obj.update({k: str(v) for k, v in params.items()})
    return obj


def make_image(tmp, script, names, seed, size=2 * MIB, gap=0x4000, zero_tail=()):
    """Runs the fixture script into tmp/samples and writes tmp/raw.img: random filler with the
    named samples from offset 64 KiB on, each starting on a 512-byte boundary with gap bytes
    of filler after it; the samples named in zero_tail are followed by zeros to their block's
    end (at least one), as a file's last cluster often ends.  Returns the image's path and the
    (name, bytes) placed, in order."""
    samples = os.path.join(tmp, "samples")
    subprocess.run(["bash", script, samples], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    content = bytearray(random.Random(seed).randbytes(size))
    placed = []
    offset = 0x10000
    for name in names:
        with open(os.path.join(samples, name), "rb") as f:
            data = f.read()
        content[offset:offset + len(data)] = data
        if name in zero_tail:
            end = offset + (len(data) // 512 + 1) * 512
            content[offset + len(data):end] = bytes(end - offset - len(data))
        placed.append((name, data))
        offset = (offset + len(data) + 511) // 512 * 512 + gap
    assert offset <= size, "the samples do not fit in the image"
    raw = os.path.join(tmp, "raw.img")
    with open(raw, "wb") as f:
        f.write(content)
    return raw, placed


def write_raw(path, filler, files, gap, align):
    """Writes a raw image to path: the bytes filler with files (bytes each, in order) laid
    over them from offset 64 KiB on, each next one gap bytes past the end of the one before,
    rounded down to a multiple of align. Returns path."""
    content = bytearray(filler)
    offset = 0x10000
    for data in files:
        content[offset:offset + len(data)] = data
        offset = (offset + len(data) + gap) // align * align
    with open(path, "wb") as f:
        f.write(content)
    return path


async def ok(test, ws, instruction, **params):
    answer = await ws.request(request(instruction, instruction, **params))
    test.assertNotEqual(answer.get("dataType"), "error", answer)
    return answer.get("data")


async def wait_for_search(test, ws, seconds=120):
    """Waits until the search task has ended; returns the progress answer."""
    deadline = time.monotonic() + seconds
    while True:
        answer = await ws.request(request("join_quarnelo_search_thread", "join"))
        if answer.get("dataType") != "error":
            break
        test.assertLess(time.monotonic(), deadline)
        await asyncio.sleep(0.05)
    return await ws.request(request("get_quarnelo_search_progress", "progress"))


async def search_disk(test, ws, extensions):
    """Searches disk 0 with the formats of the given extensions only, to the end; returns
    the search's progress answer."""
    await ok(test, ws, "list_disks")
    rows = await ok(test, ws, "list_quarnelo_searchable_extensions")
    numbers = {r["extension"]: r["extensionNo"] for r in rows}
    chosen = [numbers[e] for e in extensions]
    await ok(test, ws, "enable_quarnelo_searching_extensions", extensionNos=",".join(map(str, chosen)))
    await ok(test, ws, "start_quarnelo_search_disk_thread", diskNo=0, searchScope=0)
    return await wait_for_search(test, ws)


async def recover_in_background(test, ws, seconds=60, **params):
    """Starts the background recovery of found files (params: its target and range) and
    waits until its task has ended."""
    await ok(test, ws, "start_quarnelo_recovery_paths_thread", **params)
    deadline = time.monotonic() + seconds
    while (await ws.request(request("join_quarnelo_recovery_paths_thread", "join"))).get(
            "dataType") == "error":
        test.assertLess(time.monotonic(), deadline)
        await asyncio.sleep(0.05)


async def search_and_recover(test, ws, extensions, expected, target, recovered=None):
    """Searches disk 0 with the formats of the given extensions; expected lists the files the
    search must list, in order, as (name, bytes).  Recovers them all into target, where they
    get the listed names, or those of recovered (in the same order) when given."""
    progress = await search_disk(test, ws, extensions)
    test.assertNotEqual(progress.get("dataType"), "error", progress)
    test.assertEqual(progress["data"]["searchedPathNum"], str(len(expected)), progress)

    # Listed in the order found, named by extension with their sizes.
    paths = await ok(test, ws, "list_quarnelo_searched_paths", **{"from": 0}, pathNum=100)
    test.assertEqual([(p["pathFullname"], p["pathSize"]) for p in paths],
                     [(n, str(len(d))) for n, d in expected])

    await ok(test, ws, "recovery_quarnelo_choosed_paths", targetDir=target,
             pathNos=",".join(str(p["pathNo"]) for p in paths))
    on_disk = list(zip(recovered, (d for _, d in expected))) if recovered is not None else expected
    test.assertEqual(sorted(os.listdir(target)), sorted(n for n, _ in on_disk))
    for name, data in on_disk:
        with open(os.path.join(target, name), "rb") as f:
            test.assertEqual(f.read(), data, name)


def names_by_extension(placed, extension_of):
    """The names the search gives the placed samples: "file<N>.<ext>", counted per extension."""
    counts = {}
    expected = []
    for name, data in placed:
        extension = extension_of(name)
        counts[extension] = counts.get(extension, 0) + 1
        expected.append((f"file{counts[extension]}.{extension}", data))
    return expected
