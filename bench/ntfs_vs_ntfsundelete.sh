#!/usr/bin/env bash
# The NTFS undelete of the service beside ntfsundelete, on one volume of real files.
#
#   bench/ntfs_vs_ntfsundelete.sh [-r RUNS] [-s] BUILD-DIR [WORK-DIR]
#
# The volume (WORK-DIR/ntfs-real.img, default WORK-DIR /tmp/vtmv-bench-ntfs-real) is made
# once and kept for later runs: a 1 GiB image (4 KiB clusters) formatted by mkntfs, put on
# a loop device and mounted with ntfs-3g, filled with about 667 files (about 361 MiB) of
# this machine's Debian packages (/usr/lib, /usr/share/doc, /usr/share/pixmaps, icons,
# fonts, locales) in their own folders, then about 240 of them (spread over the list)
# deleted. WORK-DIR/deleted.tsv lists the deleted files (path, size, SHA-256).
#
# Each run, with the page cache warm (every program reads the image once before it):
#   - read: cat of the image to /dev/null, the machine's read speed;
#   - ntfsundelete -u -T -m '*' -d DIR of the image (every deleted file);
#   - the service: start_ntfs_scan_partition_thread, then
#     start_ntfs_undelete_specified_range_paths_thread of every entry into a fresh folder,
#     over a websocket, timed from the scan request to the end of the undelete; the CPU
#     figures are the server's own (all threads) over that span.
# Each program's files are checked against deleted.tsv (byte-exact count). With -s, one
# more run of each under strace -c -f (the service attached to every thread for the
# scan and undelete only) prints the system-call summaries.
# Needs root (loop device, FUSE mount) for the first run only.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export TZ=UTC LC_ALL=C.UTF-8
runs=3
trace=0
while getopts "r:s" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    s) trace=1 ;;
    *) echo "usage: $0 [-r RUNS] [-s] BUILD-DIR [WORK-DIR]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-r RUNS] [-s] BUILD-DIR [WORK-DIR]" >&2; exit 2; }
build=$(cd "$1" && pwd)
work=${2:-/tmp/vtmv-bench-ntfs-real}
mkdir -p "$work"
work=$(cd "$work" && pwd)
img=$work/ntfs-real.img

make_volume() {
  local mnt=$work/mnt loop= pid=
  mkdir -p "$mnt"
  cleanup() {
    if mountpoint -q "$mnt"; then umount "$mnt" || true; fi
    if [ -n "$pid" ]; then wait "$pid" || true; fi
    if [ -n "$loop" ]; then losetup -d "$loop" || true; fi
  }
  trap cleanup EXIT
  rm -f "$img" "$work/deleted.tsv"
  truncate -s 1G "$img.part"
  mkntfs -F -Q -q -c 4096 -L REALFILES "$img.part" >/dev/null 2>&1
  loop=$(losetup -f --show "$img.part")
  ntfs-3g -o no_detach "$loop" "$mnt" >"$work/fuse.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do mountpoint -q "$mnt" && break; sleep 0.1; done
  mountpoint -q "$mnt" || { cat "$work/fuse.log" >&2; exit 1; }
  # The pick: large files (1-40 MiB) in a fixed pseudo-random order up to 346 MiB, then
  # small ones (1 KiB-1 MiB) up to 667 files and 361 MiB in all; every 667/240th deleted.
  /usr/bin/python3 - "$mnt" "$work/deleted.tsv" <<'PY'
import hashlib, os, shutil, sys
mnt, listing = sys.argv[1:]
roots = ["/usr/lib", "/usr/share/doc", "/usr/share/pixmaps", "/usr/share/icons",
         "/usr/share/fonts", "/usr/share/locale"]
large, small = [], []
for root in roots:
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
key = lambda e: hashlib.sha256(e[0].encode()).digest()
large.sort(key=key)
small.sort(key=key)
FILES, TOTAL, LARGE = 667, 361 << 20, 346 << 20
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
chosen.sort()
for p in chosen:
    dst = mnt + p
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    shutil.copyfile(p, dst)
os.sync()
DELETED = 240
with open(listing, "w", encoding="utf-8") as out:
    gone = 0
    for i, p in enumerate(chosen):
        if (i + 1) * DELETED // len(chosen) > i * DELETED // len(chosen):
            data = open(p, "rb").read()
            out.write(f"{p.lstrip('/')}\t{len(data)}\t{hashlib.sha256(data).hexdigest()}\n")
            os.unlink(mnt + p)
            gone += 1
print(f"volume: {len(chosen)} files, {total / 1048576:.0f} MiB, {gone} deleted")
PY
  sync
  umount "$mnt"
  wait "$pid"; pid=
  losetup -d "$loop"; loop=
  trap - EXIT
  mv "$img.part" "$img"
}

[ -f "$img" ] && [ -f "$work/deleted.tsv" ] || make_volume
[ "${VOLUME_ONLY:-0}" = 1 ] && exit 0
server=$build/main/vtmvserver
[ -x "$server" ] || server=$(find "$build" -name vtmvserver -type f -perm -u+x | head -1)
[ -x "$server" ] || { echo "no vtmvserver under $build" >&2; exit 1; }

timed() { # OUTPUT COMMAND...: "wall user sys" of the command
  local out=$1; shift
  /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$@" >"$out" 2>&1 || true
  cat "$work/time.txt"
}
helper() { /usr/bin/python3 "$here/ntfs_vs_ntfsundelete.py" "$@"; }

cat "$img" >/dev/null
results=$work/results.txt
: >"$results"
echo "# run: program wall user sys (seconds) [byte-exact files of $(wc -l <"$work/deleted.tsv")]"
for r in $(seq "$runs"); do
  echo "read $(timed /dev/null cat "$img")" >>"$results"
  rm -rf "$work/out-ntfsundelete"; mkdir "$work/out-ntfsundelete"
  echo "ntfsundelete $(timed /dev/null ntfsundelete -u -T -m '*' -d "$work/out-ntfsundelete" \
                      "$img") $(helper check "$work/deleted.tsv" "$work/out-ntfsundelete")" \
    >>"$results"
  echo "service $(helper run "$server" "$img" "$work/out-service" 2>/dev/null) \
$(helper check "$work/deleted.tsv" "$work/out-service")" >>"$results"
  tail -3 "$results" | sed "s/^/$r: /"
done
helper summary "$results"

if [ "$trace" = 1 ]; then
  rm -rf "$work/out-ntfsundelete"; mkdir "$work/out-ntfsundelete"
  strace -c -f -o "$work/strace-ntfsundelete.txt" \
    ntfsundelete -u -T -m '*' -d "$work/out-ntfsundelete" "$img" >/dev/null 2>&1 || true
  helper run "$server" "$img" "$work/out-service" "$work/strace-service.txt" >/dev/null 2>&1
  echo "# strace -c -f: ntfsundelete"; head -25 "$work/strace-ntfsundelete.txt"
  echo "# strace -c -f: service (scan and undelete)"; head -25 "$work/strace-service.txt"
fi
