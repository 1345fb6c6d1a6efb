"""Two runs raced on one archive: one changes it (delete, replace, add,
update, or adds to an archive that does not exist yet), the other moves a
new file into it with -F, started a random moment after the first. Either
order must give the same archive, so every member that both runs left is
checked by extracting the archive whole; the moved file must be in the
archive once it is gone from the disk. Used by the end-to-end tests for a
few dozen rounds and by bench/race.py for as many as it is asked."""

import os
import random
import shutil
import subprocess
import time

MEMBERS = 12


def content(name, round_number=0):
    """The bytes of a file: a few kilobytes that compress, one kind per name
    and round."""
    seed = sum(name.encode()) + 131 * round_number
    return b"".join(b"%s line %d of round %d\n" % (name.encode(), (i * seed) % 9973, round_number)
                    for i in range(120))


class Race:
    KINDS = ("d", "r", "a", "u", "new")

    def __init__(self, quirn, workdir, seed=1):
        self.quirn = quirn
        self.dir = workdir
        self.random = random.Random(seed)
        self.base = None
        # Figures of the rounds raced so far.
        self.rounds = 0
        self.overlapped = 0
        self.exit_levels = {}
        self.lost_changes = 0
        self.lost_files = 0
        self.damaged = 0

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def run(self, *args, cwd=None):
        return subprocess.run([self.quirn, *args], cwd=cwd or self.dir, stdout=subprocess.DEVNULL,
                              stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode

    def start(self, *args):
        return subprocess.Popen([self.quirn, *args], cwd=self.dir, stdout=subprocess.DEVNULL,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def fresh_archive(self):
        """The archive of MEMBERS files m00.txt ..., made once and copied for
        every round."""
        if self.base is None:
            for i in range(MEMBERS):
                self.write("m%02d.txt" % i, content("m%02d.txt" % i))
                os.utime(self.path("m%02d.txt" % i), (1600000000, 1600000000))
            if self.run("a", "-s", "arc", "m*.txt") != 0:
                raise RuntimeError("the first archive could not be made")
            with open(self.path("arc.qrn"), "rb") as f:
                self.base = f.read()
        self.write("arc.qrn", self.base)
        return {"m%02d.txt" % i: content("m%02d.txt" % i) for i in range(MEMBERS)}

    def first_run(self, kind, n, expected):
        """The arguments of the first run of a round, and what it does to
        the expected members."""
        if kind == "d":
            del expected["m03.txt"]
            return ("d", "-s", "arc", "m03.txt")
        if kind == "r":
            expected["m04.txt"] = content("m04.txt", n)
            self.write("m04.txt", expected["m04.txt"])
            return ("r", "-s", "arc", "m04.txt")
        if kind == "u":
            expected["m05.txt"] = content("m05.txt", n)
            self.write("m05.txt", expected["m05.txt"])
            os.utime(self.path("m05.txt"), (1700000000 + n, 1700000000 + n))
            expected["u%d.txt" % n] = content("u.txt", n)
            self.write("u%d.txt" % n, expected["u%d.txt" % n])
            return ("u", "-s", "arc", "m05.txt", "u%d.txt" % n)
        name = "a%d.txt" % n
        expected[name] = content("a.txt", n)
        self.write(name, expected[name])
        return ("a", "-s", "arc", name)

    def restore_disk(self):
        """The files of the first archive as they were, for the next round."""
        for name in ("m04.txt", "m05.txt"):
            self.write(name, content(name))
            os.utime(self.path(name), (1600000000, 1600000000))

    def extracted(self):
        out = self.path("out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        level = self.run("x", "-s", "../arc", cwd=out)
        files = {}
        for name in os.listdir(out):
            with open(os.path.join(out, name), "rb") as f:
                files[name] = f.read()
        return level, files

    def round(self):
        """One round; returns a description of what went wrong, or None."""
        n = self.rounds
        self.rounds += 1
        kind = self.random.choice(self.KINDS)
        if kind == "new":
            expected = {}
            if os.path.exists(self.path("arc.qrn")):
                os.unlink(self.path("arc.qrn"))
        else:
            expected = self.fresh_archive()
        first = self.first_run(kind, n, expected)
        moved = "f%d.txt" % n
        expected[moved] = content("f.txt", n)
        self.write(moved, expected[moved])
        runs = [first, ("a", "-s", "-f", "arc", moved)]
        if self.random.random() < 0.5:
            runs.reverse()
        one = self.start(*runs[0])
        time.sleep(self.random.random() * 0.004)
        other = self.start(*runs[1])
        if one.poll() is None:
            self.overlapped += 1
        levels = (one.wait(), other.wait())
        for level in levels:
            self.exit_levels[level] = self.exit_levels.get(level, 0) + 1
        self.restore_disk()
        problems = []
        if levels != (0, 0):
            problems.append("exit levels %s" % (levels,))
        level, files = self.extracted()
        if level != 0:
            self.damaged += 1
            problems.append("extraction ended with %d" % level)
        if files != expected:
            self.lost_changes += 1
            problems.append("members %s, expected %s" % (sorted(files), sorted(expected)))
        if os.path.exists(self.path(moved)):
            os.unlink(self.path(moved))
        elif files.get(moved) != expected[moved]:
            self.lost_files += 1
            problems.append("%s is in neither place" % moved)
        if problems:
            return "round %d (%s, then %s): %s" % (n, " ".join(runs[0]), " ".join(runs[1]), "; ".join(problems))
        return None
