#!/usr/bin/python3
"""A fragmented FAT32 card of real files, and how many of its deleted files come back.

    /usr/bin/python3 bench/fragmented_fat32.py make DIR
        builds DIR/fragmented.img (an MBR disk, one FAT32 partition from sector 2048, 2 KiB
        clusters), DIR/manifest.json and DIR/truth/ (a copy of every file written), from
        files of this machine's Debian packages;
    /usr/bin/python3 bench/fragmented_fat32.py undelete DIR [--server PROGRAM] [--per-file]
                                                   [--show written_wrong,failed_whole,...]
        the partition-wide undelete of every deleted file over the websocket, in one
        request; with --per-file, one request for each deleted file, so that each answer
        tells whether its own file counts as written;
    /usr/bin/python3 bench/fragmented_fat32.py tsk DIR
        tsk_recover on the same image, as a yardstick;
    /usr/bin/python3 bench/fragmented_fat32.py time DIR [--server PROGRAM] [--runs N]
        the time of reading the image, of tsk_recover and of the service's undelete of
        every deleted file (the walk included), in turn, N times;
    /usr/bin/python3 bench/fragmented_fat32.py carve DIR [--server PROGRAM] [--scope 0|1]
        a carving search of the whole disk (scope 0) or of the partition's free space
        (scope 1) with the formats chosen at start, every found file recovered.

How the card is used, as a camera or a user does over months: about 400 files are copied
into six folders with mtools, each 2 s after the one before; every fourth is deleted; then the allocator is sent back to
the first free cluster (the FSInfo sector's next-free hint), as after a remount, so that
the next 120 files are written into the holes and run around the live files' clusters;
then every second of those and another eighth of the first files are deleted.

The manifest holds every file ever written: its path, size, SHA-256 and whether it is live
or deleted at the end. The undelete and tsk modes sort each deleted file into: exact (the
written file is its bytes), partial (a true prefix of them), wrong_short (shorter and not a
prefix), wrong_full (its full size but other bytes: a file of wrong bytes that counts as
written) and missing (no file). The carve mode counts the distinct files of the manifest
that some found file equals byte for byte.

With --per-file, each deleted entry of the walk is copied by a request of its own into a
target of its own, and sorted by that request's answer and the bytes written: written_exact
(counted as written, its bytes), written_wrong (counted as written, other bytes: the fault
to be 0), failed_whole (counted as failed, yet its bytes), failed_prefix (counted as failed,
a true prefix of its bytes), failed_as_read (counted as failed, bytes that are not its own
prefix), nothing (counted as failed, nothing written); manifest files that no entry lists
are no_entry. Of the files counted as written, written_exact_not_checked and
written_wrong_not_checked are those that the service log names on a "Not checked whole"
line (no check verified them whole: counted, but named for the user to verify), each
counted by the line's reason. tsk_recover's files are sorted the same way, a file at its
full size counting as written (tsk_recover counts nothing).

The PDFs and ZIP archives made here carry times of their own (ps2pdf's dates, the members'
times), set a day before the card's clock starts, as a file copied to a card was made
before it was copied.

Needs mkfs.fat, mtools, sfdisk, sox, ghostscript (ps2pdf), imagemagick (convert), zip and,
for the yardstick, sleuthkit. The program defaults to build/main/vtmvserver.
"""
import argparse
import asyncio
import glob
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

START = 2048                  # first sector of the partition
SECTORS = 256 * 2048          # a 256 MiB disk
CLUSTER_SECTORS = 4           # 2 KiB clusters
FOLDERS = ["DCIM", "Documents", "Music", "Pictures", "Downloads", "Work"]
MAX_SIZE = 1536 * 1024


def sha(data):
    return hashlib.sha256(data).hexdigest()


