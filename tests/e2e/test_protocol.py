"""The service's protocol over a real websocket: the response envelope, fragments,
order, the error forms and the request-size limit, with and without
permessage-deflate; and the program's command line, rights test, logs and stop.
"""
import asyncio
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import vtmv
import websockets

SERVER = os.environ.get("VTMV_SERVER", "")
USAGE = " [-wsport <wsport>] [-httpport <httpport>] [-mvlog] [-h]\n"
LIMIT = 4194304
COMPRESSIONS = ("deflate", None)


def run(args, cwd, user=None, timeout=30):
    command = [SERVER, *args]
    if user is not None:
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *command]
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def error(instruction, code, message, request_id=None):
    """The error envelope's text when the code is not negative."""
    head = '{"instruction":' + json.dumps(instruction, ensure_ascii=False)
    if request_id is not None:
        head += ',"requestId":' + json.dumps(request_id, ensure_ascii=False)
    return (head + ',"dataType":"error","data":{"code":"%d","message":%s}}'
            % (code, json.dumps(message, ensure_ascii=False)))


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.cwd = tempfile.mkdtemp(prefix="vtmv-cmdline-")

    def tearDown(self):
        shutil.rmtree(self.cwd, ignore_errors=True)

    def test_usage_and_syntax_errors(self):
        usage = "Usage: " + SERVER + USAGE
        cases = [
            (["-h"], 0, usage),
            (["-h", "-httpport", "8080", "stray.txt", "-unknown"], 0, usage),
            (["-h", "-wsport", "0"], 3, "Syntax error: The websocket port[0] illegal!\n" + usage),
            (["-wsport", "65536"], 3, "Syntax error: The websocket port[65536] illegal!\n" + usage),
            (["-httpport", "0", "-h"], 3, "Syntax error: The http port[0] illegal!\n" + usage),
            (["-wsport"], 3, "Syntax error: option '-wsport' invalid!\n" + usage),
            (["-mvlog", "-mvlog"], 3, "Syntax error: option '-mvlog' repeated!\n" + usage),
            (["-wsport", "abc"], 3, "Syntax error: The websocket port[abc] illegal!\n" + usage),
            (["-wsport", "99999999999"], 3,
             "Syntax error: The websocket port[99999999999] illegal!\n" + usage),
        ]
        for args, status, out in cases:
            with self.subTest(args=args):
                result = run(args, self.cwd)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stdout, out)
                self.assertEqual(result.stderr, "")
        self.assertEqual(os.listdir(self.cwd), [], "nothing is written before the rights test")

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root to run the program as an ordinary user")
    def test_without_administrator_rights(self):
        os.chmod(self.cwd, 0o777)
        result = run([], self.cwd, user=65534)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "FAIL: This application need to run as Administrator!\n")
        self.assertEqual(result.stdout, "")
        # "-h" is answered before the rights test, a syntax error before "-h".
        result = run(["-h"], self.cwd, user=65534)
        self.assertEqual((result.returncode, result.stdout), (0, "Usage: " + SERVER + USAGE))
        self.assertEqual(run(["-mvlog", "-mvlog"], self.cwd, user=65534).returncode, 3)
        self.assertEqual(os.listdir(self.cwd), [])

    def test_engine_log_that_cannot_be_opened(self):
        os.mkdir(os.path.join(self.cwd, "marvolin.log"))
        with open(os.path.join(self.cwd, "vtmvserver.log"), "w") as f:
            f.write("from an earlier run\n")
        result = run(["-mvlog", "-wsport", str(vtmv.free_port())], self.cwd)
        self.assertEqual(result.returncode, 4)
        self.assertRegex(result.stderr, r"^Open marvolin log FAIL: [1-9][0-9]*\n$")
        # The service log had already been opened, truncated.
        self.assertEqual(os.path.getsize(os.path.join(self.cwd, "vtmvserver.log")), 0)


    def test_service_log_that_cannot_be_opened(self):
        os.mkdir(os.path.join(self.cwd, "vtmvserver.log"))
        result = run(["-wsport", str(vtmv.free_port())], self.cwd)
        self.assertNotIn(result.returncode, (0, 1, 3, 4))
        self.assertIn("Open log file[vtmvserver.log] fail!\n", result.stderr)


