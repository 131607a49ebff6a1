#!/usr/bin/python3
"""Seams in a picture's coded data: how many spliced JPEGs the decode still vouches for.

    /usr/bin/python3 bench/jpeg_seams.py make DIR [--every N]
        makes DIR/photos/: pairs of pictures (ImageMagick plasma with noise, and this
        machine's own photos re-encoded) coded by each encoder and setting below, the two
        of a pair with the same settings (cjpeg's standard tables: the same tables); and
        DIR/splices/: for the first of each pair, every 4 KiB cluster (at a multiple of
        4096 bytes from the file's start) that lies wholly in its coded data, replaced by
        the same cluster of the pair's second, by zeros and by text (with --every N, only
        every N-th of them in name order: the splices that "check --every N" would take of
        them all, written as "check" is then run with --every 1);
    /usr/bin/python3 bench/jpeg_seams.py check DIR --bench PROGRAM [--real] [--jobs N] [--every N]
        runs PROGRAM (the build's bench_jpeg_seams_check) over every splice and prints,
        per setting and kind of splice, the splices tried and vouched; with --real, also
        every *.jpg/*.jpeg under /usr, the repository's test fixtures, DIR/photos and
        DIR/wholes (ripples and smooth shadings, five settings), and the ones refused (each
        named);
    /usr/bin/python3 bench/jpeg_seams.py time DIR --bench PROGRAM
        the decode's rate over DIR/photos (Google Benchmark's bytes a second).
"""
import argparse
import collections
import math
import os
import subprocess
import sys
import tempfile

CLUSTER = 4096
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name: (command from a PPM on stdin to a JPEG on stdout)
SETTINGS = {
    "cjpeg-q75-420": "cjpeg -quality 75 -sample 2x2",
    "cjpeg-q90-422": "cjpeg -quality 90 -sample 2x1",
    "cjpeg-q95-444": "cjpeg -quality 95 -sample 1x1",
    "cjpeg-q90-420-restart1": "cjpeg -quality 90 -sample 2x2 -restart 1",
    "cjpeg-q75-444-restart8B": "cjpeg -quality 75 -sample 1x1 -restart 8B",
    "cjpeg-q90-grey": "cjpeg -quality 90 -grayscale",
    "cjpeg-q75-420-progressive": "cjpeg -quality 75 -sample 2x2 -progressive",
    "cjpeg-q95-444-progressive": "cjpeg -quality 95 -sample 1x1 -progressive",
    "jpegtran-optimize-q90-420": "cjpeg -quality 90 -sample 2x2 | jpegtran -optimize",
    "jpegtran-progressive-q90-422": "cjpeg -quality 90 -sample 2x1 | jpegtran -progressive",
    "convert-q85": "convert ppm:- -quality 85 jpg:-",
    "convert-q92-444": "convert ppm:- -quality 92 -sampling-factor 1x1 jpg:-",
}

TEXT = (b"The quick brown fox jumps over the lazy dog; \xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 "
        b"0123456789 lines of a log file, a letter or a README.\n")


def sh(command, data=None):
    return subprocess.run(["/bin/sh", "-c", command], input=data, stdout=subprocess.PIPE,
                          check=True).stdout


def sources(tmp):
    """PPM pictures: plasma with noise in a few sizes and seeds, then this machine's photos."""
    out = []
    for seed, size in [(1, "1600x1200"), (2, "1600x1200"), (3, "1280x960"), (4, "1280x960"),
                       (5, "2048x1536"), (6, "2048x1536")]:
        out.append(sh("convert -seed %d -size %s plasma:fractal -blur 0x1 -attenuate 0.4 "
                      "+noise Gaussian ppm:-" % (seed, size)))
    for path in ["/usr/share/doc/python3-astropy/examples/io/Hs-2009-14-a-web.jpg"]:
        if os.path.exists(path):
            big = sh("convert '%s' -resize 1600x1200! ppm:-" % path)
            out.append(big)
            out.append(sh("convert ppm:- -flop -roll +301+117 ppm:-", big))
    return out


