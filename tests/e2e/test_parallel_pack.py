"""Members packed by several workers: the archive, the messages and the exit
level are those of a run with one worker, whatever the options, for new
archives, for members freshened, replaced and updated, and when a file
fails to read part of the way through."""

import os
import random
import resource
import signal
import subprocess

import quirntest
from quirntest import QuirnTestCase, noise, pattern

STAMP = 1_600_000_000
PASSWORD = b"parallel password"
TYPED = PASSWORD + b"\n" + PASSWORD + b"\n"
# Above the size a worker keeps in memory (4 MiB): packed into a scratch
# file.
LARGE = 4 * 1024 * 1024 + 300_000


def small_tree():
    """Many small files of every kind: empty, stored for their size,
    packed, and incompressible ones that are stored after packing."""
    files = {}
    for number in range(150):
        size = (number * 2711) % 30000
        files["src/d%d/f%03d.txt" % (number % 6, number)] = pattern(size, number)
    for number in range(6):
        files["src/empty%d" % number] = b""
        files["src/d%d/tiny.txt" % number] = b"tiny %d" % number
        files["src/d%d/random.bin" % number] = noise(20000 + number * 1000, number + 3)
    return files


class ParallelTestCase(QuirnTestCase):
    def make_tree(self, files):
        for name, data in files.items():
            os.utime(self.write(name, data), (STAMP, STAMP))

    def env(self, **variables):
        env = dict(os.environ)
        env.pop("PGPPATH", None)
        env["LD_PRELOAD"] = os.environ["QUIRN_TEST_HOST_SHIMS"]
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        env["QUIRN_FIXED_RANDOM"] = "1"
        env.update(variables)
        return env

    def archive(self, name="arc.qrn"):
        path = os.path.join(self.dir, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def run_both(self, args, stdin=b"", before=None, limits=None, **variables):
        """Runs the command with one worker and with four, each from the
        archive bytes before (none: no archive) and with the limits that
        the function limits sets; returns what each left and printed, and
        its exit level."""
        outcomes = []
        for threads in ("1", "4"):
            path = os.path.join(self.dir, "arc.qrn")
            if os.path.exists(path):
                os.remove(path)
            if before is not None:
                with open(path, "wb") as f:
                    f.write(before)
            completed = subprocess.run([quirntest.QUIRN, args[0], "-zthreads=" + threads, *args[1:]], input=stdin,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=self.dir,
                                       env=self.env(**variables), preexec_fn=limits, timeout=300)
            outcomes.append((completed.returncode, completed.stdout.decode("latin-1"), self.archive()))
        return outcomes

    def assertSameRuns(self, outcomes, level=0):
        (level1, output1, archive1), (level4, output4, archive4) = outcomes
        self.assertEqual(level1, level, output1)
        self.assertEqual(output4, output1)
        self.assertEqual(level4, level1)
        self.assertEqual(archive4, archive1)


class NewArchives(ParallelTestCase):
    def setUp(self):
        super().setUp()
        self.make_tree(small_tree())
        try:
            os.setxattr(os.path.join(self.dir, "src/d1/f001.txt"), "user.note", b"kept with -a")
        except OSError:
            pass

    # options, typed at the prompts
    CASES = [
        ([], b""),
        (["-0"], b""),
        (["-c"], TYPED),
        (["-ci"], TYPED),
        (["-a", "-e"], b""),
        (["-ca", "-a", "-e"], TYPED),
        (["-s"], b""),
    ]

    def test_the_same_archive_as_one_worker(self):
        for options, typed in self.CASES:
            with self.subTest(options=options):
                outcomes = self.run_both(["a", "-r", "-d", *options, "arc", "src/*"], stdin=typed)
                self.assertSameRuns(outcomes)
                self.assertIsNotNone(outcomes[0][2])
        tested = self.run_quirn("t", "-r", "arc")
        self.assertEqual(tested.output.count("File tested OK"), len(small_tree()), tested)

    def test_progress_marks_on_a_terminal(self):
        # The marks of members packed by workers are shown as they are
        # written, the same marks as on one thread.
        shown = []
        for threads in ("1", "4"):
            path = os.path.join(self.dir, "arc.qrn")
            if os.path.exists(path):
                os.remove(path)
            shown.append(self.run_on_terminal("a", "-zthreads=" + threads, "-r", "-d", "arc", "src/*"))
        self.assertEqual(shown[0].exit_level, 0, shown[0])
        self.assertIn("o\bO", shown[0].output)
        self.assertEqual(shown[1].output, shown[0].output)

    def test_few_file_handles(self):
        # A limit of open files below what the members that may wait would
        # take, each with its file open: none is skipped for want of one.
        def few_handles():
            resource.setrlimit(resource.RLIMIT_NOFILE, (24, 24))

        outcomes = self.run_both(["a", "-r", "-d", "arc", "src/*"], limits=few_handles)
        self.assertSameRuns(outcomes)
        self.assertNotIn("Cannot open", outcomes[0][1])

    def test_large_members(self):
        self.make_tree({"src/large.txt": pattern(LARGE, 5),
                        "src/large.bin": random.Random(9).randbytes(LARGE),
                        "src/after.txt": pattern(5000, 6)})
        for options, typed in ([], b""), (["-c"], TYPED):
            with self.subTest(options=options):
                self.assertSameRuns(self.run_both(["a", "-r", "-d", *options, "arc", "src/*"], stdin=typed))
        self.assertEqual(self.run_quirn("t", "-r", "arc", stdin=PASSWORD + b"\n").exit_level, 0)
        listing = self.run_quirn("v", "-r", "arc", stdin=PASSWORD + b"\n").output
        # The incompressible large file is stored, at its length and the
        # two CRC bytes.
        self.assertIn(str(LARGE + 2), listing)


class OneLargeMember(ParallelTestCase):
    """A member of a megabyte and more, alone in its run, packs on two
    threads (the match search beside the coding): the archive, the output
    and the exit level are those of one thread, also when its read fails;
    an interrupt part of the way through ends both runs alike."""

    MEGABYTE = 1024 * 1024

    def setUp(self):
        super().setUp()
        self.make_tree({"big/memory.txt": pattern(3 * self.MEGABYTE, 61),
                        "big/scratch.txt": pattern(LARGE + self.MEGABYTE, 62),
                        "big/noise.bin": noise(2 * self.MEGABYTE, 63)})

    def test_the_same_archive_as_one_thread(self):
        for name, options, typed in (("memory.txt", [], b""), ("scratch.txt", [], b""),
                                     ("noise.bin", [], b""), ("memory.txt", ["-c"], TYPED)):
            with self.subTest(name=name, options=options):
                self.assertSameRuns(self.run_both(["a", *options, "arc", "big/" + name], stdin=typed))

    def test_a_failed_read(self):
        for name in ("memory.txt", "scratch.txt"):
            with self.subTest(name=name):
                outcomes = self.run_both(["a", "arc", "big/" + name], QUIRN_READ_FAILS=name)
                self.assertSameRuns(outcomes, level=10)
                self.assertIn("\nError: ", outcomes[0][1])
                self.assertIsNone(outcomes[0][2])

    def test_an_interrupt(self):
        before = self.run_both(["a", "arc", "big/memory.txt"])[0][2]
        outcomes = self.run_both(["a", "arc", "big/scratch.txt"], before=before,
                                 LD_PRELOAD=os.environ["QUIRN_TEST_SIGNAL_AT_STEP"], QUIRN_SIGNAL_IN="read",
                                 QUIRN_SIGNAL_FILE="scratch.txt", QUIRN_SIGNAL_NUMBER=str(int(signal.SIGINT)))
        # A member a worker has not handed over by then was never shown
        # as added.
        for level, output, archive in outcomes:
            self.assertEqual(level, 9, output)
            self.assertIn("\nError: Stopped at user request\n", output)
            self.assertEqual(archive, before)


class ChangedArchives(ParallelTestCase):
    def setUp(self):
        super().setUp()
        self.files = small_tree()
        self.make_tree(self.files)
        self.assertEqual(self.run_quirn("a", "-r", "-d", "-zthreads=1", "arc", "src/*").exit_level, 0)
        self.base = self.archive()
        # Some files change, one is new.
        for number, name in enumerate(sorted(self.files)[::7]):
            path = self.write(name, pattern(9000 + number * 500, number + 100))
            os.utime(path, (STAMP + 100, STAMP + 100))
        self.write("src/d2/new.txt", pattern(12000, 77))

    def test_freshen_replace_update(self):
        for command in ("f", "r", "u"):
            for options, typed in ([], b""), (["-ci"], TYPED):
                with self.subTest(command=command, options=options):
                    outcomes = self.run_both([command, "-r", "-d", *options, "arc", "src/*"], stdin=typed,
                                             before=self.base)
                    self.assertSameRuns(outcomes)
                    self.assertNotEqual(outcomes[0][2], self.base)

    def test_adding_in_place(self):
        self.assertSameRuns(self.run_both(["a", "-r", "-d", "arc", "src/*", "src/d2/new.txt"], before=self.base))


class ReadFailure(ParallelTestCase):
    """A file that fails to read part of the way through ends the run at its
    turn with the failed read, the members before it written and reported
    as with one worker, and the archive left as it was."""

    def setUp(self):
        super().setUp()
        files = small_tree()
        files["src/d3/fails.txt"] = pattern(100000, 42)
        self.make_tree(files)

    def archive_of(self, *names):
        path = os.path.join(self.dir, "arc.qrn")
        if os.path.exists(path):
            os.remove(path)
        self.assertEqual(self.run_quirn("a", "-r", "-d", "-zthreads=1", "arc", *names).exit_level, 0)
        return self.archive()

    def test_the_same_end_as_one_worker(self):
        # case, the archive before, the command
        cases = [
            ("new", lambda: None, "a"),
            ("added in place", lambda: self.archive_of("src/d1/*"), "a"),
            ("freshened", lambda: self.archive_of("src/*"), "f"),
        ]
        for number, (case, make_base, command) in enumerate(cases):
            with self.subTest(case=case):
                base = make_base()
                # Every file newer than its member, for F: members before
                # the failed one are freshened first.
                later = STAMP + 100 * (number + 1)
                for root, _, names in os.walk(os.path.join(self.dir, "src")):
                    for name in names:
                        os.utime(os.path.join(root, name), (later, later))
                outcomes = self.run_both([command, "-r", "-d", "arc", "src/*"], before=base,
                                         QUIRN_READ_FAILS="fails.txt")
                self.assertSameRuns(outcomes, level=10)
                output = outcomes[0][1]
                self.assertIn("Adding fails.txt", output)
                self.assertIn("\nError: ", output)
                self.assertEqual(outcomes[0][2], base)


if __name__ == "__main__":
    quirntest.main()
