#!/usr/bin/env python3
"""Compares quirn with gzip -6, bzip2 -9, xz -6, zstd -3 and -19 and 7-Zip's
PPMd (those of them the machine has) on real files of this machine (a tar
of /usr/include, libclang, an executable, man and info text) and two
synthetic ones: one table per file with the compressed size, ratio,
compress and decompress throughput in MB/s (best of a few runs) and the
peak memory of either direction. quirn runs three times: as it is (a
large file packs on two threads), on one thread (-Zthreads=1), and
encrypting the whole archive with a password (-CA).

    bench/compare.py path/to/quirn [runs [path/to/another/quirn ...]]

Other builds of quirn given after the runs get a row each, labelled with
their file name, for a before-and-after table.
"""

import glob
import gzip
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

MB = 1024 * 1024


def largest(paths, count, below=None):
    files = [p for p in paths if os.path.isfile(p) and not os.path.islink(p)
             and (below is None or os.path.getsize(p) < below)]
    return sorted(files, key=os.path.getsize, reverse=True)[:count]


def man_and_info_text(limit):
    """The machine's info and man pages, unpacked, up to limit bytes."""
    text = bytearray()
    for path in sorted(glob.glob("/usr/share/info/*.gz") + glob.glob("/usr/share/man/man1/*.gz")):
        with gzip.open(path, "rb") as f:
            text += f.read()
        if len(text) >= limit:
            break
    return bytes(text[:limit])


def make_inputs(work):
    """A tar of /usr/include, the largest libclang, an executable of the
    machine, text, zeros and random bytes."""
    inputs = {}

    def put(name, data):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        inputs[name] = path

    tar_path = os.path.join(work, "include.tar")
    with tarfile.open(tar_path, "w") as tar:
        tar.add("/usr/include")
    inputs["include.tar"] = tar_path
    libraries = largest(glob.glob("/usr/lib/x86_64-linux-gnu/libclang-*.so*") +
                        glob.glob("/usr/lib/*/libclang-*.so*"), 1)
    if libraries:
        put("libclang.so", open(libraries[0], "rb").read())
    put("executable.bin", open(largest(glob.glob("/usr/bin/*"), 1, below=24 * MB)[0], "rb").read())
    put("text.txt", man_and_info_text(2400000))
    put("zeros.bin", bytes(8 * MB))
    rng = random.Random(1)
    put("random.bin", rng.randbytes(8 * MB))
    return inputs


PASSWORD = b"benchmark password\n"


def run_measured(command, cwd, stdin=None, stdout=None, typed=None):
    """Runs a command to its end; returns its wall time and its peak memory
    (largest resident set) in MB, as /usr/bin/time reports it (a process
    started straight from this script would count this script's memory)."""
    report = os.path.join(cwd, ".peak")
    start = time.perf_counter()
    source = {"input": typed} if typed is not None else {"stdin": stdin}
    completed = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, cwd=cwd,
                               stdout=stdout or subprocess.DEVNULL, stderr=subprocess.DEVNULL, **source)
    elapsed = time.perf_counter() - start
    if completed.returncode != 0:
        raise SystemExit("failed: " + " ".join(command))
    with open(report) as f:
        peak = int(f.read().split()[-1]) / 1024.0
    os.unlink(report)
    return elapsed, peak


def best_of(runs, measure):
    """The best time of several runs, and the largest peak memory."""
    best, peak = None, 0.0
    for _ in range(runs):
        elapsed, memory = measure()
        best = elapsed if best is None else min(best, elapsed)
        peak = max(peak, memory)
    return best, peak


def measure_quirn(quirn, path, runs, work, encrypt=False, options=()):
    box = tempfile.mkdtemp(dir=work)
    shutil.copy(path, os.path.join(box, "input"))
    extra = (["-ca"] if encrypt else []) + list(options)
    typed = PASSWORD if encrypt else b""
    pack, pack_memory = best_of(
        runs, lambda: run_measured([quirn, "a", "-k", "-s", *extra, "arc", "input"], box, typed=typed * 2))
    # Builds before archive names kept their case wrote ARC.QRN.
    size = os.path.getsize(glob.glob(os.path.join(box, "[aA][rR][cC].[qQ][rR][nN]"))[0])
    os.makedirs(os.path.join(box, "out"))
    unpack, unpack_memory = best_of(
        runs, lambda: run_measured([quirn, "x", "-s", "-oa", "../arc"], os.path.join(box, "out"), typed=typed))
    given = glob.glob(os.path.join(box, "out", "[iI][nN][pP][uU][tT]"))
    same = len(given) == 1 and open(given[0], "rb").read() == open(path, "rb").read()
    shutil.rmtree(box)
    if not same:
        raise SystemExit("quirn did not give back " + path)
    return size, pack, unpack, max(pack_memory, unpack_memory)