# Whole pictures beside the photos, for the real set: ripples that cross the rows at a slant
# (period, bend), over plasma, and smooth shadings; coded by each of these.
WHOLE_SETTINGS = {
    "q75-444": "cjpeg -quality 75 -sample 1x1",
    "q90-420": "cjpeg -quality 90 -sample 2x2",
    "q75-444-progressive": "cjpeg -quality 75 -sample 1x1 -progressive",
    "q90-420-progressive": "cjpeg -quality 90 -sample 2x2 -progressive",
    "convert-q92": "convert ppm:- -quality 92 jpg:-",
}
RIPPLES = [(4.0, 2.0), (4.0, 3.0), (5.0, 2.0), (5.0, 3.0), (6.0, 2.0)]


def ripples(period, bend, seed, width=1280, height=960):
    """A PPM: plasma (seed) shaded by sin(y / period + bend sin(x / 97))."""
    out = bytearray()
    for j in range(height):
        for i in range(width):
            out.append(int(round(255 * (0.5 + 0.5 * math.sin(j / period + bend * math.sin(i / 97.0))))))
    pgm = b"P5\n%d %d\n255\n" % (width, height) + bytes(out)
    with tempfile.NamedTemporaryFile(suffix=".pgm") as f:
        f.write(pgm)
        f.flush()
        return sh("convert -seed %d -size %dx%d plasma:fractal -blur 0x6 '%s' -compose multiply -composite "
                  "-depth 8 ppm:-" % (seed, width, height, f.name))


def wholes(d):
    os.makedirs(os.path.join(d, "wholes"), exist_ok=True)
    pictures = {"ripples-%g-%g" % (p, b): ripples(p, b, 2) for p, b in RIPPLES}
    pictures["sky-400"] = sh("convert -size 400x250 gradient:navy-skyblue -depth 8 ppm:-")
    pictures["sky-1600"] = sh("convert -size 1600x1200 gradient:navy-skyblue -depth 8 ppm:-")
    pictures["radial-1600"] = sh("convert -size 1600x1200 radial-gradient:white-black -depth 8 ppm:-")
    for name, picture in pictures.items():
        for setting, command in WHOLE_SETTINGS.items():
            with open(os.path.join(d, "wholes", "%s__%s.jpg" % (name, setting)), "wb") as f:
                f.write(sh(command, picture))


def coded_span(b):
    """[first scan's data, end-of-image marker) of a JPEG."""
    p = 2
    first = None
    while p + 4 <= len(b):
        m = b[p + 1]
        if m == 0xD9:
            return first, p
        if m == 0x01 or 0xD0 <= m <= 0xD7:
            p += 2
            continue
        length = b[p + 2] << 8 | b[p + 3]
        p += 2 + length
        if m != 0xDA:
            continue
        if first is None:
            first = p
        while p + 1 < len(b) and not (b[p] == 0xFF and b[p + 1] != 0 and not 0xD0 <= b[p + 1] <= 0xD7):
            p += 1
    return first, len(b)