class Running(unittest.TestCase):
    """The program itself in a working folder of its own, stopped by SIGTERM."""

    def setUp(self):
        self.cwd = tempfile.mkdtemp(prefix="vtmv-running-")
        with open(os.path.join(self.cwd, "machine.json"), "w") as f:
            json.dump({"disks": [], "volumes": []}, f)

    def tearDown(self):
        shutil.rmtree(self.cwd, ignore_errors=True)

    def start(self, *args):
        port = vtmv.free_port()
        env = dict(os.environ, VTMV_MACHINE=os.path.join(self.cwd, "machine.json"))
        proc = subprocess.Popen([SERVER, "-wsport", str(port), *args], cwd=self.cwd, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            self.assertIsNone(proc.poll(), "the program ended while starting")
            with socket.socket() as s:
                if s.connect_ex(("127.0.0.1", port)) == 0:
                    return proc, port
            self.assertLess(time.monotonic(), deadline, "the port never accepted")
            time.sleep(0.05)

    def stop(self, proc):
        proc.send_signal(signal.SIGTERM)
        try:
            return proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            self.fail("the program did not stop on SIGTERM")

    def path(self, name):
        return os.path.join(self.cwd, name)

    def test_logs_and_a_clean_stop(self):
        with open(self.path("vtmvserver.log"), "w") as f:
            f.write("from an earlier run\n")
        proc, port = self.start()
        self.assertEqual(os.path.getsize(self.path("vtmvserver.log")), 0)
        self.assertFalse(os.path.exists(self.path("marvolin.log")))

        async def idle_connection():
            # The library's service call sleeps long when idle: the stop must
            # wake it, with a client connected.
            ws = await asyncio.wait_for(
                vtmv.websockets.connect(f"ws://127.0.0.1:{port}/",
                                        subprotocols=[vtmv.SUBPROTOCOL], ping_interval=None), 10)
            await asyncio.sleep(1)
            status = await asyncio.get_running_loop().run_in_executor(None, self.stop, proc)
            await ws.close()
            return status

        self.assertEqual(asyncio.run(idle_connection()), 0)

    def test_says_its_port_once_it_listens(self):
        port = vtmv.free_port()
        env = dict(os.environ, VTMV_MACHINE=self.path("machine.json"))
        proc = subprocess.Popen([SERVER, "-wsport", str(port)], cwd=self.cwd, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            ready, _, _ = select.select([proc.stdout], [], [], 30)
            self.assertTrue(ready, "no line on standard output")
            self.assertEqual(proc.stdout.readline(),
                             f"vtmvserver: serving websocket port {port}\n".encode())
            # Once the line is out the port accepts, without waiting.
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
        finally:
            self.assertEqual(self.stop(proc), 0)
            proc.stdout.close()

    def test_engine_log_only_with_mvlog(self):
        with open(self.path("marvolin.log"), "w") as f:
            f.write("earlier\n")
        proc, _ = self.start("-mvlog")
        self.assertEqual(self.stop(proc), 0)
        with open(self.path("marvolin.log")) as f:
            self.assertTrue(f.read().startswith("earlier\n"), "the engine log is appended to")
        self.assertEqual(os.path.getsize(self.path("vtmvserver.log")), 0)

    def test_port_in_use(self):
        proc, port = self.start()
        try:
            env = dict(os.environ, VTMV_MACHINE=self.path("machine.json"))
            second = subprocess.run([SERVER, "-wsport", str(port)], cwd=self.cwd, env=env,
                                    capture_output=True, text=True, timeout=30)
            self.assertNotEqual(second.returncode, 0)
            self.assertEqual(second.stderr, f"port {port} is in use\n")
        finally:
            self.assertEqual(self.stop(proc), 0)


class Protocol(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = vtmv.Server(disks=[], volumes=[])
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.server.cleanup()
        assert cls.server.stopped_cleanly(), cls.server.returncode

    def talk(self, scenario):
        """Runs scenario(client) once per compression setting."""
        for compression in COMPRESSIONS:
            with self.subTest(compression=compression):
                async def go():
                    async with self.server.connect(compression=compression) as client:
                        agreed = [e.name for e in client.ws.extensions]
                        self.assertEqual(agreed, ["permessage-deflate"] if compression else [])
                        self.assertEqual(client.ws.subprotocol, vtmv.SUBPROTOCOL)
                        await scenario(client)
                asyncio.run(go())

    def test_envelope_and_error_forms(self):
        cases = [
            ({"instruction": "nope", "requestId": "r1"},
             error("nope", 1, "Unknown instruction[nope]!", "r1")),
            ({"requestId": 7}, error("", 1, "No 'instruction' in request!", "7")),
            ({"instruction": "", "requestId": "e"}, error("", 1, "No 'instruction' in request!", "e")),
            ({"instruction": "get_fat_collected_path_db"},
             error("get_fat_collected_path_db", 1,
                   "Unknown instruction[get_fat_collected_path_db]!")),
            ({"instruction": "start_suit_search_disk_thread", "requestId": 'q"\\x'},
             error("start_suit_search_disk_thread", 1,
                   "Unknown instruction[start_suit_search_disk_thread]!", 'q"\\x')),
            ({"instruction": "中文", "requestId": "é"}, error("中文", 1, "Unknown instruction[中文]!", "é")),
        ]

        async def scenario(client):
            for request, expected in cases:
                await client.send(request)
                self.assertEqual(await client.recv_raw(), expected)

        self.talk(scenario)

    def test_unreadable_requests(self):
        async def scenario(client):
            for text, function, message in [
                    ("{bad", "parseJson", None),
                    ("", "parseJson", None),
                    ("[1]", "deSerialize", "The content of '[1]' invalid format!"),
                    ('"list_disks"', "deSerialize", "The content of '\"list_disks\"' invalid format!")]:
                await client.send(text)
                reply = await client.recv_json()
                self.assertEqual(reply["instruction"], "")
                self.assertNotIn("requestId", reply)
                self.assertEqual(reply["dataType"], "error")
                data = reply["data"]
                self.assertEqual(data["code"], "-1")
                self.assertEqual(data["fileName"], "src/VtJsonSerializer")
                self.assertEqual(data["functionName"], function)
                self.assertIsInstance(data["lineNo"], int)
                if message:
                    self.assertEqual(data["message"], message)
            # A member of another form that no handler reads does no harm.
            reply = await client.request({"instruction": "x", "requestId": "a", "zlist": [1]})
            self.assertEqual((reply["instruction"], reply["requestId"]), ("x", "a"))
            self.assertEqual(reply["data"]["message"], "Unknown instruction[x]!")
            # A field of the wrong form is refused by name, whatever the members' order,
            # and the answer names the instruction.
            for value, shown in ((None, "null"), ([0], "an array"), ({"n": 0}, "an object"),
                                 (True, "true"), ("abc", "'abc'"), (1.5, "'1.5'"),
                                 ("-1", "'-1'")):
                reply = await client.request({"diskNo": value, "instruction": "list_partitions",
                                              "requestId": "b"})
                self.assertEqual((reply["instruction"], reply["requestId"], reply["dataType"]),
                                 ("list_partitions", "b", "error"), reply)
                self.assertEqual(reply["data"]["code"], "1", reply)
                self.assertEqual(reply["data"]["message"],
                                 "The parameter[diskNo] of 'list_partitions' must be a decimal "
                                 f"integer from 0 to 4294967295, not {shown}!")
            reply = await client.request({"extensionNos": "150,abc",
                                          "instruction": "enable_quarnelo_searching_extensions"})
            self.assertEqual(reply["data"]["message"],
                             "The parameter[extensionNos] of 'enable_quarnelo_searching_"
                             "extensions' must be decimal integers from 0 to 322 "
                             "separated by commas, not 'abc' among them!")
            # The forms taken before still reach the handler.
            for value in ("0", 0, " 0"):
                reply = await client.request({"instruction": "list_partitions", "diskNo": value})
                self.assertEqual(reply["data"]["message"], "The disks have not list!", reply)

        self.talk(scenario)

    def test_number_forms(self):
        # One form for every number: blanks around it and a sign are taken in a parameter,
        # in a list item and in a fatRecords item alike; an empty list item is refused, and
        # so is an extension number past the table, each naming its field and its range.
        def field(instruction, name, high, shown):
            return (f"The parameter[{name}] of '{instruction}' must be decimal integers from 0 "
                    f"to {high} separated by commas, not {shown} among them!")

        enable = "enable_quarnelo_searching_extensions"
        target = tempfile.mkdtemp(prefix="vtmv-forms-")
        self.addCleanup(shutil.rmtree, target, True)

        async def enabled(client):
            rows = (await client.request({"instruction": "list_quarnelo_searchable_extensions"}))
            return [row["extensionNo"] for row in rows["data"] if row["enableSearch"]]

        async def scenario(client):
            before = await enabled(client)
            reply = await client.request({"instruction": enable, "extensionNos": "150,+0, 7 "})
            self.assertNotEqual(reply.get("dataType"), "error", reply)
            self.assertEqual(await enabled(client), [0, 7, 150])
            for text, shown in (("1,,2", "an empty item"), (",", "an empty item"),
                                ("214,", "an empty item"), ("323", "'323'"),
                                ("0,4294967295", "'4294967295'")):
                reply = await client.request({"instruction": enable, "extensionNos": text})
                self.assertEqual(reply.get("dataType"), "error", reply)
                self.assertEqual((reply["data"]["code"], reply["data"]["message"]),
                                 ("1", field(enable, "extensionNos", 322, shown)), text)
                self.assertEqual(await enabled(client), [0, 7, 150], text)
            reply = await client.request({"instruction": "read_ntfs_file_contents",
                                          "pathNos": "3,,5"})
            self.assertEqual(reply["data"]["message"],
                             field("read_ntfs_file_contents", "pathNos", 4294967295,
                                   "an empty item"))
            # fatRecords: the same forms; a loose one is refused before anything is done.
            base = {"instruction": "undelete_paths_in_fat_partition", "targetDir": target,
                    "filter": " +0 "}
            for di, refused in (("+ 1", True), ("1x", True), (" +1 ", False), (1, False)):
                records = json.dumps([{"dfn": "/", "di": di, "fi": "-0"}])
                reply = await client.request(dict(base, fatRecords=records))
                self.assertEqual(reply.get("dataType"), "error", reply)
                message = reply["data"]["message"]
                if refused:
                    self.assertEqual(message, "The attr 'di' of a fatRecords item must be a "
                                              f"decimal integer from 0 to 4294967295, not '{di}'!")
                else:
                    # Taken: the operation itself answers, with no FAT partition open.
                    self.assertNotIn("fatRecords", message, di)
                    self.assertNotIn("parameter[", message, di)
            self.assertEqual(os.listdir(target), [])
            reply = await client.request({"instruction": enable,
                                          "extensionNos": ",".join(map(str, before))})
            self.assertNotEqual(reply.get("dataType"), "error", reply)
            self.assertEqual(await enabled(client), before)

        self.talk(scenario)

    def test_missing_parameter(self):
        async def scenario(client):
            reply = await client.request({"instruction": "list_partitions", "requestId": "m"})
            if reply["data"].get("message") == "Unknown instruction[list_partitions]!":
                self.skipTest("no handler reads a parameter yet")
            self.assertEqual(reply, json.loads(
                error("list_partitions", 1, "Missing parameter[diskNo]!", "m")))

        self.talk(scenario)

    def test_fragments_answered_once_and_many_in_order(self):
        async def scenario(client):
            text = json.dumps({"instruction": "fragmented", "requestId": "f", "pad": "p" * 5000})
            pieces = [text[i:i + 700] for i in range(0, len(text), 700)]
            await client.send_fragments(pieces)
            self.assertEqual(await client.recv_raw(),
                             error("fragmented", 1, "Unknown instruction[fragmented]!", "f"))
            # Many requests sent before any answer is read come back in order,
            # and nothing more came for the fragmented one.
            for i in range(300):
                await client.send({"instruction": f"n{i}", "requestId": str(i)})
            for i in range(300):
                reply = await client.recv_json()
                self.assertEqual(reply["requestId"], str(i))
                self.assertEqual(reply["data"]["message"], f"Unknown instruction[n{i}]!")

        self.talk(scenario)

    def test_cross_site_handshakes_are_refused(self):
        """A page of another site (or of no site: "null") gets 403 and a line in the
        service log; pages of this machine and clients without an Origin are served."""
        log = os.path.join(self.server.workdir, "vtmvserver.log")

        async def status_of(origin):
            try:
                ws = await websockets.connect(self.server.uri, subprotocols=[vtmv.SUBPROTOCOL],
                                              origin=origin, ping_interval=None)
            except websockets.exceptions.InvalidStatusCode as e:
                return e.status_code
            try:
                await ws.send(json.dumps({"instruction": "o"}))
                reply = json.loads(await asyncio.wait_for(ws.recv(), 30))
                self.assertEqual(reply["data"]["message"], "Unknown instruction[o]!")
                return 101
            finally:
                await ws.close()

        cases = [(None, 101), ("http://localhost:8000", 101), ("http://127.0.0.1", 101),
                 ("https://[::1]:7681", 101),
                 ("https://example.com", 403), ("null", 403), ("file://", 403),
                 ("http://localhost.example.com", 403)]
        for origin, status in cases:
            with self.subTest(origin=origin):
                self.assertEqual(asyncio.run(status_of(origin)), status)
                with open(log, encoding="utf-8", errors="replace") as f:
                    refused = [line for line in f if "Refused the websocket handshake" in line]
                self.assertEqual(any(f"Origin[{origin}]" in line for line in refused),
                                 status == 403, refused)

    def test_request_size_limit(self):
        def request_of(size, request_id):
            head = '{"instruction":"big","requestId":"%s","pad":"' % request_id
            return head + "x" * (size - len(head) - 2) + '"}'

        async def expect_overflow(client):
            reply = await client.recv_json(60)
            self.assertEqual(reply["instruction"], "")
            self.assertNotIn("requestId", reply)
            self.assertEqual(reply["data"]["code"], "-1")
            self.assertEqual(reply["data"]["fileName"], "src/LwsServer")
            self.assertEqual(reply["data"]["functionName"], "append")
            found = re.fullmatch(r"Request Message \[>=(\d+)\]  overflow!", reply["data"]["message"])
            self.assertIsNotNone(found, reply["data"]["message"])
            self.assertGreater(int(found.group(1)), LIMIT)

        async def scenario(client):
            exact = request_of(LIMIT, "exact")
            self.assertEqual(len(exact), LIMIT)
            await client.send(exact)
            self.assertEqual(await client.recv_raw(60),
                             error("big", 1, "Unknown instruction[big]!", "exact"))
            # One byte more, in one frame and in fragments: one answer each, the
            # request is never run with a hole in it, and the next one is read afresh.
            over = request_of(LIMIT + 1, "over")
            await client.send(over)
            await expect_overflow(client)
            await client.send_fragments([over[i:i + 1000000] for i in range(0, len(over), 1000000)])
            await expect_overflow(client)
            await client.send(request_of(LIMIT + 3000000, "far"))
            await expect_overflow(client)
            self.assertEqual(await client.request({"instruction": "after", "requestId": "z"}),
                             json.loads(error("after", 1, "Unknown instruction[after]!", "z")))

        self.talk(scenario)


if __name__ == "__main__":
    unittest.main()
