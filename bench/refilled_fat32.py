#!/usr/bin/python3
"""A FAT32 card filled, emptied, refilled and emptied again, and what comes back of it.

    /usr/bin/python3 bench/refilled_fat32.py make DIR [--seed N]
        builds DIR/refilled.img (an MBR disk of 512 MiB, one FAT32 partition from sector
        2048, 4 KiB clusters), DIR/manifest.json and DIR/truth/ (a copy of every file);
    /usr/bin/python3 bench/refilled_fat32.py undelete DIR [--server PROGRAM]
        one undelete request over the websocket for each deleted entry, each into a folder
        of its own, so that each answer tells whether its own file counts as written;
        counted per generation;
    /usr/bin/python3 bench/refilled_fat32.py tsk DIR
        tsk_recover on the same image, sorted the same way;
    /usr/bin/python3 bench/refilled_fat32.py time DIR [--server PROGRAM] [--runs N]
        reading the image, tsk_recover and the service's undelete of every deleted file in
        one request (the walk included), in turn, N times (bench/fragmented_fat32.py's).

The card's life, as a camera's or a phone's card goes: 500 files of the first generation
(JPEG photos, PNG pictures, PDF letters, texts, gzip and ZIP archives, WAV, FLAC, Ogg and MP3
recordings) are written first-fit with mtools (the FSInfo next-free hint is pointed at the
volume's start before each file, so each file takes the first free clusters), into four
folders, each file 2 s after the one before; all of them are deleted; a month later 500
files of the second generation are written first-fit the same way into four new folders
(DCIM/101PHOTO and three at the root, which take their clusters first-fit too), over the
first generation's clusters, and deleted in turn. Every folder stays, so every deleted entry of both generations stays.

The files are this machine's Debian files and what Debian's tools make of them: photos
cropped by jpegtran from pictures that ImageMagick enlarged and grained, PNG pictures as
the packages ship them, letters typeset from the packages' copyright texts (PostScript
written here, PDF by ps2pdf), the packages' texts and compressed changelogs, ZIP archives
of texts by zip, recordings made by sox and encoded by flac, oggenc and lame. Every choice
is drawn from a seeded generator (--seed), so the card is made the same on this machine
(ps2pdf's document ids aside).

Each deleted entry is sorted, by its own answer and the bytes written for it, into:
written_exact, written_wrong (counted as written with other bytes: the fault), failed_whole
(counted as failed, yet its bytes), failed_prefix (counted as failed, a true prefix of its
bytes), failed_as_read (counted as failed, bytes that are not its own prefix) and nothing
(counted as failed, nothing written). tsk_recover counts nothing: its file at full size
stands for written.

Needs mkfs.fat, mtools, sfdisk, ImageMagick (convert), jpegtran, ghostscript (ps2pdf), zip,
sox, flac, vorbis-tools (oggenc), lame and, for the yardstick, sleuthkit.
"""
import argparse
import concurrent.futures
import glob
import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import fragmented_fat32 as frag  # noqa: E402  (the websocket session and the sorting)

START = 2048                  # first sector of the partition
SECTORS = 512 * 2048          # a 512 MiB disk
CLUSTER_SECTORS = 8           # 4 KiB clusters
MAX_SIZE = 1536 * 1024
# Files of each kind per generation: 500 in all.
PER_GENERATION = {"jpeg": 140, "png": 90, "pdf": 40, "text": 100, "gz": 40, "zip": 30,
                  "wav": 20, "flac": 15, "ogg": 15, "mp3": 10}
FOLDERS = {1: {"photo": "DCIM/100PHOTO", "doc": "Documents", "audio": "Music",
               "download": "Downloads"},
           2: {"photo": "DCIM/101PHOTO", "doc": "Scans", "audio": "Recordings",
               "download": "Inbox"}}
FOLDER_OF = {"jpeg": "photo", "png": "download", "pdf": "doc", "text": "doc",
             "gz": "download", "zip": "download", "wav": "audio", "flac": "audio",
             "ogg": "audio", "mp3": "audio"}
