"""The documents' examples, run against the program, so that a document cannot drift from it:
- the README's walk: its shell blocks run in turn, as pasted, in a folder laid out as the
  repository root (scripts/run stands for the program built here, /tmp for a folder of the
  test's own, 7681 for a free port), each block's printed lines compared with the text block
  after it, and the files it names as recovered compared with the stick's own;
- docs/disks.md's start on the test images and docs/ntfs.md's client on them, the same way;
- the worked examples of docs/fat.md and docs/carving.md: each request line sent in turn to
  the program serving the disk that the example names, no request answered with an error,
  and each answer excerpt after "->" found in the answer;
- the links between the documents, to files and headings that exist;
- the manual page: its synopsis and options are the program's usage line, the exit statuses
  it gives for -h and a bad command line are the program's, its examples paste as ASCII,
  and the install target puts it under share/man/man1.
"""
import asyncio
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import unittest

import stick
import vtmv

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
README = os.path.join(SOURCE, "README.md")
DOCS = os.path.join(SOURCE, "docs")
FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.S | re.M)


def sha(data):
    return hashlib.sha256(data).hexdigest()


def sha_of(path):
    with open(path, "rb") as f:
        return sha(f.read())


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def fenced_blocks(text):
    """The fenced blocks of a markdown text: (language, body) in order."""
    return [(m.group(1), m.group(2)) for m in FENCE.finditer(text)]


def indented_blocks(text):
    """The blocks of lines indented by four spaces (outside fences), dedented, in order."""
    blocks, block = [], []
    for line in FENCE.sub("", text).split("\n"):
        if line.startswith("    "):
            block.append(line[4:])
        else:
            if block:
                blocks.append(block)
            block = []
    if block:
        blocks.append(block)
    return blocks


def line_matches(expected, actual):
    """One expected line against one printed line: "…" stands for any text."""
    pattern = ".*".join(re.escape(part) for part in expected.split("…"))
    return re.fullmatch(pattern, actual) is not None


def output_matches(expected, actual):
    """The printed lines against the documented ones: a documented line "..." stands for
    any number of lines."""
    want = expected.rstrip("\n").split("\n")
    got = actual.rstrip("\n").split("\n") if actual.strip() else []

    def match(i, j):
        if i == len(want):
            return j == len(got)
        if want[i].strip() == "...":
            return any(match(i + 1, k) for k in range(j, len(got) + 1))
        return j < len(got) and line_matches(want[i].rstrip(), got[j].rstrip()) and match(i + 1, j + 1)
    return match(0, 0)


def fake_root(where):
    """A folder laid out as the repository root for the commands that a user runs from it:
    the service writes its files there, not into the source tree."""
    os.makedirs(where)
    for name in ("tests", "examples", "docs"):
        os.symlink(os.path.join(SOURCE, name), os.path.join(where, name))
    return where


