#!/usr/bin/env python3
"""Writing and reading a multipart archive as volumes against writing and
reading one archive of the same members: a tar of /usr/include and a few
large files of this machine, added whole (wall seconds, best of a few
runs, and MB/s of the members' length), as one archive and as volumes of
64k, 1M and 16M; then T of each, with the default workers and with one
(the members of a multipart archive are decoded one after the other).

    bench/volumes.py path/to/quirn [runs [path/to/another/quirn ...]]

Other builds given after the runs get rows of their own (without the
volumes when they do not have them), for a before-and-after table.
"""

import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

MB = 1024 * 1024


def make_members(work):
    """The members: a tar of /usr/include and the largest files of /usr/lib
    up to about 200 MB in all."""
    src = os.path.join(work, "src")
    os.makedirs(src)
    with tarfile.open(os.path.join(src, "include.tar"), "w") as tar:
        tar.add("/usr/include")
    total = os.path.getsize(os.path.join(src, "include.tar"))
    candidates = []
    for root, _, names in os.walk("/usr/lib"):
        for name in names:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                candidates.append((os.path.getsize(path), path))
    for size, path in sorted(candidates, reverse=True):
        if total + size > 200 * MB:
            continue
        shutil.copy(path, os.path.join(src, "%d-%s" % (len(os.listdir(src)), os.path.basename(path))))
        total += size
        if total > 190 * MB:
            break
    return total


def best(runs, command, cwd, clean):
    times = []
    for _ in range(runs):
        clean()
        start = time.perf_counter()
        completed = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.STDOUT)
        times.append(time.perf_counter() - start)
        if completed.returncode != 0:
            raise SystemExit("%s: exit level %d" % (" ".join(command), completed.returncode))
    return min(times)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    programs = [os.path.abspath(sys.argv[1])] + [os.path.abspath(p) for p in sys.argv[3:]]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = tempfile.mkdtemp(prefix="quirn-volumes-")
    try:
        total = make_members(work)
        print("%d members, %d bytes; %d online processors" % (len(os.listdir(os.path.join(work, "src"))), total,
                                                             os.cpu_count()))
        print("%-22s %8s %6s %9s %9s %7s %9s" % ("program", "volume", "parts", "add s", "add MB/s", "test s",
                                                 "test 1 s"))

        def clean():
            for name in os.listdir(work):
                if name.startswith("arc."):
                    os.remove(os.path.join(work, name))

        for program in programs:
            label = os.path.basename(os.path.dirname(program)) + "/" + os.path.basename(program)
            for volume in (None, "64k", "1M", "16M"):
                if volume is not None and program != programs[0]:
                    continue
                option = ["-Zvolume=" + volume] if volume else []
                added = best(runs, [program, "a", *option, "arc", "src/*"], work, clean)
                parts = len([n for n in os.listdir(work) if n.startswith("arc.")])
                tested = best(runs, [program, "t", "arc"], work, lambda: None)
                alone = best(runs, [program, "t", "-Zthreads=1", "arc"], work, lambda: None)
                print("%-22s %8s %6d %9.2f %9.1f %7.2f %9.2f" % (label, volume or "-", parts, added,
                                                               total / MB / added, tested, alone))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
