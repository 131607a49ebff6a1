"""Pictures over the websocket: a disk search of a raw image holding JPEG (baseline,
progressive, with an Exif thumbnail), PNG, GIF and ICO samples made by the Debian tools
between random filler lists them with their sizes, and recovering them gives the same bytes.
The harness checks that the image is unchanged afterwards.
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
SAMPLES = ["photo-baseline.jpg", "photo-progressive.jpg", "photo-exif.jpg", "picture.png",
           "picture.gif", "icon.ico"]


def request(instruction, rid, **params):
    obj = {"instruction": instruction, "requestId": rid}
    obj.update({k: str(v) for k, v in params.items()})
    return obj


class Pictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vtmv-pictures-")
        script = os.path.join(os.environ["VTMV_SOURCE_DIR"], "tests", "fixtures", "pictures",
                              "make_pictures.sh")
        samples = os.path.join(cls.tmp, "samples")
        subprocess.run(["bash", script, samples], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
        rnd = random.Random(16)
        content = bytearray(rnd.randbytes(2 * MIB))
        cls.placed = []
        offset = 0x10000
        for name in SAMPLES:
            with open(os.path.join(samples, name), "rb") as f:
                data = f.read()
            content[offset:offset + len(data)] = data
            cls.placed.append((name, data))
            offset = (offset + len(data) + 511) // 512 * 512 + 0x4000
        cls.raw = os.path.join(cls.tmp, "raw.img")
        with open(cls.raw, "wb") as f:
            f.write(content)
        cls.target = os.path.join(cls.tmp, "target")
        os.mkdir(cls.target)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    async def ok(self, ws, instruction, **params):
        answer = await ws.request(request(instruction, instruction, **params))
        self.assertNotEqual(answer.get("dataType"), "error", answer)
        return answer.get("data")

    async def road(self, ws):
        await self.ok(ws, "list_disks")
        rows = await self.ok(ws, "list_quarnelo_searchable_extensions")
        numbers = {r["extension"]: r["extensionNo"] for r in rows}
        chosen = [numbers[e] for e in ("jpg", "png", "gif", "ico")]
        await self.ok(ws, "enable_quarnelo_searching_extensions",
                      extensionNos=",".join(map(str, chosen)))
        await self.ok(ws, "start_quarnelo_search_disk_thread", diskNo=0, searchScope=0)
        deadline = time.monotonic() + 120
        while True:
            answer = await ws.request(request("join_quarnelo_search_thread", "join"))
            if answer.get("dataType") != "error":
                break
            self.assertLess(time.monotonic(), deadline)
            await asyncio.sleep(0.05)
        progress = await self.ok(ws, "get_quarnelo_search_progress")
        self.assertEqual(progress["searchedPathNum"], str(len(self.placed)), progress)

        # Listed in the order found, named by extension with their sizes.
        paths = await self.ok(ws, "list_quarnelo_searched_paths", **{"from": 0}, pathNum=100)
        counts = {}
        expected = {}
        for name, data in self.placed:
            extension = name.rsplit(".", 1)[1]
            counts[extension] = counts.get(extension, 0) + 1
            expected[f"file{counts[extension]}.{extension}"] = data
        self.assertEqual([(p["pathFullname"], p["pathSize"]) for p in paths],
                         [(n, str(len(d))) for n, d in expected.items()])

        await self.ok(ws, "recovery_quarnelo_choosed_paths", targetDir=self.target,
                      pathNos=",".join(str(p["pathNo"]) for p in paths))
        self.assertEqual(sorted(os.listdir(self.target)), sorted(expected))
        for name, data in expected.items():
            with open(os.path.join(self.target, name), "rb") as f:
                self.assertEqual(f.read(), data, name)

    def test_search_and_recover_pictures(self):
        with vtmv.Server(disks=[{"path": self.raw}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    await self.road(ws)
            asyncio.run(talk())
            self.assertTrue(srv.running(), srv.output())


if __name__ == "__main__":
    unittest.main()
