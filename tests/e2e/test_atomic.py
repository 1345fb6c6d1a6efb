"""Every change is one step, whatever runs beside it: two runs on one
archive, a run kept out by another's lock, -K and U interrupted, killed or
stopped by a full disk, an interrupt that comes once the change is made,
nohup, and extraction over files that exist already."""

import fcntl
import os
import resource
import signal
import subprocess
import time

import quirntest
from quirntest import noise, pattern
import racing
from test_archive import STAMP, ArchiveTestCase

IN_USE = "Archive arc.qrn is in use by another run"
KEPT = "The interrupt came after archive arc.qrn was changed: the change is kept"


class AtomicTestCase(ArchiveTestCase):
    def three_files(self):
        for number, name in enumerate(("one.txt", "two.txt", "three.txt")):
            path = self.write(name, pattern(3000, number))
            os.utime(path, (STAMP, STAMP))

    def members(self, archive="arc"):
        listing = self.ok("v", archive).output
        return sorted(line.split()[-1].upper() for line in listing.splitlines()
                      if line.endswith((".txt", ".bin")) and "%" in line)

    def run_with_signal(self, step, signum, *args, ignored=None):
        """Runs the program with the signal sent to itself at the first call
        of the host function step (rename, unlink, fsync); the signal
        ignored is ignored from its start, as nohup does for SIGHUP."""
        env = dict(os.environ)
        env["LD_PRELOAD"] = os.environ["QUIRN_TEST_SIGNAL_AT_STEP"]
        env["QUIRN_SIGNAL_IN"] = step
        env["QUIRN_SIGNAL_NUMBER"] = str(int(signum))
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        completed = subprocess.run([quirntest.QUIRN, *args], cwd=self.dir, env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   preexec_fn=(lambda: signal.signal(ignored, signal.SIG_IGN)) if ignored else None)
        return quirntest.Result(completed)

    def with_file_limit(self, blocks, *args, cwd=None):
        completed = subprocess.run(["sh", "-c", "ulimit -f %d; exec \"$0\" \"$@\"" % blocks, quirntest.QUIRN, *args],
                                   cwd=cwd or self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return quirntest.Result(completed)

    def cut_short(self, args, copy_size, how):
        """Starts the run, and once the new copy beside the archive holds
        copy_size bytes sends it SIGINT or SIGKILL; returns its result, or
        None when it ended first."""
        process = subprocess.Popen([quirntest.QUIRN, *args], cwd=self.dir, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        copy = os.path.join(self.dir, "arc.$$1")
        deadline = time.monotonic() + 60
        while process.poll() is None and time.monotonic() < deadline:
            if os.path.exists(copy) and os.path.getsize(copy) >= copy_size:
                process.send_signal(how)
                break
            time.sleep(0.002)
        output, _ = process.communicate(timeout=60)
        if how == signal.SIGKILL and process.returncode == -signal.SIGKILL:
            return quirntest.TerminalResult(process.returncode, output)
        if process.returncode == 0:
            return None
        return quirntest.TerminalResult(process.returncode, output)


class RacedRuns(AtomicTestCase):
    def test_two_runs_on_one_archive_give_the_result_of_one_after_the_other(self):
        race = racing.Race(quirntest.QUIRN, self.dir, seed=23)
        problems = [problem for problem in (race.round() for _ in range(40)) if problem]
        self.assertEqual(problems, [])
        self.assertGreater(race.overlapped, 0, "no two runs overlapped")


class Locks(AtomicTestCase):
    def hold(self, operation, path="arc.qrn"):
        handle = open(os.path.join(self.dir, path), "rb")
        fcntl.flock(handle, operation)
        return handle

    def test_a_run_kept_out_ends_in_use_and_changes_nothing(self):
        self.three_files()
        self.ok("a", "arc", "one.txt")
        before = self.archive_bytes()
        with self.hold(fcntl.LOCK_EX):
            started = time.monotonic()
            runs = [subprocess.Popen([quirntest.QUIRN, *args], cwd=self.dir, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
                    for args in (("a", "arc", "two.txt"), ("d", "arc", "one.txt"), ("v", "arc"))]
            results = [(run.wait(timeout=60), run.stdout.read().decode()) for run in runs]
            waited = time.monotonic() - started
        for level, output in results:
            self.assertEqual(level, 12, output)
            self.assertIn("Error: " + IN_USE, output)
        self.assertGreaterEqual(waited, 4.5, "a run waits a while first")
        self.assertEqual(self.archive_bytes(), before)
        self.assertEqual(self.listing(), ["arc.qrn", "one.txt", "three.txt", "two.txt"])
        # Readers share the archive with each other.
        with self.hold(fcntl.LOCK_SH):
            self.ok("t", "arc")

    def test_a_waiting_run_works_on_the_copy_put_in_place_meanwhile(self):
        self.three_files()
        self.ok("a", "arc", "one.txt")
        os.rename(os.path.join(self.dir, "arc.qrn"), os.path.join(self.dir, "old.qrn"))
        self.ok("a", "arc", "three.txt")
        os.rename(os.path.join(self.dir, "arc.qrn"), os.path.join(self.dir, "new.qrn"))
        os.rename(os.path.join(self.dir, "old.qrn"), os.path.join(self.dir, "arc.qrn"))
        old = self.archive_bytes()
        with self.hold(fcntl.LOCK_EX) as held:
            adding = subprocess.Popen([quirntest.QUIRN, "a", "arc", "two.txt"], cwd=self.dir,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            time.sleep(0.5)
            self.assertIsNone(adding.poll(), "the run waits for the lock")
            # Another run's new copy takes the archive's name while the old
            # file is still locked.
            os.rename(os.path.join(self.dir, "new.qrn"), os.path.join(self.dir, "arc.qrn"))
            held.seek(0)
            self.assertEqual(held.read(), old, "the old file is not written to")
        output, _ = adding.communicate(timeout=60)
        self.assertEqual(adding.returncode, 0, output)
        self.assertEqual(self.members(), ["THREE.TXT", "TWO.TXT"])


class OverwriteAside(AtomicTestCase):
    def setUp(self):
        super().setUp()
        self.three_files()
        self.ok("a", "arc", "one.txt", "two.txt")
        self.before = self.archive_bytes()

    def test_an_interrupted_k_leaves_the_old_archive(self):
        result = self.run_with_signal("fsync", signal.SIGINT, "a", "-k", "arc", "three.txt")
        self.assertEqual(result.exit_level, 9, result)
        self.assertEqual(self.archive_bytes(), self.before)
        self.assertNotIn("arc.$$1", self.listing())
        self.ok("a", "-k", "arc", "three.txt")
        self.assertEqual(self.members(), ["THREE.TXT"])

    def test_a_killed_k_or_a_full_disk_leaves_the_old_archive(self):
        for i in range(30):
            self.write("many/f%02d.bin" % i, noise(300000, seed=i))
        killed = self.cut_short(("a", "-k", "arc", "many/*"), 600000, signal.SIGKILL)
        if killed is None:
            self.skipTest("the run finished before it could be killed")
        self.assertEqual(self.archive_bytes(), self.before)
        self.ok("t", "arc")
        full = self.with_file_limit(1024, "a", "-k", "arc", "many/*")
        self.assertEqual(full.exit_level, 3, full)
        self.assertIn("Out of disk space", full.output)
        self.assertEqual(self.archive_bytes(), self.before)
        self.assertNotIn("arc.$$1", self.listing(), "a stale copy is removed by the next run that makes one")


class UpdateInOneStep(AtomicTestCase):
    """U freshens and adds in one new copy: cut short in either part, by an
    interrupt, a kill or a full disk, the archive is as it was before."""

    def setUp(self):
        super().setUp()
        self.write("big.bin", noise(1000))
        os.utime(os.path.join(self.dir, "big.bin"), (STAMP, STAMP))
        self.ok("a", "arc", "big.bin")
        self.before = self.archive_bytes()
        self.write("big.bin", noise(3 * 1024 * 1024, seed=3))
        for i in range(30):
            self.write("many/f%02d.bin" % i, noise(300000, seed=i))

    def test_u_cut_short_in_either_part_leaves_the_archive_as_it_was(self):
        # The freshened member comes first in the copy, the added ones after
        # it.
        for copy_size in (1024 * 1024, 4 * 1024 * 1024):
            for how in (signal.SIGINT, signal.SIGKILL):
                with self.subTest(copy_size=copy_size, signal=how.name):
                    result = self.cut_short(("u", "arc", "big.bin", "many/*"), copy_size, how)
                    if result is None:
                        self.skipTest("the run finished before it was cut short")
                    if how == signal.SIGINT:
                        self.assertEqual(result.exit_level, 9, result)
                        self.assertNotIn("arc.$$1", self.listing())
                    self.assertEqual(self.archive_bytes(), self.before)
        full = self.with_file_limit(6000, "u", "arc", "big.bin", "many/*")
        self.assertEqual(full.exit_level, 3, full)
        self.assertEqual(self.archive_bytes(), self.before)
        self.ok("u", "arc", "big.bin", "many/*")
        self.assertEqual(len(self.members()), 31)


class InterruptAfterTheChange(AtomicTestCase):
    def test_work_left_after_the_change_ends_with_9_and_says_so(self):
        self.three_files()
        self.ok("a", "arc", "one.txt", "two.txt")
        self.write("two.txt", b"a new two\n")
        result = self.run_with_signal("rename", signal.SIGINT, "r", "-f", "arc", "two.txt")
        self.assertEqual(result.exit_level, 9, result)
        self.assertIn(KEPT + "\n\nError: Stopped at user request", result.output)
        self.assertIn("two.txt", self.listing(), "the file -F was to delete is still there")
        os.makedirs(os.path.join(self.dir, "out"))
        self.ok("x", "../arc", "two.txt", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(self.read("out/two.txt"), b"a new two\n")

    def test_another_archive_left_ends_with_9(self):
        self.three_files()
        self.ok("a", "arc", "one.txt", "two.txt")
        self.ok("a", "arc2", "one.txt", "two.txt")
        result = self.run_with_signal("rename", signal.SIGINT, "d", "arc*", "two.txt")
        self.assertEqual(result.exit_level, 9, result)
        changed = [archive for archive in ("arc", "arc2") if self.members(archive) == ["ONE.TXT"]]
        self.assertEqual(len(changed), 1, "one archive was changed, the other one was not reached")
        self.assertIn("The interrupt came after archive %s.qrn was changed: the change is kept" % changed[0],
                      result.output)

    def test_a_hangup_ignored_at_start_stays_ignored(self):
        self.three_files()
        for ignored, level, members in ((signal.SIGHUP, 0, ["ONE.TXT"]), (None, 9, ["ONE.TXT", "TWO.TXT"])):
            with self.subTest(ignored=ignored):
                if os.path.exists(os.path.join(self.dir, "arc.qrn")):
                    os.unlink(os.path.join(self.dir, "arc.qrn"))
                self.ok("a", "arc", "one.txt", "two.txt")
                result = self.run_with_signal("fsync", signal.SIGHUP, "d", "arc", "two.txt", ignored=ignored)
                self.assertEqual(result.exit_level, level, result)
                self.assertEqual(self.members(), members)


class ExtractionReplaces(AtomicTestCase):
    """A file that exists where a member is extracted is replaced, never
    written into: what else refers to it keeps the old bytes, and a failure
    leaves it as it was, with nothing beside it."""

    def setUp(self):
        super().setUp()
        self.three_files()
        self.write("big.bin", noise(2 * 1024 * 1024))
        os.utime(os.path.join(self.dir, "big.bin"), (STAMP, STAMP))
        self.ok("a", "arc", "one.txt", "big.bin")
        os.makedirs(os.path.join(self.dir, "out"))
        self.write("victim.txt", b"not to be written\n")

    def out_listing(self):
        return sorted(os.listdir(os.path.join(self.dir, "out")))

    def test_a_planted_link_is_not_written_through(self):
        planted = os.path.join(self.dir, "out", "one.txt")
        for plant in (os.link, os.symlink):
            with self.subTest(link=plant.__name__):
                if os.path.lexists(planted):
                    os.unlink(planted)
                plant(os.path.join(self.dir, "victim.txt"), planted)
                self.ok("x", "-oa", "../arc", "one.txt", cwd=os.path.join(self.dir, "out"))
                self.assertFalse(os.path.islink(planted))
                self.assertEqual(self.read("out/one.txt"), pattern(3000, 0))
                self.assertEqual(int(os.stat(planted).st_mtime), int(STAMP))
                self.assertEqual(self.read("victim.txt"), b"not to be written\n")
                self.assertEqual(self.out_listing(), ["one.txt"])

    def test_a_full_disk_while_overwriting_keeps_the_old_file(self):
        self.write("out/big.bin", b"the old big file\n")
        result = self.with_file_limit(1024, "x", "-oa", "../arc", "big.bin", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(result.exit_level, 3, result)
        self.assertEqual(self.read("out/big.bin"), b"the old big file\n")
        self.assertEqual(self.out_listing(), ["big.bin"])

    def test_a_file_without_write_permission_is_not_replaced(self):
        path = self.write("out/one.txt", b"kept\n")
        os.chmod(path, 0o444)
        if os.access(path, os.W_OK):
            self.skipTest("the tests run with the right to write any file")
        result = self.run_quirn("x", "-oa", "../arc", "one.txt", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(result.exit_level, 1, result)
        self.assertIn("Cannot open data file - skipping one.txt", result.output)
        self.assertEqual(self.read("out/one.txt"), b"kept\n")


if __name__ == "__main__":
    quirntest.main()