def measure_stream_tool(tool, level, path, runs, work):
    """A compressor that reads standard input and writes standard output."""
    box = tempfile.mkdtemp(dir=work)
    packed = os.path.join(box, "packed")

    def pack_once():
        with open(path, "rb") as source, open(packed, "wb") as sink:
            return run_measured([tool, level, "-c"], box, stdin=source, stdout=sink)

    def unpack_once():
        with open(packed, "rb") as source:
            return run_measured([tool, "-d", "-c"], box, stdin=source)

    pack, pack_memory = best_of(runs, pack_once)
    size = os.path.getsize(packed)
    unpack, unpack_memory = best_of(runs, unpack_once)
    shutil.rmtree(box)
    return size, pack, unpack, max(pack_memory, unpack_memory)


def measure_ppmd(tool, path, runs, work):
    """7-Zip with its PPMd method, into a .7z archive."""
    box = tempfile.mkdtemp(dir=work)
    shutil.copy(path, os.path.join(box, "input"))

    def pack_once():
        if os.path.exists(os.path.join(box, "packed.7z")):
            os.unlink(os.path.join(box, "packed.7z"))
        return run_measured([tool, "a", "-bd", "-m0=PPMd", "-mx=9", "packed.7z", "input"], box)

    pack, pack_memory = best_of(runs, pack_once)
    size = os.path.getsize(os.path.join(box, "packed.7z"))
    unpack, unpack_memory = best_of(runs, lambda: run_measured([tool, "x", "-so", "packed.7z"], box))
    shutil.rmtree(box)
    return size, pack, unpack, max(pack_memory, unpack_memory)


def peers():
    """The other compressors of this machine: (label, measure)."""
    found = []
    for tool, level in (("gzip", "-6"), ("bzip2", "-9"), ("xz", "-6"), ("zstd", "-3"), ("zstd", "-19")):
        if shutil.which(tool):
            found.append((tool + " " + level,
                          lambda path, runs, work, tool=tool, level=level:
                          measure_stream_tool(tool, level, path, runs, work)))
    seven = shutil.which("7z") or shutil.which("7za")
    if seven:
        found.append(("7z PPMd", lambda path, runs, work: measure_ppmd(seven, path, runs, work)))
    return found


def main():
    quirn = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    others = [os.path.abspath(p) for p in sys.argv[3:]]
    work = tempfile.mkdtemp(prefix="quirn-bench-")
    try:
        inputs = make_inputs(work)
        tools = [("quirn", lambda path, runs, work: measure_quirn(quirn, path, runs, work)),
                 ("quirn 1 thread", lambda path, runs, work: measure_quirn(quirn, path, runs, work,
                                                                           options=["-zthreads=1"])),
                 ("quirn -CA", lambda path, runs, work: measure_quirn(quirn, path, runs, work, True))]
        tools += [(os.path.basename(other), lambda path, runs, work, other=other: measure_quirn(other, path, runs, work))
                  for other in others]
        tools += peers()
        if not any(label == "7z PPMd" for label, _ in tools):
            print("(7-Zip is not installed: no PPMd row)")
        for name, path in inputs.items():
            length = os.path.getsize(path)
            print("\n%s, %d bytes" % (name, length))
            print("%-14s %10s %7s %10s %12s %9s" % ("tool", "packed", "ratio", "pack MB/s", "unpack MB/s",
                                                   "peak MB"))
            for label, measure in tools:
                size, pack, unpack, memory = measure(path, runs, work)
                print("%-14s %10d %6.1f%% %10.1f %12.1f %9.1f" % (
                    label, size, 100.0 * size / length, length / MB / pack, length / MB / unpack, memory))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
