#!/usr/bin/python3
"""The whole-file checks of the FAT undelete's guess on real files: how many of them vouch.

    /usr/bin/python3 bench/whole_checks.py make DIR [--limit N]
        gathers DIR/pool/ (the JPEG, PNG, PDF and ZIP-family files of this machine's
        /usr/share and /usr/lib/python3*, and files that its tools make of those kinds, at
        most N: a seeded sample of them) and DIR/pool.json, then writes them, 60 to an
        image, onto FAT32 images (512-byte clusters): DIR/checks<k>.img (each file around a
        live file: two clusters, a live cluster, the rest), DIR/plain<k>.img (the same files
        in a row) and DIR/bin<k>.img (in a row, named .bin: a kind with no check), and
        deletes them; with DIR/pool.json there, only the images it lacks;
    /usr/bin/python3 bench/whole_checks.py check DIR [--server PROGRAM] [--form checks|plain|bin]
        one undelete request per deleted file, each into a folder of its own, sorted by the
        answer and the bytes written, with the service log's "Not written whole" line of
        each file counted as failed;
    /usr/bin/python3 bench/whole_checks.py time DIR [--server PROGRAM] [--runs N]
        per group of files: cat of its checks image, then, on each of its three images,
        N + 1 times (the first not counted), the partition walked afresh and one request for
        all its deleted files; the checks' time is the checks (or plain) image's less the
        bin image's;
    /usr/bin/python3 bench/whole_checks.py carve DIR [--image RAW] [--server PROGRAM] [--runs N]
        whole-disk carving searches of each plain image of DIR (or of RAW, with DIR the
        folder of a card made by fragmented_fat32.py or a folder of sample files), every
        found file recovered, with the formats chosen at start and with foremost's four, and
        foremost on the same image, N times in turn: medians of the times, as ratios to
        foremost's and to cat's, and the byte-identical files of each (the plain images
        added up too).

On a checks image a deleted file's read in order stops at its live cluster, so its whole
copy is the guess past it, which the service keeps only when its format's whole-file check
vouches for it. A deleted file in a row is checked by its format too (plain), and a .bin
file by none, so the bin images give the time of the copies alone.

Kinds of the check mode: vouched (byte-identical and counted as written, no log line),
refused_whole (counted as failed, with its log line, and the bytes written its own bytes or
their prefix, cut at the live cluster), wrong (counted as written with other bytes), other
(anything else), no_entry (no deleted entry of the walk for it).
"""
import argparse
import asyncio
import glob
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fragmented_fat32 as frag  # noqa: E402  (puts tests/e2e on the path)
import volumes  # noqa: E402

CLUSTER = 512
HEAD = 2                     # clusters of each file before its live cluster
PER_IMAGE = 60               # files per image
MAX_SIZE = 6 << 20
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"


def tool(*cmd, cwd=None, timeout=120):
    """Runs a maker; True when it succeeded."""
    try:
        return subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode == 0
    except (subprocess.TimeoutExpired, OSError):
        return False


def spread(paths, k):
    """k of the paths, sorted by size, evenly spread over the sizes."""
    paths = sorted(paths, key=lambda p: (os.path.getsize(p), p))
    if len(paths) <= k:
        return paths
    return [paths[int(i * (len(paths) - 1) / max(k - 1, 1))] for i in range(k)]


def system_files(pattern_groups):
    out = []
    for patterns, k in pattern_groups:
        found = set()
        for p in patterns:
            found.update(q for q in glob.glob(p, recursive=True)
                         if os.path.isfile(q) and not os.path.islink(q)
                         and 1024 < os.path.getsize(q) <= MAX_SIZE)
        out += spread(found, k)
    return out


