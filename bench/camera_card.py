#!/usr/bin/python3
"""A camera's card, shot full, emptied and shot full again three times, on FAT32 and exFAT,
and what comes back of its deleted files.

    /usr/bin/python3 bench/camera_card.py make DIR [--seed N] [--fs fat32,exfat]
                                              [--scale medium|large] [--metadata camera|plain]
    /usr/bin/python3 bench/camera_card.py make DIR --raw-only [--raw-times] [--seed N] [--fs ...]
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
or 640x480) with its .THM thumbnail (a 160x120 JPEG with EXIF). With --metadata camera (the
default) every photo and thumbnail also carries its maker's note as the bodies write it
(bench/camera_meta.py: 24,000 bytes, an IFD of the camera's records; Nikon's with a JPEG
preview in an IFD of its own, Canon's and Panasonic's offsets counted from the Exif header),
about a third of the photos a 40 KB ICC display profile (tone curves of 16-bit entries) and
two in five an editor's XMP packet (develop settings, tone curves, history, about 16 KB with its
padding), all written by exiftool; --metadata plain leaves the Exif tags and thumbnails
alone (the card of the figures measured before it). FAT32 is written by mtools
(first-fit: the FSInfo hint sent back to the volume's start before each file, each file 2 s
after the one before); exFAT by exfat-fuse on a loop device, mounted afresh for each
generation and each deletion (it takes the first free clusters), each file's times set 2 s
apart. Every choice is drawn from a seeded generator, so the card is the same on every run.

--raw-only makes a RAW-only camera's card instead: a first shoot into DCIM/100CANON of 12
uncompressed raws of one size (TIFF, 16-bit RGB by ImageMagick, 5.8 MB each, grained so that
no two are alike), a 13th raw larger (9.0 MB) and four clips (.MOV and .MP4); all of it
erased (deleted); a second shoot into DCIM/101CANON (both folders made when the card was
formatted) of the same plan, but its 13th raw smaller (3.7 MB): each of its 12 raws lands
exactly on one of the first shoot's, the smaller raw at the larger one's start, its clips
over the first clips; then the second shoot deleted on a PC, which wrote four texts with long
names into DCIM/101CANON (kept), taking the deleted entries' slots. The raws carry no time
of their own (their make and model only) unless --raw-times gives them Exif times.

Each deleted entry is sorted as bench/refilled_fat32.py sorts it: written_exact,
written_wrong (counted as written with other bytes: the fault), failed_whole,
failed_prefix, failed_as_read, nothing, no_entry; the service log's "Not written whole"
line gives each failed file's reason, and written_exact_not_checked and
written_wrong_not_checked count the files counted as written that its "Not checked whole"
lines name (the raw card's by generation and kind).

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
import camera_meta  # noqa: E402  (maker notes, ICC profiles and XMP packets)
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

    def __init__(self, work, seed, scale, meta="camera", raw_times=False):
        self.work = work
        self.scale = SCALES[scale]
        self.seed = seed
        self.rnd = random.Random(seed)
        self.meta = meta
        self.raw_times = raw_times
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
            return self.photo(bases, p, when, name)
        if kind == "thm":
            return self.thm(bases, p, when, name)
        if kind.startswith("raw"):
            return self.raw(bases, p, when)
        return self.clip(p)

    def exif(self, path, p, when, thumb=None, meta=None, size=None):
        """Writes the shot's Exif tags (and its thumbnail); with meta (camera_metadata's),
        the maker's note, and the editor's ICC profile and XMP packet where it has them."""
        stamp = time.strftime("%Y:%m:%d %H:%M:%S", time.gmtime(when))
        tags = [f"-Make={p['make']}", f"-Model={p['model']}", f"-DateTimeOriginal={stamp}",
                f"-CreateDate={stamp}", f"-ModifyDate={stamp}", "-Orientation#=1",
                "-ExposureTime=1/125", "-FNumber=5.6", "-ISO=200"]
        if size:
            tags += [f"-ExifImageWidth={size[0]}", f"-ExifImageHeight={size[1]}"]
        cmd = ["exiftool", "-q", "-overwrite_original", *tags]
        if thumb:
            cmd.append(f"-ThumbnailImage<={thumb}")
        if meta:
            for key, tag in (("note", "MakerNotes"), ("icc", "ICC_Profile"), ("xmp", "XMP")):
                if meta.get(key):
                    block = self.out(key + ".bin")
                    with open(block, "wb") as f:
                        f.write(meta[key])
                    cmd.append(f"-{tag}<={block}")
        run(*cmd, path)
        if meta and camera_meta.moved_offsets(p["make"]):
            # The note's offsets count from the Exif TIFF header, as the maker's do: -F
            # moves them to where the note now lies (a pass that rewrites the tags).
            run("exiftool", "-q", "-F", "-overwrite_original", *tags, path)

    def metadata(self, name, p, preview=None):
        """The maker note, ICC profile and XMP packet of a shot (None: plain Exif), drawn
        from a generator of the shot's own, so that the card's other choices are those of
        the plain card."""
        if self.meta != "camera":
            return None
        rnd = random.Random(f"{self.seed}:{name}")
        out = {"note": camera_meta.maker_note(p["make"], p["model"], rnd, preview)}
        if p.get("quality") and rnd.random() < 0.35:
            out["icc"] = camera_meta.icc_profile(rnd)
        if p.get("quality") and rnd.random() < 0.4:
            out["xmp"] = camera_meta.xmp_packet(
                rnd, p["when"], "Adobe Photoshop Lightroom Classic 13.2 (Windows)",
                rnd.sample(["holiday", "family", "garden", "city", "beach", "mountains",
                            "birthday", "snow", "lake", "market"], 3))
        return out

    def preview(self, ppm, p, size="320x212!"):
        """Nikon's bodies keep a preview in the maker note: a small JPEG of the shot."""
        if self.meta != "camera" or not p["make"].startswith("NIKON"):
            return None
        small, jpg = self.out("preview.ppm"), self.out("preview.jpg")
        run(CONVERT, ppm, "-resize", size, small)
        run("cjpeg", "-quality", "80", "-outfile", jpg, small)
        return read(jpg)

    def photo(self, bases, p, when, name):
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
        meta = self.metadata(name, dict(p, when=when), self.preview(ppm, p))
        self.exif(jpg, p, when, thumb, meta, (w, h) if meta else None)
        return read(jpg)

    def thm(self, bases, p, when, name):
        small, thm = self.out("thm.ppm"), self.out("thm.jpg")
        run(CONVERT, bases[p["base"]], "-resize", "160x120!", "-seed", str(p["seed"] % 1000),
            "-attenuate", "0.3", "+noise", "Gaussian", small)
        run("cjpeg", "-quality", "80", "-outfile", thm, small)
        meta = self.metadata(name, dict(p, when=when), self.preview(small, p, "120x80!"))
        self.exif(thm, p, when, None, meta, (160, 120) if meta else None)
        return read(thm)

    def raw(self, bases, p, when):
        w, h = p["size"]
        tif = self.out("raw.tif")
        noise = ["-seed", str(p["noise"]), "-attenuate", "0.3", "+noise", "Gaussian"] \
            if "noise" in p else []
        run(CONVERT, bases[p["base"]], "-resize", f"{w}x{h}!", *noise, "-depth", "16",
            "-compress", "LZW" if p["lzw"] else "None", tif)
        if p["tiffcp"]:
            again = self.out("raw2.tif")
            run("tiffcp", "-c", "lzw" if p["lzw"] else "none", tif, again)
            tif = again
        if p.get("no_time"):
            # A raw that carries no time of its own: the maker and model only.
            run("exiftool", "-q", "-overwrite_original", "-ModifyDate=", "-DateTime=",
                f"-Make={p['make']}", f"-Model={p['model']}", tif)
        else:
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


