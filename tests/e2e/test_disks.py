"""Disks and partitions over the websocket: "list_disks", "list_partitions",
"get_operations_to_partition", "reset" and "terminate_currentTask" against machine
descriptions of the fixture images. Every run also checks (through the harness) that the
images are byte-for-byte unchanged afterwards.
"""
import asyncio
import os
import re
import tempfile
import unittest

import vtmv

MANIFEST = vtmv.load_manifest()
IMAGES = {image["file"]: image for image in MANIFEST["images"]}

# Type codes the service sends for each recognised file system.
TYPE_CODES = {"fat12": 1, "fat16": 2, "fat32": 4, "ntfs": 0x100, "exfat": 0x200}

# The machine: four fixture disks and one blank disk; the MBR disk's first partition
# is mounted as E:, the GPT disk's NTFS partition as G:.
DISKS = ["mbr.img", "gpt.img", "fat32-whole.img", "exfat-deleted.img"]
MBR_FAT16 = IMAGES["mbr.img"]["partitions"][0]
GPT_NTFS = IMAGES["gpt.img"]["partitions"][1]
VOLUMES = [
    {"letter": "E", "disk": 0, "offset": MBR_FAT16["start"] * 512,
     "length": MBR_FAT16["length"] * 512},
    {"letter": "G", "disk": 1, "offset": GPT_NTFS["start"] * 512,
     "length": GPT_NTFS["length"] * 512},
]
LETTERS = {(0, MBR_FAT16["start"]): "E", (1, GPT_NTFS["start"]): "G"}


def request(instruction, rid, **params):
    obj = {"instruction": instruction, "requestId": rid}
    obj.update({k: str(v) for k, v in params.items()})
    return obj


def expect_error(test, answer, code, message):
    test.assertEqual(answer.get("dataType"), "error", answer)
    test.assertEqual(answer["data"]["code"], str(code), answer)
    test.assertEqual(answer["data"]["message"], message, answer)


