#!/usr/bin/env python3
"""Compares quirn with gzip -6, bzip2 -9 and xz -6 on real files of this
machine and three synthetic ones: compressed size, ratio, and compress and
decompress throughput in MB/s (best of a few runs). quirn runs twice: as it
is, and encrypting the whole archive with a password (-CA).

    bench/compare.py path/to/quirn [runs]
"""

import glob
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

MB = 1024 * 1024


def largest(paths, count):
    files = [p for p in paths if os.path.isfile(p) and not os.path.islink(p)]
    return sorted(files, key=os.path.getsize, reverse=True)[:count]


def make_inputs(work):
    inputs = {}

    def put(name, data):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        inputs[name] = path

    licenses = b"".join(open(p, "rb").read() for p in sorted(glob.glob("/usr/share/common-licenses/*"))
                        if os.path.isfile(p))
    put("licenses.txt", licenses)
    headers = b"".join(open(p, "rb").read() for p in largest(glob.glob("/usr/include/**/*.h", recursive=True), 5))
    put("headers.h", headers)
    binary = largest(glob.glob("/usr/bin/*"), 1)[0]
    put("executable.bin", open(binary, "rb").read())
    tar_path = os.path.join(work, "include.tar")
    with tarfile.open(tar_path, "w") as tar:
        for path in sorted(glob.glob("/usr/include/c++/*/bits/*"))[:400]:
            tar.add(path)
    inputs["include.tar"] = tar_path
    put("zeros.bin", bytes(8 * MB))
    put("pattern.bin", b"0123456789" * (8 * MB // 10))
    rng = random.Random(1)
    put("random.bin", bytes(rng.getrandbits(8) for _ in range(8 * MB)))
    return inputs


PASSWORD = b"benchmark password\n"


def best_time(command, runs, cwd, typed=b""):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       shell=isinstance(command, str), input=typed)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def measure_quirn(quirn, path, runs, work, encrypt):
    box = tempfile.mkdtemp(dir=work)
    shutil.copy(path, os.path.join(box, "input"))
    crypt = ["-ca"] if encrypt else []
    typed = PASSWORD if encrypt else b""
    pack = best_time([quirn, "a", "-k", "-s", *crypt, "arc", "input"], runs, box, typed * 2)
    size = os.path.getsize(os.path.join(box, "ARC.qrn"))
    os.makedirs(os.path.join(box, "out"))
    unpack = best_time([quirn, "x", "-s", "-oa", "../arc"], runs, os.path.join(box, "out"), typed)
    same = open(os.path.join(box, "out", "input"), "rb").read() == open(path, "rb").read()
    shutil.rmtree(box)
    if not same:
        raise SystemExit("quirn did not give back " + path)
    return size, pack, unpack


def measure_tool(tool, level, path, runs, work):
    box = tempfile.mkdtemp(dir=work)
    packed = os.path.join(box, "packed")
    pack = best_time("%s %s -c '%s' > '%s'" % (tool, level, path, packed), runs, box)
    size = os.path.getsize(packed)
    unpack = best_time("%s -d -c '%s' > /dev/null" % (tool, packed), runs, box)
    shutil.rmtree(box)
    return size, pack, unpack


def main():
    quirn = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = tempfile.mkdtemp(prefix="quirn-bench-")
    try:
        inputs = make_inputs(work)
        tools = [("quirn", None), ("quirn", "-CA")] + [(t, l) for t, l in (("gzip", "-6"), ("bzip2", "-9"), ("xz", "-6"))
                                     if shutil.which(t)]
        print("%-15s %10s  %-9s %10s %7s %9s %9s" % ("file", "bytes", "tool", "packed", "ratio", "pack MB/s",
                                                    "unpack MB/s"))
        for name, path in inputs.items():
            length = os.path.getsize(path)
            for tool, level in tools:
                if tool == "quirn":
                    size, pack, unpack = measure_quirn(quirn, path, runs, work, level == "-CA")
                else:
                    size, pack, unpack = measure_tool(tool, level, path, runs, work)
                label = tool if level is None else tool + " " + level
                print("%-15s %10d  %-9s %10d %6.1f%% %9.1f %9.1f" % (
                    name, length, label, size, 100.0 * size / length, length / MB / pack, length / MB / unpack))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
