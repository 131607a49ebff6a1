"""A deleted file's kind when its name does not tell it, and the files that nothing verified
whole, over the websocket, on a FAT32 volume made at test time (mkfs.fat and mtools, 512-byte
clusters), each deleted file copied by a request of its own.

- Refused guesses: a PNG written around two live clusters, the second of which is freed again
  after it, so that its guess past the first takes that cluster and the PNG's check refuses
  it. A file deleted before the PNG was written lies inside that guess with its first cluster
  overwritten by the PNG's bytes: a program with no extension, a shared library (.SO), an
  OpenType font (.OTF), a WebP under its short name (.WEB) and a PostScript page (.ps, which
  begins "%!" though not as its recogniser's signature). None may count as written.
- The same files whole, written over a refused guess after it: each begins as its kind
  does, owns its first cluster and comes back whole, counted as written.
- Each file that counts as written though no check read it whole (a program, a library, a
  font, a sound) is named on a "Not checked whole" line; a PNG its check read and a text
  read as text are not. The log's totals count both.
"""
import glob
import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest

import volumes
import vtmv
from around_live import serve, undelete_one

CLUSTER = 512
NOT_CHECKED = re.compile(r"Not checked whole: (.*) \((.*)\)\.$")
TOTALS = re.compile(r"Undelete totals: (\d+) files counted as written, (\d+) of them not checked "
                    r"whole; (\d+) not written whole")
NO_CHECK = "its kind has no whole-file check"


def tool_output(work, name, *cmd):
    subprocess.run(list(cmd), check=True, capture_output=True, cwd=work)
    with open(os.path.join(work, name), "rb") as f:
        return f.read()


def samples(work):
    """Real files of the kinds whose names do not or did not tell them: name -> bytes."""
    def read(path):
        with open(path, "rb") as f:
            return f.read()
    fonts = sorted(glob.glob("/usr/share/fonts/opentype/**/*.otf", recursive=True))
    libraries = [p for p in ("/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1")
                 if os.path.exists(p)]
    assert fonts and libraries, "an OpenType font and libz"
    return {
        "Mkfifo": read(shutil.which("mkfifo")),
        "Libz.so": read(libraries[0]),
        "Face.otf": read(fonts[0]),
        # A short name alone, as when its long name's entries are lost.
        "PIC.WEB": tool_output(work, "p.webp", "convert", "-size", "160x120", "plasma:fractal",
                               "-quality", "90", "p.webp"),
        # PostScript as Ghostscript writes it: "%!PS", no "-Adobe-" comments.
        "Page.ps": tool_output(work, "p.ps", "gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=ps2write",
                               "-sOutputFile=p.ps", "-c", "/Helvetica findfont 12 scalefont setfont "
                               "72 700 moveto (The north pier) show showpage"),
    }


def png(work, seed):
    return tool_output(work, f"f{seed}.png", "convert", "-size", "120x120", "-seed", str(seed),
                       "plasma:fractal", f"f{seed}.png")


class Placer:
    """Puts each file into a folder of its own, made before any file, so that no later file
    takes a deleted one's entries: path() of a name is where it went."""

    def __init__(self, image, folders=64):
        self.image, self.free, self.where = image, [f"D{i:02d}" for i in range(folders)], {}
        volumes.mkdir(image, self.free)

    def put(self, name, data, first):
        self.where[name] = self.free.pop(0) + "/" + name
        volumes.put(self.image, {self.where[name]: data}, first=first)

    def delete(self, *names):
        volumes.delete(self.image, [self.where[n] for n in names])

    def path(self, name):
        return "/" + self.where[name]


def line_of(logged, name):
    """The line of name among logged (path -> line), whatever folder it lies in."""
    keys = [k for k in logged if k == name or k.endswith("/" + name)]
    assert len(keys) == 1, (name, logged)
    return logged[keys[0]]


def listed(name):
    """The name a deleted entry is listed by: a short name alone loses its first letter."""
    return "_" + name[1:] if name == name.upper() else name


