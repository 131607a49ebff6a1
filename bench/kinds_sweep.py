#!/usr/bin/python3
"""Whole files of many kinds, each deleted on FAT32 with nothing written over it: how many
the undelete counts as failed though their bytes are whole.

    /usr/bin/python3 bench/kinds_sweep.py make DIR [--per-kind N]
        gathers DIR/pool/ (at most N files of each kind, default 4: files of this machine's
        /usr/share, /usr/lib and /usr/bin of each extension, and files its tools make:
        ImageMagick, cjpeg, ffmpeg, sox, flac, oggenc, lame, gs, qpdf, sqlite3, the
        compressors and archivers, and texts in ten encodings made by iconv) and
        DIR/pool.json, then writes them in a row onto FAT32 images (512-byte clusters) and
        deletes them;
    /usr/bin/python3 bench/kinds_sweep.py check DIR [--server PROGRAM]
        one undelete request per deleted file, each into a folder of its own (the classes of
        bench/whole_checks.py: vouched, refused_whole, wrong, other, no_entry), with the
        service log's line of each file counted as failed; then the files named on a
        "Not checked whole:" line, by kind.

Every file keeps its own clusters, so the only right answers are "written, byte for byte";
a file counted as failed though whole is a check refusing a real file of its kind.
"""
import argparse
import glob
import json
import os
import random
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import whole_checks as wc  # noqa: E402

# Extensions found on the machine (the file's own, or another that names the same kind), and
# the folders walked for them.
FOUND = {"ttf": "ttf", "otf": "otf", "pfb": "pfb", "afm": "afm", "svg": "svg", "svgz": "svgz",
         "xpm": "xpm", "ico": "ico", "gif": "gif", "png": "png", "jpg": "jpg", "jpeg": "jpg",
         "html": "html", "xml": "xml", "css": "css", "js": "js", "json": "json", "py": "py",
         "pm": "pl", "pl": "pl", "sh": "sh", "c": "c", "h": "h", "md": "md", "mo": "mo",
         "pyc": "pyc", "a": "a", "o": "o", "gz": "gz", "ps": "ps", "eps": "eps", "pdf": "pdf",
         "jar": "jar", "whl": "whl", "zip": "zip", "db": "db", "mp3": "mp3", "ogg": "ogg",
         "wav": "wav", "tcl": "tcl", "rst": "rst", "txt": "txt", "so": "so"}
ROOTS = ["/usr/share", "/usr/lib", "/usr/include"]


def found_by_kind():
    """The machine's files of each kind in FOUND, in one walk of ROOTS."""
    out = {}
    for root in ROOTS:
        for folder, _, names in os.walk(root):
            for n in names:
                ext = n.rsplit(".", 1)[-1].lower() if "." in n else ""
                if ext not in FOUND and ".so." in n:
                    ext = "so"
                kind = FOUND.get(ext)
                if kind is None:
                    continue
                path = os.path.join(folder, n)
                try:
                    if os.path.islink(path) or not 1024 < os.path.getsize(path) <= wc.MAX_SIZE:
                        continue
                except OSError:
                    continue
                out.setdefault(kind, []).append(path)
    return out


# The encodings of the made texts: (name, iconv's name, byte-order mark or b"").
ENCODINGS = [("utf8", "UTF-8", b""), ("utf8bom", "UTF-8", b"\xef\xbb\xbf"),
             ("utf16le", "UTF-16LE", b"\xff\xfe"), ("utf16be", "UTF-16BE", b"\xfe\xff"),
             ("utf16nobom", "UTF-16LE", b""), ("utf32", "UTF-32LE", b"\xff\xfe\x00\x00"),
             ("latin1", "ISO-8859-1", b""), ("cp1252", "CP1252", b""), ("gbk", "GBK", b""),
             ("sjis", "SHIFT_JIS", b""), ("koi8", "KOI8-R", b"")]


