#!/usr/bin/python3
"""A camera's card, shot full, emptied and shot full again three times, on FAT32 and exFAT,
and what comes back of its deleted files.

    /usr/bin/python3 bench/camera_card.py make DIR [--seed N] [--fs fat32,exfat]
                                              [--scale medium|large]
        builds DIR/fat32/ and DIR/exfat/, each camera.img (an MBR disk of 512 MiB, one
        partition from sector 2048, 4 KiB clusters), manifest.json and truth/ (a copy of
        every file); exFAT needs root, FUSE and a loop device;
    /usr/bin/python3 bench/camera_card.py undelete DIR [--fs ...] [--server PROGRAM]
        one undelete request over the websocket for each deleted entry, each into a folder
        of its own, counted per generation (bench/fragmented_fat32.py's per-file mode);
    /usr/bin/python3 bench/camera_card.py tsk DIR [--fs ...]
        tsk_recover on the same images, sorted the same way;
    /usr/bin/python3 bench/camera_card.py time DIR [--fs ...] [--server PROGRAM] [--runs N]
        reading the image, tsk_recover and the service's undelete of every deleted file in
        one request, in turn, N times (bench/fragmented_fat32.py's).

The card's life: three generations of shots, each in a folder of its own (DCIM/100CANON,
DCIM/101NIKON, DCIM/102PANA), written first-fit over the clusters of the generation before,
and deleted whole before the next (a camera's "format" that only frees the files, or a
user's "delete all"). A generation is a run of shots in camera order: photos (JPEG by cjpeg
from crops of grained, enlarged pictures of this machine's packages, with EXIF tags and,
for every second photo, an EXIF thumbnail, written by exiftool), a raw file after every
third photo (a TIFF of 16-bit samples by ImageMagick, uncompressed or LZW, some rewritten
by tiffcp, named .CR2, .NEF or .DNG after the generation's camera), and every eighth shot a
clip (H.264 and PCM in a .MOV, or H.264 and AAC in an .MP4, by ffmpeg, 2 to 6 s at 320x240
or 640x480) with its .THM thumbnail (a 160x120 JPEG with EXIF). FAT32 is written by mtools
(first-fit: the FSInfo hint sent back to the volume's start before each file, each file 2 s
after the one before); exFAT by exfat-fuse on a loop device, mounted afresh for each
generation and each deletion (it takes the first free clusters), each file's times set 2 s
apart. Every choice is drawn from a seeded generator, so the card is the same on every run.

Each deleted entry is sorted as bench/refilled_fat32.py sorts it: written_exact,
written_wrong (counted as written with other bytes: the fault), failed_whole,
failed_prefix, failed_as_read, nothing, no_entry; the service log's "Not written whole"
line gives each failed file's reason.

Needs mkfs.fat, mtools, sfdisk, exfatprogs (mkfs.exfat), exfat-fuse, losetup,
ImageMagick (convert), libjpeg-turbo-progs (cjpeg), libimage-exiftool-perl, libtiff-tools
(tiffcp), ffmpeg and, for the yardstick, sleuthkit.
"""
import argparse
import concurrent.futures
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import fragmented_fat32 as frag  # noqa: E402  (the websocket session and the sorting)
import refilled_fat32 as refill  # noqa: E402  (the card's geometry, the source pictures)
import volumes  # noqa: E402  (tests/e2e: mkfs.fat and mtools, first-fit)

SIZE = refill.SECTORS * 512       # 512 MiB disk
START = refill.START
CLUSTER = refill.CLUSTER_SECTORS * 512
SHOTS = 150                       # shots per generation
CAMERAS = {1: ("DCIM/100CANON", "IMG_", "CR2", "MVI_", "MOV", "Canon", "Canon EOS 80D"),
           2: ("DCIM/101NIKON", "DSC_", "NEF", "DSC_", "MP4", "NIKON CORPORATION",
               "NIKON D7500"),
           3: ("DCIM/102PANA", "P102", "DNG", "P102", "MP4", "Panasonic", "DC-GX9")}
EPOCH = {1: 1711965600, 2: 1717236000, 3: 1722506400}  # 2024-04-01, 06-01, 08-01 10:00
CONVERT = refill.CONVERT
# Widths (from, to) of the photos' crops and of the raw files: a medium generation takes
# about 200 MiB of the card, so each one covers part of the one before and leaves the rest;
# a large one about 420 MiB, so each one covers nearly all of the one before.
SCALES = {"medium": {"photo": (640, 1601), "raw": (480, 1073)},
          "large": {"photo": (960, 2401), "raw": (800, 1601)}}


