""""-" as the archive: A writes a new archive to standard output in one
pass, V, T, X and P read one from standard input; the commands and options
that need an archive file refuse it."""

import os
import subprocess

import quirntest
from quirntest import QuirnTestCase, noise, pattern

STAMP = 1700000000
PASSWORD = b"stream password"
TYPED = PASSWORD + b"\n" + PASSWORD + b"\n"
TITLE = b"QUIRN - The multi-system archiver"


def tree(large=False):
    """Text, a binary, zeros, random data that is stored after its packing,
    an empty file, in directories; with large set, also large text and
    large random data, which are packed aside into a scratch file."""
    files = {"src/empty": b"", "src/zeros": bytes(100000), "src/deep/er/note.txt": b"note\n" * 50}
    for number in range(12):
        files["src/d%d/text%02d.txt" % (number % 3, number)] = pattern(7000 + number * 3001, number)
    files["src/bin/random.bin"] = noise(200000, 5)
    if large:
        files["src/bin/large.bin"] = noise(4 * 1024 * 1024 + 5000, 6)
        files["src/bin/large.txt"] = pattern(4 * 1024 * 1024 + 5000, 7)
    files["src/bin/mixed.bin"] = pattern(60000, 3) + noise(60000, 4)
    return files


class StreamTestCase(QuirnTestCase):
    large = False

    def setUp(self):
        super().setUp()
        self.files = tree(self.large)
        for name, data in self.files.items():
            path = self.write(name, data)
            os.utime(path, (STAMP, STAMP))

    def env(self, **variables):
        """Fixed random bytes, so that two runs that encrypt write the same
        archive."""
        env = dict(os.environ, LD_PRELOAD=os.environ["QUIRN_TEST_HOST_SHIMS"], QUIRN_FIXED_RANDOM="1",
                   QUIRN_FIXED_TIME=str(STAMP), **variables)
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        return env

    def run_apart(self, *args, stdin=b"", env=None):
        """Runs the program with standard output and standard error apart:
        exit level, standard output, standard error."""
        completed = subprocess.run([quirntest.QUIRN, *args], input=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=self.dir, env=env, timeout=120)
        return completed.returncode, completed.stdout, completed.stderr

    def archive_bytes(self):
        with open(os.path.join(self.dir, "arc.qrn"), "rb") as f:
            return f.read()

    def assertTreeIn(self, root):
        for name, data in self.files.items():
            with open(os.path.join(self.dir, root, name), "rb") as f:
                self.assertEqual(f.read(), data, name)