# The RAW-only camera: its folder per shoot, and the sizes of its uncompressed raws (16-bit
# RGB, so every raw of one size has the same structure): the usual size, and the one shot
# last in each shoot, larger in the first and smaller in the second.
RAW_ONLY = {1: "DCIM/100CANON", 2: "DCIM/101CANON"}
RAW_SIZES = {"raw": (1200, 800), "raw_large": (1504, 1000), "raw_small": (960, 640)}
RAWS = 12
CLIPS = ("MOV", "MP4", "MOV", "MP4")
# What the PC wrote into the second shoot's folder once its files were deleted there: live
# files whose long names take the deleted entries' slots.
PC_FILES = ("Notes from the shoot, second day.txt", "Lights and positions for the set.txt",
            "Photos picked for printing, first round.txt", "Model release forms to send.txt")


def raw_only_generations(work, seed, raw_times):
    """{gen: [(path, kind, bytes, when)]} of the RAW-only camera's two shoots, and the PC's
    files [(path, bytes, when)]: each shoot 12 raws of one size, a raw of another size and
    four clips, numbered on from the shoot before."""
    shots = Shots(work, seed, "medium", meta="plain")
    bases = shots.bases()
    make, model = "Canon", "Canon EOS 5DS R"
    out, number = {}, 0
    for gen in (1, 2):
        folder, items = RAW_ONLY[gen], []
        for k in range(RAWS + 1):
            number += 1
            kind = "raw" if k < RAWS else ("raw_large" if gen == 1 else "raw_small")
            items.append((f"{folder}/IMG_{number:04d}.CR2", kind,
                          dict(base=shots.rnd.randrange(12), size=RAW_SIZES[kind], lzw=False,
                               tiffcp=False, make=make, model=model, no_time=not raw_times,
                               noise=shots.rnd.randrange(1 << 20))))
        for ext in CLIPS:
            number += 1
            items.append((f"{folder}/MVI_{number:04d}.{ext}", "clip",
                          dict(seconds=shots.rnd.randint(3, 5), big=shots.rnd.random() < 0.5,
                               seed=shots.rnd.randrange(1 << 30), ext=ext)))
        whens = [EPOCH[gen] + 2 * i for i in range(len(items))]
        datas = list(shots.jobs.map(lambda a: shots.make(bases, *a), zip(items, whens)))
        out[gen] = [(name, kind, data, when)
                    for (name, kind, _), data, when in zip(items, datas, whens)]
    rnd = random.Random(f"{seed}:pc")
    words = ("light", "stand", "left", "right", "frame", "print", "matte", "gloss", "model",
             "release", "send", "monday", "window", "reflector", "backdrop", "grey")
    pc = []
    for i, name in enumerate(PC_FILES):
        lines = [" ".join(rnd.choice(words) for _ in range(rnd.randint(4, 11)))
                 for _ in range(rnd.randint(30, 90))]
        pc.append((f"{RAW_ONLY[2]}/{name}", ("\r\n".join(lines) + "\r\n").encode(),
                   EPOCH[2] + 86400 + 60 * i))
    return out, pc


