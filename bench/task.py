#!/usr/bin/python3
"""One task of the service as one process, so that the whole of it can be timed from outside
beside a peer's command: a fresh vtmvserver on a free port, the task over the websocket, the
server stopped, the exit.

    /usr/bin/python3 bench/task.py carve IMAGE DIR [--formats default|jpg,png,pdf,zip]
        the whole-disk carving search of IMAGE (disk 0, searchScope 0) with the formats
        chosen at start (default) or exactly the extensions named, then every found file
        recovered into DIR in one request (recovery_quarnelo_searched_paths);
    /usr/bin/python3 bench/task.py undelete IMAGE DIR
        the undelete of every deleted file of IMAGE's first partition into DIR: on FAT and
        exFAT the walk, then every deleted entry whose folder is live in one
        undelete_paths_in_fat_partition request; on NTFS the scan, then every scanned entry
        (start_ntfs_undelete_specified_range_paths_thread).

DIR must be missing, empty or a folder an earlier run wrote (it keeps a file
.vtmv-task-output); it is emptied first. Options:
    --search-only      carve: the search alone, nothing recovered
    --server PROGRAM   the service (default: $VTMV_SERVER, else build/main/vtmvserver of this
                       checkout)
    --outputs FILE     writes FILE (JSON): the found or listed entries, every answer of the
                       task's requests, the log's lines for files not written or not checked
                       whole, and each written file's path, size and SHA-256, so that two
                       builds' outputs can be compared with diff.
The last line on standard error names what was found and written, the search's and the
task's own seconds, and the server's peak resident memory (VmHWM) and CPU seconds, read just
before it is stopped (a timing from outside reports the largest process, which may be this
client). The exit status is 0 when every request was answered (a task whose answer counts
files as failed still exits 0), 1 otherwise, 2 when IMAGE is missing or DIR holds files of its own.
"""
# Only what every run needs is imported at the start (argparse, hashlib's OpenSSL module, re,
# shutil and tempfile cost some 30 ms of the interpreter's start, charged to the task): the
# rest where it is used.
import base64
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import time

SUBPROTOCOL = "doraruverorud"
HERE = os.path.dirname(os.path.abspath(__file__))
DELETED = 0x80000
MARK = ".vtmv-task-output"  # left in DIR, so that a later run may empty it
POLL = 0.002  # between progress requests: a tenth of the shortest task's own time
WINDOW = 10000
LOGGED = r"(Not written whole|Not checked whole): (.*)$"


class TaskError(RuntimeError):
    pass


def sha1(data):
    """SHA-1 of data, by the interpreter's own module where it has one (hashlib loads
    OpenSSL's)."""
    try:
        import _sha1
        return _sha1.sha1(data)
    except ImportError:
        import hashlib
        return hashlib.sha1(data)


def make_workdir():
    """A new folder of this run's own under $TMPDIR (mkdir fails on any name that exists)."""
    base = os.environ.get("TMPDIR") or "/tmp"
    for n in range(1000):
        path = os.path.join(base, f"vtmv-task-{os.getpid()}-{time.monotonic_ns()}-{n}")
        try:
            os.mkdir(path, 0o700)
            return path
        except FileExistsError:
            continue
    raise TaskError(f"no folder could be made in {base}")


def remove_tree(path):
    """Removes path and all it holds, as far as it can."""
    for d, dirs, names in os.walk(path, topdown=False):
        for n in names:
            try:
                os.unlink(os.path.join(d, n))
            except OSError:
                pass
        for n in dirs:
            try:
                full = os.path.join(d, n)
                os.unlink(full) if os.path.islink(full) else os.rmdir(full)
            except OSError:
                pass
    try:
        os.rmdir(path)
    except OSError:
        pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("", 0))
        return s.getsockname()[1]


