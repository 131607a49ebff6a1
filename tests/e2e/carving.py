"""Carving searches over the websocket, for the end-to-end tests: a raw image holding the
samples that a fixture script makes with the Debian tools between random filler, and the
road of a whole-disk search up to its listing.
"""
import asyncio
import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest

import vtmv

MIB = 1024 * 1024


def request(instruction, rid, **params):
    obj = {"instruction": instruction, "requestId": rid}
    obj.update({k: str(v) for k, v in params.items()})
    return obj


def sample_image(tmp, group, script, samples, seed):
    """Runs tests/fixtures/<group>/<script> into tmp/samples and writes tmp/raw.img: 2 MiB
    of random bytes from seed with the samples (file names, a name may come twice) from
    64 KiB on, each at the next 512-byte boundary after the one before plus 16 KiB.
    Returns the image's path and the samples' bytes in order."""
    folder = os.path.join(tmp, "samples")
    subprocess.run(["bash", os.path.join(os.environ["VTMV_SOURCE_DIR"], "tests", "fixtures", group, script),
                    folder], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    content = bytearray(random.Random(seed).randbytes(2 * MIB))
    placed = []
    offset = 0x10000
    for name in samples:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        content[offset:offset + len(data)] = data
        placed.append(data)
        offset = (offset + len(data) + 511) // 512 * 512 + 0x4000
    raw = os.path.join(tmp, "raw.img")
    with open(raw, "wb") as f:
        f.write(content)
    return raw, placed


async def ok(testcase, ws, instruction, **params):
    answer = await ws.request(request(instruction, instruction, **params), timeout=120)
    testcase.assertNotEqual(answer.get("dataType"), "error", (instruction, answer))
    return answer.get("data")


async def wait_for_search(testcase, ws, seconds=120):
    """Waits until the search task has ended; returns the progress answer."""
    deadline = time.monotonic() + seconds
    while True:
        answer = await ws.request(request("join_quarnelo_search_thread", "join"))
        if answer.get("dataType") != "error":
            break
        testcase.assertLess(time.monotonic(), deadline)
        await asyncio.sleep(0.05)
    return await ws.request(request("get_quarnelo_search_progress", "progress"))


async def search_disk(testcase, ws, extensions, disk_no=0):
    """Chooses exactly the formats of the extensions, searches the whole disk and returns
    the paths listed, in the order found."""
    await ok(testcase, ws, "list_disks")
    rows = await ok(testcase, ws, "list_quarnelo_searchable_extensions")
    numbers = {r["extension"]: r["extensionNo"] for r in rows}
    await ok(testcase, ws, "enable_quarnelo_searching_extensions",
             extensionNos=",".join(str(numbers[e]) for e in extensions))
    await ok(testcase, ws, "start_quarnelo_search_disk_thread", diskNo=disk_no, searchScope=0)
    progress = await wait_for_search(testcase, ws)
    testcase.assertNotEqual(progress.get("dataType"), "error", progress)
    paths = await ok(testcase, ws, "list_quarnelo_searched_paths", **{"from": 0}, pathNum=100)
    testcase.assertEqual(progress["data"]["searchedPathNum"], str(len(paths)), progress)
    return paths


async def recover_and_compare(testcase, ws, paths, target, expected):
    """Recovers the listed paths into target (an empty folder) and checks that it then holds
    exactly the files of expected (name: bytes)."""
    await ok(testcase, ws, "recovery_quarnelo_choosed_paths", targetDir=target,
             pathNos=",".join(str(p["pathNo"]) for p in paths))
    testcase.assertEqual(sorted(os.listdir(target)), sorted(expected))
    for name, data in expected.items():
        with open(os.path.join(target, name), "rb") as f:
            testcase.assertEqual(f.read(), data, name)


def serve(testcase, raw, road):
    """Runs the service over the raw image, drives it with road(ws) on one connection and
    checks that it still runs afterwards."""
    with vtmv.Server(disks=[{"path": raw}]) as srv:
        async def talk():
            async with srv.connect() as ws:
                await road(ws)
        asyncio.run(talk())
        testcase.assertTrue(srv.running(), srv.output())


class SampleImageTest(unittest.TestCase):
    """Tests over one raw image of samples (see sample_image): a class sets GROUP, SCRIPT,
    FILES and SEED; setUpClass gives it raw (the image's path), data (the samples' bytes in
    the order of FILES) and target (an empty folder)."""
    GROUP = SCRIPT = None
    FILES = []
    SEED = 0

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix=f"vtmv-{cls.GROUP}-")
        cls.raw, cls.data = sample_image(cls.tmp, cls.GROUP, cls.SCRIPT, cls.FILES, cls.SEED)
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)