def generations(work, seed, scale, meta="camera"):
    """{gen: [(path, kind, bytes, when)]} of the three generations."""
    shots = Shots(work, seed, scale, meta)
    bases = shots.bases()
    out, number = {}, 0
    for gen in (1, 2, 3):
        items, number = shots.plan(gen, number)
        whens = [EPOCH[gen] + 2 * i for i in range(len(items))]
        datas = list(shots.jobs.map(lambda a: shots.make(bases, *a), zip(items, whens)))
        out[gen] = [(name, kind, data, when)
                    for (name, kind, _), data, when in zip(items, datas, whens)]
    return out


def folder_of(files):
    return os.path.dirname(files[0][0])


def write_fat32(image_path, gens, after=(), folders_first=False):
    """after: the files written (first-fit, and kept) once every generation is deleted;
    folders_first: every generation's folder made before the first generation's files, so
    that a generation of files of the same sizes lands exactly on the one before."""
    image = volumes.make_fat(image_path, SIZE, fat=32, cluster=CLUSTER, label="EOS_DIGITAL",
                             serial="43414d31", disk_id="43414d31", when=EPOCH[1])
    volumes.mkdir(image, "DCIM", when=EPOCH[1])
    if folders_first:
        volumes.mkdir(image, [folder_of(files) for files in gens.values()], when=EPOCH[1])
    for gen, files in gens.items():
        folder = folder_of(files)
        volumes.hint(image, 1)
        if not folders_first:
            volumes.mkdir(image, folder, when=EPOCH[gen] - 2)
        volumes.put(image, [(name, data) for name, _, data, _ in files], when=EPOCH[gen],
                    first=2, step=2)
        volumes.delete(image, f"{folder}/*", when=EPOCH[gen] + 2 * len(files) + 60)
    for name, data, when in after:
        volumes.put(image, [(name, data)], when=when, first=2)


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