def not_checked(workdir, target):
    """The service log's "Not checked whole" lines of files under target: name -> why; and the
    last totals line (written, not checked, failed)."""
    out, totals = {}, None
    with open(os.path.join(workdir, "vtmvserver.log"), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = NOT_CHECKED.search(line.rstrip("\n"))
            if m and m.group(1).startswith(target + "/"):
                out[m.group(1)[len(target) + 1:]] = m.group(2)
    with open(os.path.join(workdir, "vtmvserver.log"), encoding="utf-8", errors="replace") as f:
        for line in f:
            m = TOTALS.search(line)
            if m:
                totals = tuple(int(g) for g in m.groups())
    return out, totals


class Kinds(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vtmv-kinds-")
        cls.files = samples(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def case(self, at, base, name, data, over):
        """A PNG around a live cluster at base + 2 whose guess its check refuses, and name
        (data) deleted at base + 10, inside that guess: over, the PNG was written after it,
        over its first cluster; otherwise it was written after the PNG, over the guess.
        Returns the PNG's name."""
        carrier = f"Carrier{base}.png"
        picture = png(self.tmp.name, base)
        self.assertGreater(len(picture), 16 * CLUSTER)
        at.put(f"W{base}.BIN", os.urandom(CLUSTER), base + 2)
        if over:
            at.put(name, data, base + 10)
            at.delete(name)
            # A cluster in use while the PNG is written, free again when it is read back:
            # the guess takes it, and the PNG's check refuses the guess.
            at.put(f"H{base}.TMP", os.urandom(CLUSTER), base + 3)
            at.put(carrier, picture, base)
            at.delete(f"H{base}.TMP", carrier)
        else:
            at.put(carrier, picture, base)
            at.delete(carrier)
            at.put(name, data, base + 10)
            at.delete(name)
        return at.path(carrier)

    def test_names_that_do_not_tell_the_kind(self):
        image = volumes.make_fat(os.path.join(self.tmp.name, "kinds.img"), 64 << 20, fat=32,
                                 cluster=CLUSTER, start=None)
        at = Placer(image)
        over, whole = {}, {}
        base = 1000
        for name, data in self.files.items():
            short = name.split(".")
            # The same kinds under other names, for the files written over.
            foreign = ("X" + short[0][:6]) + ("." + short[1] if len(short) > 1 else "")
            over[foreign] = self.case(at, base, foreign, data, True)
            base += len(data) // CLUSTER + 400
            self.case(at, base, name, data, False)
            whole[name] = data
            base += len(data) // CLUSTER + 400
        # Nothing stands against these: a sound (no whole-file check), a PNG and a text.
        sound = tool_output(self.tmp.name, "s.wav", "sox", "-n", "-r", "8000", "-c", "1", "s.wav",
                            "synth", "1", "sine", "440")
        alone = {"Tone.wav": sound, "Alone.png": png(self.tmp.name, 7),
                 "Note.txt": b"".join(b"line %d of a note\r\n" % i for i in range(400))}
        # Nothing stands against this one either, but neither its name nor its first
        # cluster tells its kind (another file's middle, as where an entry's name entries
        # were reused): written as read, counted as failed.
        blob = random.Random(51).randbytes(9 * CLUSTER + 100)
        for name, data in {**alone, "Blob": blob}.items():
            at.put(name, data, base)
            at.delete(name)
            base += len(data) // CLUSTER + 100

        async def talk(s, records, srv):
            for name, carrier in over.items():
                with self.subTest(over=name), tempfile.TemporaryDirectory() as target:
                    a, _, written = await undelete_one(s, records[listed(name)], target)
                    self.assertEqual(a.get("dataType"), "error", (name, a))
                    logged = vtmv.not_whole_lines(srv.workdir, [target])
                    # Its path under the target, or on the volume when nothing was written.
                    line = line_of(logged, listed(name))
                    # A name that tells no kind: the PNG's guess stands against it. A name
                    # that tells one: its start is not there.
                    if "." not in name:
                        self.assertEqual(line[2], "a cluster that nothing decides is "
                                         f"claimed by it and by {carrier}")
                    else:
                        self.assertEqual(line[0], 0)
            for name, data in {**whole, **alone}.items():
                with self.subTest(whole=name), tempfile.TemporaryDirectory() as target:
                    a, _, written = await undelete_one(s, records[listed(name)], target)
                    self.assertNotEqual(a.get("dataType"), "error", (name, a))
                    name = at.where[name].rsplit("/", 1)[0] + "/" + listed(name)
                    self.assertEqual(written, [name])
                    with open(os.path.join(target, name), "rb") as f:
                        self.assertEqual(f.read(), data)
                    lines, totals = not_checked(srv.workdir, target)
                    if name.endswith(("Alone.png", "Note.txt")):
                        self.assertEqual(lines, {})
                        self.assertEqual(totals, (1, 0, 0))
                    else:
                        # Named with the bytes no check verified: all of them.
                        self.assertEqual(lines, {name: f"{NO_CHECK}, bytes 0-{len(data) - 1} not verified"})
                        self.assertEqual(totals, (1, 1, 0))
            with tempfile.TemporaryDirectory() as target:
                a, _, written = await undelete_one(s, records["Blob"], target)
                self.assertEqual(a.get("dataType"), "error", a)
                name = at.where["Blob"]
                self.assertEqual(written, [name])
                with open(os.path.join(target, name), "rb") as f:
                    self.assertEqual(f.read(), blob)
                self.assertEqual(line_of(vtmv.not_whole_lines(srv.workdir, [target]), "Blob"),
                                 (len(blob), len(blob), "neither its name nor its first cluster tells its kind"))
                self.assertEqual(not_checked(srv.workdir, target), ({}, (0, 0, 1)))
        serve(self, image, talk)


if __name__ == "__main__":
    unittest.main()
