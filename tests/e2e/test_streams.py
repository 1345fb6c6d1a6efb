"""Which stream each kind of line takes: standard output carries the title,
the progress lines, the listing, "Done" and what P shows; standard error
every error, warning and question. P into a pipe writes the members' bytes
alone and never waits for a key."""

import os
import select
import subprocess
import time
import unittest

import quirntest
from quirntest import QuirnTestCase, noise, pattern

TITLE = "QUIRN - The multi-system archiver"


class Streams(QuirnTestCase):
    def setUp(self):
        super().setUp()
        self.text = pattern(20000)
        self.binary = noise(9000)
        self.write("a.txt", self.text)
        self.write("b.bin", self.binary)
        self.ok("a", "arc", "a.txt", "b.bin")

    def damage_first_member(self):
        """Flips bytes inside the first member's data (the text member is
        packed, so its check fails)."""
        path = os.path.join(self.dir, "arc.qrn")
        with open(path, "r+b") as f:
            f.seek(200)
            data = bytearray(f.read(16))
            f.seek(200)
            f.write(bytes(b ^ 0x55 for b in data))

    def test_each_kind_of_line_takes_its_stream(self):
        self.write("c.txt", b"third")
        # (arguments, typed keys, exit level, lines on standard output,
        # lines on standard error)
        cases = [
            (["a", "arc", "c.txt"], b"", 0, [TITLE, "Archive is 'arc.qrn'", "Adding c.txt", "Done"], []),
            (["v", "arc"], b"", 0, [TITLE, " a.txt", " b.bin", "Total: 3 files", "Done"], []),
            (["t", "arc"], b"", 0, ["Extracting a.txt", "File tested OK", "Done"], []),
            (["x", "-on", "arc", "a.txt"], b"", 0, [TITLE, "Done"], ["Won't overwrite existing file a.txt"]),
            (["x", "arc", "a.txt"], b"n", 0, [TITLE, "Done"], ["a.txt already exists - overwrite [y/n/a] N",
                                                               "Skipping a.txt"]),
            (["v", "nosuch"], b"", 106, [TITLE], ["Error: No matching archives found"]),
            (["q", "arc"], b"", 107, [TITLE], ["Error: Unknown command 'q'"]),
        ]
        for args, keys, level, out_lines, err_lines in cases:
            with self.subTest(args=args):
                result = self.run_quirn(*args, stdin=keys, apart=True)
                self.assertEqual(result.exit_level, level, result)
                for line in out_lines:
                    self.assertIn(line, result.stdout)
                    self.assertNotIn(line, result.stderr)
                for line in err_lines:
                    self.assertIn(line, result.stderr)
                    self.assertNotIn(line, result.stdout)
                if not err_lines:
                    self.assertEqual(result.stderr, "")
                for word in ("Error", "Warning", "[y/n"):
                    self.assertNotIn(word, result.stdout)

    def test_a_listing_piped_to_a_parser_holds_its_lines_alone(self):
        self.damage_first_member()
        tested = self.run_quirn("t", "arc", apart=True)
        self.assertEqual(tested.exit_level, 1, tested)
        self.assertIn("Warning: File may be corrupt", tested.stderr)
        self.assertNotIn("Warning", tested.stdout)
        self.assertIn("Extracting a.txt", tested.stdout)
        # Every line of the listing parses as the listing's own.
        listing = self.run_quirn("v", "arc", apart=True)
        self.assertEqual(listing.exit_level, 0, listing)
        self.assertEqual(listing.stderr, "")
        names = [line.split()[-1] for line in listing.stdout.splitlines()
                 if line.startswith(" OS/2") or line.startswith(" UNIX")]
        self.assertEqual(sorted(names), ["a.txt", "b.bin"])

    def test_a_question_is_seen_while_standard_output_goes_to_a_file(self):
        with open(os.path.join(self.dir, "out.txt"), "wb") as out:
            completed = subprocess.run([quirntest.QUIRN, "x", "arc", "a.txt"], input=b"y", stdout=out,
                                       stderr=subprocess.PIPE, cwd=self.dir, timeout=60)
        self.assertEqual(completed.returncode, 0, completed)
        self.assertIn(b"a.txt already exists - overwrite [y/n/a] Y", completed.stderr)
        with open(os.path.join(self.dir, "out.txt"), "rb") as f:
            written = f.read()
        self.assertNotIn(b"overwrite", written)
        self.assertIn(b"Extracting a.txt", written)

    def test_show_into_a_pipe_writes_the_members_bytes_alone(self):
        # The members come in the archive's order.
        both = (self.text + self.binary, self.binary + self.text)
        for args, expected in ((["a.txt", "b.bin"], both), (["b.bin"], (self.binary,)), (["a.txt"], (self.text,))):
            with self.subTest(args=args):
                # A closed standard input would end a run that waited for a
                # key.
                result = self.run_quirn("p", "arc", *args, stdin=b"", apart=True)
                self.assertEqual(result.exit_level, 0, result)
                self.assertIn(result.stdout_bytes, expected)
                self.assertIn(TITLE, result.stderr)
                self.assertIn("Extracting", result.stderr)
                self.assertNotIn("Hit a key", result.stderr)

    def test_show_into_a_pipe_counts_the_two_files(self):
        counted = subprocess.run(["sh", "-c", '"$0" p arc a.txt b.bin | wc -c', quirntest.QUIRN],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 cwd=self.dir, timeout=60)
        self.assertEqual(int(counted.stdout), len(self.text) + len(self.binary))

    def test_show_on_a_terminal_keeps_its_form(self):
        shown = self.run_on_terminal("p", "arc", "a.txt", stdin=b"k")
        self.assertEqual(shown.exit_level, 0, shown)
        self.assertIn(TITLE, shown.output)
        self.assertIn("Extracting a.txt", shown.output)
        self.assertIn("Hit a key...", shown.output)