def run_shell_blocks(test, blocks, tmp, timeout=300):
    """Runs the shell blocks in turn in one shell from a fake repository root, with /tmp,
    the port and scripts/run replaced; returns the printed output of each block (with the
    folder's name put back), and the root."""
    root = fake_root(os.path.join(tmp, "root"))
    port = str(vtmv.free_port())

    def here(text):
        return (text.replace("/tmp/", tmp + "/").replace("7681", port)
                .replace("scripts/run", os.environ["VTMV_SERVER"]))
    script = ["set -e"]
    for n, body in enumerate(blocks):
        script += [f"echo '@@block {n}@@'", here(body)]
    proc = subprocess.Popen(["bash", "-c", "\n".join(script)], cwd=root, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    finally:
        try:  # the service a failed block left running, by the session this started
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    test.assertEqual(proc.returncode, 0, f"the commands failed:\n{out}\n{err}")
    out = out.replace(tmp + "/", "/tmp/")
    parts = re.split(r"^@@block (\d+)@@\n", out, flags=re.M)
    printed = {int(parts[k]): parts[k + 1] for k in range(1, len(parts), 2)}
    return [printed.get(n, "") for n in range(len(blocks))], root


class ReadmeWalk(unittest.TestCase):
    maxDiff = None

    def test_the_walk_prints_what_the_readme_says(self):
        blocks = fenced_blocks(read(README))
        shell = [(n, body) for n, (lang, body) in enumerate(blocks) if lang == "sh"]
        self.assertGreaterEqual(len(shell), 7, "the walk's commands")
        with tempfile.TemporaryDirectory(prefix="vtmv-readme-") as tmp:
            printed, root = run_shell_blocks(self, [body for _, body in shell], tmp)
            compared = 0
            for (n, body), out in zip(shell, printed):
                after = blocks[n + 1] if n + 1 < len(blocks) else None
                if after and after[0] == "text":
                    compared += 1
                    with self.subTest(commands=body.strip().split("\n")[-1]):
                        self.assertTrue(output_matches(after[1], out),
                                        f"documented:\n{after[1]}\nprinted:\n{out}")
                else:
                    with self.subTest(commands=body.strip().split("\n")[-1]):
                        self.assertEqual(out.strip(), "", "prints what the README does not show")
            self.assertGreaterEqual(compared, 5)
            deleted = {p: sha(dict(stick.FILES)[p]) for p in stick.DELETED}
            out = os.path.join(tmp, "vtmv", "out")
            # step 4: the stick's deleted files, byte for byte, under their listed names
            self.assertEqual({os.path.relpath(os.path.join(d, f), os.path.join(out, "stick")):
                              sha_of(os.path.join(d, f))
                              for d, _, fs in os.walk(os.path.join(out, "stick")) for f in fs},
                             {"Holiday plans.txt": deleted["Holiday plans.txt"],
                              "DCIM/100CANON/_MG_0002.JPG": deleted["DCIM/100CANON/IMG_0002.JPG"],
                              "DCIM/100CANON/_MG_0004.JPG": deleted["DCIM/100CANON/IMG_0004.JPG"]})
            # step 6: the carved files are the deleted ones
            carved = {f: sha_of(os.path.join(out, "carved", f))
                      for f in os.listdir(os.path.join(out, "carved"))}
            self.assertEqual(carved, {"file1.jpg": deleted["DCIM/100CANON/IMG_0002.JPG"],
                                      "file2.jpg": deleted["DCIM/100CANON/IMG_0004.JPG"],
                                      "file1.txt": deleted["Holiday plans.txt"]})
            # step 7 stopped it: the log is complete and no service is left
            self.assertTrue(os.path.isfile(os.path.join(root, "vtmvserver.log")))


class DocsWalk(unittest.TestCase):
    maxDiff = None

    def test_the_test_images_and_the_ntfs_client(self):
        """docs/disks.md's start on the test images, then docs/ntfs.md's client on them."""
        disks = fenced_blocks(read(os.path.join(DOCS, "disks.md")))
        ntfs = fenced_blocks(read(os.path.join(DOCS, "ntfs.md")))
        start = [(body, disks[n + 1][1]) for n, (lang, body) in enumerate(disks) if lang == "sh"]
        self.assertEqual(len(start), 1, "docs/disks.md: the start on the test images")
        (start, made), = start
        client = next(n for n, (lang, _) in enumerate(ntfs) if lang == "sh")
        self.assertEqual(ntfs[client + 1][0], "text", "docs/ntfs.md: the client's output")
        with tempfile.TemporaryDirectory(prefix="vtmv-docs-walk-") as tmp:
            printed, root = run_shell_blocks(self, [start, ntfs[client][1], "kill $!"], tmp)
            self.assertTrue(output_matches(made, printed[0]), printed[0])
            self.assertTrue(output_matches(ntfs[client + 1][1], printed[1]),
                            f"documented:\n{ntfs[client + 1][1]}\nprinted:\n{printed[1]}")
            self.assertTrue(os.path.isfile(os.path.join(tmp, "vtmv", "mbr.img")))
            self.assertEqual(len([f for _, _, fs in os.walk(os.path.join(root, "recovered"))
                                  for f in fs]), 1508)


# The disks each document's worked examples are served on, in the order of the examples.
def mbr(tmp):
    return vtmv.fixture("mbr.img")


def fat32_stick(tmp):
    path = os.path.join(tmp, "stick.img")
    if not os.path.exists(path):
        stick.make_fat32(path, tmp)
    return path


EXAMPLES = {"fat.md": [mbr, fat32_stick], "carving.md": [fat32_stick]}
EXCERPT_OBJECT = re.compile(r"\{[^{}]*\}")


def request_blocks(text):
    """The worked examples of a document: each block of request lines, as a list of
    (request, excerpts, poll) where excerpts are the texts after "->" that follow it and
    poll says the request is asked until "completed" is "1"."""
    examples = []
    for block in indented_blocks(text):
        steps = []
        pending = ""
        for line in block:
            stripped = line.strip()
            if pending or stripped.startswith('{"instruction"'):
                pending += stripped
                try:
                    request, end = json.JSONDecoder().raw_decode(pending)
                except json.JSONDecodeError:
                    continue  # the request goes on on the next line
                rest, pending = pending[end:], ""
                steps.append([request, [], False])
                if "->" in rest:
                    steps[-1][1].append(rest.split("->", 1)[1])
            elif stripped.startswith("->") and steps:
                steps[-1][1].append(stripped[2:])
            elif steps and steps[-1][1] and stripped.startswith(("{", '"')):
                steps[-1][1][-1] += stripped  # an excerpt goes on
            if steps and '(ask until "completed" is "1")' in line:
                steps[-1][2] = True
        if steps:
            examples.append(steps)
    return examples


def excerpt_parts(excerpt):
    """The objects and the quoted names of an answer excerpt ("..." and ",..." dropped)."""
    text = excerpt.replace(",...", "").replace("...", "")
    objects = [json.loads(o) for o in EXCERPT_OBJECT.findall(text)]
    names = [] if objects else re.findall(r'"([^"]*)"', text)
    return objects, names


def holds(answer, part):
    """The answer's data holds the excerpt's object: as a member of a list, or as itself."""
    data = answer.get("data")
    items = data if isinstance(data, list) else [data]
    return any(isinstance(i, dict) and all(i.get(k) == v for k, v in part.items()) for i in items)


class DocsRequests(unittest.TestCase):
    maxDiff = None

    def test_worked_examples_are_answered_as_written(self):
        for doc, disks in EXAMPLES.items():
            examples = request_blocks(read(os.path.join(DOCS, doc)))
            self.assertEqual(len(examples), len(disks), f"{doc}: its worked examples")
            for n, (steps, disk) in enumerate(zip(examples, disks)):
                with self.subTest(doc=doc, example=n), \
                        tempfile.TemporaryDirectory(prefix="vtmv-docs-") as tmp:
                    self.run_example(steps, disk(tmp), tmp)

    def run_example(self, steps, image, tmp):
        target = os.path.join(tmp, "out")
        os.makedirs(target)
        with vtmv.Server(disks=[{"path": image}]) as srv:
            async def talk():
                async with srv.connect() as ws:
                    for request, excerpts, poll in steps:
                        request = json.loads(json.dumps(request).replace("/tmp/out", target))
                        answer = await ws.request(request)
                        while poll and answer.get("data", {}).get("completed") == "0":
                            await asyncio.sleep(0.05)
                            answer = await ws.request(request)
                        if request["instruction"].startswith("start_"):
                            await self.wait_for(ws, request["instruction"])
                        self.assertNotEqual(answer.get("dataType"), "error", (request, answer))
                        for excerpt in excerpts:
                            if '"completed":"0"' in excerpt:
                                continue  # a moment of the task that polling passes
                            objects, names = excerpt_parts(excerpt)
                            for part in objects:
                                self.assertTrue(holds(answer, part), (request, part, answer))
                            data = answer.get("data")
                            listed = {i.get("pathFullname") for i in data} if isinstance(data, list) else set()
                            for name in names:
                                self.assertIn(name, listed, request)
            asyncio.run(talk())

    async def wait_for(self, ws, start):
        """Waits for the task a start began (the example's own progress requests follow)."""
        progress = {"start_quarnelo_search_disk_thread": "get_quarnelo_search_progress",
                    "start_quarnelo_search_partition_thread": "get_quarnelo_search_progress",
                    "start_quarnelo_recovery_paths_thread": "get_quarnelo_recovery_paths_progress",
                    "start_fat_collect_paths_thread": "get_fat_collect_paths_progress",
                    "start_fat_undelete_paths_thread": "get_fat_undelete_paths_progress"}[start]
        for _ in range(2400):
            state = await ws.request({"instruction": progress})
            if state.get("dataType") == "error" or state["data"]["completed"] == "1":
                return
            await asyncio.sleep(0.05)
        self.fail(f"{progress} never completed")


LINK = re.compile(r"\]\(([^)\s]+)\)")


def anchors(path):
    """The anchors of a markdown file's headings, as the usual renderers make them."""
    found = set()
    for line in FENCE.sub("", read(path)).split("\n"):
        if line.startswith("#"):
            title = line.lstrip("#").strip().lower()
            found.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
    return found


class Links(unittest.TestCase):
    def test_every_link_between_the_documents_leads_somewhere(self):
        pages = [README, os.path.join(SOURCE, "bench", "README.md")] + \
            [os.path.join(DOCS, f) for f in sorted(os.listdir(DOCS)) if f.endswith(".md")]
        checked = 0
        for page in pages:
            for link in LINK.findall(FENCE.sub("", read(page))):
                if re.match(r"\w+://", link):
                    continue
                where, _, anchor = link.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(page), where)) if where else page
                with self.subTest(page=os.path.relpath(page, SOURCE), link=link):
                    self.assertTrue(os.path.exists(path))
                    if anchor:
                        self.assertIn(anchor, anchors(path))
                checked += 1
        self.assertGreater(checked, 30)