class Pool:
    def __init__(self, out):
        self.dir = os.path.join(out, "pool")
        self.work = tempfile.mkdtemp(prefix="vtmv-checks-work-")
        os.makedirs(self.dir, exist_ok=True)
        self.files = []
        self.digests = set()
        self.skipped = []

    def add(self, path, kind, origin):
        if not os.path.isfile(path) or not 1024 < os.path.getsize(path) <= MAX_SIZE:
            self.skipped.append(origin)
            return None
        with open(path, "rb") as f:
            data = f.read()
        digest = frag.sha(data)
        if digest in self.digests:
            return None
        self.digests.add(digest)
        name = f"x{len(self.files):04d}.{kind}"
        shutil.copyfile(path, os.path.join(self.dir, name))
        self.files.append({"name": name, "kind": kind, "origin": origin, "size": len(data),
                           "sha256": digest})
        return path

    def w(self, name):
        return os.path.join(self.work, name)

    def made(self, kind, origin, *cmd, out=None, cwd=None):
        out = out or self.w(f"m{len(self.files)}_{random.random():.6f}.{kind}")
        if tool(*[c.replace("OUT", out) for c in cmd], cwd=cwd):
            return self.add(out, kind, origin)
        self.skipped.append(origin)
        return None


def gather(out, limit):
    random.seed(43)
    p = Pool(out)
    ext = lambda f: os.path.splitext(f)[1][1:].lower().replace("jpeg", "jpg")  # noqa: E731
    for f in system_files([(["/usr/share/**/*.jpg", "/usr/share/**/*.jpeg"], 20),
                           (["/usr/share/**/*.png"], 90),
                           (["/usr/share/**/*.pdf"], 20),
                           (["/usr/share/**/*.jar"], 40),
                           (["/usr/share/**/*.zip", "/usr/lib/python3*/**/*.zip"], 10),
                           (["/usr/share/**/*.whl", "/usr/lib/python3*/**/*.whl"], 6),
                           (["/usr/share/**/*.odt", "/usr/share/**/*.docx",
                             "/usr/share/**/*.epub", "/usr/share/**/*.ods"], 10)]):
        p.add(f, ext(f), f)
    # Pictures to make JPEGs of: the larger PNGs, flattened onto white and enlarged.
    pngs = spread([f for f in glob.glob("/usr/share/**/*.png", recursive=True)
                   if os.path.isfile(f) and os.path.getsize(f) > 8000], 16)
    ppms = []
    for i, src in enumerate(pngs):
        ppm = p.w(f"pic{i}.ppm")
        size = ["640x480!", "1024x768!", "333x777!", "1600x1200!"][i % 4]
        if tool(CONVERT, src + "[0]", "-background", "white", "-flatten", "-resize", size,
                "+noise", "Gaussian", ppm):
            ppms.append((ppm, src))
    for i, (ppm, src) in enumerate(ppms):
        tag = os.path.basename(src)
        p.made("jpg", f"cjpeg of {tag}", "sh", "-c", f"cjpeg -quality 85 {ppm} > OUT")
        p.made("jpg", f"cjpeg -progressive of {tag}", "sh", "-c", f"cjpeg -progressive {ppm} > OUT")
        p.made("jpg", f"cjpeg -optimize of {tag}", "sh", "-c", f"cjpeg -optimize {ppm} > OUT")
        p.made("jpg", f"cjpeg -restart 1 of {tag}", "sh", "-c", f"cjpeg -restart 1 {ppm} > OUT")
        if i % 2 == 0:
            p.made("jpg", f"cjpeg -arithmetic -progressive of {tag}", "sh", "-c",
                   f"cjpeg -arithmetic -progressive {ppm} > OUT")
            p.made("jpg", f"cjpeg -arithmetic of {tag}", "sh", "-c", f"cjpeg -arithmetic {ppm} > OUT")
            p.made("jpg", f"cjpeg -grayscale -quality 60 of {tag}", "sh", "-c",
                   f"cjpeg -grayscale -quality 60 {ppm} > OUT")
        base = p.w(f"base{i}.jpg")
        if tool("sh", "-c", f"cjpeg -quality 90 -sample 2x2 {ppm} > {base}"):
            p.made("jpg", f"jpegtran -progressive of {tag}", "sh", "-c",
                   f"jpegtran -progressive -copy all {base} > OUT")
            p.made("jpg", f"jpegtran -optimize -rotate 90 of {tag}", "sh", "-c",
                   f"jpegtran -optimize -rotate 90 -copy all {base} > OUT")
            p.made("jpg", f"jpegtran -restart 4 of {tag}", "sh", "-c",
                   f"jpegtran -restart 4 {base} > OUT")
            for what, args in [("EXIF", ["-Make=Vexa", "-Model=VX-10", "-DateTimeOriginal=2024:06:01 10:00:00",
                                         "-Artist=Field team", "-GPSLatitude=48.1", "-GPSLongitude=11.5"]),
                               ("XMP", ["-XMP:Title=Survey " * 1, "-XMP:Description=" + "Notes " * 60,
                                        "-XMP:Subject=site"]),
                               ("EXIF+XMP+IPTC", ["-Make=Vexa", "-XMP:Title=Survey",
                                                  "-IPTC:Caption-Abstract=" + "Caption " * 80,
                                                  "-IPTC:Keywords=site"]),
                               ("IPTC short", ["-IPTC:Keywords=site", "-IPTC:By-line=Field team"])]:
                if i % 4 and what.startswith("IPTC"):
                    continue
                dst = p.w(f"exif{i}_{len(what)}.jpg")
                if tool("exiftool", "-q", "-o", dst, *args, base):
                    p.add(dst, "jpg", f"exiftool {what} on cjpeg of {tag}")
        p.made("jpg", f"ImageMagick JPEG of {tag}", CONVERT, ppm, "-quality", "88", "OUT")
        if i % 2:
            p.made("jpg", f"ImageMagick -interlace Plane 4:4:4 of {tag}", CONVERT, ppm,
                   "-interlace", "Plane", "-sampling-factor", "1x1", "OUT")
        p.made("png", f"ImageMagick PNG of {tag}", CONVERT, ppm, "-resize", "50%", "OUT")
        if i % 3 == 0:
            p.made("png", f"ImageMagick PNG -interlace of {tag}", CONVERT, ppm, "-resize", "40%",
                   "-interlace", "PNG", "OUT")
            p.made("png", f"ImageMagick 8-bit palette PNG of {tag}", CONVERT, ppm, "-resize", "30%",
                   "-colors", "200", "PNG8:OUT")
        if i % 4 == 0:
            p.made("pdf", f"ImageMagick PDF of {tag}", CONVERT, ppm, "-resize", "25%", "OUT")
    # PDFs: typeset texts by ps2pdf, pdfwrite of the packages' PDFs, qpdf and exiftool rewrites.
    texts = spread([f for f in glob.glob("/usr/share/doc/*/copyright") if os.path.getsize(f) > 3000], 12)
    pdfs = []
    for i, t in enumerate(texts):
        ps = p.w(f"t{i}.ps")
        with open(ps, "wb") as f, open(t, "rb") as g:
            f.write(frag.typeset(g.read().decode("utf-8", "replace")))
        made = p.made("pdf", f"ps2pdf of {t}", "ps2pdf", ps, "OUT")
        if made:
            pdfs.append(made)
        if i % 3 == 0:
            p.made("pdf", f"gs pdfwrite -dCompatibilityLevel=1.7 of {t}", "gs", "-q", "-dBATCH",
                   "-dNOPAUSE", "-sDEVICE=pdfwrite", "-dCompatibilityLevel=1.7", "-sOutputFile=OUT", ps)
    for src in [f["origin"] for f in p.files if f["kind"] == "pdf" and f["origin"].startswith("/")][:6]:
        made = p.made("pdf", f"gs pdfwrite of {src}", "gs", "-q", "-dBATCH", "-dNOPAUSE",
                      "-sDEVICE=pdfwrite", "-sOutputFile=OUT", src)
        if made:
            pdfs.append(made)
    for i, src in enumerate(pdfs[:10]):
        tag = os.path.basename(src)
        p.made("pdf", f"qpdf --object-streams=generate of {tag}", "qpdf", "--object-streams=generate", src, "OUT")
        p.made("pdf", f"qpdf --linearize of {tag}", "qpdf", "--linearize", src, "OUT")
        if i % 2 == 0:
            p.made("pdf", f"qpdf --qdf of {tag}", "qpdf", "--qdf", src, "OUT")
            p.made("pdf", f"qpdf --stream-data=compress --recompress-flate of {tag}", "qpdf",
                   "--stream-data=compress", "--recompress-flate", src, "OUT")
        dst = p.w(f"ex{i}.pdf")
        if tool("exiftool", "-q", "-o", dst, "-Title=Minutes", "-Author=Field team", src):
            p.add(dst, "pdf", f"exiftool -Title rewrite of {tag}")
    # ZIPs: zip of texts in its forms, zip64 by -fz, the OpenDocument, OOXML and EPUB forms.
    licences = sorted(glob.glob("/usr/share/common-licenses/*"))
    docs = spread([f for f in glob.glob("/usr/share/doc/**/*.html", recursive=True)
                   if os.path.isfile(f)], 30)
    for i in range(12):
        folder = p.w(f"z{i}")
        os.makedirs(folder, exist_ok=True)
        for src in (licences[i % len(licences):][:3] + docs[i * 2:i * 2 + 3]):
            shutil.copy(src, folder)
        opts = [["-X"], ["-9"], ["-0"], ["-fz"], ["-fz", "-0"], ["-z"], ["-D"], ["-X", "-fz"],
                ["-e", "-P", "secret"], ["-1"], ["-fz", "-9"], ["-X", "-0"]][i]
        out_zip = p.w(f"zip{i}.zip")
        if "-z" in opts:
            cmd = f"echo 'Archive of licences' | zip -q -r {' '.join(opts)} {out_zip} ."
        else:
            cmd = f"zip -q -r {' '.join(opts)} {out_zip} ."
        if tool("sh", "-c", cmd, cwd=folder):
            p.add(out_zip, "zip", "zip " + " ".join(o for o in opts if o != "secret"))
    for i in range(10):
        texts_in = licences[i % len(licences):][:2]
        body = "".join(f"<text:p>{open(t, errors='replace').read()[:3000]}</text:p>"
                       .replace("&", "&amp;").replace("<t", "<t") for t in texts_in)
        for kind in ("odt", "docx", "epub"):
            dst = p.w(f"doc{i}.{kind}")
            with zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as z:
                if kind == "odt":
                    z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.text",
                               compress_type=zipfile.ZIP_STORED)
                    z.writestr("content.xml", "<?xml version=\"1.0\"?><office:document-content>"
                               + body + "</office:document-content>")
                    z.writestr("META-INF/manifest.xml", "<manifest/>")
                elif kind == "docx":
                    z.writestr("[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>")
                    z.writestr("word/document.xml", "<w:document><w:body>" + body + "</w:body></w:document>")
                    z.writestr("_rels/.rels", "<Relationships/>")
                else:
                    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip",
                               compress_type=zipfile.ZIP_STORED)
                    z.writestr("META-INF/container.xml", "<container/>")
                    z.writestr("OEBPS/ch1.xhtml", "<html><body>" + body + "</body></html>")
            p.add(dst, kind, f"Python zipfile {kind}")
    if shutil.which("jar"):
        for i in range(4):
            folder = p.w(f"j{i}")
            os.makedirs(folder, exist_ok=True)
            for src in docs[10 + i * 3:13 + i * 3]:
                shutil.copy(src, folder)
            p.made("jar", "jar cf of pages", "jar", "cf", "OUT", ".", cwd=folder)
    files = p.files
    if len(files) > limit:
        keep = sorted(random.sample(range(len(files)), limit))
        for i in set(range(len(files))) - set(keep):
            os.remove(os.path.join(p.dir, files[i]["name"]))
        files = [files[i] for i in keep]
    shutil.rmtree(p.work, ignore_errors=True)
    return files, p.skipped


