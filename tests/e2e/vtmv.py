"""End-to-end harness: runs the real vtmvserver on fixture images and talks to it.

    with Server(disks=["mbr.img", {"image": "gpt.img", "sectorSize": 512, "model": "M"}],
                volumes=[{"letter": "E", "disk": 0, "offset": 1048576, "length": 16777216}]) as srv:
        async def talk():
            async with srv.connect() as ws:            # permessage-deflate; compression=None without
                reply = await ws.request({"instruction": "...", "requestId": "1"})
        asyncio.run(talk())

The server runs in a temporary working folder holding machine.json, with VTMV_MACHINE
pointing at it and "-wsport" set to a free port. Leaving the block stops the program by
its process id (SIGTERM, then SIGKILL after a grace period) and fails when an image's
SHA-256 changed: the service must never write to a disk it reads.

Environment: VTMV_SERVER (the program), VTMV_FIXTURES (the images).
Run with /usr/bin/python3 (Debian's python3-websockets 10.4).
"""
import asyncio
import contextlib
import hashlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import websockets

SUBPROTOCOL = "doraruverorud"


class HarnessError(AssertionError):
    """The program could not be started or stopped, or it changed an image."""


def fixtures_dir():
    d = os.environ.get("VTMV_FIXTURES")
    if not d:
        raise HarnessError("VTMV_FIXTURES is not set")
    return d


def fixture(name):
    path = os.path.join(fixtures_dir(), name)
    if not os.path.isfile(path):
        raise HarnessError(f"fixture {name} missing in {fixtures_dir()}")
    return path


def load_manifest():
    with open(fixture("manifest.json"), encoding="utf-8") as f:
        return json.load(f)