class DisksAndPartitions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-disks-")
        cls.blank = os.path.join(cls.tmp.name, "blank.img")
        with open(cls.blank, "wb") as f:
            f.truncate(4 * 1024 * 1024)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def machine(self):
        disks = [{"image": name, "model": f"ACME Disk {i}", "serial": f"S-{i}"}
                 for i, name in enumerate(DISKS)]
        disks.append({"path": self.blank, "model": "ACME Blank", "serial": "S-blank"})
        return vtmv.Server(disks=disks, volumes=VOLUMES)

    def run_client(self, talk, compression="deflate"):
        with self.machine() as srv:
            async def main():
                async with srv.connect(compression=compression) as ws:
                    await talk(ws)
            asyncio.run(main())
            self.assertTrue(srv.running(), srv.output())

    # --- expected values from the manifest ---------------------------------------
    @staticmethod
    def expected(disk_no, p):
        # The exFAT reader does not read the volume label.
        name = "" if p.get("fs") == "exfat" else (p.get("label") or "")
        return {
            "partitionName": name,
            "sectors": str(p["length"]),
            "partitionType": TYPE_CODES.get(p.get("fs"), 0),
            "capacity": str(p["length"] * 512),
            "driveLetter": LETTERS.get((disk_no, p["start"])),
        }

    def check_partitions(self, disk_no, got, disks):
        image = IMAGES[DISKS[disk_no]]
        # Numbers are the disk number shifted left by 8, OR the index; the list is
        # ordered by start.
        self.assertEqual([g["partitionNo"] for g in got],
                         [disk_no << 8 | i for i in range(len(got))], got)
        starts = [int(g["startSector"]) for g in got]
        self.assertEqual(starts, sorted(starts), got)
        by_start = {int(g["startSector"]): g for g in got}
        for p in image["partitions"]:
            self.assertIn(p["start"], by_start, (p, got))
            g = by_start[p["start"]]
            w = self.expected(disk_no, p)
            for key in ("partitionName", "sectors", "partitionType", "capacity"):
                self.assertEqual(g[key], w[key], (key, g))
            letter = w["driveLetter"]
            if letter:
                self.assertEqual(g["driveLetter"], ord(letter), g)
                # A partition under a drive letter is described by its own line.
                self.assertIn(f"[{w['partitionName']}]", g["description"], g)
                self.assertNotEqual(g["description"], disks[disk_no]["description"], g)
            else:
                self.assertEqual(g["driveLetter"], 0, g)
                self.assertEqual(g["description"], disks[disk_no]["description"], g)
        # The MBR reader lists the links of the extended chain too: one before each
        # logical partition but the first, inside the extended partition, unnamed.
        known = {p["start"] for p in image["partitions"]}
        extras = [g for g in got if int(g["startSector"]) not in known]
        logicals = [p for p in image["partitions"] if p["number"] >= 5]
        self.assertEqual(len(extras), max(len(logicals) - 1, 0), extras)
        extended = [p for p in image["partitions"] if p.get("type") == "05"]
        for g in extras:
            ext = extended[0]
            self.assertGreater(int(g["startSector"]), ext["start"], g)
            self.assertLessEqual(int(g["startSector"]) + int(g["sectors"]),
                                 ext["start"] + ext["length"], g)
            self.assertEqual((g["partitionName"], g["partitionType"], g["driveLetter"]),
                             ("", 0, 0), g)

    def check_disks(self, disks):
        self.assertEqual(len(disks), len(DISKS) + 1, disks)
        for n, d in enumerate(disks):
            self.assertEqual(d["diskNo"], n, d)
            self.assertTrue(d["description"].startswith(f"Disk \\\\.\\PhysicalDrive{n} - "), d)
        sizes = [IMAGES[name]["sectors"] * 512 for name in DISKS] + [4 * 1024 * 1024]
        self.assertEqual([int(d["diskBytes"]) for d in disks], sizes)

    # --- tests ---------------------------------------------------------------------
    def test_listing_disks_and_partitions(self):
        async def talk(ws):
            answer = await ws.request(request("list_partitions", "early", diskNo=0))
            expect_error(self, answer, -1, "The disks have not list!")
            answer = await ws.request(request("get_operations_to_partition", "early",
                                              partitionNo=0))
            expect_error(self, answer, -1, "The disks have not listed")

            answer = await ws.request(request("list_disks", "d1"))
            self.assertEqual(answer["instruction"], "list_disks")
            self.assertEqual(answer["requestId"], "d1")
            self.assertNotIn("dataType", answer)
            disks = answer["data"]
            self.check_disks(disks)

            # Before its partitions are listed, a disk's partitions cannot be named.
            answer = await ws.request(request("get_operations_to_partition", "p",
                                              partitionNo=0x100))
            expect_error(self, answer, -1, "The partitions in disk[1] have not listed")

            for disk_no in range(len(DISKS)):
                answer = await ws.request(request("list_partitions", f"p{disk_no}",
                                                  diskNo=disk_no))
                self.assertNotIn("dataType", answer)
                self.check_partitions(disk_no, answer["data"], disks)
                # A second listing answers from the kept list, the same.
                again = await ws.request(request("list_partitions", f"q{disk_no}",
                                                 diskNo=disk_no))
                self.assertEqual(again["data"], answer["data"])

            # The blank disk has no partition: an empty array, on every request.
            blank = len(DISKS)
            for rid in ("b1", "b2"):
                answer = await ws.request(request("list_partitions", rid, diskNo=blank))
                self.assertNotIn("dataType", answer)
                self.assertEqual(answer["data"], [])
            answer = await ws.request(request("get_operations_to_partition", "b",
                                              partitionNo=blank << 8))
            expect_error(self, answer, -1, f"The partitions in disk[{blank}] have not listed")

            count = len(DISKS) + 1
            answer = await ws.request(request("list_partitions", "over", diskNo=count))
            expect_error(self, answer, -1, f"The specified diskNo[{count}] overflow "
                                           f"diskNum[{count}] in global session!")
            # A number that is no disk number is refused by name.
            for bad in (-1, "x", "1.5", "0x0", "12345678901234567890"):
                answer = await ws.request(request("list_partitions", "bad", diskNo=bad))
                expect_error(self, answer, 1, "The parameter[diskNo] of 'list_partitions' must "
                                              "be a decimal integer from 0 to 4294967295, not "
                                              f"'{bad}'!")
                self.assertEqual(answer["instruction"], "list_partitions")

            # A second "list_disks" answers the same disks with the same numbers.
            answer = await ws.request(request("list_disks", "d2"))
            self.assertEqual(answer["data"], disks)
        self.run_client(talk)

    def test_operations_to_partitions(self):
        # (disk, start sector) -> the operation bits: FAT 0x1B, NTFS and exFAT 0x1F,
        # ext2 in a Linux partition 0x39, anything else 0x11.
        mbr = {p["number"]: p["start"] for p in IMAGES["mbr.img"]["partitions"]}
        gpt = [p["start"] for p in IMAGES["gpt.img"]["partitions"]]
        cases = [
            (0, mbr[1], 0x1B),   # FAT16, type 06
            (0, mbr[2], 0x1B),   # FAT32, type 0c
            (0, mbr[3], 0x1F),   # NTFS, type 07
            (0, mbr[4], 0x11),   # the extended partition
            (0, mbr[5], 0x1F),   # exFAT, type 07
            (0, mbr[6], 0x1B),   # FAT12, type 01
            (0, mbr[7], 0x39),   # ext2 in a Linux partition
            (1, gpt[0], 0x1B),   # GPT FAT32: found from its file system
            (1, gpt[1], 0x1F),   # GPT NTFS: found from its file system
            (2, 0, 0x1B),        # a FAT32 file system over the whole disk
            (3, 0, 0x1F),        # an exFAT file system over the whole disk
        ]

        async def talk(ws):
            await ws.request(request("list_disks", "d"))
            numbers = {}
            for disk_no in range(len(DISKS)):
                answer = await ws.request(request("list_partitions", "p", diskNo=disk_no))
                for g in answer["data"]:
                    numbers[(disk_no, int(g["startSector"]))] = g["partitionNo"]
                    if (disk_no == 0 and int(g["startSector"]) not in mbr.values()):
                        cases.append((0, int(g["startSector"]), 0x11))  # an EBR link
            for disk_no, start, bits in cases:
                number = numbers[(disk_no, start)]
                answer = await ws.request(request("get_operations_to_partition", str(number),
                                                  partitionNo=number))
                self.assertNotIn("dataType", answer)
                self.assertEqual(answer["data"], {"operations": str(bits)},
                                 (disk_no, start, answer))
            count = len([n for (d, _), n in numbers.items() if d == 0])
            answer = await ws.request(request("get_operations_to_partition", "x",
                                              partitionNo=count))
            expect_error(self, answer, -1, f"The partition partition_index[{count}] overflow!")
            answer = await ws.request(request("get_operations_to_partition", "x",
                                              partitionNo=(len(DISKS) + 1) << 8))
            expect_error(self, answer, -1,
                         f"The disk disk_no[{len(DISKS) + 1}] overflow[{len(DISKS) + 1}]!")
            answer = await ws.request(request("get_operations_to_partition", "x"))
            expect_error(self, answer, 1, "Missing parameter[partitionNo]!")
        self.run_client(talk, compression=None)

    def test_reset_then_a_fresh_listing_and_the_stop_request(self):
        async def talk(ws):
            first = (await ws.request(request("list_disks", "d")))["data"]
            parts = (await ws.request(request("list_partitions", "p", diskNo=0)))["data"]

            answer = await ws.request(request("terminate_currentTask", "t"))
            self.assertEqual(answer, {"instruction": "terminate_currentTask", "requestId": "t"})
            # Asking to stop twice, with no task running, is answered the same.
            answer = await ws.request(request("terminate_currentTask", "t2"))
            self.assertNotIn("dataType", answer)

            answer = await ws.request(request("reset", "r"))
            self.assertEqual(answer, {"instruction": "reset", "requestId": "r"})
            # The disk half is gone: partitions need a new disk listing.
            answer = await ws.request(request("list_partitions", "p", diskNo=0))
            expect_error(self, answer, -1, "The disks have not list!")
            answer = await ws.request(request("get_operations_to_partition", "o",
                                              partitionNo=0))
            expect_error(self, answer, -1, "The disks have not listed")

            again = (await ws.request(request("list_disks", "d")))["data"]
            self.assertEqual(again, first)
            answer = await ws.request(request("list_partitions", "p", diskNo=0))
            self.assertEqual(answer["data"], parts)
            answer = await ws.request(request("get_operations_to_partition", "o",
                                              partitionNo=0))
            self.assertEqual(answer["data"], {"operations": str(0x1B)})
            # Reset twice in a row is harmless.
            await ws.request(request("reset", "r1"))
            answer = await ws.request(request("reset", "r2"))
            self.assertNotIn("dataType", answer)
        self.run_client(talk)


if __name__ == "__main__":
    unittest.main()
