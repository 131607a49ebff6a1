#!/usr/bin/python3
"""A fragmented FAT32 card of real files, and how many of its deleted files come back.

    /usr/bin/python3 bench/fragmented_fat32.py make DIR
        builds DIR/fragmented.img (an MBR disk, one FAT32 partition from sector 2048, 2 KiB
        clusters), DIR/manifest.json and DIR/truth/ (a copy of every file written), from
        files of this machine's Debian packages;
    /usr/bin/python3 bench/fragmented_fat32.py undelete DIR [--server PROGRAM]
        the partition-wide undelete of every deleted file over the websocket;
    /usr/bin/python3 bench/fragmented_fat32.py tsk DIR
        tsk_recover on the same image, as a yardstick;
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
    ps = pick(["/usr/share/ghostscript/*/examples/*.ps", "/usr/share/doc/**/*.ps"], 12)
    for i, (name, data) in enumerate(ps):
        src = os.path.join(work, f"in{i}.ps")
        dst = os.path.join(work, f"out{i}.pdf")
        with open(src, "wb") as f:
            f.write(data)
        if subprocess.run(["ps2pdf", src, dst], stdout=subprocess.DEVNULL,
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
        if subprocess.run(["ps2pdf", src, dst], stdout=subprocess.DEVNULL,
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


async def session(program, image, talk):
    import vtmv
    os.environ.setdefault("VTMV_FIXTURES", os.path.dirname(image))
    with vtmv.Server(disks=[{"path": image}], server=program) as srv:
        async with srv.connect() as ws:
            return await talk(ws)


async def call(ws, instruction, **params):
    answer = await ws.request({"instruction": instruction,
                               **{k: str(v) for k, v in params.items()}}, timeout=3600)
    if answer.get("dataType") == "error":
        raise RuntimeError(f"{instruction}: {answer['data']['message']}")
    return answer.get("data")


async def finish(ws, progress, join):
    while True:
        answer = await ws.request({"instruction": progress}, timeout=3600)
        if answer.get("dataType") == "error":
            return answer["data"]["message"]
        if answer["data"]["completed"] == "1":
            break
        await asyncio.sleep(0.2)
    while (await ws.request({"instruction": join}, timeout=3600)).get("dataType") == "error":
        await asyncio.sleep(0.2)
    return None


def undelete(out, program):
    m = load(out)
    target = tempfile.mkdtemp(prefix="vtmv-frag-out-")

    async def talk(ws):
        await call(ws, "list_disks")
        part = (await call(ws, "list_partitions", diskNo=0))[0]
        await call(ws, "init_fat_undeletion", partitionNo=part["partitionNo"])
        await call(ws, "start_fat_collect_paths_thread")
        await finish(ws, "get_fat_collect_paths_progress", "join_fat_collect_paths_thread")
        n = int((await call(ws, "get_fat_collect_paths_progress"))["collectedPathsNum"])
        rows = await call(ws, "list_fat_paths", **{"from": 0}, pathNum=n)
        by_no = {r["pathNo"]: r for r in rows}
        records = []
        for r in rows:
            if int(r["pathAttrs"]) & 0x80000 and r["inode"] != "0" \
                    and r.get("parentNo") is not None:
                parent = by_no[r["parentNo"]]
                if not int(parent["pathAttrs"]) & 0x80000:
                    records.append({"dfn": parent["pathFullname"], "di": parent["inode"],
                                    "fi": r["inode"]})
        answer = await ws.request({"instruction": "undelete_paths_in_fat_partition",
                                   "targetDir": target, "filter": "3",
                                   "fatRecords": json.dumps(records)}, timeout=3600)
        data = answer.get("data")
        return data.get("message") if answer.get("dataType") == "error" else data
    try:
        answer = asyncio.run(session(program, m["image"], talk))
        counts, wrong = classify(m, files_under(target), true_contents(m))
        report("undelete", counts, f"  service: {answer}")
        for w in wrong:
            print("  " + w)
    finally:
        shutil.rmtree(target, ignore_errors=True)


def tsk(out):
    m = load(out)
    target = tempfile.mkdtemp(prefix="vtmv-frag-tsk-")
    try:
        run("tsk_recover", "-o", str(m["start"]), m["image"], target)
        counts, wrong = classify(m, files_under(target), true_contents(m))
        report("tsk_recover", counts)
        for w in wrong:
            print("  " + w)
    finally:
        shutil.rmtree(target, ignore_errors=True)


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
    ap.add_argument("mode", choices=["make", "undelete", "tsk", "carve"])
    ap.add_argument("dir")
    ap.add_argument("--server", default=os.path.join(ROOT, "build", "main", "vtmvserver"))
    ap.add_argument("--scope", type=int, default=0, choices=[0, 1])
    a = ap.parse_args()
    if a.mode == "make":
        make(a.dir)
    elif a.mode == "undelete":
        undelete(a.dir, a.server)
    elif a.mode == "tsk":
        tsk(a.dir)
    else:
        carve(a.dir, a.server, a.scope)


if __name__ == "__main__":
    main()