class Service:
    """A fresh vtmvserver serving IMAGE as disk 0, in a working folder of its own."""

    def __init__(self, program, image):
        self.program, self.image = program, os.path.abspath(image)
        self.workdir = make_workdir()
        machine = os.path.join(self.workdir, "machine.json")
        with open(machine, "w", encoding="utf-8") as f:
            json.dump({"disks": [{"path": self.image}], "volumes": []}, f)
        self.port = free_port()
        self.out = open(os.path.join(self.workdir, "server.out"), "wb")
        self.proc = subprocess.Popen([program, "-wsport", str(self.port)], cwd=self.workdir,
                                     env=dict(os.environ, VTMV_MACHINE=machine),
                                     stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=subprocess.STDOUT)

    def wait_port(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise TaskError(f"{self.program} exited with {self.proc.returncode} at start: "
                                + self.output())
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                if s.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            if time.monotonic() > deadline:
                raise TaskError(f"port {self.port} did not accept within {timeout} s")
            time.sleep(POLL)

    def output(self):
        with open(os.path.join(self.workdir, "server.out"), "rb") as f:
            return f.read().decode("utf-8", errors="replace")[-2000:]

    def peak_and_cpu(self):
        """(VmHWM in KiB, user + system seconds of every thread) of the running server;
        zeros when it has ended."""
        peak = 0
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = int(line.split()[1])
            with open(f"/proc/{self.proc.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            return 0, 0.0
        return peak, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def logged(self):
        """The log's lines for files not written or not checked whole, without their time."""
        import re
        logged = re.compile(LOGGED)
        try:
            with open(os.path.join(self.workdir, "vtmvserver.log"), encoding="utf-8",
                      errors="replace") as f:
                return [f"{m.group(1)}: {m.group(2)}" for m in map(logged.search, f) if m]
        except OSError:
            return []

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()
        remove_tree(self.workdir)


class WebSocket:
    """A blocking websocket client of the few frames the service sends (text, binary,
    continuation, ping, close), without compression: the client's own start is then a
    bare interpreter's, where importing python3-websockets and asyncio would cost several
    tenths of a second charged to the task."""

    GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self, port, timeout=3600.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           f"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: {SUBPROTOCOL}"
                           "\r\n\r\n").encode())
        self.buf = bytearray()
        while b"\r\n\r\n" not in self.buf:
            self._more()
        end = self.buf.index(b"\r\n\r\n")
        head = bytes(self.buf[:end]).decode("latin-1").split("\r\n")
        del self.buf[:end + 4]
        accept = base64.b64encode(sha1((key + self.GUID).encode()).digest()).decode()
        fields = {k.strip().lower(): v.strip() for k, _, v in (h.partition(":") for h in head[1:])}
        if " 101 " not in head[0] + " " or fields.get("sec-websocket-accept") != accept:
            raise TaskError(f"the websocket handshake was refused: {head[0]}")

    def _more(self):
        piece = self.sock.recv(1 << 20)
        if not piece:
            raise TaskError("the service closed the connection")
        self.buf += piece

    def _take(self, n):
        while len(self.buf) < n:
            self._more()
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def _frame(self, opcode, payload):
        n = len(payload)
        if n < 126:
            head = struct.pack(">BB", 0x80 | opcode, 0x80 | n)
        elif n < 65536:
            head = struct.pack(">BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            head = struct.pack(">BBQ", 0x80 | opcode, 0x80 | 127, n)
        mask = os.urandom(4)
        keys = (mask * (n // 4 + 1))[:n]
        masked = (int.from_bytes(payload, "big") ^ int.from_bytes(keys, "big")).to_bytes(n, "big")
        self.sock.sendall(head + mask + masked)

    def send(self, text):
        self._frame(0x1, text.encode("utf-8"))

    def recv(self):
        """The next whole message (text or binary) as text."""
        parts = []
        while True:
            b0, b1 = self._take(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            mask = self._take(4) if b1 & 0x80 else None
            payload = self._take(n)
            if mask:
                keys = (mask * (n // 4 + 1))[:n]
                payload = (int.from_bytes(payload, "big")
                           ^ int.from_bytes(keys, "big")).to_bytes(n, "big")
            opcode = b0 & 0x0F
            if opcode == 0x9:
                self._frame(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            if opcode == 0x8:
                raise TaskError("the service closed the websocket")
            parts.append(payload)
            if b0 & 0x80:
                return b"".join(parts).decode("utf-8")

    def close(self):
        try:
            self._frame(0x8, struct.pack(">H", 1000))
        except OSError:
            pass
        self.sock.close()


class Session:
    def __init__(self, ws, record):
        self.ws, self.record = ws, record
        self.answers = []

    def ask(self, instruction, keep=True, **params):
        request = {"instruction": instruction, **{k: str(v) for k, v in params.items()}}
        self.ws.send(json.dumps(request, ensure_ascii=False))
        answer = json.loads(self.ws.recv())
        if keep and self.record:
            shown = {k: (v if len(v) < 200 else f"<{len(v)} characters>")
                     for k, v in request.items()}
            self.answers.append({"request": shown, "answer": answer})
        return answer

    def call(self, instruction, keep=True, **params):
        answer = self.ask(instruction, keep, **params)
        if answer.get("dataType") == "error":
            raise TaskError(f"{instruction}: {answer['data'].get('message')}")
        return answer.get("data")

    def finish(self, progress, join):
        """Asks progress until it says completed, then joins; the last progress's data."""
        while True:
            answer = self.ask(progress, keep=False)
            data = answer.get("data") or {}
            if answer.get("dataType") == "error" or data.get("completed") == "1":
                break
            time.sleep(POLL)
        if self.record:
            self.answers.append({"request": {"instruction": progress}, "answer": answer})
        if answer.get("dataType") == "error":
            raise TaskError(f"{progress}: {answer['data'].get('message')}")
        while (self.ask(join)).get("dataType") == "error":
            time.sleep(POLL)
        return data

    def listing(self, instruction, total):
        rows = []
        for start in range(0, total, WINDOW):
            rows += self.call(instruction, keep=False, **{"from": start},
                                    pathNum=min(WINDOW, total - start)) or []
        return rows


def carve(s, target, formats, search_only, info):
    s.call("list_disks")
    if formats != "default":
        wanted = formats.split(",")
        rows = s.call("list_quarnelo_searchable_extensions", keep=False)
        chosen = [str(r["extensionNo"]) for r in rows if r["extension"] in wanted]
        if len(chosen) != len(wanted):
            raise TaskError(f"not every one of {formats} is in the format list")
        s.call("enable_quarnelo_searching_extensions", extensionNos=",".join(chosen))
    t0 = time.monotonic()
    s.call("start_quarnelo_search_disk_thread", diskNo=0, searchScope=0)
    done = s.finish("get_quarnelo_search_progress", "join_quarnelo_search_thread")
    info["search s"] = time.monotonic() - t0
    found = int(done["searchedPathNum"])
    info["found"] = found
    if s.record:
        info["entries"] = s.listing("list_quarnelo_searched_paths", found)
    if found and not search_only:
        data = s.call("recovery_quarnelo_searched_paths", targetDir=target, lotsNum=0,
                            **{"from": 0}, pathNum=found)
        info["written"] = int((data or {}).get("realPathNum", 0))


def undelete(s, image, target, info):
    s.call("list_disks")
    parts = s.call("list_partitions", diskNo=0)
    if not parts:
        raise TaskError("the image has no partition")
    part = parts[0]
    with open(image, "rb") as f:
        f.seek(int(part["startSector"]) * 512)
        boot = f.read(512)
    if boot[3:11] == b"NTFS    ":
        s.call("start_ntfs_scan_partition_thread", partitionNo=part["partitionNo"])
        done = s.finish("get_ntfs_scan_partition_progress", "join_ntfs_scan_partition_thread")
        total = int(done["scannedPathNum"])
        info["found"] = total
        if s.record:
            info["entries"] = s.listing("list_ntfs_scanned_paths", total)
        s.call("start_ntfs_undelete_specified_range_paths_thread", targetDir=target,
                     **{"from": 0}, pathNum=total)
        try:
            done = s.finish("get_ntfs_undelete_paths_progress", "join_ntfs_undelete_paths_thread")
            info["written"] = int(done.get("undeletedPathNum", 0))
        except TaskError as e:
            # An undelete that counts files as failed answers so once it has ended.
            info["written"] = written_of(str(e))
            s.ask("join_ntfs_undelete_paths_thread")
        return
    s.call("init_fat_undeletion", partitionNo=part["partitionNo"])
    s.call("start_fat_collect_paths_thread")
    done = s.finish("get_fat_collect_paths_progress", "join_fat_collect_paths_thread")
    rows = s.listing("list_fat_paths", int(done["collectedPathsNum"]))
    by_no = {r["pathNo"]: r for r in rows}
    records = []
    for r in rows:
        parent = by_no.get(r.get("parentNo"))
        if int(r["pathAttrs"]) & DELETED and r["inode"] != "0" and parent is not None \
                and not int(parent["pathAttrs"]) & DELETED:
            records.append({"dfn": parent["pathFullname"], "di": parent["inode"], "fi": r["inode"]})
    info["found"] = len(records)
    if s.record:
        info["entries"] = rows
    answer = s.ask("undelete_paths_in_fat_partition", targetDir=target, filter=3,
                         fatRecords=json.dumps(records))
    info["answer"] = answer.get("data")
    if answer.get("dataType") != "error":
        info["written"] = len(records)
    else:
        info["written"] = written_of(f"undelete_paths_in_fat_partition: {answer['data'].get('message')}")


def written_of(message):
    """The files an undelete wrote whole, from its answer that it failed to write some
    ("Failed to write N of M ..."); any other error is raised again."""
    import re
    m = re.search(r"Failed to write (\d+) of (\d+) ", message)
    if not m:
        raise TaskError(message)
    return int(m.group(2)) - int(m.group(1))


def written_files(target):
    import hashlib
    out = []
    for d, _, names in os.walk(target):
        for n in names:
            p = os.path.join(d, n)
            if p == os.path.join(target, MARK):
                continue
            h = hashlib.sha256()
            with open(p, "rb") as f:
                for piece in iter(lambda: f.read(1 << 20), b""):
                    h.update(piece)
            out.append([os.path.relpath(p, target), os.path.getsize(p), h.hexdigest()])
    return sorted(out)


class Args:
    """The command line: TASK IMAGE DIR and the options of the module's text (read by hand,
    argparse alone costing some 15 ms of the start)."""
    def __init__(self, argv):
        self.formats, self.outputs, self.search_only = "default", None, False
        self.server = (os.environ.get("VTMV_SERVER")
                       or os.path.join(HERE, "..", "build", "main", "vtmvserver"))
        places, i = [], 0
        while i < len(argv):
            a = argv[i]
            name, eq, value = a.partition("=")
            if a in ("-h", "--help"):
                print(__doc__, end="")
                sys.exit(0)
            if a == "--search-only":
                self.search_only = True
            elif name in ("--formats", "--server", "--outputs"):
                if not eq:
                    i += 1
                    if i == len(argv):
                        usage(f"{name} needs a value")
                    value = argv[i]
                setattr(self, name[2:], value)
            elif a.startswith("-") and a != "-":
                usage(f"unknown option {a}")
            else:
                places.append(a)
            i += 1
        if len(places) != 3 or places[0] not in ("carve", "undelete"):
            usage("name the task (carve or undelete), the image and the folder")
        self.task, self.image, self.dir = places


def usage(why):
    print(f"task: {why}\n" + __doc__.split("\n\n")[1], file=sys.stderr)
    sys.exit(2)


def main():
    args = Args(sys.argv[1:])
    target = os.path.abspath(args.dir)
    if not os.path.isfile(args.image):
        print(f"task: no image {args.image}", file=sys.stderr)
        return 2
    if os.path.isdir(target) and os.listdir(target):
        if not os.path.exists(os.path.join(target, MARK)):
            print(f"task: {target} holds files that no earlier task wrote; "
                  "name a missing or empty folder", file=sys.stderr)
            return 2
        import shutil
        shutil.rmtree(target)
    os.makedirs(target, exist_ok=True)
    open(os.path.join(target, MARK), "w").close()
    t0 = time.monotonic()
    srv = Service(os.path.abspath(args.server), args.image)
    info, failure, peak, cpu = {}, None, 0, 0.0
    s = None
    try:
        ws = None
        try:
            srv.wait_port()
            ws = WebSocket(srv.port)
            s = Session(ws, args.outputs is not None)
            if args.task == "carve":
                carve(s, target, args.formats, args.search_only, info)
            else:
                undelete(s, args.image, target, info)
        except (TaskError, OSError, ValueError, KeyError) as e:
            failure = f"{type(e).__name__}: {e}"
        finally:
            if ws is not None:
                ws.close()
        peak, cpu = srv.peak_and_cpu()
        logged = [line.replace(target + "/", "<DIR>/") for line in srv.logged()]
    finally:
        srv.stop()
    total = time.monotonic() - t0
    if args.outputs:
        with open(args.outputs, "w", encoding="utf-8") as f:
            json.dump({"task": args.task, "image": os.path.basename(args.image),
                       "formats": args.formats, "failure": failure,
                       "found": info.get("found"), "written": info.get("written"),
                       "entries": info.get("entries"), "answers": s.answers if s else [],
                       "fat answer": info.get("answer"), "logged": sorted(logged),
                       "files": written_files(target)},
                      f, ensure_ascii=False, indent=0, sort_keys=True)
    search = f", search {info['search s']:.2f} s" if "search s" in info else ""
    print(f"task {args.task} {os.path.basename(args.image)}: found {info.get('found')}, "
          f"written {info.get('written', '-')}{search}, whole {total:.2f} s, "
          f"server peak {peak / 1024:.1f} MiB, server cpu {cpu:.2f} s"
          + (f", FAILED: {failure}" if failure else ""), file=sys.stderr)
    return 1 if failure else 0


if __name__ == "__main__":
    sys.exit(main())
