"""A camera's USB stick: its files, which of them the user deleted, and the bytes of each.

The FAT32 stick is made from this at test time with mkfs.fat and mtools (make_fat32);
the exFAT one needs a mount to delete files, so tests/fixtures/make_stick_image.sh made
it once from the same tree (stick-exfat.img.xz). Both are a disk with an MBR whose only
partition starts at sector 2048.

The reused exFAT stick (`make_stick_image.sh reuse` made stick-exfat-reuse.img.xz): the
camera deleted its last two photos, then shot a clip that took their clusters and the free
space after them, as one run. tests/e2e/test_fat_reuse.py writes the same clip onto copies
of the FAT32 stick with mtools.

    /usr/bin/python3 stick.py tree DIR      writes the tree under DIR
    /usr/bin/python3 stick.py deleted       prints the paths to delete, one a line
    /usr/bin/python3 stick.py reuse-tree DIR, reuse-deleted: the same for the reused stick
    /usr/bin/python3 stick.py clip PATH     writes the clip to PATH
    /usr/bin/python3 stick.py thumb PATH    writes the thumbnail to PATH (THUMB)
"""
import os
import struct
import sys

import volumes
from volumes import START, Fat32  # noqa: F401  (the stick's disk and geometry, for its tests)

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = os.path.join(HERE, "..", "fixtures", "samples")


def comments(text, size=500):
    """text as COM segments of at most size bytes each: small enough for a whole-file
    check to vouch for a JPEG without reading them."""
    return b"".join(b"\xff\xfe" + struct.pack(">H", len(part) + 2) + part
                    for part in (text[k:k + size] for k in range(0, len(text), size)))


def photo(n):
    """A JPEG of a few clusters: the sample photo with comment segments naming it, 6296
    bytes in all."""
    with open(os.path.join(SAMPLES, "photo.jpg"), "rb") as f:
        jpeg = f.read()
    text = (f"IMG_{n:04d} " * 600).encode()[:5360]
    return jpeg[:2] + comments(text) + jpeg[2:]


# In the order they are written; folders are made before their files.
FILES = [
    ("DCIM/100CANON/IMG_0001.JPG", photo(1)),
    ("DCIM/100CANON/IMG_0002.JPG", photo(2)),
    ("DCIM/100CANON/IMG_0003.JPG", photo(3)),
    ("DCIM/100CANON/IMG_0004.JPG", photo(4)),
    ("DCIM/100CANON/IMG_0005.JPG", photo(5)),
    ("MISC/AUTPRINT.MRK", b"[HDR]\r\nGEN REV = 01.00\r\n"),
    ("Holiday plans.txt", b"Day 1: the lake. Day 2: the old town.\n" * 20),
]
DELETED = ["DCIM/100CANON/IMG_0002.JPG", "DCIM/100CANON/IMG_0004.JPG", "Holiday plans.txt"]


# The reused stick: five photos, the last two deleted, then the clip.
REUSE_FILES = FILES[:5]
REUSE_DELETED = ["DCIM/100CANON/IMG_0004.JPG", "DCIM/100CANON/IMG_0005.JPG"]
CLIP = "MVI_0006.MOV"  # at the root: the photos' entries stay in their folder


def clip(size=2 << 20):
    """The clip that takes the deleted photos' clusters: numbered lines ("MVI_0006 frame"),
    which no photo holds, and which compress well in the committed image."""
    out = bytearray()
    n = 0
    while len(out) < size:
        out += f"MVI_0006 frame {n:08d} ".encode() * 16
        n += 1
    return bytes(out[:size])


# The shared-cluster stick (make_stick_image.sh shared, tests/e2e/test_fat_shared_cluster.py):
# after the deletions the camera writes the thumbnail of the deleted IMG_0002.JPG into the
# photo's first clusters, then deletes it.
THUMB = "MISC/THM_0002.THM"


def thumbnail():
    """A JPEG of a few FAT32 clusters and less than one exFAT cluster: its text in comments
    of 500 bytes, each small enough for a whole-file check to vouch for it unread."""
    with open(os.path.join(SAMPLES, "photo.jpg"), "rb") as f:
        jpeg = f.read()
    text = ("THM_0002 " * 300).encode()[:2600]
    return jpeg[:2] + comments(text) + jpeg[2:]


def folders(files=None):
    out = []
    for path, _ in files or FILES:
        parts = path.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            d = "/".join(parts[:i])
            if d not in out:
                out.append(d)
    return out


def write_tree(root, files=None):
    for d in folders(files):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for path, data in files or FILES:
        with open(os.path.join(root, path), "wb") as f:
            f.write(data)


# The FAT32 stick's times: mtools stamps each folder and file at its own time, 2 s after
# the one before (as a camera writes them), from this one; later writes take LATER on.
EPOCH = 1577880000  # 2020-01-01 12:00:00 UTC
LATER = EPOCH + 3600


def make_fat32(path, work):
    """The FAT32 stick at path: 40 MiB, one partition of type 0x0C, files by mtools."""
    image = volumes.make_fat(path, 40 << 20, label="STICK", serial="57c4a001",
                             disk_id="57c4a001", when=EPOCH + 2)
    dirs = folders()
    volumes.mkdir(image, dirs, when=EPOCH + 4, step=2)
    at = EPOCH + 4 + 2 * len(dirs)
    volumes.put(image, FILES, when=at, first=None, step=2)
    volumes.delete(image, DELETED, when=at + 2 * len(FILES), step=2)


def main(argv):
    if len(argv) == 3 and argv[1] == "tree":
        write_tree(argv[2])
    elif len(argv) == 2 and argv[1] == "deleted":
        print("\n".join(DELETED))
    elif len(argv) == 3 and argv[1] == "reuse-tree":
        write_tree(argv[2], REUSE_FILES)
    elif len(argv) == 2 and argv[1] == "reuse-deleted":
        print("\n".join(REUSE_DELETED))
    elif len(argv) == 3 and argv[1] == "thumb":
        with open(argv[2], "wb") as f:
            f.write(thumbnail())
    elif len(argv) == 3 and argv[1] == "clip":
        with open(argv[2], "wb") as f:
            f.write(clip())
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
