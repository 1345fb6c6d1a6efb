#!/usr/bin/env python3
"""Peak memory of an archive written to standard output and read from
standard input, against the same runs on an archive file: A of a tree of
about 28 MB (text, random data, zeros, one file of 12 MB) piped into T,
then X of its archive (about 20 MB) from standard input. Prints the peak
resident set of each process (MiB, as /usr/bin/time measures it: a
process started from Python would carry Python's own) and its wall
seconds.

    bench/stream.py path/to/quirn [workers]

workers (default: the program's own number) is given as -Zthreads.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

MB = 1024 * 1024


def make_tree(src):
    rng = random.Random(11)
    words = [b"alpha", b"beta", b"gamma", b"delta\n", b"stream", b"archive", b"quirn"]
    for number in range(40):
        path = os.path.join(src, "text", "d%d" % (number % 4), "t%02d.txt" % number)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b" ".join(rng.choice(words) for _ in range(25000)))
    os.makedirs(os.path.join(src, "bin"))
    for number in range(8):
        with open(os.path.join(src, "bin", "r%d.bin" % number), "wb") as f:
            f.write(rng.randbytes(MB))
    with open(os.path.join(src, "bin", "large.bin"), "wb") as f:
        f.write(rng.randbytes(12 * MB))
    with open(os.path.join(src, "bin", "zeros"), "wb") as f:
        f.write(bytes(2 * MB))


def tree_bytes(src):
    return sum(os.path.getsize(os.path.join(root, name)) for root, _, files in os.walk(src) for name in files)


class Measured:
    """A process run under /usr/bin/time, which writes its peak resident set
    (KiB) into a file of its own."""

    count = 0

    def __init__(self, command, cwd, **streams):
        Measured.count += 1
        self.report = os.path.join(tempfile.gettempdir(), "quirn-stream-rss-%d-%d" % (os.getpid(), Measured.count))
        self.start = time.perf_counter()
        streams.setdefault("stdout", subprocess.DEVNULL)
        self.process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", self.report, *command], cwd=cwd,
                                        stderr=subprocess.DEVNULL, **streams)

    def finish(self):
        """Exit level, peak resident set in MiB, wall seconds."""
        level = self.process.wait()
        seconds = time.perf_counter() - self.start
        with open(self.report) as f:
            peak = int(f.read().split()[-1]) / 1024
        os.remove(self.report)
        return level, peak, seconds


def pipeline(first, second, cwd):
    """first | second: the figures of each."""
    writer = Measured(first, cwd, stdout=subprocess.PIPE)
    reader = Measured(second, cwd, stdin=writer.process.stdout)
    writer.process.stdout.close()
    return writer.finish(), reader.finish()


def alone(command, cwd, stdin=None):
    return Measured(command, cwd, stdin=stdin).finish()


def show(label, figures):
    level, peak, seconds = figures
    print("  %-44s peak %7.1f MiB  %6.2f s  exit %d" % (label, peak, seconds, level))


def main():
    quirn = os.path.abspath(sys.argv[1])
    workers = ["-zthreads=" + sys.argv[2]] if len(sys.argv) > 2 else []
    work = tempfile.mkdtemp(prefix="quirn-stream-")
    try:
        make_tree(os.path.join(work, "src"))
        print("tree: %.1f MB" % (tree_bytes(os.path.join(work, "src")) / MB))
        add = [quirn, "a", "-r", "-d", *workers]
        show("a arc tree (to a file)", alone(add + ["arc", "src/*"], work))
        size = os.path.getsize(os.path.join(work, "arc.qrn"))
        print("archive: %.1f MB" % (size / MB))
        show("t arc (from the file)", alone([quirn, "t", "-r", *workers, "arc"], work))
        writer, reader = pipeline(add + ["-", "src/*"], [quirn, "t", "-r", *workers, "-"], work)
        show("a - tree   | (writer)", writer)
        show("           | t -  (reader)", reader)
        out = os.path.join(work, "out")
        os.mkdir(out)
        with open(os.path.join(work, "arc.qrn"), "rb") as archive:
            show("x - < archive", alone([quirn, "x", "-r", "-d", *workers, "-"], out, stdin=archive))
        shutil.rmtree(out)
        os.mkdir(out)
        show("x arc (from the file)", alone([quirn, "x", "-r", "-d", *workers, os.path.join(work, "arc")], out))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
