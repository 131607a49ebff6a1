"""The end-to-end harness itself: it starts the program (VTMV_SERVER) in a working
folder with a machine description of fixture images, stops it by its process id and
checks the images afterwards.

The first test runs the real program but does not wait for its port: it checks the
start, the description the program was given, and the stop. The websocket helpers are
checked against a small echo server started the same way, so they are known to work
before the service answers requests.
"""
import asyncio
import json
import os
import shutil
import sys
import tempfile
import textwrap
import unittest

import vtmv


def write_program(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)
    return path


ECHO_SERVER = textwrap.dedent("""\
    #!/usr/bin/python3
    # Answers each message with what it received and the extensions agreed.
    import asyncio, json, sys, websockets
    port = int(sys.argv[sys.argv.index("-wsport") + 1])
    async def echo(ws):
        async for msg in ws:
            await ws.send(json.dumps({"got": msg, "subprotocol": ws.subprotocol,
                                      "extensions": [e.name for e in ws.extensions]},
                                     ensure_ascii=False))
    async def main():
        async with websockets.serve(echo, "", port, subprotocols=["doraruverorud"],
                                    max_size=None):
            await asyncio.Future()
    asyncio.run(main())
    """)


class HarnessTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vtmv-harness-test-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_program_starts_with_the_description_and_stops_on_sigterm(self):
        disks = ["mbr.img",
                 {"image": "gpt.img", "sectorSize": 512, "model": "ACME Disk 1",
                  "serial": "S-0001", "firmware": "1.0"}]
        volumes = [{"letter": "E", "disk": 0, "offset": 2048 * 512, "length": 32768 * 512}]
        srv = vtmv.Server(disks=disks, volumes=volumes, wait_port=False)
        with srv:
            self.assertTrue(srv.running(), srv.output())
            pid = srv.proc.pid
            # What the program really got: its folder, command line and environment.
            self.assertEqual(os.readlink(f"/proc/{pid}/cwd"), srv.workdir)
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")[:-1]
            self.assertEqual(argv[1:], [b"-wsport", str(srv.port).encode()])
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            self.assertIn(b"VTMV_MACHINE=" + srv.machine.encode(), environ)
            with open(srv.machine, encoding="utf-8") as f:
                description = json.load(f)
            self.assertEqual(description, {
                "disks": [{"path": vtmv.fixture("mbr.img")},
                          {"path": vtmv.fixture("gpt.img"), "sectorSize": 512,
                           "model": "ACME Disk 1", "serial": "S-0001", "firmware": "1.0"}],
                "volumes": volumes})
            self.assertEqual(sorted(srv.checksums),
                             sorted([vtmv.fixture("mbr.img"), vtmv.fixture("gpt.img")]))
            workdir = srv.workdir
        self.assertFalse(srv.running())
        self.assertTrue(srv.stopped_cleanly(), f"exit {srv.returncode}, killed {srv.killed}")
        self.assertFalse(os.path.exists(workdir))
        with self.assertRaises(ProcessLookupError):
            os.kill(pid, 0)

    def test_a_program_that_dies_at_start_is_reported_with_its_output(self):
        prog = write_program(self.tmp, "dies", "#!/bin/sh\necho 'cannot read machine.json' >&2\nexit 2\n")
        for wait_port in (True, False):
            with self.assertRaises(vtmv.HarnessError) as cm:
                with vtmv.Server(disks=["fat32-whole.img"], server=prog, wait_port=wait_port):
                    pass
            self.assertIn("exited with 2", str(cm.exception))
            self.assertIn("cannot read machine.json", str(cm.exception))

    def test_a_program_that_ignores_sigterm_is_killed(self):
        prog = write_program(self.tmp, "stubborn", "#!/bin/sh\ntrap '' TERM\nwhile :; do sleep 0.1; done\n")
        srv = vtmv.Server(server=prog, wait_port=False, stop_timeout=1.0)
        with srv:
            pass
        self.assertTrue(srv.killed)
        self.assertFalse(srv.stopped_cleanly())
        self.assertFalse(srv.running())

    def test_a_changed_image_fails_the_run(self):
        image = os.path.join(self.tmp, "disk.img")
        with open(image, "wb") as f:
            f.write(bytes(4096))
        prog = write_program(self.tmp, "idle", "#!/bin/sh\nexec sleep 60\n")
        with self.assertRaises(vtmv.HarnessError) as cm:
            with vtmv.Server(disks=[{"path": image}], server=prog, wait_port=False):
                with open(image, "r+b") as f:
                    f.write(b"\1")
        self.assertIn(image, str(cm.exception))

    def test_websocket_helpers_against_an_echo_server(self):
        prog = write_program(self.tmp, "echo", ECHO_SERVER.replace("/usr/bin/python3", sys.executable))

        async def talk(srv, compression):
            async with srv.connect(compression=compression) as ws:
                reply = await ws.request({"instruction": "x", "requestId": "7", "name": "中文.txt"})
                self.assertEqual(json.loads(reply["got"]),
                                 {"instruction": "x", "requestId": "7", "name": "中文.txt"})
                self.assertEqual(reply["subprotocol"], "doraruverorud")
                self.assertEqual(reply["extensions"],
                                 ["permessage-deflate"] if compression else [])
                await ws.send_fragments(['{"instruction":', ' "café"', "}"])
                self.assertEqual((await ws.recv_json())["got"], '{"instruction": "café"}')
                await ws.send("not json")
                self.assertIsInstance(await ws.recv_raw(), str)

        with vtmv.Server(server=prog) as srv:
            for compression in ("deflate", None):
                asyncio.run(talk(srv, compression))
        self.assertTrue(srv.stopped_cleanly())


if __name__ == "__main__":
    unittest.main(verbosity=2)
