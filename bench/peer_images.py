#!/usr/bin/python3
"""The images on which the service is timed beside the peers (foremost, tsk_recover,
ntfsundelete), made from one corpus of real files, the same bytes on every run.

    /usr/bin/python3 bench/peer_images.py make [DIR] [--seed N] [--only NAME,...]
        makes under DIR (default /work/benchdata):
          corpus/           667 files of this machine's Debian packages, by their paths, and
          corpus.tsv        their list: path, size, SHA-256 (the pick of
                            bench/ntfs_vs_ntfsundelete.sh: large files of 1-40 MiB in a fixed
                            order up to 346 MiB, then small ones of 1 KiB-1 MiB, 359 MiB in all)
          raw.img           a 2 GiB disk holding the corpus in a shuffled order, each file
                            from a 4 KiB boundary, random bytes between the files and in the
                            tail of each file's last 4 KiB (as a used disk holds them);
                            raw.tsv gives each file's offset
          raw4.img, raw8.img  raw.img twice and four times over (4 and 8 GiB)
          fat32.img         a 1 GiB MBR disk, one FAT32 partition from sector 2048 (4 KiB
                            clusters, mkfs.fat and mtools), the corpus in its own folders,
                            then 240 files deleted from their live folders (deleted.tsv)
          exfat.img         the same on exFAT (mkfs.exfat, exfat-fuse on a loop device)
          ntfs/ntfs-real.img  the same on a bare 1 GiB NTFS volume, made by
                            bench/ntfs_vs_ntfsundelete.sh (mkntfs, ntfs-3g); its
                            ntfs/deleted.tsv lists the same 240 files
          frag.img          a 512 MiB MBR disk, one FAT32 partition from sector 2048 (4 KiB
                            clusters): two thirds of the corpus written first-fit, every
                            fourth deleted, the last third written first-fit into the holes
                            around the live files (under later/), then more deleted: 180
                            deleted in all (frag-deleted.tsv), many of them in pieces
        --only makes just the images named (raw, raw4, raw8, fat32, exfat, ntfs, frag).
    /usr/bin/python3 bench/peer_images.py identical DIR OUTPUTS...
        for each --outputs file of bench/task.py (or folder of written files), how many
        written files are byte-identical to a file of DIR's corpus.

The deleted files of fat32, exfat and ntfs are every 667/240th of the sorted list, as the
NTFS script deletes them. Random bytes come from Python's random.Random(seed) (default
seed 49), the files' times from fixed clocks (mtools); exfat-fuse stamps the exFAT files
with the clock of the run, so only that image's times differ from one make to the next.
Needs root for the exFAT and NTFS volumes (loop device, FUSE mount).
"""
import argparse
import hashlib
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import volumes  # noqa: E402

ROOTS = ["/usr/lib", "/usr/share/doc", "/usr/share/pixmaps", "/usr/share/icons",
         "/usr/share/fonts", "/usr/share/locale"]
FILES, TOTAL, LARGE = 667, 361 << 20, 346 << 20
DELETED = 240
FRAG_DELETED = 180
CLUSTER = 4096
RAW_SIZE = 2 << 30
VOLUME_SIZE = 1 << 30
FRAG_SIZE = 512 << 20
START = volumes.START
EPOCH = 1798761600  # 2027-01-01 00:00:00 UTC: mtools' clock, later than any file's own time


def sha(data):
    return hashlib.sha256(data).hexdigest()


def pick():
    """The corpus: the same paths bench/ntfs_vs_ntfsundelete.sh copies onto its volume."""
    large, small = [], []
    for root in ROOTS:
        for d, _, names in os.walk(root):
            for n in names:
                p = os.path.join(d, n)
                if os.path.islink(p) or not os.path.isfile(p):
                    continue
                size = os.path.getsize(p)
                if (1 << 20) <= size <= (40 << 20):
                    large.append((p, size))
                elif 1024 <= size < (1 << 20):
                    small.append((p, size))
    key = lambda e: hashlib.sha256(e[0].encode()).digest()  # noqa: E731
    large.sort(key=key)
    small.sort(key=key)
    chosen, total = [], 0
    for p, size in large:
        if total + size <= LARGE:
            chosen.append(p)
            total += size
    for p, size in small:
        if len(chosen) >= FILES:
            break
        if total + size <= TOTAL:
            chosen.append(p)
            total += size
    return sorted(chosen)