def run(*cmd, stdin=None, env=None):
    subprocess.run(cmd, check=True, input=stdin, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def pick(patterns, limit, min_size=4096):
    """Up to limit files matching the patterns, in a fixed order, distinct by content."""
    out, seen = [], set()
    for pattern in patterns:
        for p in sorted(glob.glob(pattern, recursive=True)):
            if len(out) >= limit:
                return out
            if not os.path.isfile(p) or os.path.islink(p):
                continue
            size = os.path.getsize(p)
            if size < min_size or size > MAX_SIZE:
                continue
            with open(p, "rb") as f:
                data = f.read()
            if sha(data) in seen:
                continue
            seen.add(sha(data))
            out.append((os.path.basename(p), data))
    return out


def made_files(work):
    """Files that Debian's tools make from Debian's files: PDF, JPEG, WAV and ZIP, the kinds
    a card holds that the packages ship few of."""
    out = []
    # What is made here carries its own times (a PDF's dates, a ZIP's members' times): a day
    # before the card's clock starts, as files made before they were copied to it.
    made = Card.EPOCH - 86400
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(made))
    ps = pick(["/usr/share/ghostscript/*/examples/*.ps", "/usr/share/doc/**/*.ps"], 12)
    for i, (name, data) in enumerate(ps):
        src = os.path.join(work, f"in{i}.ps")
        dst = os.path.join(work, f"out{i}.pdf")
        with open(src, "wb") as f:
            f.write(data)
        if subprocess.run(["ps2pdf", src, dst], stdout=subprocess.DEVNULL, env=env,
                          stderr=subprocess.DEVNULL, timeout=120).returncode == 0 \
                and os.path.getsize(dst) <= MAX_SIZE:
            with open(dst, "rb") as f:
                out.append((os.path.splitext(name)[0] + ".pdf", f.read()))
    # Letters typeset from the packages' texts: PostScript written here, PDF by ps2pdf.
    for i, (name, data) in enumerate(pick(["/usr/share/doc/*/copyright"], 24, min_size=6000)):
        ps = typeset(data.decode("utf-8", "replace"))
        base = name if name != "copyright" else f"letter_{i:02d}"
        if i % 2:
            out.append((f"{base}.ps", ps))
            continue
        src = os.path.join(work, f"letter{i}.ps")
        dst = os.path.join(work, f"letter{i}.pdf")
        with open(src, "wb") as f:
            f.write(ps)
        if subprocess.run(["ps2pdf", src, dst], stdout=subprocess.DEVNULL, env=env,
                          stderr=subprocess.DEVNULL, timeout=120).returncode == 0 \
                and os.path.getsize(dst) <= MAX_SIZE:
            with open(dst, "rb") as f:
                out.append((f"{base}.pdf", f.read()))
    pngs = pick(["/usr/share/**/*.png"], 60, min_size=16384)
    for i, (name, data) in enumerate(pngs[:30]):
        src = os.path.join(work, f"in{i}.png")
        dst = os.path.join(work, f"out{i}.jpg")
        with open(src, "wb") as f:
            f.write(data)
        try:
            made = subprocess.run(["convert", src + "[0]", "-background", "white", "-flatten",
                                   "-resize", "1024x768!", "-quality", "90", dst],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=30).returncode == 0
        except subprocess.TimeoutExpired:
            made = False
        if made:
            with open(dst, "rb") as f:
                out.append((f"photo_{i:03d}.jpg", f.read()))
    for i in range(24):
        dst = os.path.join(work, f"tone{i}.wav")
        seconds = 1 + (i * 7) % 9
        run("sox", "-n", "-r", "22050", "-b", "16", "-c", "1", dst, "synth", str(seconds),
            "sine", str(200 + 37 * i), "vol", "0.5")
        with open(dst, "rb") as f:
            out.append((f"voice_memo_{i:02d}.wav", f.read()))
    texts = pick(["/usr/share/common-licenses/*"], 8)
    for i in range(8):
        folder = os.path.join(work, f"zip{i}")
        os.makedirs(folder)
        for j, (name, data) in enumerate(texts[i:i + 3]):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
            os.utime(os.path.join(folder, name), (made, made))
        dst = os.path.join(work, f"bundle{i}.zip")
        subprocess.run(["zip", "-q", "-X", "-r", dst, "."], cwd=folder, check=True)
        with open(dst, "rb") as f:
            out.append((f"bundle_{i}.zip", f.read()))
    return out


def typeset(text, lines_per_page=60):
    """A PostScript document of the text's lines in Courier, as a printer driver writes one."""
    def escape(line):
        line = "".join(c if 32 <= ord(c) < 127 else "?" for c in line.expandtabs(8))
        return line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
    lines = text.splitlines()
    pages = [lines[i:i + lines_per_page] for i in range(0, len(lines), lines_per_page)] or [[]]
    out = ["%!PS-Adobe-3.0", f"%%Pages: {len(pages)}", "%%EndComments"]
    for n, page in enumerate(pages, 1):
        out += [f"%%Page: {n} {n}", "/Courier findfont 9 scalefont setfont"]
        out += [f"40 {800 - 12 * k} moveto ({escape(line)}) show" for k, line in enumerate(page)]
        out.append("showpage")
    out.append("%%EOF")
    return ("\n".join(out) + "\n").encode()


