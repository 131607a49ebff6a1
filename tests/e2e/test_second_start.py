"""A second start on the port of a running service: it says the port is in use and ends
with a non-zero status, before it opens any file of the working folder, so the running
service's log and files are untouched and the running service still serves.
"""
import asyncio
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import vtmv

SERVER = os.environ.get("VTMV_SERVER", "")


class SecondStart(unittest.TestCase):
    def setUp(self):
        self.cwd = tempfile.mkdtemp(prefix="vtmv-second-")
        self.machine = os.path.join(self.cwd, "machine.json")
        with open(self.machine, "w") as f:
            json.dump({"disks": [], "volumes": []}, f)
        self.env = dict(os.environ, VTMV_MACHINE=self.machine)
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.cwd, ignore_errors=True)

    def start(self, port, *args):
        proc = subprocess.Popen([SERVER, "-wsport", str(port), *args], cwd=self.cwd,
                                env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        deadline = time.monotonic() + 30
        while True:
            self.assertIsNone(proc.poll(), "the first service ended while starting")
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    return proc
            self.assertLess(time.monotonic(), deadline, "the port never accepted")
            time.sleep(0.05)

    def second(self, port, *args):
        return subprocess.run([SERVER, "-wsport", str(port), *args], cwd=self.cwd,
                              env=self.env, capture_output=True, text=True, timeout=30,
                              stdin=subprocess.DEVNULL)

    def files(self):
        """Every file of the working folder with its bytes."""
        return self.folder_files(self.cwd)

    async def serves(self, port):
        """The first service answers a request, and its log gains lines."""
        ws = await vtmv.websockets.connect(f"ws://127.0.0.1:{port}/",
                                           subprotocols=[vtmv.SUBPROTOCOL],
                                           ping_interval=None, open_timeout=10)
        try:
            await ws.send(json.dumps({"instruction": "list_quarnelo_searchable_extensions",
                                      "requestId": "x"}))
            return json.loads(await asyncio.wait_for(ws.recv(), 20))
        finally:
            await ws.close()

    def test_a_port_in_use_leaves_the_running_service_alone(self):
        port = vtmv.free_port()
        first = self.start(port, "-mvlog")
        # Lines of its own in the log: a refused page writes one.
        for _ in range(3):
            self.refuse_a_page(port)
        deadline = time.monotonic() + 10
        while os.path.getsize(os.path.join(self.cwd, "vtmvserver.log")) == 0:
            self.assertLess(time.monotonic(), deadline, "the first service wrote no log line")
            time.sleep(0.05)
        before = self.files()
        self.assertEqual(before["vtmvserver.log"].count(b"\n"), 3, before["vtmvserver.log"])

        for args in ((), ("-mvlog",)):
            with self.subTest(args=args):
                result = self.second(port, *args)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stderr, f"port {port} is in use\n")
                self.assertEqual(result.stdout, "")
                self.assertEqual(self.files(), before)

        # The first service still serves and still writes its log.
        answer = asyncio.run(self.serves(port))
        self.assertEqual(answer.get("requestId"), "x")
        self.assertNotEqual(answer.get("dataType"), "error", answer)
        self.assertIsNone(first.poll())
        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(15), 0)
        self.assertTrue(self.files()["vtmvserver.log"].startswith(before["vtmvserver.log"]))

    def test_a_start_right_after_a_stop_serves(self):
        # The connections of the stopped service linger on the port (TIME_WAIT): they do
        # not hold it.
        port = vtmv.free_port()
        for _ in range(2):
            proc = self.start(port)
            self.assertNotEqual(asyncio.run(self.serves(port)).get("dataType"), "error")
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(15), 0)

    def test_a_port_held_by_another_program(self):
        # Any listening socket on the port, on loopback only, is found as well.
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            result = self.second(port)
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stderr, f"port {port} is in use\n")
        self.assertEqual(os.listdir(self.cwd), ["machine.json"])

    def test_starts_at_the_same_instant(self):
        # Two starts on one port at the same instant, each in a working folder of its own
        # that holds the files of an earlier run: one serves, the other says the port is in
        # use and leaves every file of its folder as it was, byte for byte (in a shared
        # folder it would have emptied the log of the one that serves). The one that
        # serves writes a log of its own run.
        old = {"vtmvserver.log": b"a line of an earlier run\n", "marvolin.log": b"old\n",
               "notes.txt": "Grüße\n".encode()}
        for attempt in range(8):
            with self.subTest(attempt=attempt):
                port = vtmv.free_port()
                folders = []
                for side in ("a", "b"):
                    folder = os.path.join(self.cwd, f"{attempt}{side}")
                    os.mkdir(folder)
                    shutil.copy(self.machine, folder)
                    for name, data in old.items():
                        with open(os.path.join(folder, name), "wb") as f:
                            f.write(data)
                    folders.append(folder)
                before = [self.folder_files(folder) for folder in folders]
                procs = [subprocess.Popen([SERVER, "-wsport", str(port), "-mvlog"], cwd=folder,
                                          env=self.env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          text=True)
                         for folder in folders]
                self.procs.extend(procs)
                deadline = time.monotonic() + 30
                while all(proc.poll() is None for proc in procs):
                    self.assertLess(time.monotonic(), deadline, "neither start ended")
                    time.sleep(0.02)
                loser = 0 if procs[0].poll() is not None else 1
                winner = 1 - loser
                out, err = procs[loser].communicate(timeout=30)
                self.assertEqual(procs[loser].returncode, 2, err)
                self.assertTrue(err.endswith(f"port {port} is in use\n"), err)
                self.assertEqual(self.folder_files(folders[loser]), before[loser])

                # The other serves, with a log of its own run: emptied at its start, then
                # its lines.
                while True:
                    self.assertIsNone(procs[winner].poll(), "the other start ended too")
                    with socket.socket() as probe:
                        if probe.connect_ex(("127.0.0.1", port)) == 0:
                            break
                    self.assertLess(time.monotonic(), deadline, "the port never accepted")
                    time.sleep(0.05)
                answer = asyncio.run(self.serves(port))
                self.assertEqual(answer.get("requestId"), "x")
                self.refuse_a_page(port)
                procs[winner].send_signal(signal.SIGTERM)
                procs[winner].communicate(timeout=30)
                self.assertEqual(procs[winner].returncode, 0)
                log = self.folder_files(folders[winner])["vtmvserver.log"]
                self.assertNotIn(b"earlier run", log)
                self.assertEqual(log.count(b"http://evil.example"), 1, log)

    def refuse_a_page(self, port):
        """A handshake from a foreign page: the service logs one line for it."""
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                      b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      b"Sec-WebSocket-Version: 13\r\nOrigin: http://evil.example\r\n"
                      b"Sec-WebSocket-Protocol: doraruverorud\r\n\r\n")
            s.recv(4096)

    @staticmethod
    def folder_files(folder):
        """Every file of folder with its bytes."""
        out = {}
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    out[name] = f.read()
        return out


if __name__ == "__main__":
    unittest.main()