def make(d, every=1):
    """Writes the photos, and of the splices (in name order) every every-th only."""
    os.makedirs(os.path.join(d, "photos"), exist_ok=True)
    os.makedirs(os.path.join(d, "splices"), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        pictures = sources(tmp)
    text = (TEXT * (CLUSTER // len(TEXT) + 1))[:CLUSTER]
    planned = []  # (name of the splice, own, piece, at)
    for name, command in SETTINGS.items():
        coded = [sh(command, p) for p in pictures]
        for k, c in enumerate(coded):
            with open(os.path.join(d, "photos", "%s-%d.jpg" % (name, k)), "wb") as f:
                f.write(c)
        # Pairs of the same size: (0,1), (2,3), ...
        for k in range(0, len(coded) - 1, 2):
            a, other = coded[k], coded[k + 1]
            first, end = coded_span(a)
            at = (first + CLUSTER - 1) // CLUSTER * CLUSTER
            while at + CLUSTER <= end:
                for kind, piece in (("other", other[at:at + CLUSTER]), ("zeros", bytes(CLUSTER)),
                                    ("text", text)):
                    if len(piece) < CLUSTER or piece == a[at:at + CLUSTER]:
                        continue
                    planned.append(("%s__%d__%s__%d.jpg" % (name, k, kind, at), a, piece, at))
                at += CLUSTER
    wholes(d)
    # The same choice as "check --every" makes of a folder holding them all.
    planned.sort(key=lambda p: p[0])
    for n, a, piece, at in planned[::every]:
        with open(os.path.join(d, "splices", n), "wb") as f:
            f.write(a[:at] + piece + a[at + CLUSTER:])


def verdicts(bench, paths, jobs=1):
    """path -> (decoded whole, why), from jobs runs of the bench program side by side."""
    listings, outputs, runs = [], [], []
    for k in range(jobs):
        with tempfile.NamedTemporaryFile("w", delete=False) as f:
            f.write("\n".join(paths[k::jobs]) + "\n")
            listings.append(f.name)
        # Each run writes to a file of its own: a pipe left unread would hold it up.
        outputs.append(tempfile.TemporaryFile())
        runs.append(subprocess.Popen([bench, "--benchmark_filter=BM_JpegVerdicts"],
                                     env=dict(os.environ, VTMV_JPEG_LIST=f.name),
                                     stdout=outputs[-1], stderr=subprocess.DEVNULL))
    out = ""
    for r, o in zip(runs, outputs):
        r.wait()
        o.seek(0)
        out += o.read().decode(errors="replace")
        o.close()
    for listing in listings:
        os.unlink(listing)
    result = {}
    for line in out.splitlines():
        parts = line.split("\t")
        if len(parts) == 3 and parts[0] in ("0", "1"):
            result[parts[1]] = (parts[0] == "1", parts[2])
    return result


def real_jpegs(d):
    found = []
    for top in ["/usr", os.path.join(ROOT, "tests"), os.path.join(d, "photos"), os.path.join(d, "wholes")]:
        for base, _, files in os.walk(top):
            for n in files:
                if n.lower().endswith((".jpg", ".jpeg")):
                    p = os.path.join(base, n)
                    if os.path.isfile(p) and not os.path.islink(p):
                        found.append(p)
    return sorted(set(found))


def check(d, bench, real, jobs, every):
    folder = os.path.join(d, "splices")
    paths = sorted(os.path.join(folder, n) for n in os.listdir(folder))[::every]
    v = verdicts(bench, paths, jobs)
    table = collections.defaultdict(lambda: [0, 0])
    for p in paths:
        name, _, kind, _ = os.path.basename(p)[:-4].split("__")
        table[(name, kind)][0] += 1
        table[(name, kind)][1] += 1 if v.get(p, (False, ""))[0] else 0
    print("%-32s %-6s %6s %7s" % ("setting", "splice", "tried", "vouched"))
    tried = vouched = 0
    for (name, kind), (t, ok) in sorted(table.items()):
        print("%-32s %-6s %6d %7d" % (name, kind, t, ok))
        tried += t
        vouched += ok
    print("all splices: %d tried, %d vouched" % (tried, vouched))
    for p in paths:
        if v.get(p, (False, ""))[0]:
            print("  vouched: %s" % p)
    if real:
        whole = real_jpegs(d)
        w = verdicts(bench, whole)
        refused = [p for p in whole if not w.get(p, (False, ""))[0]]
        print("real whole JPEGs: %d, refused %d" % (len(whole), len(refused)))
        for p in refused:
            print("  refused: %s: %s" % (p, w.get(p, (False, "no verdict"))[1]))


def time_it(d, bench):
    folder = os.path.join(d, "photos")
    paths = sorted(os.path.join(folder, n) for n in os.listdir(folder))
    with tempfile.NamedTemporaryFile("w", delete=False) as f:
        f.write("\n".join(paths) + "\n")
        listing = f.name
    try:
        subprocess.run([bench, "--benchmark_filter=BM_JpegDecode", "--benchmark_repetitions=3"],
                       env=dict(os.environ, VTMV_JPEG_LIST=listing), check=True)
    finally:
        os.unlink(listing)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("action", choices=["make", "check", "time"])
    ap.add_argument("dir")
    ap.add_argument("--bench")
    ap.add_argument("--real", action="store_true")
    ap.add_argument("--jobs", type=int, default=1, help="runs of PROGRAM side by side")
    ap.add_argument("--every", type=int, default=1,
                    help="every N-th splice only (in name order); with make, only those are written")
    a = ap.parse_args()
    if a.action == "make":
        make(a.dir, a.every)
    elif a.action == "check":
        check(a.dir, a.bench, a.real, a.jobs, a.every)
    else:
        time_it(a.dir, a.bench)


if __name__ == "__main__":
    sys.exit(main())
