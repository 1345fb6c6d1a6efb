"""Extraction and testing with several workers: whatever the number of
workers, the same files (bytes, times, modes), the same output in archive
order and the same exit level, also for encrypted archives, damaged
members, moving extractions, a full disk and an interrupt."""

import os
import resource
import shutil
import signal
import subprocess

import quirntest
from quirntest import QuirnTestCase, noise, pattern

STAMP = 1500000000
COUNTS = (1, 4)


def tree_files():
    """Many small files, a few large ones, stored members (tiny or random),
    empty files and a directory tree."""
    files = {}
    for number in range(120):
        files["small/s%03d.txt" % number] = pattern(200 + number * 53, number)
    files["big/text.txt"] = pattern(600000, 3)
    files["big/random.bin"] = noise(300000)
    files["big/deep/er/log.txt"] = pattern(250000, 11)
    files["tiny.txt"] = b"forty bytes or fewer go in stored\n"
    files["empty.txt"] = b""
    files["sub/empty.dat"] = b""
    files["sub/deep/random.dat"] = noise(5000, 3)
    return files


class ParallelTestCase(QuirnTestCase):
    def setUp(self):
        super().setUp()
        self.files = tree_files()
        for number, (name, data) in enumerate(sorted(self.files.items())):
            path = self.write("src/" + name, data)
            os.chmod(path, (0o600, 0o644, 0o755, 0o640)[number % 4])
            os.utime(path, (STAMP + number, STAMP + 7 * number))

    def quirn(self, *args, stdin=b"", cwd=None, level=0):
        result = self.run_quirn(*args, stdin=stdin, cwd=cwd)
        if level is not None:
            self.assertEqual(result.exit_level, level, result)
        return result

    def out(self, name):
        path = os.path.join(self.dir, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def snapshot(self, root):
        """Every file and directory below root: bytes, mode, write time."""
        seen = {}
        for directory, dirs, files in os.walk(root):
            for name in dirs + files:
                path = os.path.join(directory, name)
                status = os.lstat(path)
                data = None
                if os.path.isfile(path):
                    with open(path, "rb") as f:
                        data = f.read()
                mtime = status.st_mtime_ns if data is not None else None
                seen[os.path.relpath(path, root)] = (data, status.st_mode, mtime)
        return seen

    def each_count(self, *args, stdin=b"", level=0):
        """Extracts with each count of workers into its own directory;
        returns the results and the snapshots of the trees."""
        results, trees = [], []
        for count in COUNTS:
            out = self.out("out%d" % count)
            results.append(self.quirn(*args, "-Zthreads=%d" % count, os.path.join("..", "arc"),
                                      stdin=stdin, cwd=out, level=level))
            trees.append(self.snapshot(out))
        return results, trees

    def assertAlike(self, results, trees=None):
        self.assertEqual(results[0].output, results[1].output)
        self.assertEqual(results[0].exit_level, results[1].exit_level)
        if trees is not None:
            self.assertEqual(trees[0], trees[1])


class Trees(ParallelTestCase):
    def test_extract_and_test_alike_with_and_without_attributes(self):
        self.quirn("a", "-r", "-d", "-a", "arc", "src/*")
        for options in ([], ["-a"]):
            with self.subTest(options=options):
                results, trees = self.each_count("x", "-r", "-d", *options)
                self.assertAlike(results, trees)
                extracted = trees[1]
                for name, data in self.files.items():
                    self.assertEqual(extracted[os.path.join("src", name)][0], data, name)
                if options:
                    modes = {name: extracted[os.path.join("src", name)][1] & 0o777 for name in self.files}
                    self.assertEqual(modes, {name: os.stat(os.path.join(self.dir, "src", name)).st_mode & 0o777
                                             for name in self.files})
        tested = [self.quirn("t", "-r", "-Zthreads=%d" % count, "arc") for count in COUNTS]
        self.assertAlike(tested)
        self.assertEqual(tested[1].output.count("File tested OK"), len(self.files))

    def test_existing_files_are_asked_about_or_overwritten_in_order(self):
        self.quirn("a", "-r", "-d", "arc", "src/*")
        for options, typed, level in ((["-oa"], b"", 0), ([], b"n\ny\nn\na\n", 0), ([], b"", 9)):
            with self.subTest(options=options, typed=typed):
                results, trees = [], []
                for count in COUNTS:
                    out = self.out("out%d" % count)
                    self.quirn("x", "-r", "-d", os.path.join("..", "arc"), cwd=out)
                    # Half the small files are there already, changed.
                    for number in range(0, 120, 2):
                        path = os.path.join(out, "src", "small", "s%03d.txt" % number)
                        with open(path, "wb") as f:
                            f.write(b"changed")
                        os.utime(path, (STAMP, STAMP))
                    results.append(self.quirn("x", "-r", "-d", *options, "-Zthreads=%d" % count,
                                              os.path.join("..", "arc"), stdin=typed, cwd=out, level=level))
                    trees.append(self.snapshot(out))
                self.assertAlike(results, trees)

    def test_members_of_one_name_extracted_side_by_side_come_in_order(self):
        # Without -D the members of every directory go to one: each name
        # comes once from each directory, the later ones over the earlier.
        for folder in range(6):
            for number in range(40):
                self.write("same/d%d/f%02d.txt" % (folder, number), pattern(300 + 97 * number, folder * 100 + number))
        self.quirn("a", "-r", "-d", "same", "same/*")
        for options, typed in ((["-oa"], b""), ([], b"y\nn\n" * 100)):
            with self.subTest(options=options):
                results, trees = [], []
                for count in COUNTS:
                    out = self.out("same%d" % count)
                    results.append(self.quirn("x", "-r", *options, "-Zthreads=%d" % count,
                                              os.path.join("..", "same"), stdin=typed, cwd=out))
                    trees.append(self.snapshot(out))
                self.assertAlike(results, trees)
                self.assertEqual(len(trees[1]), 40)

    def test_encrypted_archive(self):
        password = b"parallel password\n"
        for option in ("-ci", "-c"):
            with self.subTest(option=option):
                if os.path.exists(os.path.join(self.dir, "arc.qrn")):
                    os.unlink(os.path.join(self.dir, "arc.qrn"))
                self.quirn("a", "-r", "-d", option, "arc", "src/*", stdin=password * 2)
                read = ["-ci"] if option == "-ci" else []
                results, trees = self.each_count("x", "-r", "-d", *read, stdin=password)
                self.assertAlike(results, trees)
                self.assertEqual(trees[1][os.path.join("src", "big", "text.txt")][0], self.files["big/text.txt"])
                tested = [self.quirn("t", "-r", *read, "-Zthreads=%d" % count, "arc", stdin=password)
                          for count in COUNTS]
                self.assertAlike(tested)


class Damage(ParallelTestCase):
    def setUp(self):
        super().setUp()
        self.quirn("a", "-r", "-d", "arc", "src/*")
        # Most of the archive is the data of the large members: a byte
        # flipped in its middle damages one of them.
        with open(os.path.join(self.dir, "arc.qrn"), "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 0x40
        with open(os.path.join(self.dir, "arc.qrn"), "wb") as f:
            f.write(data)

    def test_a_damaged_member_in_the_middle(self):
        results, trees = self.each_count("x", "-r", "-d", level=1)
        self.assertAlike(results)
        self.assertEqual(results[1].output.count("Warning: File may be corrupt"), 1)
        damaged = [name for name in self.files
                   if trees[1].get(os.path.join("src", name), (None,))[0] != self.files[name]]
        self.assertEqual(len(damaged), 1, damaged)
        for tree in trees:
            self.assertEqual(set(tree), set(trees[0]))
            for name, data in self.files.items():
                if name not in damaged:
                    self.assertEqual(tree[os.path.join("src", name)][0], data, name)
        tested = [self.quirn("t", "-r", "-Zthreads=%d" % count, "arc", level=1) for count in COUNTS]
        self.assertAlike(tested)

    def test_a_moving_extraction_deletes_only_what_was_extracted(self):
        archives, results, trees = [], [], []
        for count in COUNTS:
            shutil.copy(os.path.join(self.dir, "arc.qrn"), os.path.join(self.dir, "moved.qrn"))
            out = self.out("out%d" % count)
            results.append(self.quirn("x", "-r", "-d", "-f", "-Zthreads=%d" % count,
                                      os.path.join("..", "moved"), cwd=out, level=1))
            trees.append(self.snapshot(out))
            archives.append(self.quirn("v", "-r", "moved").output)
        self.assertAlike(results, trees)
        self.assertEqual(archives[0], archives[1])
        self.assertIn("Total: 1 file", archives[1])


class Failures(ParallelTestCase):
    def setUp(self):
        super().setUp()
        self.quirn("a", "-r", "-d", "arc", "src/*")

    def test_a_full_disk_ends_the_run_alike(self):
        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (400000, 400000))

        results, trees = [], []
        for count in COUNTS:
            out = self.out("out%d" % count)
            completed = subprocess.run([quirntest.QUIRN, "x", "-r", "-d", "-Zthreads=%d" % count, "../arc"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       cwd=out, preexec_fn=limit, timeout=120)
            results.append(quirntest.Result(completed))
            trees.append(self.snapshot(out))
        self.assertAlike(results, trees)
        self.assertEqual(results[1].exit_level, 3, results[1])
        self.assertIn("Out of disk space", results[1].output)

    def test_short_memory_means_fewer_workers(self):
        # Under a limit on the address space (ulimit -v) the workers are as
        # many as it holds, down to none: every run completes as one with a
        # single worker does, down to 8 MB; so does adding.
        def limited(megabytes, *args, cwd=None):
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))

            completed = subprocess.run([quirntest.QUIRN, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, cwd=cwd or self.dir, preexec_fn=limit, timeout=120)
            return quirntest.Result(completed)

        if limited(64).exit_level != 0:
            self.skipTest("this build of the program cannot start under a memory limit")
        members = len(self.files)
        for megabytes in (8, 16, 32, 64):
            with self.subTest(megabytes=megabytes):
                tested = limited(megabytes, "t", "-r", "-Zthreads=8", "arc")
                self.assertEqual(tested.exit_level, 0, tested)
                self.assertEqual(tested.output.count("File tested OK"), members, tested)
                out = self.out("out%d" % megabytes)
                extracted = limited(megabytes, "x", "-r", "-d", "-Zthreads=8", "../arc", cwd=out)
                self.assertEqual(extracted.exit_level, 0, extracted)
                for name, data in self.files.items():
                    with open(os.path.join(out, "src", name), "rb") as f:
                        self.assertEqual(f.read(), data, name)
                added = limited(megabytes, "a", "-r", "-d", "-Zthreads=8", "new%d" % megabytes, "src/*")
                self.assertEqual(added.exit_level, 0, added)
                with open(os.path.join(self.dir, "arc.qrn"), "rb") as one, \
                        open(os.path.join(self.dir, "new%d.qrn" % megabytes), "rb") as other:
                    self.assertEqual(one.read(), other.read())

    def test_an_interrupt_leaves_only_whole_files(self):
        env = dict(os.environ)
        env["LD_PRELOAD"] = os.environ["QUIRN_TEST_SIGNAL_AT_STEP"]
        env["QUIRN_SIGNAL_IN"] = "pread"
        env["QUIRN_SIGNAL_NUMBER"] = str(int(signal.SIGINT))
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        out = self.out("out")
        result = self.run_quirn("x", "-r", "-d", "-Zthreads=4", "../arc", cwd=out, env=env)
        self.assertEqual(result.exit_level, 9, result)
        self.assertIn("Stopped at user request", result.output)
        for name, (data, mode, mtime) in self.snapshot(out).items():
            if data is not None:
                self.assertEqual(data, self.files[os.path.relpath(name, "src")], name)


if __name__ == "__main__":
    quirntest.main()