def run(*cmd, cwd=None):
    subprocess.run(cmd, check=True, cwd=cwd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Shots:
    """The files of the three generations, drawn with one seeded generator."""

    def __init__(self, work, seed, scale):
        self.work = work
        self.scale = SCALES[scale]
        self.rnd = random.Random(seed)
        self.jobs = concurrent.futures.ThreadPoolExecutor(max_workers=6)
        self.n = 0

    def out(self, name):
        self.n += 1
        return os.path.join(self.work, f"{self.n:05d}_{name}")

    def bases(self):
        """Twelve 2400x1800 pictures of grain over this machine's pictures, as PPM."""
        sources = self.rnd.sample(refill.candidates(["/usr/share/**/*.png"], 30000), 12)
        outs = [self.out("base.ppm") for _ in sources]

        def one(i, p, dst):
            run(CONVERT, p + "[0]", "-background", "white", "-flatten", "-resize",
                "2400x1800!", "-seed", str(i + 1), "-attenuate", "0.8", "+noise",
                "Gaussian", dst)
            return dst
        return list(self.jobs.map(lambda a: one(*a), [(i, p, d) for i, (p, d) in
                                                       enumerate(zip(sources, outs))]))

    def plan(self, gen, first_number):
        """The shots of a generation: (name, kind, parameters), in camera order."""
        folder, prefix, raw, clip_prefix, clip_ext, make, model = CAMERAS[gen]
        out, number = [], first_number
        for i in range(SHOTS):
            number += 1
            if i % 8 == 7:
                seconds = self.rnd.randint(2, 6)
                big = self.rnd.random() < 0.4
                out.append((f"{folder}/{clip_prefix}{number:04d}.{clip_ext}", "clip",
                            dict(seconds=seconds, big=big, seed=self.rnd.randrange(1 << 30),
                                 ext=clip_ext)))
                out.append((f"{folder}/{clip_prefix}{number:04d}.THM", "thm",
                            dict(base=self.rnd.randrange(12), make=make, model=model,
                                 seed=self.rnd.randrange(1 << 30))))
                continue
            w = self.rnd.randrange(*self.scale["photo"], 16)
            h = (w * 3 // 4) // 16 * 16
            crop = (w, h, self.rnd.randrange(0, 2400 - w + 1, 16),
                    self.rnd.randrange(0, 1800 - h + 1, 16))
            photo = dict(base=self.rnd.randrange(12), crop=crop,
                         quality=self.rnd.choice([85, 90, 92, 95]),
                         thumb=i % 2 == 0, make=make, model=model,
                         progressive=self.rnd.random() < 0.1)
            out.append((f"{folder}/{prefix}{number:04d}.JPG", "photo", photo))
            if i % 3 == 0:
                rw = self.rnd.randrange(*self.scale["raw"], 16)
                rh = (rw * 2 // 3) // 16 * 16
                out.append((f"{folder}/{prefix}{number:04d}.{raw}", "raw",
                            dict(base=photo["base"], size=(rw, rh),
                                 lzw=self.rnd.random() < 0.4, tiffcp=self.rnd.random() < 0.5,
                                 make=make, model=model)))
        return out, number

    def make(self, bases, item, when):
        name, kind, p = item
        if kind == "photo":
            return self.photo(bases, p, when)
        if kind == "thm":
            return self.thm(bases, p, when)
        if kind == "raw":
            return self.raw(bases, p, when)
        return self.clip(p)

    def exif(self, path, p, when, thumb=None):
        stamp = time.strftime("%Y:%m:%d %H:%M:%S", time.gmtime(when))
        cmd = ["exiftool", "-q", "-overwrite_original", f"-Make={p['make']}",
               f"-Model={p['model']}", f"-DateTimeOriginal={stamp}",
               f"-CreateDate={stamp}", f"-ModifyDate={stamp}", "-Orientation#=1",
               "-ExposureTime=1/125", "-FNumber=5.6", "-ISO=200"]
        if thumb:
            cmd.append(f"-ThumbnailImage<={thumb}")
        run(*cmd, path)

    def photo(self, bases, p, when):
        w, h, x, y = p["crop"]
        ppm, jpg = self.out("crop.ppm"), self.out("photo.jpg")
        run(CONVERT, bases[p["base"]], "-crop", f"{w}x{h}+{x}+{y}", "+repage", ppm)
        run("cjpeg", "-quality", str(p["quality"]), *(["-progressive"] if p["progressive"]
                                                       else []), "-outfile", jpg, ppm)
        thumb = None
        if p["thumb"]:
            small, thumb = self.out("small.ppm"), self.out("thumb.jpg")
            run(CONVERT, ppm, "-resize", "160x120!", small)
            run("cjpeg", "-quality", "75", "-outfile", thumb, small)
        self.exif(jpg, p, when, thumb)
        return read(jpg)

    def thm(self, bases, p, when):
        small, thm = self.out("thm.ppm"), self.out("thm.jpg")
        run(CONVERT, bases[p["base"]], "-resize", "160x120!", "-seed", str(p["seed"] % 1000),
            "-attenuate", "0.3", "+noise", "Gaussian", small)
        run("cjpeg", "-quality", "80", "-outfile", thm, small)
        self.exif(thm, p, when)
        return read(thm)

    def raw(self, bases, p, when):
        w, h = p["size"]
        tif = self.out("raw.tif")
        run(CONVERT, bases[p["base"]], "-resize", f"{w}x{h}!", "-depth", "16",
            "-compress", "LZW" if p["lzw"] else "None", tif)
        if p["tiffcp"]:
            again = self.out("raw2.tif")
            run("tiffcp", "-c", "lzw" if p["lzw"] else "none", tif, again)
            tif = again
        self.exif(tif, p, when)
        return read(tif)

    def clip(self, p):
        dst = self.out("clip." + p["ext"].lower())
        size = "640x480" if p["big"] else "320x240"
        audio = ["-c:a", "pcm_s16le"] if p["ext"] == "MOV" else ["-c:a", "aac", "-b:a", "96k"]
        run("ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
            f"testsrc2=size={size}:rate=25:duration={p['seconds']}", "-f", "lavfi", "-i",
            f"sine=frequency={200 + p['seed'] % 600}:sample_rate=48000:"
            f"duration={p['seconds']}",
            "-vf", f"noise=alls=24:allf=t:all_seed={p['seed']}", "-c:v", "libx264",
            "-preset", "veryfast", "-b:v", "2500k" if p["big"] else "1200k",
            "-pix_fmt", "yuv420p", *audio, "-map_metadata", "-1", "-fflags", "+bitexact",
            "-flags:v", "+bitexact", "-flags:a", "+bitexact", dst)
        return read(dst)


def generations(work, seed, scale):
    """{gen: [(path, kind, bytes, when)]} of the three generations."""
    shots = Shots(work, seed, scale)
    bases = shots.bases()
    out, number = {}, 0
    for gen in (1, 2, 3):
        items, number = shots.plan(gen, number)
        whens = [EPOCH[gen] + 2 * i for i in range(len(items))]
        datas = list(shots.jobs.map(lambda a: shots.make(bases, *a), zip(items, whens)))
        out[gen] = [(name, kind, data, when)
                    for (name, kind, _), data, when in zip(items, datas, whens)]
    return out


def write_fat32(image_path, gens):
    image = volumes.make_fat(image_path, SIZE, fat=32, cluster=CLUSTER, label="EOS_DIGITAL",
                             serial="43414d31", disk_id="43414d31", when=EPOCH[1])
    volumes.mkdir(image, "DCIM", when=EPOCH[1])
    for gen, files in gens.items():
        folder = CAMERAS[gen][0]
        volumes.hint(image, 1)
        volumes.mkdir(image, folder, when=EPOCH[gen] - 2)
        volumes.put(image, [(name, data) for name, _, data, _ in files], when=EPOCH[gen],
                    first=2, step=2)
        volumes.delete(image, f"{folder}/*", when=EPOCH[gen] + 2 * len(files) + 60)


class ExfatCard:
    """The exFAT card's loop device and its exfat-fuse mounts (in the foreground, so that
    the unmount waits for everything to be written back)."""

    def __init__(self, image, work):
        self.image, self.work = image, work
        self.mnt = os.path.join(work, "mnt")
        os.makedirs(self.mnt, exist_ok=True)
        self.loop = None
        self.proc = None

    def attach(self):
        self.loop = subprocess.run(["losetup", "-f", "--show", "-o", str(START * 512),
                                    "--sizelimit", str(SIZE - START * 512), self.image],
                                   check=True, capture_output=True, text=True).stdout.strip()

    def detach(self):
        if self.loop:
            subprocess.run(["losetup", "-d", self.loop], check=False)
            self.loop = None

    def __enter__(self):
        self.attach()
        log = open(os.path.join(self.work, "fuse.log"), "ab")
        self.proc = subprocess.Popen(["mount.exfat-fuse", "-d", self.loop, self.mnt],
                                     stdout=log, stderr=log, stdin=subprocess.DEVNULL)
        for _ in range(100):
            if subprocess.run(["mountpoint", "-q", self.mnt]).returncode == 0:
                return self
            time.sleep(0.1)
        self.__exit__()
        raise RuntimeError(f"exfat-fuse did not mount {self.image}")

    def __exit__(self, *_):
        os.sync()
        if subprocess.run(["mountpoint", "-q", self.mnt]).returncode == 0:
            subprocess.run(["umount", self.mnt], check=False)
        if self.proc:
            self.proc.wait(timeout=120)
            self.proc = None
        self.detach()


def write_exfat(image_path, gens, work):
    with open(image_path, "wb") as f:
        f.truncate(SIZE)
    subprocess.run(["sfdisk", "-q", image_path], check=True, stdout=subprocess.DEVNULL,
                   input=f"label: dos\nlabel-id: 0x43414d32\n{START},,7\n".encode())
    card = ExfatCard(image_path, work)
    card.attach()
    try:
        run("mkfs.exfat", "-c", str(CLUSTER), "-L", "CAMERA", card.loop)
    finally:
        card.detach()
    with card:
        os.makedirs(os.path.join(card.mnt, "DCIM"))
        os.utime(os.path.join(card.mnt, "DCIM"), (EPOCH[1], EPOCH[1]))
    for gen, files in gens.items():
        folder = CAMERAS[gen][0]
        with card:
            os.makedirs(os.path.join(card.mnt, folder))
            for name, _, data, when in files:
                dst = os.path.join(card.mnt, name)
                with open(dst, "wb") as f:
                    f.write(data)
                os.utime(dst, (when, when))
            os.utime(os.path.join(card.mnt, folder), (EPOCH[gen] - 2,) * 2)
        with card:
            for name in os.listdir(os.path.join(card.mnt, folder)):
                os.remove(os.path.join(card.mnt, folder, name))


def make(out, seed, kinds, scale):
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="vtmv-camera-") as work:
        gens = generations(work, seed, scale)
        manifest = []
        for gen, files in gens.items():
            for name, kind, data, when in files:
                manifest.append({"path": name, "size": len(data), "sha256": frag.sha(data),
                                 "state": "deleted", "gen": gen, "kind": kind})
        for fs in kinds:
            card_dir = os.path.join(out, fs)
            shutil.rmtree(card_dir, ignore_errors=True)
            os.makedirs(card_dir)
            image = os.path.join(card_dir, "camera.img")
            if fs == "fat32":
                write_fat32(image, gens)
            else:
                write_exfat(image, gens, work)
            for files in gens.values():
                for name, _, data, _ in files:
                    keep = os.path.join(card_dir, "truth", name)
                    os.makedirs(os.path.dirname(keep), exist_ok=True)
                    with open(keep, "wb") as f:
                        f.write(data)
            with open(os.path.join(card_dir, "manifest.json"), "w", encoding="utf-8") as f:
                json.dump({"image": "camera.img", "start": START, "seed": seed, "fs": fs,
                       "scale": scale,
                           "files": manifest}, f, indent=1)
            print(f"{image}: {len(manifest)} files written, all deleted")
    for gen in (1, 2, 3):
        files = [e for e in manifest if e["gen"] == gen]
        kinds_here = {}
        for e in files:
            kinds_here[e["kind"]] = kinds_here.get(e["kind"], 0) + 1
        print(f"generation {gen}: {len(files)} files, "
              f"{sum(e['size'] for e in files) / 2**20:.1f} MiB, {kinds_here}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("mode", choices=["make", "undelete", "tsk", "time"])
    ap.add_argument("dir")
    ap.add_argument("--fs", default="fat32,exfat")
    ap.add_argument("--server", default=os.path.join(ROOT, "build", "main", "vtmvserver"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--scale", choices=sorted(SCALES), default="medium",
                    help="the widths of the photos and raw files (make)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--show", default="written_wrong",
                    help="the kinds whose files are named, comma-separated")
    a = ap.parse_args()
    kinds = [k for k in a.fs.split(",") if k]
    show = tuple(k for k in a.show.split(",") if k)
    if a.mode == "make":
        make(a.dir, a.seed, kinds, a.scale)
        return
    for fs in kinds:
        card = os.path.join(a.dir, fs)
        print(f"== {fs}", flush=True)
        if a.mode == "undelete":
            frag.per_file(card, a.server, gen_of=refill.generation, show=show)
        elif a.mode == "tsk":
            frag.tsk(card, gen_of=refill.generation, show=show)
        else:
            frag.timing(card, a.server, a.runs)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
