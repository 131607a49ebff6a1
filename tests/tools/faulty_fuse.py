"""Builds tests/tools/faulty_fuse.c and mounts an image through it, with reads failing (EIO)
over chosen byte stretches. Use from a test:

    sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "tools"))
    import faulty_fuse
    with faulty_fuse.mounted(image, workdir, [(start, length), ...]) as (path, errors):
        ...  # path reads as image except the stretches; errors() gives the EIO lines so far

Needs /dev/fuse, fusermount3 and libfuse3-dev (pkg-config fuse3); raises FaultyFuseMissing
when the machine lacks them, so a test can tell a missing tool from its own failure."""
import contextlib
import os
import shutil
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class FaultyFuseMissing(RuntimeError):
    pass


def build(workdir):
    """Compiles the helper into workdir and returns the program's path."""
    if not os.path.exists("/dev/fuse") or shutil.which("fusermount3") is None:
        raise FaultyFuseMissing("no /dev/fuse or fusermount3 on this machine")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "fuse3"], capture_output=True, text=True)
    if flags.returncode != 0:
        raise FaultyFuseMissing("pkg-config finds no fuse3 (libfuse3-dev): " + flags.stderr.strip())
    program = os.path.join(workdir, "faulty_fuse")
    subprocess.run(["cc", "-O2", "-Wall", "-o", program, os.path.join(HERE, "faulty_fuse.c")]
                   + flags.stdout.split(), check=True)
    return program


@contextlib.contextmanager
def mounted(image, workdir, stretches, program=None):
    """Mounts image under workdir/fuse-<n> with reads failing over stretches ((start, length)
    pairs in bytes); yields (path of the faulty copy, function giving the EIO lines so far)."""
    program = program or build(workdir)
    n = 0
    while os.path.exists(os.path.join(workdir, "fuse-%d" % n)):
        n += 1
    mountpoint = os.path.join(workdir, "fuse-%d" % n)
    os.mkdir(mountpoint)
    log_path = mountpoint + ".log"
    spec = ",".join("%d:%d" % (s, l) for s, l in stretches)
    log = open(log_path, "wb")
    proc = subprocess.Popen([program, image, mountpoint, spec, "-f"], stdout=log, stderr=subprocess.STDOUT)
    path = os.path.join(mountpoint, os.path.basename(image))
    try:
        deadline = time.monotonic() + 30
        while not os.path.exists(path):
            if proc.poll() is not None or time.monotonic() > deadline:
                with open(log_path, "rb") as f:
                    # A machine (or container) that may not mount FUSE file systems.
                    raise FaultyFuseMissing("faulty_fuse did not mount: " + f.read().decode(errors="replace"))
            time.sleep(0.05)

        def errors():
            with open(log_path, "rb") as f:
                return [l for l in f.read().decode(errors="replace").splitlines() if l.startswith("EIO at")]

        yield path, errors
    finally:
        subprocess.run(["fusermount3", "-u", "-z", mountpoint], capture_output=True)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()
        with contextlib.suppress(OSError):
            os.rmdir(mountpoint)
