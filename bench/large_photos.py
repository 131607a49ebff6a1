#!/usr/bin/python3
"""Whole photos of every size through the undelete: the JPEG wallpapers of Debian's
plasma-workspace-wallpapers, ukui-wallpapers, gnome-backgrounds, mate-backgrounds and
lomiri-wallpapers packages (photos of 0.3 to 18 megapixels, baseline and progressive), each
deleted from its live folder on FAT32, exFAT and NTFS, and every one asked back.

    /usr/bin/python3 bench/large_photos.py make DIR
        DIR/corpus/ and DIR/corpus.tsv: every JPEG of those packages' folders, then their PNG
        wallpapers, largest first, up to 240 files; then DIR/fat32.img, DIR/exfat.img (as
        bench/peer_images.py makes its volumes of this corpus: every file deleted, its folder
        kept) and DIR/ntfs.img (mkntfs, ntfs-3g on a loop device, the same files written and
        deleted). Needs root (loop devices, FUSE mounts).
    /usr/bin/python3 bench/large_photos.py undelete DIR [--server PROGRAM]
        bench/task.py undelete of each image with --outputs: per volume, the files counted as
        written byte for byte, those counted as failed (each with its log line), and the
        JPEGs of at least 12 megapixels among them.

    apt-get install plasma-workspace-wallpapers ukui-wallpapers gnome-backgrounds \\
        mate-backgrounds lomiri-wallpapers-16.04 lomiri-wallpapers-20.04
"""
import argparse
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import peer_images  # noqa: E402

ROOTS = ["/usr/share/wallpapers", "/usr/share/backgrounds", "/usr/share/lomiri*"]
FILES = 240


def jpeg_size(data):
    """(width, height, progressive) from a JPEG's first frame header, or None."""
    at = 2
    while at + 9 < len(data):
        if data[at] != 0xFF:
            return None
        marker = data[at + 1]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack_from(">HH", data, at + 5)
            return w, h, marker == 0xC2
        at += 2 + struct.unpack_from(">H", data, at + 2)[0]
    return None


def pick():
    found = {"jpg": [], "png": []}
    for root in ROOTS:
        for r in glob.glob(root):
            for d, _, names in os.walk(r):
                for n in names:
                    p = os.path.join(d, n)
                    if os.path.islink(p) or not os.path.isfile(p):
                        continue
                    kind = "jpg" if n.lower().endswith((".jpg", ".jpeg")) else "png" if n.lower().endswith(".png") else None
                    if kind:
                        found[kind].append(p)
    by_size = lambda p: (-os.path.getsize(p), p)
    jpegs = sorted(found["jpg"], key=by_size)
    pngs = sorted(found["png"], key=by_size)
    return sorted((jpegs + pngs)[:FILES]) if len(jpegs) < FILES else sorted(jpegs[:FILES])


def make_corpus(out):
    return peer_images.make_corpus(out, pick())


def make_ntfs(out, corpus):
    image = os.path.join(out, "ntfs.img")
    with open(image + ".part", "wb") as f:
        f.truncate(peer_images.VOLUME_SIZE)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", "-c", "4096", "-L", "PHOTOS", image + ".part"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory(prefix="vtmv-photos-ntfs-") as work:
        loop = peer_images.Loop(image + ".part", 0, peer_images.VOLUME_SIZE, work)
        for step in ("write", "delete"):
            loop.mount("ntfs-3g", "-o", "no_detach")
            try:
                for rel, _, _ in corpus:
                    dst = os.path.join(loop.mnt, rel)
                    if step == "write":
                        os.makedirs(os.path.dirname(dst), exist_ok=True)
                        shutil.copyfile(os.path.join(out, "corpus", rel), dst)
                    else:
                        os.remove(dst)
            finally:
                loop.unmount()
    os.rename(image + ".part", image)


def undelete(out, server):
    corpus = {digest: rel for rel, _, digest in peer_images.load_corpus(out)}
    sizes = {}
    for rel, _, _ in peer_images.load_corpus(out):
        with open(os.path.join(out, "corpus", rel), "rb") as f:
            sizes[rel] = jpeg_size(f.read(1 << 20))
    for name in ("fat32.img", "exfat.img", "ntfs.img"):
        image = os.path.join(out, name)
        target = tempfile.mkdtemp(prefix="vtmv-photos-", dir="/dev/shm")
        outputs = os.path.join(out, name + ".json")
        cmd = [sys.executable, os.path.join(HERE, "task.py"), "undelete", image, target, "--outputs", outputs]
        if server:
            cmd += ["--server", server]
        subprocess.run(cmd, check=False, stdout=subprocess.DEVNULL)
        shutil.rmtree(target, ignore_errors=True)
        with open(outputs, encoding="utf-8") as f:
            got = json.load(f)
        written = {path: digest for path, _, digest in got["files"]}
        exact = sum(1 for d in written.values() if d in corpus)
        lines = [line[line.index("Not written whole"):] for line in got["logged"]
                 if "Not written whole" in line]
        large = []
        for line in lines:
            for rel, s in sizes.items():
                if s and "/" + os.path.basename(rel) + " (" in line and s[0] * s[1] >= 12e6:
                    large.append(line)
        print(f"{name}: {len(corpus)} deleted, {got['written']} counted as written, {len(written)} files, "
              f"{exact} byte-identical, "
              f"{len(lines)} counted as failed ({len(large)} of them photos of 12 MP or more)")
        for line in lines:
            print("   ", line)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("mode", choices=["make", "undelete"])
    ap.add_argument("dir")
    ap.add_argument("--server")
    args = ap.parse_args()
    out = os.path.abspath(args.dir)
    if args.mode == "make":
        os.makedirs(out, exist_ok=True)
        corpus = make_corpus(out)
        print(f"corpus: {len(corpus)} files, {sum(r[1] for r in corpus) / 2**20:.1f} MiB", flush=True)
        peer_images.make_fat32(out, corpus)
        peer_images.make_exfat(out, corpus)
        make_ntfs(out, corpus)
        return
    undelete(out, args.server)


if __name__ == "__main__":
    main()