def sha256_file(path):
    """A digest of a file's contents that reads only the parts a sparse file holds: the
    file is taken in 1 MiB pieces at fixed offsets, and each piece that is not all zeros
    goes into the digest with its offset (holes read as zeros and are skipped unread). A
    large empty disk image is checked as quickly as a small one, the digest does not depend
    on how the file system lays the file out, and a write anywhere still changes it."""
    piece = 1 << 20
    h = hashlib.sha256()
    with open(path, "rb") as f:
        fd = f.fileno()
        size = os.fstat(fd).st_size
        h.update(b"size %d\n" % size)
        at = 0
        while at < size:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:  # only a hole is left
                break
            end = os.lseek(fd, start, os.SEEK_HOLE)
            for offset in range(max(at, start - start % piece), end, piece):
                block = os.pread(fd, piece, offset)
                if block.count(0) != len(block):
                    h.update(b"%d\n" % offset)
                    h.update(block)
            at = max(end, (end + piece - 1) // piece * piece)
    return h.hexdigest()


NOT_WHOLE = re.compile(r"Not written whole: (.*) \((\d+) of (\d+) bytes\): (.*)\.$")


NOT_ITS_KIND = "its bytes are not a whole file of its kind"
AS_GUESS = ", written as its guess past the clusters in use"


def check_words(why):
    """A "Not written whole" line's reason split in two: what it says of the file (its
    bytes not its kind's, and how it was written), and what the file's whole-file check met
    first ("" when the line gives none)."""
    if not why.startswith(NOT_ITS_KIND):
        return why, ""
    rest = why[len(NOT_ITS_KIND):]
    if rest.startswith(AS_GUESS):
        rest = rest[len(AS_GUESS):]
        return NOT_ITS_KIND + AS_GUESS, rest[2:] if rest.startswith("; ") else rest
    return NOT_ITS_KIND, rest[2:] if rest.startswith(", ") else rest


def not_whole_lines(workdir, targets=()):
    """The service log's line for each file not written whole (vtmvserver.log in workdir):
    path -> (bytes written, size, why), the path taken relative to the first of targets
    it lies under, or on the volume (without its leading "/") when nothing was written."""
    logged = {}
    with open(os.path.join(workdir, "vtmvserver.log"), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = NOT_WHOLE.search(line.rstrip("\n"))
            if not m:
                continue
            where = m.group(1)
            for t in targets:
                if where.startswith(t + "/"):
                    where = where[len(t) + 1:]
                    break
            else:
                where = where.lstrip("/")
            logged[where] = (int(m.group(2)), int(m.group(3)), m.group(4))
    return logged


def free_port():
    # Bound on every interface, as the service listens; the port is free when we return.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("", 0))
        return s.getsockname()[1]


class Client:
    """One websocket connection to the server."""

    def __init__(self, ws, timeout):
        self.ws = ws
        self.timeout = timeout

    async def send(self, obj):
        """Sends a request object (or a ready text) as one text message."""
        text = obj if isinstance(obj, str) else json.dumps(obj, ensure_ascii=False)
        await self.ws.send(text)

    async def send_fragments(self, parts):
        """Sends one message in the given text fragments."""
        await self.ws.send(list(parts))

    async def recv_raw(self, timeout=None):
        """The next message as received (str for text, bytes for binary)."""
        return await asyncio.wait_for(self.ws.recv(), timeout or self.timeout)

    async def recv_json(self, timeout=None):
        msg = await self.recv_raw(timeout)
        if not isinstance(msg, str):
            raise AssertionError(f"expected a text message, got {len(msg)} binary bytes")
        return json.loads(msg)

    async def request(self, obj, timeout=None):
        """Sends a request and returns its answer, parsed."""
        await self.send(obj)
        return await self.recv_json(timeout)

    async def close(self):
        await self.ws.close()


class Server:
    """Runs the program on a machine description of fixture images.

    disks: fixture names or dicts {"image": name, "sectorSize", "model", "serial",
    "firmware"} (any other key is written as given; "path" instead of "image" is used
    as is). volumes: dicts as in the machine description ({"letter", "disk",
    "offset", "length"}). wait_port: wait until the websocket port accepts; without
    it, only that the program is still running after settle seconds.
    """

    def __init__(self, disks=(), volumes=(), args=(), wait_port=True, server=None,
                 start_timeout=30.0, settle=0.5, stop_timeout=10.0, env=None,
                 written_by_others=()):
        self.disks = [d if isinstance(d, dict) else {"image": d} for d in disks]
        self.volumes = [dict(v) for v in volumes]
        self.args = list(args)
        self.wait_port = wait_port
        self.server = server or os.environ.get("VTMV_SERVER")
        if not self.server:
            raise HarnessError("VTMV_SERVER is not set")
        self.start_timeout = start_timeout
        self.settle = settle
        self.stop_timeout = stop_timeout
        self.extra_env = dict(env or {})
        self.workdir = None
        self.machine = None
        self.port = None
        self.proc = None
        self.returncode = None
        self.killed = False
        self.checksums = {}
        # The images that must be byte for byte the same when the server has stopped are
        # all but these: images a FUSE driver holds mounted meanwhile, which writes its own
        # marks (and a test's files) to them when it likes; their tests compare them across
        # the mount instead.
        self.written_by_others = {os.path.abspath(p) for p in written_by_others}

    # --- life cycle ----------------------------------------------------------------
    def __enter__(self):
        self.start()
        return self

    def __exit__(self, exc_type, exc, tb):
        try:
            self.stop()
            if exc_type is None:
                self.check_images_unchanged()
        finally:
            self.cleanup()
        return False

    def start(self):
        self.workdir = tempfile.mkdtemp(prefix="vtmv-e2e-")
        description = {"disks": [], "volumes": self.volumes}
        for d in self.disks:
            entry = dict(d)
            path = entry.pop("image", None)
            entry["path"] = fixture(path) if path is not None else entry["path"]
            description["disks"].append(entry)
            if os.path.isfile(entry["path"]):
                self.checksums[entry["path"]] = sha256_file(entry["path"])
        self.machine = os.path.join(self.workdir, "machine.json")
        with open(self.machine, "w", encoding="utf-8") as f:
            json.dump(description, f, ensure_ascii=False, indent=1)
        self.port = free_port()
        env = dict(os.environ, VTMV_MACHINE=self.machine, **self.extra_env)
        self.log_path = os.path.join(self.workdir, "server.out")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([self.server, "-wsport", str(self.port), *self.args],
                                     cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._log, stderr=subprocess.STDOUT)
        try:
            if self.wait_port:
                self._wait_for_port()
            else:
                time.sleep(self.settle)
                self._fail_if_dead("while starting")
        except BaseException:
            self.stop()
            self.cleanup()
            raise

    def _fail_if_dead(self, when):
        code = self.proc.poll()
        if code is not None:
            raise HarnessError(f"{self.server} exited with {code} {when}; its output:\n"
                               f"{self.output()}")

    def _wait_for_port(self):
        deadline = time.monotonic() + self.start_timeout
        while True:
            self._fail_if_dead("before its port accepted")
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                s.settimeout(0.5)
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            if time.monotonic() > deadline:
                raise HarnessError(f"port {self.port} did not accept within {self.start_timeout} s; "
                                   f"output:\n{self.output()}")
            time.sleep(0.05)

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self):
        """SIGTERM to the program's process id, SIGKILL if it has not ended in time."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(self.stop_timeout)
            except subprocess.TimeoutExpired:
                self.killed = True
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.returncode = self.proc.returncode
        if not self._log.closed:
            self._log.close()
        return self.returncode

    def stopped_cleanly(self):
        """Ended on its own or on SIGTERM, without needing SIGKILL."""
        return not self.killed and self.returncode in (0, -signal.SIGTERM)

    def output(self):
        if not self._log.closed:
            self._log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def check_images_unchanged(self):
        changed = [p for p, s in self.checksums.items()
                   if os.path.abspath(p) not in self.written_by_others and sha256_file(p) != s]
        if changed:
            raise HarnessError("the service changed " + ", ".join(changed))

    def cleanup(self):
        if self.workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)
            self.workdir = None

    # --- websocket -------------------------------------------------------------------
    @property
    def uri(self):
        return f"ws://127.0.0.1:{self.port}/"

    @contextlib.asynccontextmanager
    async def connect(self, compression="deflate", timeout=30.0, subprotocols=(SUBPROTOCOL,)):
        ws = await websockets.connect(self.uri, subprotocols=list(subprotocols), max_size=None,
                                      ping_interval=None, compression=compression,
                                      open_timeout=timeout)
        try:
            yield Client(ws, timeout)
        finally:
            await ws.close()
