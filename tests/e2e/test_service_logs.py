"""The service's logs: the previous run's vtmvserver.log is kept as vtmvserver.log.1 at
each start (once the port is held), so that a restart never erases it, and both logs are
readable by their owner alone.
"""
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

import vtmv

SERVER = os.environ.get("VTMV_SERVER", "")


class Logs(unittest.TestCase):
    def setUp(self):
        self.cwd = tempfile.mkdtemp(prefix="vtmv-logs-")
        machine = os.path.join(self.cwd, "machine.json")
        with open(machine, "w") as f:
            json.dump({"disks": [], "volumes": []}, f)
        self.env = dict(os.environ, VTMV_MACHINE=machine)

    def tearDown(self):
        shutil.rmtree(self.cwd, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.cwd, name)

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read()

    def mode(self, name):
        return stat.S_IMODE(os.stat(self.path(name)).st_mode)

    def run_once(self, *args):
        """One run of the service on a free port, stopped once it serves."""
        port = vtmv.free_port()
        proc = subprocess.Popen([SERVER, "-wsport", str(port), *args], cwd=self.cwd,
                                env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while True:
                self.assertIsNone(proc.poll(), "the service ended at start")
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.05)
        finally:
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(30), 0)

    def test_a_restart_keeps_the_previous_log(self):
        self.run_once()
        self.assertFalse(os.path.exists(self.path("vtmvserver.log.1")))
        with open(self.path("vtmvserver.log"), "a") as f:
            f.write("first run\n")
        self.run_once()
        self.assertEqual(self.read("vtmvserver.log.1"), "first run\n")
        self.assertNotIn("first run", self.read("vtmvserver.log"))
        with open(self.path("vtmvserver.log"), "a") as f:
            f.write("second run\n")
        self.run_once()
        self.assertEqual(self.read("vtmvserver.log.1"), "second run\n")
        self.assertNotIn("run", self.read("vtmvserver.log"))

    def test_the_logs_are_their_owners_alone(self):
        # Made by this run, and made so when an earlier one left them readable to all.
        for earlier in (False, True):
            with self.subTest(earlier=earlier):
                if earlier:
                    for name in ("vtmvserver.log", "marvolin.log"):
                        with open(self.path(name), "a"):
                            pass
                        os.chmod(self.path(name), 0o644)
                self.run_once("-mvlog")
                for name in ("vtmvserver.log", "marvolin.log"):
                    self.assertEqual(self.mode(name), 0o600, name)
                if earlier:
                    self.assertEqual(self.mode("vtmvserver.log.1"), 0o600)


if __name__ == "__main__":
    unittest.main()
