"""The machine description is checked at start: one that cannot be read, or that names
a missing image, stops the program with status 5 and a message naming the file and the
fault on standard error and in the service log, before any port is served. And a GPT
disk made by sgdisk with an ext4 partition of the Linux filesystem-data type lists that
file system over the websocket.
"""
import asyncio
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import vtmv

SERVER = os.environ.get("VTMV_SERVER", "")
EXIT_BAD_MACHINE = 5


class MachineCheckedAtStart(unittest.TestCase):
    def setUp(self):
        self.cwd = tempfile.mkdtemp(prefix="vtmv-machine-")
        self.machine = os.path.join(self.cwd, "machine.json")

    def tearDown(self):
        shutil.rmtree(self.cwd, ignore_errors=True)

    def run_server(self, machine):
        port = vtmv.free_port()
        env = dict(os.environ, VTMV_MACHINE=machine)
        result = subprocess.run([SERVER, "-wsport", str(port)], cwd=self.cwd, env=env,
                                capture_output=True, text=True, timeout=30,
                                stdin=subprocess.DEVNULL)
        return result

    def test_a_description_that_cannot_be_used_stops_the_program(self):
        image = vtmv.fixture("mbr.img")
        missing = os.path.join(self.cwd, "gone.img")
        cases = [
            # (description text or None for no file, the fault named in the message)
            ('{"disks": [', "not valid JSON: "),
            ('["mbr.img"]', "the description is not a JSON object"),
            (json.dumps({"disks": [{"path": image}, {"path": missing}]}),
             f"disks[1].path: {missing}: No such file or directory"),
            (json.dumps({"disks": [{"path": "gone.img"}]}),
             f"disks[0].path: {missing}: No such file or directory"),
            (None, "cannot be read: No such file or directory"),
        ]
        for text, fault in cases:
            with self.subTest(text=text):
                if os.path.exists(self.machine):
                    os.remove(self.machine)
                if text is not None:
                    with open(self.machine, "w") as f:
                        f.write(text)
                sha = vtmv.sha256_file(image)
                result = self.run_server(self.machine)
                self.assertEqual(result.returncode, EXIT_BAD_MACHINE, result.stderr)
                self.assertEqual(result.stdout, "")
                head = f"machine description {self.machine}: {fault}"
                self.assertTrue(result.stderr.startswith(head), result.stderr)
                message = result.stderr.rstrip("\n")
                with open(os.path.join(self.cwd, "vtmvserver.log")) as f:
                    log = f.read()
                self.assertTrue(log.startswith(message + "\tmain/vtmvserver|main|"), log)
                self.assertFalse(os.path.exists(os.path.join(self.cwd, "marvolin.log")))
                self.assertEqual(vtmv.sha256_file(image), sha)

    def test_the_rights_test_and_the_command_line_come_first(self):
        with open(self.machine, "w") as f:
            f.write("not json")
        env = dict(os.environ, VTMV_MACHINE=self.machine)
        for args, status in ((["-h"], 0), (["-wsport", "0"], 3)):
            with self.subTest(args=args):
                result = subprocess.run([SERVER, *args], cwd=self.cwd, env=env,
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stderr, "")

    def test_a_good_description_still_serves(self):
        with vtmv.Server(disks=["mbr.img"]) as srv:
            self.assertTrue(srv.running(), srv.output())
        self.assertTrue(srv.stopped_cleanly())


class GptLinuxFilesystemData(unittest.TestCase):
    """fs/gpt-linux.img: sgdisk type 8300 holding ext4 "gptext4", then type 8300 empty."""

    def test_the_ext4_partition_is_recognised(self):
        async def talk(ws):
            answer = await ws.request({"instruction": "list_disks", "requestId": "d"})
            self.assertNotIn("dataType", answer)
            answer = await ws.request({"instruction": "list_partitions", "requestId": "p",
                                       "diskNo": "0"})
            self.assertNotIn("dataType", answer)
            parts = answer["data"]
            self.assertEqual([(p["startSector"], p["sectors"], p["partitionName"])
                              for p in parts],
                             [("2048", "32768", "gptext4"), ("34816", "8192", "")], parts)
            ops = []
            for p in parts:
                answer = await ws.request({"instruction": "get_operations_to_partition",
                                           "requestId": "o",
                                           "partitionNo": str(p["partitionNo"])})
                ops.append(answer["data"])
            # ext4: type, list, image, superblock; the empty partition: type and image.
            self.assertEqual(ops, [{"operations": str(0x35)}, {"operations": str(0x11)}])
            # Under its drive letter the partition is described by its own line: the
            # type's name, the label and what the recogniser found.
            self.assertEqual(parts[0]["driveLetter"], ord("E"), parts[0])
            for text in ("Linux filesys. data", "[gptext4]", "ext4"):
                self.assertIn(text, parts[0]["description"], parts[0])

        volumes = [{"letter": "E", "disk": 0, "offset": 2048 * 512, "length": 32768 * 512}]
        with vtmv.Server(disks=["fs/gpt-linux.img"], volumes=volumes) as srv:
            async def main():
                async with srv.connect() as ws:
                    await talk(ws)
            asyncio.run(main())


if __name__ == "__main__":
    unittest.main(verbosity=2)