class LostOutput(QuirnTestCase):
    """Standard output that takes no more ends the run with its own error,
    exit level 14, once the run's work is done: a change under way is
    finished, never cut short."""

    LOST = b"Error: Cannot write to standard output"

    def setUp(self):
        super().setUp()
        # Enough name lines to fill a pipe's buffer several times over.
        for i in range(300):
            self.write("many/file%03d.txt" % i, pattern(300, seed=i))
            self.write("more/extra%03d.txt" % i, pattern(200, seed=i + 1000))

    def run_closed(self, *args):
        """Runs the program with the reading end of its standard output
        closed before it writes, as `| head -1` leaves it."""
        process = subprocess.Popen([quirntest.QUIRN, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=self.dir)
        process.stdout.close()
        errors = process.stderr.read()
        process.stderr.close()
        return process.wait(timeout=120), errors

    def assert_members(self, count):
        listing = self.ok("v", "arc").output
        self.assertIn("Total: %d files" % count, listing)
        self.ok("t", "arc")

    def test_a_closed_pipe_never_cuts_an_addition_short(self):
        level, errors = self.run_closed("a", "arc", "many/*")
        self.assertEqual(level, 14, errors)
        self.assertIn(self.LOST, errors)
        self.assert_members(300)
        # An addition in place to the archive just made.
        level, errors = self.run_closed("a", "arc", "more/*")
        self.assertEqual(level, 14, errors)
        self.assert_members(600)

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_a_full_standard_output_is_an_error_of_its_own(self):
        self.ok("a", "arc", "many/*")
        for args in (["v", "arc"], ["t", "arc"], ["p", "arc", "file001.txt"], ["a", "arc", "more/*"]):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    completed = subprocess.run([quirntest.QUIRN, *args], stdin=subprocess.DEVNULL, stdout=full,
                                               stderr=subprocess.PIPE, cwd=self.dir, timeout=120)
                self.assertEqual(completed.returncode, 14, completed)
                self.assertIn(self.LOST, completed.stderr)
        self.assert_members(600)


class LiveProgress(QuirnTestCase):
    """A member packed by a worker shows its name line and its marks while
    it is packed, not all at its turn."""

    def test_marks_come_while_a_worker_packs(self):
        self.write("big.txt", pattern(3 * 1024 * 1024))
        gate = self.write("gate")
        # Reads of big.txt from its second MiB on wait while the gate exists.
        env = dict(os.environ, LD_PRELOAD=os.environ["QUIRN_TEST_HOST_SHIMS"], QUIRN_READ_HOLDS="big.txt",
                   QUIRN_READ_GATE=gate, QUIRN_READ_HOLD_AT=str(1024 * 1024))
        process, master = self.start_on_terminal("a", "-Zthreads=2", "arc", "big.txt", env=env)
        screen = b""
        try:
            # The worker holds at the gate: what is on the screen by then
            # was drawn while it packed.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                ready, _, _ = select.select([master], [], [], 0.1)
                if ready:
                    screen += os.read(master, 65536)
                shown = screen.partition(b"Adding big.txt")[2]
                if b"O" in shown:
                    break
            self.assertIn(b"O", screen.partition(b"Adding big.txt")[2], screen)
        finally:
            os.remove(gate)
            screen += quirntest.read_terminal(master)
            level = process.wait(timeout=120)
        self.assertEqual(level, 0, screen)
        # The line is drawn once, with the very marks of a run of one
        # worker.
        self.assertEqual(screen.count(b"Adding big.txt"), 1, screen)
        self.ok("t", "arc")
        single = self.run_on_terminal("a", "-Zthreads=1", "arc1", "big.txt").output.encode("latin-1")
        line = screen[screen.index(b"Adding"):].split(b"\n")[0]
        self.assertEqual(line, single[single.index(b"Adding"):].split(b"\n")[0])


if __name__ == "__main__":
    quirntest.main()