def texts(pool, per):
    """Texts in each encoding, from the machine's own texts in a script it can hold."""
    sources = {"latin1": "/usr/share/common-licenses/GPL-3", "cp1252": "/usr/share/common-licenses/GPL-3",
               "koi8": None, "gbk": None, "sjis": None}
    samples = {"koi8": "Съешь же ещё этих мягких французских булок, да выпей чаю.\n",
               "gbk": "我能吞下玻璃而不伤身体。这是一个用于恢复的文本文件。\n",
               "sjis": "私はガラスを食べられます。それは私を傷つけません。\n"}
    for name, code, bom in ENCODINGS:
        for k in range(per):
            src = sources.get(name, "/usr/share/common-licenses/GPL-3")
            if src is not None:
                with open(src, encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines(True)
                start = k * 97 % max(1, len(lines) - 200)
                text = "".join(lines[start:start + 120 + 40 * k])
            else:
                text = samples[name] * (60 + 30 * k)
            try:
                data = bom + text.encode(code.replace("UTF-8", "utf-8"), errors="strict")
            except (UnicodeEncodeError, LookupError):
                continue
            path = pool.w(f"t{name}{k}.txt")
            with open(path, "wb") as f:
                f.write(data)
            pool.add(path, "txt", f"text in {name} #{k}")


def made(pool, per):
    """Files the machine's tools make, per kind."""
    w = pool.w
    for k in range(per):
        seed, size = str(10 + k), f"{320 + 96 * k}x{240 + 64 * k}"
        pic = w(f"p{k}.ppm")
        if not wc.tool("convert", "-seed", seed, "-size", size, "plasma:", pic):
            continue
        pool.made("jpg", f"cjpeg -quality {70 + 8 * k}", "sh", "-c", f"cjpeg -quality {70 + 8 * k} {pic} > OUT")
        pool.made("jpg", "cjpeg -progressive", "sh", "-c", f"cjpeg -progressive {pic} > OUT")
        for kind in ("png", "gif", "bmp", "tif", "webp", "ico", "tga", "pcx", "psd"):
            pool.made(kind, f"convert to {kind}", "convert", pic, *(["-resize", "128x128"] if kind == "ico" else []), "OUT")
        pool.made("pdf", "convert to pdf", "convert", pic, "OUT")
        secs = str(2 + k)
        pool.made("wav", "sox", "sox", "-n", "-r", "22050", "-c", "1", "OUT", "synth", secs, "sine", str(300 + 50 * k))
        wav = w(f"a{k}.wav")
        if wc.tool("sox", "-n", "-r", "44100", "-c", "2", wav, "synth", secs, "pluck", str(220 + 40 * k)):
            pool.made("flac", "flac", "flac", "-s", "-o", "OUT", wav)
            pool.made("ogg", "oggenc", "oggenc", "-Q", "-o", "OUT", wav)
            pool.made("mp3", "lame", "lame", "--quiet", wav, "OUT")
            pool.made("aif", "sox to aiff", "sox", wav, "-t", "aiff", "OUT")
        pool.made("mp4", "ffmpeg mpeg4", "ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                  f"testsrc=s=160x120:r=10:d={secs}", "-c:v", "mpeg4", "OUT")
        pool.made("mov", "ffmpeg mov", "ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                  f"testsrc=s=160x120:r=10:d={secs}", "-c:v", "mjpeg", "OUT")
        pool.made("avi", "ffmpeg avi", "ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                  f"testsrc=s=160x120:r=10:d={secs}", "-c:v", "mjpeg", "OUT")
        pool.made("mkv", "ffmpeg mkv", "ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                  f"testsrc=s=160x120:r=10:d={secs}", "-c:v", "mpeg4", "OUT")
        src = "/usr/share/common-licenses"
        pool.made("tar", "tar", "tar", "-cf", "OUT", "-C", src, ".")
        pool.made("bz2", "bzip2", "sh", "-c", f"bzip2 -c {src}/GPL-{2 + k % 2} > OUT")
        pool.made("xz", "xz", "sh", "-c", f"xz -c {src}/GPL-{2 + k % 2} > OUT")
        pool.made("zst", "zstd", "sh", "-c", f"zstd -q -c {src}/GPL-{2 + k % 2} > OUT")
        pool.made("7z", "7z", "7z", "a", "-bd", "-bso0", "OUT", f"{src}/GPL-{2 + k % 2}")
        pool.made("zip", "zip", "zip", "-q", "-j", "OUT", f"{src}/GPL-3", f"{src}/LGPL-2.1")
        pool.made("sqlite", "sqlite3", "sqlite3", "OUT",
                  f"create table t(a,b); insert into t select value, hex(randomblob(40)) from "
                  f"generate_series(1,{300 + 200 * k});")
        pool.made("ps", "convert to ps", "convert", pic, "OUT")
        pool.made("iso", "genisoimage", "genisoimage", "-quiet", "-o", "OUT", src)
        pool.made("deb", "ar", "ar", "rc", "OUT", f"{src}/GPL-3")


def gather(out, per):
    random.seed(61)
    pool = wc.Pool(out)
    for kind, paths in sorted(found_by_kind().items()):
        for path in wc.spread(paths, per):
            pool.add(path, kind, path)
    # ELF programs under a name that tells nothing but the extension users give them.
    for path in wc.spread([p for p in glob.glob("/usr/bin/*") if os.path.isfile(p) and not os.path.islink(p)
                           and 1024 < os.path.getsize(p) <= wc.MAX_SIZE], per):
        with open(path, "rb") as f:
            if f.read(4) == b"\x7fELF":
                pool.add(path, "elf", path)
    made(pool, per)
    texts(pool, per)
    shutil.rmtree(pool.work, ignore_errors=True)
    return pool.files, pool.skipped


def make(out, per):
    os.makedirs(out, exist_ok=True)
    files, skipped = gather(out, per)
    images = wc.write_images(out, files, ["plain"])
    with open(os.path.join(out, "pool.json"), "w") as f:
        json.dump({"files": files, "images": images, "skipped": skipped}, f, indent=1)
    kinds = {}
    for e in files:
        kinds[e["kind"]] = kinds.get(e["kind"], 0) + 1
    print(json.dumps({"files": len(files), "kinds": len(kinds), "by kind": kinds,
                      "makers failed": len(skipped)}))


def check(out, program):
    """bench/whole_checks.py's classes over the plain images, and the files named on a
    Not checked whole line, by kind."""
    unchecked = {}
    plain = wc.frag.ServiceLog

    class Split(plain):
        markers = ("Not written whole:", "Not checked whole:")

        def new_lines(self):
            lines = super().new_lines()
            for line in lines:
                if "Not checked whole:" in line:
                    name = line.split("Not checked whole: ", 1)[1].split(" (", 1)[0].rsplit("/", 1)[-1]
                    kind = os.path.splitext(name)[1].lstrip(".").lower()
                    unchecked[kind] = unchecked.get(kind, 0) + 1
            return [line for line in lines if "Not written whole:" in line]

    wc.frag.ServiceLog = Split
    try:
        wc.check(out, program, "plain")
    finally:
        wc.frag.ServiceLog = plain
    print(json.dumps({"not checked whole, by kind": unchecked}, sort_keys=True))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=["make", "check"])
    ap.add_argument("dir")
    ap.add_argument("--per-kind", type=int, default=4)
    ap.add_argument("--server", default=os.path.join(os.path.dirname(HERE), "build", "main", "vtmvserver"))
    a = ap.parse_args()
    a.server = os.path.abspath(a.server)
    if a.mode == "make":
        make(a.dir, a.per_kind)
    else:
        check(a.dir, a.server)


if __name__ == "__main__":
    main()