FORMS = ("checks", "plain", "bin")


def write_images(out, files, forms=FORMS):
    """Each group of files onto a checks image (around a live cluster), a plain image (in a
    row) and a bin image (in a row, named .bin: a kind with no check)."""
    images = []
    for k in range(0, len(files), PER_IMAGE):
        group = files[k:k + PER_IMAGE]
        clusters = sum(-(-f["size"] // CLUSTER) + 40 for f in group)
        size = max(64 << 20, (clusters * CLUSTER * 5 // 4 + (8 << 20)) // (1 << 20) * (1 << 20))
        for form in forms:
            path = os.path.join(out, f"{form}{k // PER_IMAGE}.img")
            image = volumes.make_fat(path, size, fat=32, cluster=CLUSTER)
            volumes.mkdir(image, "DATA")
            base = 1000
            for n, f in enumerate(group):
                with open(os.path.join(out, "pool", f["name"]), "rb") as g:
                    data = g.read()
                if form == "checks":
                    volumes.put(image, {f"DATA/w{n:04d}.bin": bytes([0x30 + n % 64]) * CLUSTER},
                                first=base + HEAD)
                volumes.put(image, {"DATA/" + vname(f["name"], form): data}, first=base)
                base += -(-len(data) // CLUSTER) + 40
            volumes.delete(image, ["DATA/" + vname(f["name"], form) for f in group])
            images.append({"form": form, "path": os.path.basename(path),
                           "files": [f["name"] for f in group]})
    return images


def vname(name, form):
    return os.path.splitext(name)[0] + ".bin" if form == "bin" else name


def make(out, limit):
    """The pool and its images; with a pool made before (DIR/pool.json), only the images of
    the forms it lacks."""
    os.makedirs(out, exist_ok=True)
    listed = os.path.join(out, "pool.json")
    if os.path.exists(listed):
        pool = load(out)
        files, skipped = pool["files"], pool["skipped"]
        have = {im["form"] for im in pool["images"]}
        images = pool["images"] + write_images(out, files, [f for f in FORMS if f not in have])
    else:
        files, skipped = gather(out, limit)
        images = write_images(out, files)
    with open(listed, "w") as f:
        json.dump({"files": files, "images": images, "skipped": skipped}, f, indent=1)
    kinds = {}
    for e in files:
        kinds[e["kind"]] = kinds.get(e["kind"], 0) + 1
    print(json.dumps({"files": len(files), "MiB": round(sum(e["size"] for e in files) / 2**20, 1),
                      "kinds": kinds, "images": len(images), "makers failed": len(skipped)}))


def load(out):
    with open(os.path.join(out, "pool.json")) as f:
        return json.load(f)


def name_of(row):
    """The pool name of a walked row without its extension (a deleted long name keeps its
    letters; a lost first letter of the 8.3 alias is put back)."""
    base = row["pathFullname"].rsplit("/", 1)[-1]
    return "x" + os.path.splitext(base)[0][1:].lower()


def stem(name):
    return os.path.splitext(name)[0]


async def walk_image(ws, poll=0.01):
    rows, records = await frag.walk(ws, poll=poll)
    return {name_of(row): record for record, row in records}


def check(out, program, form="checks"):
    pool = load(out)
    by_name = {f["name"]: f for f in pool["files"]}
    root = tempfile.mkdtemp(prefix="vtmv-checks-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    results = []
    try:
        for im in [i for i in pool["images"] if i["form"] == form]:
            async def talk(ws, srv):
                records = await walk_image(ws)
                log = frag.ServiceLog(srv)
                got = []
                for name in im["files"]:
                    target = os.path.join(root, name)
                    os.mkdir(target)
                    if stem(name) not in records:
                        got.append((name, None, None, None, []))
                        continue
                    counted, data = await frag.copy(ws, target, [records[stem(name)]])
                    written = frag.files_under(target)
                    got.append((name, counted, data, next(iter(written.values()), None),
                                log.new_lines()))
                    shutil.rmtree(target)
                return got
            results += asyncio.run(frag.session(program, os.path.join(out, im["path"]), talk,
                                                with_server=True))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    counts, rows = {}, []
    for name, counted, data, got, lines in results:
        f = by_name[name]
        with open(os.path.join(out, "pool", name), "rb") as g:
            true = g.read()
        if counted is None:
            kind = "no_entry"
        elif counted and got == true and not lines:
            kind = "vouched"
        elif counted and got != true:
            kind = "wrong"
        elif not counted and got is not None and (got == true or (true.startswith(got) and lines)):
            kind = "refused_whole"
        else:
            kind = "other"
        counts.setdefault(f["kind"], {}).setdefault(kind, 0)
        counts[f["kind"]][kind] += 1
        if kind != "vouched":
            why = "; ".join(line.split(" bytes): ", 1)[-1] for line in lines) or str(data)
            rows.append({"file": name, "kind": kind, "format": f["kind"], "origin": f["origin"],
                         "size": f["size"], "written": None if got is None else len(got),
                         "why": why})
    total = {}
    for c in counts.values():
        for k, v in c.items():
            total[k] = total.get(k, 0) + v
    print(json.dumps({"total": total, "by format": counts}, sort_keys=True))
    for r in rows:
        print(json.dumps(r))


def timing(out, program, runs):
    """Per group of files: cat of its checks image, then one request for all its deleted
    files on each image of the group (checks, plain, bin), N + 1 times (the first not
    counted); medians, summed over the groups."""
    pool = load(out)
    sizes = {f["name"]: f["size"] for f in pool["files"]}
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    groups = {}
    for im in pool["images"]:
        groups.setdefault(im["files"][0], {})[im["form"]] = im
    total = {"cat": 0.0, "image MB": 0.0, "MB": 0.0}
    answers = set()

    def cat(path):
        t = time.perf_counter()
        subprocess.run(["cat", path], check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - t

    for k, forms in enumerate(groups.values()):
        per, first = {}, []
        for form, im in forms.items():
            async def talk(ws, srv):
                walls, cpus, cats = [], [], []
                for i in range(runs + 1):
                    cats.append(await asyncio.to_thread(cat, os.path.join(out, im["path"])))
                    target = tempfile.mkdtemp(prefix="vtmv-checks-time-", dir=base)
                    c0 = frag.cpu_seconds(srv.proc.pid)
                    t = time.perf_counter()
                    # The partition opened and walked afresh (timed with the copy): no
                    # verdict of a run before is kept.
                    records = await walk_image(ws)
                    counted, data = await frag.copy(ws, target, [records[stem(n)] for n in im["files"]
                                                                 if stem(n) in records])
                    walls.append(time.perf_counter() - t)
                    cpus.append(frag.cpu_seconds(srv.proc.pid) - c0)
                    shutil.rmtree(target)
                    answers.add(f"{form} {k}: {data}")
                first.append((form, round(walls[0], 3)))
                return walls[1:], cpus[1:], cats[1:]
            per[form] = asyncio.run(frag.session(program, os.path.join(out, im["path"]),
                                                 talk, with_server=True))
            total[form] = total.get(form, 0.0) + frag.median(per[form][0])
            total[form + " cpu"] = total.get(form + " cpu", 0.0) + frag.median(per[form][1])
        total["cat"] += frag.median(per["checks"][2])
        total["image MB"] += os.path.getsize(os.path.join(out, forms["checks"]["path"])) / 1e6
        total["MB"] += sum(sizes[n] for n in forms["checks"]["files"]) / 1e6
        print(json.dumps({"group": k, **{f: [round(x, 3) for x in per[f][0]] for f in per},
                          "cat": round(frag.median(per["checks"][2]), 4), "first runs": first}))
    mb = total["MB"]
    result = {key: round(v, 3) for key, v in total.items()}
    result["read MB/s (cat)"] = round(total["image MB"] / total["cat"], 1)
    for form in ("checks", "plain"):
        if form in total and "bin" in total:
            for what in ("", " cpu"):
                result[f"{form} - bin{what} s per MB"] = round(
                    (total[form + what] - total["bin" + what]) / mb, 5)
    result["load"] = os.getloadavg()
    result["answers"] = sorted(answers)
    print(json.dumps(result))

FOREMOST_TYPES = "jpg,png,pdf,zip"
# The service's formats for the same four kinds (the extensions of its format list; "zip"
# takes the formats built on ZIP too, as foremost's zip search does).
SERVICE_FOUR = ("jpg", "png", "pdf", "zip")


def digests_under(root):
    out = []
    for d, _, names in os.walk(root):
        for n in names:
            with open(os.path.join(d, n), "rb") as f:
                out.append(frag.sha(f.read()))
    return out


def service_carve(image, program, formats):
    """One whole-disk carving search of image (scope 0) with every found file recovered
    into a fresh folder of /dev/shm, in a fresh service: the formats chosen at start when
    formats is None, else exactly those extensions. Timed from the search request to the
    recovery's answer (and the search alone, its progress asked every 50 ms), with the
    server's CPU time; the digests of the files written."""
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    target = tempfile.mkdtemp(prefix="vtmv-checks-carve-", dir=base)
    times = {}

    async def talk(ws, srv):
        await frag.call(ws, "list_disks")
        if formats is not None:
            rows = await frag.call(ws, "list_quarnelo_searchable_extensions")
            chosen = [str(r["extensionNo"]) for r in rows if r["extension"] in formats]
            if len(chosen) != len(formats):
                raise RuntimeError(f"not every one of {formats} is in the format list")
            await frag.call(ws, "enable_quarnelo_searching_extensions", extensionNos=",".join(chosen))
        c0 = frag.cpu_seconds(srv.proc.pid)
        t0 = time.perf_counter()
        await frag.call(ws, "start_quarnelo_search_disk_thread", diskNo=0, searchScope=0)
        error = await frag.finish(ws, "get_quarnelo_search_progress", "join_quarnelo_search_thread",
                                  poll=0.05)
        if error:
            raise RuntimeError(error)
        found = int((await frag.call(ws, "get_quarnelo_search_progress"))["searchedPathNum"])
        t1 = time.perf_counter()
        answer = await ws.request({"instruction": "recovery_quarnelo_searched_paths", "targetDir": target,
                                   "lotsNum": "0", "from": "0", "pathNum": str(max(found, 1))},
                                  timeout=3600)
        t2 = time.perf_counter()
        times.update({"found": found, "written": int((answer.get("data") or {}).get("realPathNum", 0)),
                      "search s": t1 - t0, "search+recovery s": t2 - t0,
                      "cpu s": frag.cpu_seconds(srv.proc.pid) - c0})
    try:
        asyncio.run(frag.session(program, image, talk, with_server=True))
        digests = digests_under(target)
    finally:
        shutil.rmtree(target, ignore_errors=True)
    return times, digests


def foremost_carve(image):
    """foremost -t FOREMOST_TYPES on image into a fresh folder of /dev/shm: its time and the
    digests of the files it wrote (its audit.txt left out)."""
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    target = tempfile.mkdtemp(prefix="vtmv-checks-foremost-", dir=base)
    os.rmdir(target)
    t = time.perf_counter()
    subprocess.run(["foremost", "-q", "-t", FOREMOST_TYPES, "-i", image, "-o", target], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = time.perf_counter() - t
    os.remove(os.path.join(target, "audit.txt"))
    digests = digests_under(target)
    shutil.rmtree(target, ignore_errors=True)
    return s, digests


def identical(got, truth, repeat):
    """The byte-identical files among the digests got: truth maps SHA-256 digests to kinds
    (the found files equal to one are counted, by kind, and the distinct ones), or, with
    repeat, the digests found at least repeat times are taken as the copies of the image's
    samples (every found copy counted)."""
    if repeat:
        counts = {}
        for d in got:
            counts[d] = counts.get(d, 0) + 1
        samples = {d for d, n in counts.items() if n >= repeat}
        return {"byte-identical copies": sum(counts[d] for d in samples),
                "distinct samples": len(samples)}
    kinds = {}
    for d in got:
        if d in truth:
            kinds[truth[d]] = kinds.get(truth[d], 0) + 1
    return {"byte-identical copies": sum(kinds.values()), "by kind": kinds,
            "byte-identical distinct": len(set(got) & set(truth))}


def carve(image, program, truth, repeat, runs=1):
    """cat of image, then, runs times in turn: the service's carving of it with the formats
    chosen at start ("default") and with the same four formats as foremost ("four"), and
    foremost -t FOREMOST_TYPES; the medians of the times (wall and the server's CPU), the
    files each found and wrote and the byte-identical ones among them (from the first run;
    a later run that writes other files is an error), as ratios to foremost's time and to
    the read of the image (cat, the median of one before each run)."""
    result = {"image": image, "MiB": round(os.path.getsize(image) / 2**20), "runs": runs,
              "load before": os.getloadavg()}
    cats, per, files = [], {"default": [], "four": [], "foremost": []}, {}
    for run in range(runs):
        t = time.perf_counter()
        subprocess.run(["cat", image], check=True, stdout=subprocess.DEVNULL)
        cats.append(time.perf_counter() - t)
        for who, formats in (("default", None), ("four", SERVICE_FOUR)):
            times, digests = service_carve(image, program, formats)
            per[who].append(times)
            files.setdefault(who, sorted(digests))
            if sorted(digests) != files[who]:
                raise RuntimeError(f"{who}: run {run + 1} wrote other files than the first")
        s, digests = foremost_carve(image)
        per["foremost"].append({"s": s, "written": len(digests)})
        files.setdefault("foremost", sorted(digests))
    cat = frag.median(cats)
    result["cat s"] = round(cat, 4)
    result["cat MB/s"] = round(os.path.getsize(image) / 1e6 / cat, 1)
    fm = frag.median([r["s"] for r in per["foremost"]])
    for who in ("default", "four"):
        out = {"found": per[who][0]["found"], "written": per[who][0]["written"]}
        for key in ("search s", "search+recovery s", "cpu s"):
            out[key] = round(frag.median([r[key] for r in per[who]]), 3)
        out.update(identical(files[who], truth, repeat))
        out["/ foremost (search+recovery, search)"] = [
            round(out["search+recovery s"] / fm, 3), round(out["search s"] / fm, 3)]
        out["/ cat (search+recovery, search)"] = [
            round(out["search+recovery s"] / cat, 1), round(out["search s"] / cat, 1)]
        result["service " + who] = out
    result["foremost"] = {"types": FOREMOST_TYPES, "s": round(fm, 3),
                          "written": per["foremost"][0]["written"], **identical(files["foremost"], truth, repeat),
                          "/ cat": round(fm / cat, 1)}
    result["load after"] = os.getloadavg()
    print(json.dumps(result))
    return result


def carve_total(results):
    """The plain images as one: their medians and counts added up."""
    total = {"images": len(results), "MiB": sum(r["MiB"] for r in results),
             "cat s": round(sum(r["cat s"] for r in results), 4)}
    fm = sum(r["foremost"]["s"] for r in results)
    for who in ("service default", "service four"):
        out = {}
        for key in ("found", "written", "byte-identical copies", "byte-identical distinct",
                    "search s", "search+recovery s", "cpu s"):
            out[key] = round(sum(r[who][key] for r in results), 3)
        out["/ foremost (search+recovery, search)"] = [
            round(out["search+recovery s"] / fm, 3), round(out["search s"] / fm, 3)]
        out["/ cat (search+recovery, search)"] = [
            round(out["search+recovery s"] / total["cat s"], 1), round(out["search s"] / total["cat s"], 1)]
        total[who] = out
    total["foremost"] = {"s": round(fm, 3), "/ cat": round(fm / total["cat s"], 1),
                         **{key: sum(r["foremost"][key] for r in results)
                            for key in ("written", "byte-identical copies", "byte-identical distinct")}}
    total["load"] = os.getloadavg()
    print(json.dumps({"total": total}))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mode", choices=["make", "check", "time", "carve"])
    ap.add_argument("dir")
    ap.add_argument("--server", default=os.path.join(frag.ROOT, "build", "main", "vtmvserver"))
    ap.add_argument("--limit", type=int, default=400)
    ap.add_argument("--runs", type=int, default=3, help="time, carve: runs of each")
    ap.add_argument("--form", default="checks", choices=list(FORMS),
                    help="check: the images around live clusters, or the plain ones")
    ap.add_argument("--image", help="carve: a raw image (default: the plain images of DIR)")
    ap.add_argument("--repeat", type=int, default=0,
                    help="carve: digests found this often are the image's samples")
    a = ap.parse_args()
    out = os.path.abspath(a.dir)
    if a.mode == "make":
        make(out, a.limit)
    elif a.mode == "carve" and a.image:
        truth = {}
        if os.path.exists(os.path.join(out, "manifest.json")):   # a card of fragmented_fat32.py
            truth = {e["sha256"]: os.path.splitext(e["path"])[1][1:].lower()
                     for e in frag.load(out)["files"]}
        else:                                                   # a folder of samples
            for n in os.listdir(out):
                with open(os.path.join(out, n), "rb") as f:
                    truth[frag.sha(f.read())] = os.path.splitext(n)[1][1:].lower() or n
        carve(os.path.abspath(a.image), a.server, truth, a.repeat, a.runs)
    elif a.mode == "carve":
        pool = load(out)
        truth = {f["sha256"]: f["kind"] for f in pool["files"]}
        carve_total([carve(os.path.join(out, im["path"]), a.server, truth, 0, a.runs)
                     for im in pool["images"] if im["form"] == "plain"])
    elif a.mode == "check":
        check(out, a.server, a.form)
    else:
        timing(out, a.server, a.runs)


if __name__ == "__main__":
    main()
