"""Files whose clusters a file made later took: the bytes of the exFAT volume that
tests/fixtures/make_exfat_owner_image.sh made once (exfat-owner.img.xz), and the kinds of
file that tests/e2e/test_fat_later_owner.py writes on FAT32 at test time.

    /usr/bin/python3 later_owner.py file NAME PATH   writes the exFAT volume's file NAME
"""
import sys

import volumes
from volumes import pdf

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
    return volumes.lines(name, size, where="later-owner volume")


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