def packaged_files():
    """Files as the packages ship them: pictures, documents, fonts, pages, texts."""
    return (pick(["/usr/share/**/*.png"], 90, min_size=6000)
            + pick(["/usr/share/**/*.jpg", "/usr/share/**/*.gif"], 12)
            + pick(["/usr/share/**/*.pdf", "/usr/share/**/*.ps", "/usr/share/**/*.eps"], 40)
            + pick(["/usr/share/fonts/**/*.ttf"], 20)
            + pick(["/usr/share/doc/**/*.gz"], 60)
            + pick(["/usr/share/doc/**/*.html"], 50)
            + pick(["/usr/share/doc/**/*.txt", "/usr/share/common-licenses/*"], 40))


def interleave(groups):
    """One file of each kind in turn, so that neighbours on the card differ in kind."""
    out, i = [], 0
    while any(i < len(g) for g in groups):
        out += [g[i] for g in groups if i < len(g)]
        i += 1
    return out


def unique_names(files, used):
    out = []
    for name, data in files:
        base, ext = os.path.splitext(name.lower().replace(" ", "_"))
        n, candidate = 1, f"{base}{ext}"
        while candidate in used:
            n += 1
            candidate = f"{base}_{n}{ext}"
        used.add(candidate)
        out.append((candidate, data))
    return out


class Card:
    """The card's image and its clock: mtools stamps each folder and file it writes
    (creation and write time alike, to 2 s) at its own time, 2 s after the one before,
    as a real card's files never share a time."""

    EPOCH = 1704103200  # 2024-01-01 10:00:00 UTC

    def __init__(self, image):
        self.image = image
        self.spec = f"{image}@@{START * 512}"
        self.writes = 0

    def mtools(self, *cmd):
        when = self.EPOCH + 2 * self.writes
        if cmd[0] in ("mcopy", "mmd"):
            self.writes += 1
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LANG="C.UTF-8", TZ="UTC",
                   SOURCE_DATE_EPOCH=str(when))
        run(*cmd[:1], "-i", self.spec, *cmd[1:], env=env)

    def rewind_allocator(self):
        """Points the FSInfo next-free hint at cluster 2, so that mtools fills holes."""
        with open(self.image, "r+b") as f:
            f.seek(START * 512)
            boot = f.read(512)
            fsinfo = struct.unpack_from("<H", boot, 48)[0]
            f.seek((START + fsinfo) * 512 + 492)
            f.write(struct.pack("<I", 2))