def deleted_of(paths):
    """Every len/240th path, as the NTFS script picks the files it deletes."""
    n = len(paths)
    return [p for i, p in enumerate(paths) if (i + 1) * DELETED // n > i * DELETED // n]


def write_tsv(path, rows):
    with open(path, "w", encoding="utf-8") as f:
        for r in rows:
            f.write("\t".join(str(x) for x in r) + "\n")


def make_corpus(out, paths=None):
    """Copies the corpus (paths, else the files pick() chooses) to out/corpus/ (so that the
    images hold the same bytes after a package upgrade) and lists it; reuses a corpus made
    before."""
    listing = os.path.join(out, "corpus.tsv")
    if os.path.isfile(listing):
        return load_corpus(out)
    rows = []
    for p in (pick() if paths is None else paths):
        rel = p.lstrip("/")
        dst = os.path.join(out, "corpus", rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copyfile(p, dst)
        with open(dst, "rb") as f:
            data = f.read()
        rows.append((rel, len(data), sha(data)))
    write_tsv(listing + ".part", rows)
    os.rename(listing + ".part", listing)
    return load_corpus(out)


def load_corpus(out):
    rows = []
    with open(os.path.join(out, "corpus.tsv"), encoding="utf-8") as f:
        for line in f:
            rel, size, digest = line.rstrip("\n").split("\t")
            rows.append((rel, int(size), digest))
    return rows


def data_of(out, rel):
    with open(os.path.join(out, "corpus", rel), "rb") as f:
        return f.read()


def make_raw(out, corpus, seed):
    """The corpus between random bytes on a 2 GiB disk, each file on a cluster boundary."""
    rng = random.Random(seed)
    order = list(corpus)
    rng.shuffle(order)
    clusters = lambda n: (n + CLUSTER - 1) // CLUSTER  # noqa: E731
    free = RAW_SIZE // CLUSTER - sum(clusters(size) for _, size, _ in order)
    weights = [rng.random() for _ in range(len(order) + 1)]
    scale = free / sum(weights)
    gaps = [int(w * scale) for w in weights]
    gaps[-1] += free - sum(gaps)

    def noise(f, n):
        while n > 0:
            k = min(n, 1 << 20)
            f.write(rng.randbytes(k))
            n -= k

    image = os.path.join(out, "raw.img")
    rows = []
    with open(image + ".part", "wb") as f:
        for (rel, size, digest), gap in zip(order, gaps):
            noise(f, gap * CLUSTER)
            rows.append((f.tell(), rel, size, digest))
            f.write(data_of(out, rel))
            noise(f, clusters(size) * CLUSTER - size)
        noise(f, gaps[-1] * CLUSTER)
        assert f.tell() == RAW_SIZE, f.tell()
    os.rename(image + ".part", image)
    write_tsv(os.path.join(out, "raw.tsv"), rows)


def make_repeated(out, times):
    image = os.path.join(out, f"raw{2 * times}.img")
    with open(image + ".part", "wb") as dst:
        for _ in range(times):
            with open(os.path.join(out, "raw.img"), "rb") as src:
                shutil.copyfileobj(src, dst, 16 << 20)
    os.rename(image + ".part", image)


def folders_of(paths):
    """Every folder the paths lie in, parents first."""
    seen = set()
    for p in paths:
        parts = p.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            seen.add("/".join(parts[:i]))
    return sorted(seen, key=lambda d: (d.count("/"), d))


def make_fat32(out, corpus):
    image = os.path.join(out, "fat32.img")
    mt = volumes.make_fat(image + ".part", VOLUME_SIZE, fat=32, cluster=CLUSTER,
                          label="CORPUS", serial="43525053", disk_id="43525053", when=EPOCH)
    paths = [rel for rel, _, _ in corpus]
    volumes.mkdir(mt, folders_of(paths), when=EPOCH)
    volumes.put(mt, [(rel, data_of(out, rel)) for rel in paths], when=EPOCH + 60, step=2,
                first=None)
    gone = deleted_of(paths)
    volumes.delete(mt, gone, when=EPOCH + 86400, step=2)
    os.rename(image + ".part", image)
    by_path = {r[0]: r for r in corpus}
    write_tsv(os.path.join(out, "deleted.tsv"), [by_path[p] for p in gone])


class Loop:
    """A loop device over a stretch of an image, mounted with a FUSE driver in the
    foreground (so that the unmount waits for everything to be written back)."""

    def __init__(self, image, offset, size, work):
        self.image, self.offset, self.size = image, offset, size
        self.mnt = os.path.join(work, "mnt")
        self.log = os.path.join(work, "fuse.log")
        os.makedirs(self.mnt, exist_ok=True)
        self.dev = None
        self.proc = None

    def attach(self):
        self.dev = subprocess.run(["losetup", "-f", "--show", "-o", str(self.offset),
                                   "--sizelimit", str(self.size), self.image],
                                  check=True, capture_output=True, text=True).stdout.strip()

    def detach(self):
        if self.dev:
            subprocess.run(["losetup", "-d", self.dev], check=False)
            self.dev = None

    def mount(self, *driver):
        self.attach()
        self.proc = subprocess.Popen([*driver, self.dev, self.mnt], stdin=subprocess.DEVNULL,
                                     stdout=open(self.log, "ab"), stderr=subprocess.STDOUT)
        for _ in range(200):
            if subprocess.run(["mountpoint", "-q", self.mnt]).returncode == 0:
                return
            time.sleep(0.1)
        self.unmount()
        raise RuntimeError(f"{driver[0]} did not mount {self.image} (see {self.log})")

    def unmount(self):
        os.sync()
        if subprocess.run(["mountpoint", "-q", self.mnt]).returncode == 0:
            subprocess.run(["umount", self.mnt], check=False)
        if self.proc:
            self.proc.wait(timeout=300)
            self.proc = None
        self.detach()


def make_exfat(out, corpus):
    image = os.path.join(out, "exfat.img")
    with open(image + ".part", "wb") as f:
        f.truncate(VOLUME_SIZE)
    volumes.run("sfdisk", "-q", image + ".part",
                stdin=f"label: dos\nlabel-id: 0x43525054\n{START},,7\n".encode())
    paths = [rel for rel, _, _ in corpus]
    with tempfile.TemporaryDirectory(prefix="vtmv-peer-exfat-") as work:
        loop = Loop(image + ".part", START * 512, VOLUME_SIZE - START * 512, work)
        loop.attach()
        try:
            volumes.run("mkfs.exfat", "-c", str(CLUSTER), "-L", "CORPUS", loop.dev)
        finally:
            loop.detach()
        loop.mount("mount.exfat-fuse", "-d")
        try:
            for rel in paths:
                dst = os.path.join(loop.mnt, rel)
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                shutil.copyfile(os.path.join(out, "corpus", rel), dst)
        finally:
            loop.unmount()
        loop.mount("mount.exfat-fuse", "-d")
        try:
            for rel in deleted_of(paths):
                os.remove(os.path.join(loop.mnt, rel))
        finally:
            loop.unmount()
    os.rename(image + ".part", image)


def make_ntfs(out):
    """The NTFS script's own volume (the same pick, the same 240 deleted)."""
    work = os.path.join(out, "ntfs")
    subprocess.run(["bash", os.path.join(HERE, "ntfs_vs_ntfsundelete.sh"), out, work],
                   check=True, env=dict(os.environ, VOLUME_ONLY="1"))


def make_frag(out, corpus):
    image = os.path.join(out, "frag.img")
    mt = volumes.make_fat(image + ".part", FRAG_SIZE, fat=32, cluster=CLUSTER,
                          label="FRAGMENTS", serial="46524147", disk_id="46524147", when=EPOCH)
    paths = [rel for rel, _, _ in corpus]
    later = paths[2::3]
    first = [p for p in paths if p not in set(later)]
    volumes.mkdir(mt, folders_of(first), when=EPOCH)
    volumes.put(mt, [(rel, data_of(out, rel)) for rel in first], when=EPOCH + 60, step=2)
    gone = first[3::4]
    volumes.delete(mt, gone, when=EPOCH + 86400, step=2)
    # The later files go to folders of their own (mtools would reuse the deleted entries'
    # slots in the first folders), first-fit again: each takes the lowest free clusters,
    # the holes first.
    moved = {rel: "later/" + rel for rel in later}
    volumes.mkdir(mt, folders_of(moved.values()), when=EPOCH + 2 * 86400)
    volumes.put(mt, [(moved[rel], data_of(out, rel)) for rel in later],
                when=EPOCH + 2 * 86400 + 60, step=2)
    more = [moved[rel] for rel in later[1::3][:FRAG_DELETED - len(gone)]]
    volumes.delete(mt, more, when=EPOCH + 3 * 86400, step=2)
    os.rename(image + ".part", image)
    by_path = {r[0]: r for r in corpus}
    by_path.update({moved[rel]: (moved[rel],) + by_path[rel][1:] for rel in later})
    write_tsv(os.path.join(out, "frag-deleted.tsv"), [by_path[p] for p in sorted(gone + more)])


def identical(out, paths):
    """For each outputs file of bench/task.py, or folder of written files: how many written
    files are byte-identical to a corpus file, and how many distinct corpus files that is."""
    corpus = {r[2] for r in load_corpus(out)}
    for path in paths:
        if os.path.isdir(path):
            digests = []
            for d, _, names in os.walk(path):
                for n in names:
                    h = hashlib.sha256()
                    with open(os.path.join(d, n), "rb") as f:
                        for piece in iter(lambda: f.read(1 << 20), b""):
                            h.update(piece)
                    digests.append(h.hexdigest())
        else:
            import json
            with open(path, encoding="utf-8") as f:
                digests = [row[2] for row in json.load(f)["files"]]
        same = [d for d in digests if d in corpus]
        print(f"{path}: {len(digests)} files, {len(same)} byte-identical to a corpus file "
              f"({len(set(same))} distinct)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("mode", choices=["make", "identical"])
    ap.add_argument("dir", nargs="?", default="/work/benchdata")
    ap.add_argument("outputs", nargs="*")
    ap.add_argument("--seed", type=int, default=49)
    ap.add_argument("--only", default="raw,raw4,raw8,fat32,exfat,ntfs,frag")
    args = ap.parse_args()
    out = os.path.abspath(args.dir)
    if args.mode == "identical":
        identical(out, args.outputs)
        return
    os.makedirs(out, exist_ok=True)
    corpus = make_corpus(out)
    print(f"corpus: {len(corpus)} files, {sum(r[1] for r in corpus) / 2**20:.1f} MiB, "
          f"{len(deleted_of([r[0] for r in corpus]))} to delete", flush=True)
    steps = {"raw": lambda: make_raw(out, corpus, args.seed),
             "raw4": lambda: make_repeated(out, 2),
             "raw8": lambda: make_repeated(out, 4),
             "fat32": lambda: make_fat32(out, corpus),
             "exfat": lambda: make_exfat(out, corpus),
             "ntfs": lambda: make_ntfs(out),
             "frag": lambda: make_frag(out, corpus)}
    for name in args.only.split(","):
        t = time.monotonic()
        steps[name]()
        print(f"{name}: made in {time.monotonic() - t:.0f} s", flush=True)


if __name__ == "__main__":
    main()
