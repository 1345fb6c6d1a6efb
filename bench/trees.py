#!/usr/bin/env python3
"""Times archiving and extracting whole trees, wall clock: quirn with one
worker and with its default number of workers, against zip/unzip, tar with
gzip, tar with zstd and 7-Zip (those of them the machine has). Two trees:
20,000 small files copied from /usr/include (and, where it has fewer, from
/usr/share and /usr/lib), and a few large files (a tar of /usr/include, the
largest libclang, an executable of the machine). One
table per tree: archive size, median pack and extract seconds over the
runs, and the peak memory of either direction.

    bench/trees.py path/to/quirn [runs]
"""

import glob
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

MB = 1024 * 1024
SMALL_FILES = 20000
SMALL_SOURCES = ("/usr/include", "/usr/share", "/usr/lib")
SMALL_LIMIT = 256 * 1024


def small_tree(root):
    """The first SMALL_FILES readable regular files of at most SMALL_LIMIT
    bytes of /usr/include, then of /usr/share and /usr/lib, in their
    folders."""
    count = 0
    for top in SMALL_SOURCES:
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                source = os.path.join(folder, name)
                if not os.path.isfile(source) or os.path.islink(source) or os.path.getsize(source) > SMALL_LIMIT:
                    continue
                target = os.path.join(root, os.path.relpath(source, "/usr"))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                try:
                    shutil.copyfile(source, target)
                except OSError:
                    continue
                count += 1
                if count == SMALL_FILES:
                    return


def large_tree(root):
    os.makedirs(root)
    with tarfile.open(os.path.join(root, "include.tar"), "w") as tar:
        tar.add("/usr/include")
    libraries = sorted(glob.glob("/usr/lib/x86_64-linux-gnu/libclang-*.so*"), key=os.path.getsize)
    if libraries:
        shutil.copyfile(libraries[-1], os.path.join(root, "libclang.so"))
    executables = [p for p in glob.glob("/usr/bin/*")
                   if os.path.isfile(p) and not os.path.islink(p) and os.path.getsize(p) < 24 * MB]
    shutil.copyfile(max(executables, key=os.path.getsize), os.path.join(root, "executable.bin"))


def timed(command, cwd):
    """Wall seconds and peak memory (MB) of one run of command."""
    report = os.path.join(tempfile.gettempdir(), "quirn-trees-peak")
    start = time.perf_counter()
    completed = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, cwd=cwd,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if completed.returncode != 0:
        raise SystemExit("failed: " + " ".join(command))
    with open(report) as f:
        peak = int(f.read().split()[-1]) / 1024.0
    return elapsed, peak


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def tools(quirn):
    """(label, archive name, pack command, extract command); the pack command
    runs in the folder that holds the tree "t", the extract command in an
    empty folder beside it."""
    found = [
        ("quirn 1", "arc.qrn", [quirn, "a", "-r", "-d", "-s", "-Zthreads=1", "arc", "t/*"],
         [quirn, "x", "-r", "-d", "-s", "-Zthreads=1", "../arc"]),
        ("quirn", "arc.qrn", [quirn, "a", "-r", "-d", "-s", "arc", "t/*"],
         [quirn, "x", "-r", "-d", "-s", "../arc"]),
    ]
    if shutil.which("zip") and shutil.which("unzip"):
        found.append(("zip", "arc.zip", ["zip", "-q", "-r", "arc.zip", "t"], ["unzip", "-q", "../arc.zip"]))
    found.append(("tar czf", "arc.tgz", ["tar", "czf", "arc.tgz", "t"], ["tar", "xzf", "../arc.tgz"]))
    if shutil.which("zstd"):
        found.append(("tar zstd", "arc.tzst", ["tar", "c", "--zstd", "-f", "arc.tzst", "t"],
                      ["tar", "x", "--zstd", "-f", "../arc.tzst"]))
    seven = shutil.which("7z") or shutil.which("7za")
    if seven:
        found.append(("7z", "arc.7z", [seven, "a", "-bd", "arc.7z", "t"], [seven, "x", "-bd", "../arc.7z"]))
    return found


def measure(tree_parent, label, archive, pack, extract, runs):
    packs, extracts, peak = [], [], 0.0
    for _ in range(runs):
        path = os.path.join(tree_parent, archive)
        if os.path.exists(path):
            os.unlink(path)
        elapsed, memory = timed(pack, tree_parent)
        packs.append(elapsed)
        peak = max(peak, memory)
        out = os.path.join(tree_parent, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        elapsed, memory = timed(extract, out)
        extracts.append(elapsed)
        peak = max(peak, memory)
    same = subprocess.run(["diff", "-r", "-q", os.path.join(tree_parent, "t"), os.path.join(tree_parent, "out", "t")],
                          stdout=subprocess.DEVNULL).returncode == 0
    if not same:
        raise SystemExit(label + " did not give the tree back")
    size = os.path.getsize(os.path.join(tree_parent, archive))
    os.unlink(os.path.join(tree_parent, archive))
    shutil.rmtree(os.path.join(tree_parent, "out"))
    return size, median(packs), median(extracts), peak


def main():
    quirn = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = tempfile.mkdtemp(prefix="quirn-trees-")
    try:
        for title, make in (("20,000 small files from /usr/include, /usr/share and /usr/lib", small_tree),
                            ("a few large files", large_tree)):
            parent = os.path.join(work, make.__name__)
            os.makedirs(parent)
            make(os.path.join(parent, "t"))
            total = sum(os.path.getsize(os.path.join(folder, name))
                        for folder, _, files in os.walk(os.path.join(parent, "t")) for name in files)
            print("\n%s, %d bytes; %d online processors" % (title, total, os.cpu_count()))
            print("%-9s %11s %7s %9s %12s %8s" % ("tool", "archive", "ratio", "pack s", "extract s", "peak MB"))
            for label, archive, pack, extract in tools(quirn):
                size, pack_s, extract_s, peak = measure(parent, label, archive, pack, extract, runs)
                print("%-9s %11d %6.1f%% %9.2f %12.2f %8.1f" % (label, size, 100.0 * size / total, pack_s,
                                                                 extract_s, peak))
            shutil.rmtree(parent)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
