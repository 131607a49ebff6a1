"""The port's reservation cannot be taken by another local user: a process running as
nobody that holds every name and lock file it can make for the port (abstract socket
names, lock files in every folder it may write, the service's own lock path where it can
open it) does not keep the service from starting on that free port, before the service
ever ran on it and after its lock file exists. A lock file that is a hard link of another
file is refused, and the other file keeps its mode.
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
NOBODY = 65534
LOCK_FOLDER = "/run/vtmvserver"

# Run as nobody with the port as its argument. Takes what it can, prints one JSON line
# {"took": [...], "refused": [...], "made": [...]}, and holds it all until its input ends.
HOLDER = r'''
import fcntl, json, os, socket, sys
port = int(sys.argv[1])
held, took, refused, made = [], [], [], []
name = f"vtmvserver-wsport-{port}"
for kind, label in ((socket.SOCK_STREAM, "stream"), (socket.SOCK_DGRAM, "dgram"),
                    (socket.SOCK_SEQPACKET, "seqpacket")):
    s = socket.socket(socket.AF_UNIX, kind)
    try:
        s.bind("\0" + name)
        if kind != socket.SOCK_DGRAM:
            s.listen()
        held.append(s)
        took.append(f"@{name} {label}")
    except OSError:
        refused.append(f"@{name} {label}")
folders = ["/tmp", "/var/tmp", "/dev/shm", "/run/lock", "/run", "/run/user"]
folders += [os.path.join(f, "vtmvserver") for f in list(folders)]
folders += ["/run/user/0", "/run/user/0/vtmvserver"]
names = [f"wsport-{port}.lock", f"{name}.lock", name, "vtmvserver.lock"]
for folder in folders:
    try:
        os.mkdir(folder, 0o755)
        made.append(folder)
    except OSError:
        pass
    for file in names:
        path = os.path.join(folder, file)
        fd = -1
        for flags in (os.O_RDWR | os.O_CREAT | os.O_EXCL, os.O_RDWR, os.O_RDONLY):
            try:
                fd = os.open(path, flags, 0o644)
                if flags & os.O_CREAT:
                    made.append(path)
                break
            except OSError:
                pass
        if fd < 0:
            refused.append(path)
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            took.append(path)
            held.append(fd)
        except OSError:
            refused.append(path)
            os.close(fd)
print(json.dumps({"took": took, "refused": refused, "made": made}), flush=True)
sys.stdin.read()
'''


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                     "needs root to run a process as nobody")
class ReservationOfOtherUsers(unittest.TestCase):
    def setUp(self):
        self.cwd = tempfile.mkdtemp(prefix="vtmv-reservation-")
        self.machine = os.path.join(self.cwd, "machine.json")
        with open(self.machine, "w") as f:
            json.dump({"disks": [], "volumes": []}, f)
        self.env = dict(os.environ, VTMV_MACHINE=self.machine)
        self.procs = []
        self.made = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for path in sorted(set(self.made), key=len, reverse=True):
            try:
                if os.path.isdir(path) and not os.path.islink(path):
                    os.rmdir(path)
                else:
                    os.unlink(path)
            except OSError:
                pass
        shutil.rmtree(self.cwd, ignore_errors=True)

    def hold(self, port):
        """Starts the holder as nobody; returns it and what it reported."""
        proc = subprocess.Popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
             "/usr/bin/python3", "-c", HOLDER, str(port)],
            cwd="/", env={"PATH": "/usr/bin:/bin"}, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.procs.append(proc)
        line = proc.stdout.readline()
        self.assertTrue(line, proc.stderr.read() if proc.poll() is not None else "no report")
        report = json.loads(line)
        self.made.extend(report["made"])
        return proc, report

    def serve(self, port, lock, kill=False):
        """Starts the service on port, asks it one request and stops it (SIGTERM, or SIGKILL
        with kill): it must serve, holding its lock file, which only a clean stop removes."""
        proc = subprocess.Popen([SERVER, "-wsport", str(port)], cwd=self.cwd, env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.procs.append(proc)
        deadline = time.monotonic() + 30
        while True:
            if proc.poll() is not None:
                out, err = proc.communicate()
                self.fail(f"the service ended with {proc.returncode}: {out}{err}")
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    break
            self.assertLess(time.monotonic(), deadline, "the port never accepted")
            time.sleep(0.05)
        answer = asyncio.run(self.ask(port))
        self.assertEqual(answer.get("requestId"), "r")
        self.assertNotEqual(answer.get("dataType"), "error", answer)
        # The lock is root's, in a folder only root writes, and readable by root alone.
        folder = os.lstat(LOCK_FOLDER)
        self.assertTrue(os.path.isdir(LOCK_FOLDER) and not os.path.islink(LOCK_FOLDER))
        self.assertEqual((folder.st_uid, folder.st_mode & 0o022), (0, 0))
        state = os.lstat(lock)
        self.assertEqual((state.st_uid, state.st_mode & 0o777), (0, 0o600))
        if kill:
            proc.kill()
            proc.communicate(timeout=30)
            self.assertTrue(os.path.exists(lock))
            return
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=30)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(out, f"vtmvserver: serving websocket port {port}\n")
        self.assertFalse(os.path.lexists(lock), "a clean stop removes its lock file")

    async def ask(self, port):
        ws = await vtmv.websockets.connect(f"ws://127.0.0.1:{port}/",
                                           subprotocols=[vtmv.SUBPROTOCOL],
                                           ping_interval=None, open_timeout=10)
        try:
            await ws.send(json.dumps({"instruction": "list_quarnelo_searchable_extensions",
                                      "requestId": "r"}))
            return json.loads(await asyncio.wait_for(ws.recv(), 20))
        finally:
            await ws.close()

    def test_nothing_another_user_makes_keeps_the_service_from_its_port(self):
        port = vtmv.free_port()
        lock = os.path.join(LOCK_FOLDER, f"wsport-{port}.lock")
        if os.path.lexists(lock):
            os.unlink(lock)
        self.made.append(lock)
        # Before the lock file exists, then with the file a killed service left behind.
        for round_, kill in (("no lock file", True), ("a lock file left behind", False)):
            with self.subTest(round_):
                holder, report = self.hold(port)
                try:
                    # The holder did take names of the port: the abstract socket name of the
                    # port and lock files in the folders open to it; not the service's lock.
                    self.assertIn(f"@vtmvserver-wsport-{port} stream", report["took"])
                    self.assertIn(f"/tmp/wsport-{port}.lock", report["took"])
                    self.assertIn(lock, report["refused"])
                    self.serve(port, lock, kill=kill)
                finally:
                    holder.stdin.close()
                    holder.wait(10)


@unittest.skipUnless(os.geteuid() == 0, "needs root to write the service's lock folder")
class LockFileOfOtherNames(unittest.TestCase):
    """A lock file that is a hard link of another file: the start is refused with one line
    naming it, and neither the other file nor the working folder is touched."""

    def setUp(self):
        self.cwd = tempfile.mkdtemp(prefix="vtmv-reservation-")
        machine = os.path.join(self.cwd, "machine.json")
        with open(machine, "w") as f:
            json.dump({"disks": [], "volumes": []}, f)
        self.env = dict(os.environ, VTMV_MACHINE=machine)
        self.made = []

    def tearDown(self):
        for path in reversed(self.made):
            try:
                os.rmdir(path) if os.path.isdir(path) else os.unlink(path)
            except OSError:
                pass
        shutil.rmtree(self.cwd, ignore_errors=True)

    def test_a_lock_file_with_another_name_is_refused(self):
        port = vtmv.free_port()
        if not os.path.isdir(LOCK_FOLDER):
            os.mkdir(LOCK_FOLDER, 0o755)
            self.made.append(LOCK_FOLDER)
        lock = os.path.join(LOCK_FOLDER, f"wsport-{port}.lock")
        # Another file of root's that the lock file's name is made to reach: beside the
        # folder, on the same file system.
        other = os.path.join(os.path.dirname(LOCK_FOLDER), f"vtmv-linked-{port}")
        with open(other, "wb") as f:
            f.write(b"not a lock\n")
        self.made.append(other)
        os.chmod(other, 0o644)
        try:
            os.link(other, lock)
        except OSError as e:
            self.skipTest(f"no hard link into {LOCK_FOLDER}: {e}")
        self.made.insert(0, lock)
        result = subprocess.run([SERVER, "-wsport", str(port)], cwd=self.cwd, env=self.env,
                                capture_output=True, text=True, timeout=30,
                                stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.stderr,
                         f"port {port} cannot be reserved: {lock} has more than one hard link\n")
        state = os.stat(other)
        self.assertEqual((state.st_mode & 0o777, state.st_nlink), (0o644, 2))
        with open(other, "rb") as f:
            self.assertEqual(f.read(), b"not a lock\n")
        self.assertEqual(os.listdir(self.cwd), ["machine.json"])


if __name__ == "__main__":
    unittest.main()