def write_exfat(image_path, gens, work, after=(), folders_first=False):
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
        if folders_first:
            for files in gens.values():
                os.makedirs(os.path.join(card.mnt, folder_of(files)))
    for gen, files in gens.items():
        folder = folder_of(files)
        with card:
            os.makedirs(os.path.join(card.mnt, folder), exist_ok=folders_first)
            for name, _, data, when in files:
                dst = os.path.join(card.mnt, name)
                with open(dst, "wb") as f:
                    f.write(data)
                os.utime(dst, (when, when))
            os.utime(os.path.join(card.mnt, folder), (EPOCH[gen] - 2,) * 2)
        with card:
            for name in os.listdir(os.path.join(card.mnt, folder)):
                os.remove(os.path.join(card.mnt, folder, name))
    if after:
        with card:
            for name, data, when in after:
                dst = os.path.join(card.mnt, name)
                with open(dst, "wb") as f:
                    f.write(data)
                os.utime(dst, (when, when))


def make(out, seed, kinds, scale, meta="camera", raw_only=False, raw_times=False):
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="vtmv-camera-") as work:
        if raw_only:
            gens, after = raw_only_generations(work, seed, raw_times)
        else:
            gens, after = generations(work, seed, scale, meta), []
        manifest = []
        for gen, files in gens.items():
            for name, kind, data, when in files:
                manifest.append({"path": name, "size": len(data), "sha256": frag.sha(data),
                                 "state": "deleted", "gen": gen, "kind": kind})
        for name, data, when in after:
            manifest.append({"path": name, "size": len(data), "sha256": frag.sha(data),
                             "state": "live", "gen": 0, "kind": "pc"})
        for fs in kinds:
            card_dir = os.path.join(out, fs)
            shutil.rmtree(card_dir, ignore_errors=True)
            os.makedirs(card_dir)
            image = os.path.join(card_dir, "camera.img")
            if fs == "fat32":
                write_fat32(image, gens, after, folders_first=raw_only)
            else:
                write_exfat(image, gens, work, after, folders_first=raw_only)
            for files in [*gens.values(), [(n, "pc", d, w) for n, d, w in after]]:
                for name, _, data, _ in files:
                    keep = os.path.join(card_dir, "truth", name)
                    os.makedirs(os.path.dirname(keep), exist_ok=True)
                    with open(keep, "wb") as f:
                        f.write(data)
            with open(os.path.join(card_dir, "manifest.json"), "w", encoding="utf-8") as f:
                json.dump({"image": "camera.img", "start": START, "seed": seed, "fs": fs,
                           "scale": "raw-only" if raw_only else scale,
                           "metadata": "plain" if raw_only else meta,
                           "raw_times": raw_times, "files": manifest}, f, indent=1)
            print(f"{image}: {len(manifest)} files written, "
                  f"{sum(e['state'] == 'deleted' for e in manifest)} deleted")
    for gen in sorted(gens):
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
    ap.add_argument("--metadata", choices=["camera", "plain"], default="camera",
                    help="camera (the default): the photos carry their maker's note (24,000 "
                    "bytes, Nikon's with a preview), some an editor's 40 KB ICC profile and "
                    "XMP packet; plain: Exif tags and thumbnails only (make)")
    ap.add_argument("--raw-only", action="store_true",
                    help="a RAW-only camera's card instead: two shoots of uncompressed raws "
                    "of one size, each shoot's last raw of another size, and clips; the "
                    "second shoot deleted on a PC, which then wrote files of its own into "
                    "the folder (make)")
    ap.add_argument("--raw-times", action="store_true",
                    help="with --raw-only: the raws carry Exif times (by default none)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--show", default="written_wrong",
                    help="the kinds whose files are named, comma-separated")
    a = ap.parse_args()
    kinds = [k for k in a.fs.split(",") if k]
    show = tuple(k for k in a.show.split(",") if k)
    if a.mode == "make":
        make(a.dir, a.seed, kinds, a.scale, a.metadata, a.raw_only, a.raw_times)
        return
    for fs in kinds:
        card = os.path.join(a.dir, fs)
        print(f"== {fs}", flush=True)
        with open(os.path.join(card, "manifest.json"), encoding="utf-8") as f:
            by_kind = json.load(f).get("scale") == "raw-only"
        gen_of = (lambda e: f"generation {e['gen']}, {e['kind']}") if by_kind \
            else refill.generation
        if a.mode == "undelete":
            frag.per_file(card, a.server, gen_of=gen_of, show=show)
        elif a.mode == "tsk":
            frag.tsk(card, gen_of=gen_of, show=show)
        else:
            frag.timing(card, a.server, a.runs)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