EPOCH = {1: 1717236000, 2: 1719914400}   # 2024-06-01 10:00 and 2024-07-02 10:00 UTC
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"


def sha(data):
    return hashlib.sha256(data).hexdigest()


def run(*cmd, env=None, cwd=None):
    subprocess.run(cmd, check=True, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def candidates(patterns, min_size, max_size=MAX_SIZE):
    """Paths of distinct content matching the patterns, in a fixed order."""
    out, seen = [], set()
    for pattern in patterns:
        for p in sorted(glob.glob(pattern, recursive=True)):
            if not os.path.isfile(p) or os.path.islink(p):
                continue
            size = os.path.getsize(p)
            if size < min_size or size > max_size:
                continue
            with open(p, "rb") as f:
                digest = sha(f.read())
            if digest not in seen:
                seen.add(digest)
                out.append(p)
    return out


def read(path):
    with open(path, "rb") as f:
        return f.read()


def typeset(text, lines_per_page=60):
    return frag.typeset(text, lines_per_page)


class Pool:
    """The files of both generations, kind by kind, drawn with one seeded generator."""

    def __init__(self, work, seed):
        self.work = work
        self.rnd = random.Random(seed)
        self.n = {k: 2 * v for k, v in PER_GENERATION.items()}
        self.jobs = concurrent.futures.ThreadPoolExecutor(max_workers=6)

    def sample(self, paths, k):
        if len(paths) < k:
            raise SystemExit(f"only {len(paths)} files for {k}: {paths[:3]}...")
        return self.rnd.sample(paths, k)

    def out(self, name):
        return os.path.join(self.work, name)

    def files(self):
        kinds = {}
        texts = candidates(["/usr/share/doc/*/copyright", "/usr/share/common-licenses/*",
                            "/usr/share/doc/**/*.txt", "/usr/share/doc/**/README",
                            "/usr/share/doc/**/*.html"], 1500, 400 * 1024)
        self.rnd.shuffle(texts)
        kinds["text"] = [(os.path.basename(p), read(p)) for p in texts[:self.n["text"]]]
        rest = texts[self.n["text"]:]
        kinds["png"] = [(os.path.basename(p), read(p)) for p in
                        self.sample(candidates(["/usr/share/**/*.png"], 2000), self.n["png"])]
        kinds["gz"] = [(os.path.basename(p), read(p)) for p in
                       self.sample(candidates(["/usr/share/doc/**/*.gz"], 3000),
                                   self.n["gz"])]
        kinds["zip"] = self.zips(rest)
        kinds["pdf"] = self.letters()
        kinds["jpeg"] = self.photos()
        kinds.update(self.recordings())
        return kinds

    def zips(self, texts):
        out = []
        for i in range(self.n["zip"]):
            folder = self.out(f"zip{i}")
            os.makedirs(folder)
            for p in self.rnd.sample(texts, self.rnd.randint(2, 4)):
                dst = os.path.join(folder, os.path.basename(p))
                shutil.copyfile(p, dst)
                os.utime(dst, (EPOCH[1], EPOCH[1]))
            dst = self.out(f"bundle{i}.zip")
            run("zip", "-q", "-X", "-r", dst, ".", cwd=folder)
            out.append((f"bundle_{i:03d}.zip", read(dst)))
        return out

    def letters(self):
        sources = self.sample(candidates(["/usr/share/doc/*/copyright"], 3000, 200 * 1024),
                              self.n["pdf"])

        def one(i, p):
            src, dst = self.out(f"letter{i}.ps"), self.out(f"letter{i}.pdf")
            with open(src, "wb") as f:
                f.write(typeset(read(p).decode("utf-8", "replace")))
            env = dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH[1]))
            subprocess.run(["ps2pdf", src, dst], check=True, env=env, timeout=300,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            name = os.path.basename(os.path.dirname(p))
            return (f"letter_{name}.pdf", read(dst))
        return list(self.jobs.map(lambda a: one(*a), enumerate(sources)))

    def photos(self):
        """Crops of grained, enlarged pictures, as JPEG photos of several sizes."""
        bases = self.sample(candidates(["/usr/share/**/*.png"], 30000), 12)

        def base(i, p):
            dst = self.out(f"base{i}.jpg")
            run(CONVERT, p + "[0]", "-background", "white", "-flatten", "-resize",
                "2400x1800!", "-seed", str(i + 1), "-attenuate", "0.8", "+noise", "Gaussian",
                "-quality", "90", dst)
            return dst
        made = list(self.jobs.map(lambda a: base(*a), enumerate(bases)))
        crops = []
        for i in range(self.n["jpeg"]):
            w = self.rnd.randrange(480, 1921, 16)
            h = (w * 3 // 4) // 16 * 16
            x = self.rnd.randrange(0, 2400 - w + 1, 16)
            y = self.rnd.randrange(0, 1800 - h + 1, 16)
            crops.append((self.rnd.choice(made), f"{w}x{h}+{x}+{y}"))

        def crop(i, src, geometry):
            out = subprocess.run(["jpegtran", "-crop", geometry, "-copy", "none", src],
                                 check=True, capture_output=True).stdout
            return out
        return [("photo.jpg", d) for d in
                self.jobs.map(lambda a: crop(a[0], *a[1]), enumerate(crops))]

    def recordings(self):
        jobs = []
        for kind in ("wav", "flac", "ogg", "mp3"):
            for i in range(self.n[kind]):
                jobs.append((kind, i, self.rnd.randint(4, 32), self.rnd.randint(110, 880),
                             self.rnd.uniform(2, 9), self.rnd.choice(["22050", "44100"])))

        def one(kind, i, seconds, tone, wobble, rate):
            wav = self.out(f"rec_{kind}{i}.wav")
            run("sox", "-R", "-n", "-r", rate, "-b", "16", "-c", "1", wav, "synth",
                str(seconds), "pinknoise", "synth", "sine", "amod", str(tone),
                "tremolo", f"{wobble:.2f}", "60", "vol", "0.4")
            if kind == "wav":
                return kind, (f"memo_{i:03d}.wav", read(wav))
            dst = self.out(f"rec_{kind}{i}.{kind}")
            if kind == "flac":
                run("flac", "-s", "-f", "-o", dst, wav)
            elif kind == "ogg":
                run("oggenc", "-Q", "-s", str(1000 + i), "-q", "3", "-o", dst, wav)
            else:
                run("lame", "--quiet", "-b", "96", *(["--tt", f"take {i}", "--id3v2-only"]
                                                     if i % 2 else []), wav, dst)
            return kind, (f"take_{i:03d}.{kind}", read(dst))
        out = {k: [] for k in ("wav", "flac", "ogg", "mp3")}
        for kind, item in self.jobs.map(lambda a: one(*a), jobs):
            out[kind].append(item)
        return out


class Card:
    """The card's image and its clock: mtools stamps each folder and file it writes at its
    own time, 2 s after the one before, and takes the first free clusters for each."""

    def __init__(self, image):
        self.image = image
        self.spec = f"{image}@@{START * 512}"
        self.when = EPOCH[1]

    def mtools(self, *cmd):
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LANG="C.UTF-8", TZ="UTC",
                   SOURCE_DATE_EPOCH=str(self.when))
        run(cmd[0], "-i", self.spec, *cmd[1:], env=env)
        if cmd[0] in ("mcopy", "mmd"):
            self.when += 2

    def first_fit(self):
        """Points the FSInfo next-free hint before cluster 2: the next file takes the first
        free clusters of the volume."""
        with open(self.image, "r+b") as f:
            f.seek(START * 512)
            boot = f.read(512)
            fsinfo = struct.unpack_from("<H", boot, 48)[0]
            f.seek((START + fsinfo) * 512 + 492)
            f.write(struct.pack("<I", 1))


def unique(name, used):
    base, ext = os.path.splitext(name.lower().replace(" ", "_"))
    n, candidate = 1, f"{base}{ext}"
    while candidate in used:
        n += 1
        candidate = f"{base}_{n}{ext}"
    used.add(candidate)
    return candidate


def make(out, seed):
    shutil.rmtree(os.path.join(out, "truth"), ignore_errors=True)
    os.makedirs(out, exist_ok=True)
    image = os.path.join(out, "refilled.img")
    with tempfile.TemporaryDirectory(prefix="vtmv-refill-") as work:
        pool = Pool(work, seed)
        kinds = pool.files()
        generations = {}
        for gen in (1, 2):
            files = []
            for kind, n in PER_GENERATION.items():
                part = kinds[kind][(gen - 1) * n:gen * n]
                files += [(kind, name, data) for name, data in part]
            pool.rnd.shuffle(files)
            generations[gen] = files
        with open(image, "wb") as f:
            f.truncate(SECTORS * 512)
        subprocess.run(["sfdisk", "-q", image], check=True, stdout=subprocess.DEVNULL,
                       input=f"label: dos\nlabel-id: 0x52454649\n{START},,c\n".encode())
        run("mkfs.fat", "-F", "32", "-s", str(CLUSTER_SECTORS), "-n", "CARD", "-i",
            "52454649", "-h", str(START), f"--offset={START}", image,
            str((SECTORS - START) // 2))
        card = Card(image)
        manifest, used = [], set()
        for gen in (1, 2):
            card.when = max(card.when, EPOCH[gen])
            folders = FOLDERS[gen]
            for d in ["DCIM", *folders.values()]:
                if d != "DCIM" or gen == 1:
                    card.first_fit()
                    card.mtools("mmd", "::" + d)
            src = os.path.join(work, "f")
            for kind, name, data in generations[gen]:
                if kind == "jpeg":
                    name = time.strftime("img_%Y%m%d_%H%M%S.jpg", time.gmtime(card.when))
                path = f"{folders[FOLDER_OF[kind]]}/{unique(name, used)}"
                with open(src, "wb") as f:
                    f.write(data)
                card.first_fit()
                card.mtools("mcopy", src, "::" + path)
                keep = os.path.join(out, "truth", path)
                os.makedirs(os.path.dirname(keep), exist_ok=True)
                shutil.copyfile(src, keep)
                manifest.append({"path": path, "size": len(data), "sha256": sha(data),
                                 "state": "deleted", "gen": gen, "kind": kind})
            for d in folders.values():
                card.mtools("mdel", f"::{d}/*")
            card.when += 3600
    with open(os.path.join(out, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"image": "refilled.img", "start": START, "seed": seed,
                   "files": manifest}, f, indent=1)
    for gen in (1, 2):
        files = [e for e in manifest if e["gen"] == gen]
        print(f"generation {gen}: {len(files)} files, "
              f"{sum(e['size'] for e in files) / 2**20:.1f} MiB")
    print(f"{image}: {len(manifest)} files written, all deleted")


def generation(e):
    return f"generation {e['gen']}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mode", choices=["make", "undelete", "tsk", "time"])
    ap.add_argument("dir")
    ap.add_argument("--server", default=os.path.join(ROOT, "build", "main", "vtmvserver"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--show", default="written_wrong",
                    help="the kinds whose files are named, comma-separated")
    a = ap.parse_args()
    show = tuple(k for k in a.show.split(",") if k)
    if a.mode == "make":
        make(a.dir, a.seed)
    elif a.mode == "undelete":
        frag.per_file(a.dir, a.server, gen_of=generation, show=show)
    elif a.mode == "tsk":
        frag.tsk(a.dir, gen_of=generation, show=show)
    else:
        frag.timing(a.dir, a.server, a.runs)


if __name__ == "__main__":
    main()
