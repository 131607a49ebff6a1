"""Files whose clusters a file made later took: the bytes of the exFAT volume that
tests/fixtures/make_exfat_owner_image.sh made once (exfat-owner.img.xz), and the kinds of
file that tests/e2e/test_fat_later_owner.py writes on FAT32 at test time.

    /usr/bin/python3 later_owner.py file NAME PATH   writes the exFAT volume's file NAME
"""
import random
import sys

CLUSTER = 4096  # of the exFAT volume

# The exFAT volume's files (make_exfat_owner_image.sh), by path -> size. The ones at the
# root are written in one mount and deleted in the next but wall.txt; the PDF and then the
# ones in "later" and "over" are each written more than two seconds after, where the
# script steers exfat-fuse, and deleted too.
EXFAT_FILES = {
    "mid.txt": 5 * CLUSTER + 1000,          # 6 clusters, M0..M5
    "first.txt": 3 * CLUSTER + 200,         # 4 clusters, F0..F3
    "early.txt": CLUSTER + 300,             # 2 clusters, E0..E1
    "hole.bin": 3 * CLUSTER,                # 3 clusters, H0..H2: room for around.pdf
    "wall.txt": 2 * CLUSTER,                # 2 clusters, live to the end
    "gap.bin": 12 * CLUSTER,                # G0..G11: room for around.pdf after wall.txt
    "hole2.bin": 3 * CLUSTER,               # room for kept.pdf, which takes its entry
    "wall2.txt": 2 * CLUSTER,               # live to the end
    "kept.pdf": None,                       # into hole2.bin's clusters, past wall2.txt;
                                            # deleted as Windows deletes (chain kept)
    "pdf/around.pdf": None,                 # after hole.bin's deletion: H0..H2, then past
                                            # wall.txt into G0..G8
    "later/mid_b.txt": 3 * CLUSTER + 500,   # at M2: in mid.txt's clusters
    "later/first_b.txt": 3 * CLUSTER + 900, # at F0: mid.txt's first cluster (a thumbnail)
    "over/over.txt": CLUSTER + 800,         # at E0: over the earlier early.txt
    "later/around_b.txt": 6000,             # at G0, right after wall.txt: in around.pdf's
                                            # guess
    "later/kept_b.txt": 5000,               # right after wall2.txt: on kept.pdf's chain
}
EXFAT_LIVE = ["wall.txt", "wall2.txt"]
EXFAT_GONE = ["hole2.bin"]  # its entry taken by kept.pdf


def lines(name, size):
    """Numbered lines that name their file, cut to size."""
    out = b"".join(f"{name} line {i:06d} of the later-owner volume\n".encode()
                   for i in range(size // 30 + 1))
    return out[:size]


def pdf(title, pages=6, seed=1):
    """A PDF written out by hand: a catalogue, pages, fonts and long content streams of
    text, with its cross-reference table; the same bytes on every run."""
    rnd = random.Random(seed)
    words = ["survey", "river", "bank", "station", "north", "gauge", "level", "flow"]
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for p in range(pages):
        text = "".join(f"BT /F1 9 Tf 40 {780 - 11 * k} Td ({title} page {p + 1} line {k}: "
                       + " ".join(rnd.choice(words) for _ in range(9)) + ") Tj ET\n"
                       for k in range(68)).encode()
        objects.append(b"<< /Length %d >>\nstream\n" % len(text) + text + b"endstream")
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
                       b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>"
                       % len(objects))
        kids.append(len(objects))
    objects[1] = (b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids)
                  + b"] /Count %d >>" % len(kids))
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return bytes(out)


def track(name, points=260, seed=2):
    """A GPS track as a GPX file: an XML document of track points."""
    rnd = random.Random(seed)
    lat, lon = 47.37, 8.54
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<gpx version="1.1" creator="logger" xmlns="http://www.topografix.com/GPX/1/1">',
           f"<trk><name>{name}</name><trkseg>"]
    for i in range(points):
        lat += rnd.uniform(-1e-4, 1e-4)
        lon += rnd.uniform(-1e-4, 1e-4)
        out.append(f'<trkpt lat="{lat:.6f}" lon="{lon:.6f}"><ele>{400 + i % 37}.0</ele>'
                   f"<time>2024-05-01T10:{i // 60 % 60:02d}:{i % 60:02d}Z</time></trkpt>")
    out += ["</trkseg></trk>", "</gpx>", ""]
    return "\n".join(out).encode()


def exfat_file(path):
    if path == "pdf/around.pdf":
        return pdf("around")
    if path == "kept.pdf":
        return pdf("kept", seed=3)
    return lines(path, EXFAT_FILES[path])


def main(argv):
    if len(argv) == 4 and argv[1] == "file":
        with open(argv[3], "wb") as f:
            f.write(exfat_file(argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