def make(out):
    shutil.rmtree(os.path.join(out, "truth"), ignore_errors=True)
    os.makedirs(out, exist_ok=True)
    image = os.path.join(out, "fragmented.img")
    with tempfile.TemporaryDirectory(prefix="vtmv-frag-") as work:
        used = set()
        pool = unique_names(interleave([packaged_files(), made_files(work)]), used)
        # Every third file waits for the second round, so both rounds hold every kind.
        later = pool[2::3][:120]
        first = [f for f in pool if f not in later]
        with open(image, "wb") as f:
            f.truncate(SECTORS * 512)
        run("sfdisk", "-q", image, stdin=f"label: dos\nlabel-id: 0x46524147\n{START},,c\n".encode())
        run("mkfs.fat", "-F", "32", "-s", str(CLUSTER_SECTORS), "-n", "CARD", "-i", "46524147",
            "-h", str(START), f"--offset={START}", image, str((SECTORS - START) // 2))
        card = Card(image)
        for d in FOLDERS:
            card.mtools("mmd", "::" + d)
        manifest = []

        def copy(files, folder_of):
            for i, (name, data) in enumerate(files):
                path = f"{folder_of(i)}/{name}"
                src = os.path.join(work, "f")
                with open(src, "wb") as f:
                    f.write(data)
                card.mtools("mcopy", src, "::" + path)
                keep = os.path.join(out, "truth", path)
                os.makedirs(os.path.dirname(keep), exist_ok=True)
                shutil.copyfile(src, keep)
                manifest.append({"path": path, "size": len(data), "sha256": sha(data),
                                 "state": "live"})

        def delete(entries):
            for e in entries:
                card.mtools("mdel", "::" + e["path"])
                e["state"] = "deleted"

        copy(first, lambda i: FOLDERS[i % len(FOLDERS)])
        a = list(manifest)
        delete(a[3::4])
        card.rewind_allocator()
        copy(later, lambda i: FOLDERS[(i * 5) % len(FOLDERS)])
        b = manifest[len(a):]
        delete(b[1::2])
        delete([e for e in a[1::16] if e["state"] == "live"])
    with open(os.path.join(out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"image": "fragmented.img", "start": START, "files": manifest}, f, indent=1)
    deleted = sum(e["state"] == "deleted" for e in manifest)
    print(f"{image}: {len(manifest)} files written, {deleted} deleted, "
          f"{sum(e['size'] for e in manifest) / 2**20:.1f} MiB")


def load(out):
    out = os.path.abspath(out)
    with open(os.path.join(out, "manifest.json"), encoding="utf-8") as f:
        m = json.load(f)
    m["image"] = os.path.join(out, m["image"])
    m["truth"] = os.path.join(out, "truth")
    return m


def files_under(root):
    found = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            with open(p, "rb") as f:
                found[os.path.relpath(p, root)] = f.read()
    return found


def classify(manifest, found, contents):
    """Each deleted file of the manifest against what was written for it (found: relative
    path -> bytes). contents maps a path to the file's true bytes."""
    counts = {"exact": 0, "partial": 0, "wrong_short": 0, "wrong_full": 0, "missing": 0}
    wrong = []
    for e in manifest["files"]:
        if e["state"] != "deleted":
            continue
        got = found.get(e["path"])
        if got is None:
            counts["missing"] += 1
            continue
        if sha(got) == e["sha256"]:
            counts["exact"] += 1
        elif len(got) < e["size"]:
            true = contents(e["path"])
            kind = "partial" if true is not None and true[:len(got)] == got else "wrong_short"
            counts[kind] += 1
            wrong.append(f"{kind}: {e['path']} ({len(got)} of {e['size']} bytes)")
        else:
            counts["wrong_full"] += 1
            wrong.append(f"wrong_full: {e['path']}")
    return counts, wrong


def true_contents(manifest):
    """The true bytes of a file, from the copy kept beside the image."""
    def read(path):
        try:
            with open(os.path.join(manifest["truth"], path), "rb") as f:
                return f.read()
        except OSError:
            return None
    return read


def report(mode, counts, extra=""):
    deleted = sum(counts.values())
    print(json.dumps({"mode": mode, "deleted": deleted, **counts}) + extra)


async def session(program, image, talk, with_server=False):
    import vtmv
    os.environ.setdefault("VTMV_FIXTURES", os.path.dirname(image))
    with vtmv.Server(disks=[{"path": image}], server=program) as srv:
        async with srv.connect() as ws:
            return await (talk(ws, srv) if with_server else talk(ws))


async def call(ws, instruction, **params):
    answer = await ws.request({"instruction": instruction,
                               **{k: str(v) for k, v in params.items()}}, timeout=3600)
    if answer.get("dataType") == "error":
        raise RuntimeError(f"{instruction}: {answer['data']['message']}")
    return answer.get("data")


async def finish(ws, progress, join, poll=0.2):
    while True:
        answer = await ws.request({"instruction": progress}, timeout=3600)
        if answer.get("dataType") == "error":
            return answer["data"]["message"]
        if answer["data"]["completed"] == "1":
            break
        await asyncio.sleep(poll)
    while (await ws.request({"instruction": join}, timeout=3600)).get("dataType") == "error":
        await asyncio.sleep(poll)
    return None


DELETED = 0x80000
FOLDER = 0x10


async def walk(ws, poll=0.2):
    """Opens the disk's first partition and walks it: every row of the path database, and
    the README's record for each deleted path none of whose folders is deleted, with its
    row."""
    await call(ws, "list_disks")
    part = (await call(ws, "list_partitions", diskNo=0))[0]
    await call(ws, "init_fat_undeletion", partitionNo=part["partitionNo"])
    await call(ws, "start_fat_collect_paths_thread")
    await finish(ws, "get_fat_collect_paths_progress", "join_fat_collect_paths_thread", poll)
    n = int((await call(ws, "get_fat_collect_paths_progress"))["collectedPathsNum"])
    rows = await call(ws, "list_fat_paths", **{"from": 0}, pathNum=n)
    by_no = {r["pathNo"]: r for r in rows}
    records = []
    for r in rows:
        if int(r["pathAttrs"]) & DELETED and r["inode"] != "0" \
                and r.get("parentNo") is not None:
            parent = by_no[r["parentNo"]]
            if not int(parent["pathAttrs"]) & DELETED:
                records.append(({"dfn": parent["pathFullname"], "di": parent["inode"],
                                 "fi": r["inode"]}, r))
    return rows, records


async def copy(ws, target, records):
    """One undelete_paths_in_fat_partition request: (counted as written whole, the answer's
    data or error message)."""
    answer = await ws.request({"instruction": "undelete_paths_in_fat_partition",
                               "targetDir": target, "filter": "3",
                               "fatRecords": json.dumps(records)}, timeout=3600)
    data = answer.get("data") or {}
    if answer.get("dataType") == "error":
        return False, data.get("message")
    return True, data


class Matcher:
    """Finds the manifest's deleted file that a listed or written path stands for: the same
    folder and name, or the same name but for its first letter (lost with the deletion
    when the long name is gone), at the listed size when one is given; an entry with no
    name left ("_<first cluster>"), the one file of its folder at its size."""

    def __init__(self, manifest, deleted_only=True):
        self.by_folder = {}
        for e in manifest["files"]:
            if e["state"] == "deleted" or not deleted_only:
                self.by_folder.setdefault(os.path.dirname(e["path"]), []).append(e)
        self.taken = set()

    def find(self, path, size=None):
        folder, name = os.path.split(path.strip("/"))
        free = [e for e in self.by_folder.get(folder, [])
                if e["path"] not in self.taken and (size is None or e["size"] == size)]
        same = [e for e in free if os.path.basename(e["path"]) == name]
        if not same:
            same = [e for e in free
                    if os.path.basename(e["path"])[1:].lower() == name[1:].lower()]
        if not same and "~" in name:
            same = [e for e in free if short_form(os.path.basename(e["path"]), name)]
        if not same and size is not None and name[:1] == "_" and name[1:].isdigit():
            # An entry whose names are gone, written as "_<first cluster>": the one file of
            # its folder at its size.
            same = free
        if len(same) != 1:
            return None
        self.taken.add(same[0]["path"])
        return same[0]


def short_form(long_name, short):
    """Whether short (a deleted 8.3 alias such as "_PPLIC~1.PNG", whose long-name entries
    are gone) may be the alias mtools made for long_name."""
    base, _, ext = short.upper().partition(".")
    stem = base[1:base.index("~")]
    lbase, _, lext = long_name.upper().rpartition(".")
    clean = "".join(c if c.isalnum() or c in "$%'-_@~`!(){}^#&" else "_"
                    for c in lbase.replace(" ", "").replace(".", ""))
    return clean[1:1 + len(stem)] == stem and lext[:3] == ext


def written_by_path(manifest, found):
    """Each deleted file of the manifest -> the bytes written for it, of found (relative
    path -> bytes), by Matcher's rule."""
    m = Matcher(manifest)
    out = {}
    known = {e["path"] for e in manifest["files"]}
    for path in sorted(found, key=lambda p: (p not in known, p)):
        e = m.find(path, len(found[path])) or m.find(path)
        if e is not None:
            out[e["path"]] = found[path]
    return out


def tsk_entries(m):
    """The deleted files that The Sleuth Kit lists (fls): (path, size) each."""
    listing = subprocess.run(["fls", "-r", "-d", "-p", "-l", "-o", str(m["start"]),
                              m["image"]], check=True, capture_output=True).stdout
    out = []
    for line in listing.decode("utf-8", "replace").splitlines():
        fields = line.split("\t")
        if line.startswith("r/r") and len(fields) > 6:
            out.append((fields[1], int(fields[6])))
    return out


KINDS = ["written_exact", "written_wrong", "failed_whole", "failed_prefix", "failed_as_read",
         "nothing"]


def judge(true, got, counted):
    """The kind of one answer: true = the file's bytes, got = what was written (None: no
    file), counted = the answer counts it as written whole."""
    if got is not None and sha(got) == sha(true):
        return "written_exact" if counted else "failed_whole"
    if counted:
        return "written_wrong"
    if not got:
        return "nothing"
    return "failed_prefix" if true.startswith(got) else "failed_as_read"


def judge_tsk(true, got):
    """tsk_recover counts nothing: a file at its full size stands for written."""
    return judge(true, got, got is not None and len(got) == len(true))


def tally(items, kinds=KINDS):
    """items: (kind, label) -> counts by kind, and the labels of every kind but the exact."""
    counts = {k: 0 for k in kinds}
    named = {k: [] for k in kinds}
    for kind, label in items:
        counts[kind] += 1
        named[kind].append(label)
    return counts, named


def print_tally(mode, counts, named, extra=None, show=("written_wrong",)):
    print(json.dumps({"mode": mode, **counts, **(extra or {})}))
    for kind in show:
        for label in named.get(kind, []):
            print(f"  {kind}: {label}")


def bytes_label(e, got):
    return f"{e['path']} ({0 if got is None else len(got)} of {e['size']} bytes)"


def per_file(out, program, gen_of=None, show=("written_wrong",)):
    """One request per deleted entry, each into a target of its own. gen_of: manifest
    entry -> the group it is counted in (None: one group)."""
    m = load(out)
    contents = true_contents(m)
    root = tempfile.mkdtemp(prefix="vtmv-frag-each-")

    async def talk(ws, srv):
        rows, records = await walk(ws)
        groups = {}
        for record, row in records:
            groups.setdefault((record["dfn"], record["di"], record["fi"]), []).append(row)
        answers = []
        log = ServiceLog(srv, markers=ServiceLog.markers + (NOT_CHECKED,))
        for i, (key, group) in enumerate(sorted(groups.items())):
            target = os.path.join(root, str(i))
            os.mkdir(target)
            counted, data = await copy(ws, target, [{"dfn": key[0], "di": key[1],
                                                     "fi": key[2]}])
            answers.append((group, target, counted, data, log.new_lines()))
        return answers
    try:
        answers = asyncio.run(session(program, m["image"], talk, with_server=True))
        match = Matcher(m)
        items, unknown, shared, folders = {}, [], [], 0
        reasons, checked_apart, named_unchecked = {}, {}, set()
        for group, target, counted, data, lines in answers:
            found = files_under(target)
            if any(int(r["pathAttrs"]) & FOLDER for r in group):
                folders += 1
                continue
            if len(group) > 1:
                shared.append((group, counted, data, sorted(found)))
            for row in group:
                e = match.find(row["pathFullname"], int(row.get("pathSize", -1)))
                if e is None:
                    got = sorted(found.values(), key=len)[-1] if found else None
                    whose = [o["path"] for o in m["files"] if got is not None
                             and o["sha256"] == sha(got)]
                    why = ", ".join(sorted({reason_of(line) for line in lines})) or "no line"
                    unknown.append(f"{row['pathFullname']} ({row.get('pathSize')} bytes): "
                                   f"{'counted as written' if counted else 'counted as failed'}, "
                                   f"{0 if got is None else len(got)} bytes written"
                                   f"{' (the bytes of ' + ', '.join(whose) + ')' if whose else ''}"
                                   f"; log: {why}")
                    continue
                written = [b for p, b in found.items()
                           if len(group) == 1 or os.path.basename(p) ==
                           os.path.basename(row["pathFullname"])]
                got = written[0] if written else None
                kind = judge(contents(e["path"]), got, counted)
                label = bytes_label(e, got)
                failed = [line for line in lines if NOT_CHECKED not in line]
                unchecked = [line for line in lines if NOT_CHECKED in line]
                if len(group) == 1 and kind not in ("written_exact", "written_wrong"):
                    why = ", ".join(sorted({reason_of(line) for line in failed})) or "no line"
                    reasons.setdefault(kind, {}).setdefault(why, 0)
                    reasons[kind][why] += 1
                    label += f": {why}"
                elif len(group) == 1 and unchecked:
                    # Counted as written and named on a line of its own as not checked
                    # whole: counted apart, by the line's reason (and the file's kind).
                    why, unverified = unchecked_why(unchecked[0])
                    key = f"{os.path.splitext(e['path'])[1].lower() or '(none)'}: {why}"
                    checked_apart.setdefault(kind, {}).setdefault(key, 0)
                    checked_apart[kind][key] += 1
                    label += f": not checked whole ({why}; {unverified} bytes not verified)"
                    named_unchecked.add(e["path"])
                items[e["path"]] = (kind, label)
        gone = [e for e in m["files"] if e["state"] == "deleted"]
        for label, group in groups_of(gone, gen_of):
            picked = [items[e["path"]] for e in group if e["path"] in items]
            counts, named = tally(picked)
            counts["no_entry"] = len(group) - len(picked)
            for kind in ("written_exact", "written_wrong"):
                counts[f"{kind}_not_checked"] = sum(
                    1 for e in group if e["path"] in named_unchecked and
                    items[e["path"]][0] == kind)
            print_tally(f"undelete per file{label}", counts, named, show=show)
        print("  the service log's lines for the files counted as failed, by kind and "
              "reason: " + json.dumps(reasons, sort_keys=True))
        if checked_apart:
            print("  files counted as written and named on a 'Not checked whole' line, by "
                  "kind and reason: " + json.dumps(checked_apart, sort_keys=True))
        for line in unknown:
            print(f"  an entry not matched to a file of the card: {line}")
        for group, counted, data, found in shared:
            print(f"  one record for {len(group)} entries "
                  f"({', '.join(r['pathFullname'] for r in group)}): "
                  f"{'written' if counted else data}; files {found}")
        if folders:
            print(f"  deleted folders copied (not counted here): {folders}")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def groups_of(entries, gen_of):
    if gen_of is None:
        return [("", entries)]
    out = {}
    for e in entries:
        out.setdefault(gen_of(e), []).append(e)
    return [(f", {k}", v) for k, v in sorted(out.items())]


def undelete(out, program):
    m = load(out)
    target = tempfile.mkdtemp(prefix="vtmv-frag-out-")
    lines = []

    async def talk(ws):
        _, records = await walk(ws)
        return (await copy(ws, target, [r for r, _ in records]))[1]

    async def with_log(ws, srv):
        answer = await talk(ws)
        lines.extend(not_whole_lines(srv))
        return answer
    try:
        answer = asyncio.run(session(program, m["image"], with_log, with_server=True))
        counts, wrong = classify(m, written_by_path(m, files_under(target)),
                                 true_contents(m))
        report("undelete", counts, f"  service: {answer}; "
                                   f"{len(lines)} lines 'Not written whole' in its log")
        for w in wrong:
            print("  " + w)
    finally:
        shutil.rmtree(target, ignore_errors=True)


NOT_CHECKED = "Not checked whole:"


class ServiceLog:
    """The lines the service's log (vtmvserver.log in its working folder) gained since the
    last look that name a file not written whole (or that hold any of markers)."""

    markers = ("Not written whole:",)

    def __init__(self, srv, markers=None):
        self.path = os.path.join(srv.workdir, "vtmvserver.log")
        self.at = 0
        if markers is not None:
            self.markers = markers

    def new_lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.at)
                text = f.read()
        except OSError:
            return []
        self.at += len(text)
        return [line for line in text.decode("utf-8", "replace").splitlines()
                if any(m in line for m in self.markers)]


REASONS = {"is in use by another file": "in use", "belongs to": "owned by another entry",
           "nothing decides": "undecided claim", "no longer holds its start": "overwritten",
           "could not hold": "unindexed", "chain loops": "loop", "read error": "read error",
           "target is full": "target full", "content was refused": "refused",
           "could be written": "other"}


def reason_of(line):
    why = line.split(" bytes): ", 1)[-1]
    for text, short in REASONS.items():
        if text in why:
            return short
    return why


def unchecked_why(line):
    """The reason of a "Not checked whole: PATH (why, bytes ... not verified)." line, and
    the count of bytes its ranges leave unverified."""
    inner = line.split(NOT_CHECKED, 1)[1].strip()
    inner = inner[inner.find(" (") + 2:].rstrip(".").rstrip(")")
    why, _, ranges = inner.rpartition(", bytes ")
    if not why:
        return inner, 0
    total = 0
    for r in ranges.replace(" not verified", "").split(", "):
        a, _, b = r.partition("-")
        if a.isdigit() and b.isdigit():
            total += int(b) - int(a) + 1
    return why, total


def not_whole_lines(srv):
    return ServiceLog(srv).new_lines()


def tsk_found(m, target):
    run("tsk_recover", "-o", str(m["start"]), m["image"], target)
    return written_by_path(m, files_under(target))


def tsk(out, gen_of=None, show=("written_wrong",)):
    m = load(out)
    target = tempfile.mkdtemp(prefix="vtmv-frag-tsk-")
    try:
        found = tsk_found(m, target)
        counts, wrong = classify(m, found, true_contents(m))
        report("tsk_recover", counts)
        for w in wrong:
            print("  " + w)
        contents = true_contents(m)
        written = files_under(target)
        match = Matcher(m)
        items = {}
        for path, size in tsk_entries(m):
            e = match.find(path, size)
            if e is not None:
                got = written.get(path)
                items[e["path"]] = (judge_tsk(contents(e["path"]), got), bytes_label(e, got))
        gone = [e for e in m["files"] if e["state"] == "deleted"]
        for label, group in groups_of(gone, gen_of):
            items_here = [items[e["path"]] for e in group if e["path"] in items]
            counts, named = tally(items_here)
            counts["no_entry"] = len(group) - len(items_here)
            print_tally(f"tsk_recover by the same kinds{label}", counts, named, show=show)
    finally:
        shutil.rmtree(target, ignore_errors=True)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def timing(out, program, runs):
    """Reading the image (cat), tsk_recover and the service's undelete of every deleted
    file (from opening the partition, the walk included, its progress asked every 10 ms,
    to the answer), in turn, each into a fresh folder of the memory file system; medians of wall and CPU seconds, and
    as ratios to the read."""
    import resource
    import time
    m = load(out)
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    times = {"read": [], "tsk_recover": [], "service": []}
    cpu = {"read": [], "tsk_recover": [], "service": []}
    answers = set()

    def child(cmd):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        wall = time.perf_counter() - t
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

    async def talk(ws, srv):
        for i in range(runs + 1):
            wall, c = await asyncio.to_thread(child, ["cat", m["image"]])
            if i:
                times["read"].append(wall)
                cpu["read"].append(c)
            target = tempfile.mkdtemp(prefix="vtmv-time-tsk-", dir=base)
            wall, c = await asyncio.to_thread(
                child, ["tsk_recover", "-o", str(m["start"]), m["image"], target])
            shutil.rmtree(target)
            if i:
                times["tsk_recover"].append(wall)
                cpu["tsk_recover"].append(c)
            target = tempfile.mkdtemp(prefix="vtmv-time-svc-", dir=base)
            c0 = cpu_seconds(srv.proc.pid)
            t = time.perf_counter()
            _, records = await walk(ws, poll=0.01)
            counted, data = await copy(ws, target, [r for r, _ in records])
            wall = time.perf_counter() - t
            c = cpu_seconds(srv.proc.pid) - c0
            shutil.rmtree(target)
            answers.add(str(data))
            if i:
                times["service"].append(wall)
                cpu["service"].append(c)
    asyncio.run(session(program, m["image"], talk, with_server=True))
    read = median(times["read"])
    result = {k: {"wall": round(median(v), 3), "cpu": round(median(cpu[k]), 3),
                  "wall/read": round(median(v) / read, 2),
                  "runs": [round(x, 3) for x in v]} for k, v in times.items()}
    result["service/tsk_recover"] = round(median(times["service"])
                                          / median(times["tsk_recover"]), 2)
    result["image_MiB"] = round(os.path.getsize(m["image"]) / 2**20)
    result["load"] = os.getloadavg()
    result["service answers"] = sorted(answers)
    print(json.dumps(result))


def carve(out, program, scope):
    m = load(out)
    target = tempfile.mkdtemp(prefix="vtmv-frag-carve-")

    async def talk(ws):
        await call(ws, "list_disks")
        if scope == 0:
            await call(ws, "start_quarnelo_search_disk_thread", diskNo=0, searchScope=0)
        else:
            part = (await call(ws, "list_partitions", diskNo=0))[0]
            await call(ws, "start_quarnelo_search_partition_thread",
                       partitionNo=part["partitionNo"], searchScope=1)
        error = await finish(ws, "get_quarnelo_search_progress", "join_quarnelo_search_thread")
        if error:
            raise RuntimeError(error)
        found = int((await call(ws, "get_quarnelo_search_progress"))["searchedPathNum"])
        answer = await ws.request({"instruction": "recovery_quarnelo_searched_paths",
                                   "targetDir": target, "lotsNum": "0", "from": "0",
                                   "pathNum": str(max(found, 1))}, timeout=3600)
        return found
    try:
        found = asyncio.run(session(program, m["image"], talk))
        digests = {sha(d) for d in files_under(target).values()}
        live = {e["sha256"] for e in m["files"] if e["state"] == "live"}
        gone = {e["sha256"] for e in m["files"] if e["state"] == "deleted"}
        print(json.dumps({"mode": f"carve scope {scope}", "found": found,
                          "exact": len(digests & (live | gone)), "exact_live": len(digests & live),
                          "exact_deleted": len(digests & gone)}))
    finally:
        shutil.rmtree(target, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mode", choices=["make", "undelete", "tsk", "carve", "time"])
    ap.add_argument("dir")
    ap.add_argument("--server", default=os.path.join(ROOT, "build", "main", "vtmvserver"))
    ap.add_argument("--scope", type=int, default=0, choices=[0, 1])
    ap.add_argument("--per-file", action="store_true")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--show", default="written_wrong",
                    help="with --per-file: the kinds whose files are named, comma-separated")
    a = ap.parse_args()
    if a.mode == "make":
        make(a.dir)
    elif a.mode == "undelete" and a.per_file:
        per_file(a.dir, a.server, show=tuple(k for k in a.show.split(",") if k))
    elif a.mode == "undelete":
        undelete(a.dir, a.server)
    elif a.mode == "tsk":
        tsk(a.dir)
    elif a.mode == "time":
        timing(a.dir, a.server, a.runs)
    else:
        carve(a.dir, a.server, a.scope)


if __name__ == "__main__":
    main()