MAN = os.path.join(DOCS, "vtmvserver.1")


def man_sections():
    """The manual page's sections: name -> its lines."""
    sections, name = {}, None
    for line in read(MAN).split("\n"):
        if line.startswith(".SH "):
            name = line[4:].strip('"')
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def roff_text(line):
    """A line of the page as it reads: font changes dropped, escapes as their characters."""
    line = re.sub(r"^\.(B|I|BR|IR|BI)\s+", "", line)
    for escape, char in (("\\fB", ""), ("\\fR", ""), ("\\fI", ""), ("\\-", "-"), ("\\(aq", "'"),
                         ("\\e", "\\")):
        line = line.replace(escape, char)
    return line


class ManPage(unittest.TestCase):
    def usage(self):
        run = subprocess.run([os.environ["VTMV_SERVER"], "-h"], capture_output=True, text=True,
                             timeout=30)
        self.assertEqual(run.returncode, self.status_for("-h"))
        line = run.stdout.strip()
        self.assertTrue(line.startswith("Usage: "), line)
        return line[len("Usage: "):].replace(os.environ["VTMV_SERVER"], "vtmvserver")

    def status_for(self, words):
        """The exit status whose entry in EXIT STATUS mentions these words."""
        lines = man_sections()["EXIT STATUS"]
        entries, code = {}, None
        for line in lines:
            if re.fullmatch(r"\.B [0-9]+", line):
                code = int(line[3:])
                entries[code] = ""
            elif code is not None and not line.startswith(".TP"):
                entries[code] += " " + roff_text(line)
        found = [c for c, text in entries.items() if words in text]
        self.assertEqual(len(found), 1, f"exit status for {words!r}: {entries}")
        return found[0]

    def test_synopsis_and_options_are_the_usage_line(self):
        usage = self.usage().replace("<", "").replace(">", "")
        synopsis = " ".join(roff_text(l) for l in man_sections()["SYNOPSIS"] if l.strip())
        self.assertEqual(synopsis, usage)
        options = [roff_text(l).split()[0] for k, l in enumerate(man_sections()["OPTIONS"])
                   if k and man_sections()["OPTIONS"][k - 1] == ".TP"]
        self.assertEqual(options, re.findall(r"\[(-\w+)", usage))

    def test_exit_status_of_a_bad_command_line(self):
        for args in (["-wsport", "abc"], ["-httpport", "70000"]):
            with self.subTest(args=args), tempfile.TemporaryDirectory() as work:
                run = subprocess.run([os.environ["VTMV_SERVER"], *args], cwd=work,
                                     capture_output=True, timeout=30)
                self.assertEqual(run.returncode, self.status_for("bad command line"))

    def test_examples_paste_as_ascii(self):
        lines, block = [], False
        for line in man_sections()["EXAMPLES"]:
            if line in (".nf", ".fi"):
                block = line == ".nf"
            elif block and not line.startswith("."):
                lines.append(roff_text(line))
        self.assertGreaterEqual(len(lines), 3)
        for line in lines:
            self.assertTrue(line.isascii() and "\\" not in line.replace("\\\\", ""), line)
        self.assertIn("grep 'Not written whole' vtmvserver.log", lines)

    def test_install_puts_the_page_in_man1(self):
        build = os.path.dirname(os.path.dirname(os.environ["VTMV_SERVER"]))
        with tempfile.TemporaryDirectory(prefix="vtmv-install-") as prefix:
            run = subprocess.run(["cmake", "--install", build, "--prefix", prefix],
                                 capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            with open(os.path.join(prefix, "share", "man", "man1", "vtmvserver.1"), "rb") as f:
                self.assertEqual(f.read(), open(MAN, "rb").read())
            self.assertTrue(os.access(os.path.join(prefix, "bin", "vtmvserver"), os.X_OK))


if __name__ == "__main__":
    unittest.main()