class AddToStandardOutput(StreamTestCase):
    large = True
    # options, typed at the prompts, workers: members packed in place (one
    # worker, or large ones of an encrypted archive) and by workers.
    CASES = [
        ([], b"", "1"),
        ([], b"", "4"),
        (["-u"], b"", "4"),
        (["-a", "-e"], b"", "4"),
        (["-ci", "-e"], TYPED, "1"),
        (["-ci", "-e"], TYPED, "4"),
    ]

    def test_the_archive_a_file_would_hold(self):
        path = os.path.join(self.dir, "arc.qrn")
        for options, typed, threads in self.CASES:
            args = ["-r", "-d", "-zthreads=" + threads, *options]
            with self.subTest(options=options, threads=threads):
                if os.path.exists(path):
                    os.remove(path)
                level, _, _ = self.run_apart("a", *args, "arc", "src/*", stdin=typed, env=self.env())
                self.assertEqual(level, 0)
                level, out, err = self.run_apart("a", *args, "-", "src/*", stdin=typed, env=self.env())
                self.assertEqual(level, 0, err)
                self.assertTrue(out == self.archive_bytes(), "the archives differ")
                # Title and progress go to standard error.
                self.assertIn(TITLE, err)
                self.assertIn(b"Adding", err)
                self.assertNotIn("-" + ".qrn", os.listdir(self.dir))

    def test_piped_into_test_and_extract(self):
        writer = subprocess.Popen([quirntest.QUIRN, "a", "-r", "-d", "-", "src/*"], cwd=self.dir,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        tester = subprocess.run([quirntest.QUIRN, "t", "-r", "-"], cwd=self.dir, stdin=writer.stdout,
                                capture_output=True, timeout=120)
        writer.stdout.close()
        self.assertEqual(writer.wait(timeout=120), 0)
        self.assertEqual(tester.returncode, 0, tester.stdout)
        self.assertEqual(tester.stdout.count(b"File tested OK"), len(self.files))
        level, out, _ = self.run_apart("a", "-r", "-d", "-", "src/*")
        os.mkdir(os.path.join(self.dir, "out"))
        extract = subprocess.run([quirntest.QUIRN, "x", "-r", "-d", "-"], input=out, capture_output=True,
                                 cwd=os.path.join(self.dir, "out"), timeout=120)
        self.assertEqual(extract.returncode, 0, extract.stdout)
        self.assertTreeIn("out")

    def test_never_adds_the_file_it_writes(self):
        with open(os.path.join(self.dir, "src", "all.qrn"), "wb") as out:
            completed = subprocess.run([quirntest.QUIRN, "a", "-r", "-", "src/*"], stdout=out,
                                       stderr=subprocess.PIPE, cwd=self.dir, timeout=120)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        listing = self.ok("v", "-r", "src/all").output
        self.assertIn("Total: %d files" % len(self.files), listing)
        self.assertNotIn(" all.qrn", listing)

    def test_never_to_a_terminal(self):
        result = self.run_on_terminal("a", "-", "src/*")
        self.assertEqual(result.exit_level, 206, result)
        self.assertIn("Cannot write an archive to a terminal (- is standard output)", result.output)
        self.assertNotIn("QRNX", result.output)

    def test_directory_records_wait_in_no_file_of_the_directory(self):
        # The name the records of an archive file would take beside it.
        os.mkdir(os.path.join(self.dir, "-$$2"))
        level, out, err = self.run_apart("a", "-r", "-d", "-a", "-", "src/deep/*")
        self.assertEqual(level, 0, err)
        with open(os.path.join(self.dir, "arc.qrn"), "wb") as f:
            f.write(out)
        self.assertIn("note.txt", self.ok("v", "-r", "arc").output)

    def test_options_before_the_dash(self):
        level, out, err = self.run_apart("a", "-r", "--", "-", "src/d0/*")
        self.assertEqual(level, 0, err)
        self.assertEqual(out[:4], b"QRNX")


class ReadFromStandardInput(StreamTestCase):
    def setUp(self):
        super().setUp()
        self.ok("a", "-r", "-d", "arc", "src/*")
        self.arc = self.archive_bytes()

    def test_list_show_and_test(self):
        level, out, _ = self.run_apart("v", "-r", "-", stdin=self.arc)
        self.assertEqual(level, 0)
        self.assertIn(b"text11.txt", out)
        self.assertIn(b"Total: %d files" % len(self.files), out)
        level, out, _ = self.run_apart("p", "-r", "-", "src/deep/er/note.txt", stdin=self.arc)
        self.assertEqual(level, 0)
        self.assertIn(self.files["src/deep/er/note.txt"], out)
        self.assertNotIn(b"Hit a key", out)

    def test_damage_and_other_bytes(self):
        damaged = bytearray(self.arc)
        damaged[len(damaged) // 3] ^= 0x55
        level, out, _ = self.run_apart("t", "-r", "-", stdin=bytes(damaged))
        self.assertEqual(level, 1, out)
        for data in (b"", b"not an archive at all\n" * 100, self.arc[: len(self.arc) // 2]):
            with self.subTest(length=len(data)):
                level, out, _ = self.run_apart("v", "-", stdin=data)
                self.assertNotEqual(level, 0)
                self.assertNotIn(level, (-6, -11), "killed by a signal")

    def test_closed_standard_streams_are_file_errors(self):
        for args, closed in ((["t", "-"], 0), (["a", "-", "src/empty"], 1)):
            with self.subTest(args=args):
                completed = subprocess.run([quirntest.QUIRN, *args], cwd=self.dir, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120,
                                           preexec_fn=lambda fd=closed: os.close(fd))
                self.assertEqual(completed.returncode, 10, completed.stderr)

    def test_multipart_archive_refused(self):
        self.ok("a", "-r", "-d", "-zvolume=64k", "vol", "src/*")
        with open(os.path.join(self.dir, "vol.qrn"), "rb") as f:
            last = f.read()
        level, out, err = self.run_apart("t", "-r", "-", stdin=last)
        self.assertEqual(level, 206, out + err)
        self.assertIn(b"Cannot read a multipart archive from - (standard input)", out + err)


class Refused(StreamTestCase):
    CASES = [
        (["d", "-", "x"], "command D"),
        (["f", "-", "src/*"], "command F"),
        (["r", "-", "src/*"], "command R"),
        (["u", "-", "src/*"], "command U"),
        (["a", "-m", "-", "src/*"], "-M"),
        (["a", "-zvolume=64k", "-", "src/*"], "-Zvolume"),
        (["a", "-f", "-", "src/empty"], "-F"),
        (["x", "-f", "-"], "-F"),
        (["a", "-lcarol", "-", "src/*"], "-L"),
    ]

    def test_with_a_clear_error(self):
        self.ok("a", "arc", "src/empty")
        arc = self.archive_bytes()
        for args, use in self.CASES:
            with self.subTest(args=args):
                level, out, err = self.run_apart(*args, stdin=arc)
                self.assertEqual(level, 206, out + err)
                message = "Cannot use - (standard input or output) as the archive with " + use
                self.assertIn(message.encode(), out + err)
                if args[0] == "a":
                    self.assertNotIn(b"QRNX", out)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "src/empty")), "nothing moved")
        self.assertEqual(self.archive_bytes(), arc)


if __name__ == "__main__":
    quirntest.main()
