"""Whole commands on real files: add, list, test, extract, show, delete,
freshen, replace and update, and what a failure leaves behind."""

import os
import shutil
import signal
import subprocess
import time

import quirntest
from quirntest import QuirnTestCase, noise, pattern

# A fixed time stamp (even seconds, local time) for the files of the tree.
STAMP = time.mktime((2021, 6, 15, 13, 45, 30, 0, 0, -1))


TREE = {
    "empty.txt": b"",
    "fifty.bin": noise(50),
    "fiftyone.bin": noise(51),
    "fiftyone.txt": pattern(51),
    "big/Max16.bin": noise(65535),
    "big/Over16.txt": pattern(65536),
    "With Space.txt": b"a file whose name holds a space\n",
    "nested/deeper/deepest/leaf.txt": pattern(5000, 3),
    "nested/deeper/Mixed.CASE": pattern(300, 4),
    ".hidden": b"a dot-file\n",
}


class ArchiveTestCase(QuirnTestCase):
    def make_tree(self, root="src", files=TREE):
        for name, data in files.items():
            path = self.write(os.path.join(root, name), data)
            os.utime(path, (STAMP, STAMP))
        return os.path.join(self.dir, root)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def archive_bytes(self, name="arc.qrn"):
        return self.read(name)

    def start_adding_many(self, output):
        """Starts adding 40 files of 400,000 bytes that do not compress to
        arc; its messages go to output."""
        for i in range(40):
            self.write("many/f%02d.bin" % i, noise(400000, seed=i))
        return subprocess.Popen([quirntest.QUIRN, "a", "arc", "many/*"], cwd=self.dir,
                                stdout=output, stderr=subprocess.STDOUT)


class AddListTestExtract(ArchiveTestCase):
    def test_round_trip_of_a_tree_with_directories(self):
        self.make_tree()
        result = self.ok("a", "-r", "-d", "arc", "src/*")
        self.assertIn("Archive is 'arc.qrn'", result.output)
        self.assertTrue(os.path.exists(os.path.join(self.dir, "arc.qrn")))
        self.assertIn("Adding .hidden", result.output, "dot-files are ordinary files")

        listing = self.ok("v", "-r", "arc").output
        for name in ("fifty.bin", "Max16.bin", "With Space.txt", "leaf.txt", "Mixed.CASE"):
            self.assertIn(name, listing)
        self.assertIn("Total: 10 files", listing)

        tested = self.ok("t", "-r", "arc")
        self.assertEqual(tested.output.count("File tested OK"), 10, tested)

        os.makedirs(os.path.join(self.dir, "out"))
        self.ok("x", "-d", "-r", "../arc", cwd=os.path.join(self.dir, "out"))
        for name, data in TREE.items():
            path = os.path.join(self.dir, "out", "src", name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data, name)
            self.assertEqual(int(os.stat(path).st_mtime), int(STAMP), name)

    def test_small_members_are_stored_and_larger_ones_packed(self):
        self.make_tree()
        self.ok("a", "arc", "src/*")
        listing = self.ok("v", "arc").output
        lines = {line.split()[-1]: line for line in listing.splitlines() if line.startswith(" ")}
        self.assertIn("     50      52   0%", lines["fifty.bin"])
        self.assertIn("     51      53   0%", lines["fiftyone.bin"], "random bytes do not shrink")
        size = int(lines["Over16.txt"].split()[2]) if "Over16.txt" in lines else None
        self.assertIsNone(size, "without -r the subdirectory is not searched")

    def test_store_only_with_attributes(self):
        self.make_tree()
        self.ok("a", "-0", "-a", "arc", "src/*")
        listing = self.ok("v", "arc").output
        self.assertIn(".hidden", listing)
        os.makedirs(os.path.join(self.dir, "out"))
        self.ok("x", "-a", "../arc", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(self.read("out/.hidden"), TREE[".hidden"])
        self.assertEqual(self.read("out/fiftyone.txt"), TREE["fiftyone.txt"])

    def test_adding_to_an_existing_archive_keeps_its_members(self):
        self.make_tree()
        self.ok("a", "arc", "src/fifty.bin")
        result = self.ok("a", "arc", "src/fifty.bin", "src/fiftyone.txt")
        self.assertIn("File fifty.bin already in archive - skipping", result.output)
        listing = self.ok("v", "arc").output
        self.assertIn("Total: 2 files", listing)
        self.ok("t", "arc")

    def test_overwrite_archive_with_k(self):
        self.make_tree()
        self.ok("a", "arc", "src/fifty.bin")
        self.ok("a", "-k", "arc", "src/fiftyone.txt")
        listing = self.ok("v", "arc").output
        self.assertIn("Total: 1 file\n", listing)
        self.assertIn("fiftyone.txt", listing)

    def test_the_archive_is_never_added_to_itself(self):
        self.write("a.txt", pattern(100))
        self.ok("a", "arc", "*")
        again = self.run_quirn("a", "arc", "*")
        self.assertEqual(again.exit_level, 106, again)
        self.assertIn("File a.txt already in archive - skipping", again.output)
        self.assertIn("No matching files on disk", again.output)
        listing = self.ok("v", "arc").output
        self.assertNotIn(" arc.qrn\n", listing)
        self.assertIn("Total: 1 file\n", listing)

    def test_show_prints_the_member_and_waits_for_a_key_on_a_terminal(self):
        self.write("note.txt", b"hello from the archive\n" * 4)
        self.ok("a", "arc", "note.txt")
        result = self.run_on_terminal("p", "arc", stdin=b"x")
        self.assertEqual(result.exit_level, 0, result)
        self.assertIn("hello from the archive\nhello", result.output)
        self.assertIn("Hit a key...", result.output)

    def test_extraction_overwrite_rules(self):
        self.write("f.txt", pattern(200))
        self.ok("a", "arc", "f.txt")
        self.write("f.txt", b"local")
        result = self.ok("x", "-on", "arc")
        self.assertIn("Won't overwrite existing file f.txt", result.output)
        self.assertEqual(self.read("f.txt"), b"local")
        self.ok("x", "-os", "arc")
        self.assertEqual(self.read("f.000"), pattern(200))
        self.ok("x", "-os", "arc")
        self.assertEqual(self.read("f.001"), pattern(200))
        self.ok("x", "arc", stdin=b"qn")
        self.assertEqual(self.read("f.txt"), b"local")
        self.ok("x", "arc", stdin=b"y")
        self.assertEqual(self.read("f.txt"), pattern(200))
        self.ok("x", "-op", "arc", stdin=b"g.txt\n")
        self.assertEqual(self.read("g.txt"), pattern(200))


class ChangingCommands(ArchiveTestCase):
    def setUp(self):
        super().setUp()
        self.make_tree()
        self.ok("a", "arc", "src/fifty.bin", "src/fiftyone.txt", "src/With Space.txt")

    def test_delete_one_then_all(self):
        result = self.ok("d", "arc", "fifty.bin")
        self.assertIn("Deleting fifty.bin from archive", result.output)
        listing = self.ok("v", "arc").output
        self.assertNotIn("fifty.bin", listing)
        self.assertIn("Total: 2 files", listing)
        self.assertNotIn("arc.$$1", self.listing())
        self.ok("d", "arc")
        self.assertNotIn("arc.qrn", self.listing(), "an archive left empty is deleted")

    def test_freshen_only_takes_newer_files(self):
        archive = os.path.join(self.dir, "arc.qrn")
        before = os.stat(archive)
        result = self.ok("f", "arc", "*", cwd=os.path.join(self.dir))
        self.assertIn("Archive is uptodate", result.output)
        after = os.stat(archive)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns),
                         "an archive that nothing changed is left as it is")
        self.assertNotIn("arc.$$1", self.listing())
        result = self.run_quirn("d", "arc", "nothing-like-this")
        self.assertEqual(result.exit_level, 106, result)
        self.assertEqual(os.stat(archive).st_ino, before.st_ino)
        path = os.path.join(self.dir, "src", "fifty.bin")
        with open(path, "wb") as f:
            f.write(b"changed content that is newer" * 3)
        os.utime(path, (STAMP + 100, STAMP + 100))
        self.ok("f", "-bsrc", "arc")
        os.makedirs(os.path.join(self.dir, "out"))
        self.ok("x", "../arc", "fifty.bin", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(self.read("out/fifty.bin"), b"changed content that is newer" * 3)

    def test_replace_and_update(self):
        with open(os.path.join(self.dir, "src", "fiftyone.txt"), "wb") as f:
            f.write(b"replacement" * 10)
        self.ok("r", "-bsrc", "arc", "fiftyone.txt")
        self.write("src/new.txt", pattern(80))
        self.ok("u", "-bsrc", "arc")
        listing = self.ok("v", "arc").output
        self.assertIn("new.txt", listing)
        self.assertIn("Total: 7 files", listing, "the update adds every file of src")
        os.makedirs(os.path.join(self.dir, "out"))
        self.ok("x", "../arc", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(self.read("out/fiftyone.txt"), b"replacement" * 10)

    def test_wildcard_archive_names_list_each_archive_once(self):
        self.ok("a", "second", "src/fifty.bin")
        listing = self.ok("v", "*").output
        # The listing is quiet after the first archive: each one shows its
        # own header.
        self.assertEqual(listing.count("System  Length   Size  Ratio"), 2)
        self.assertIn("Grand Total:", listing)
        self.assertIn(" 2 archives, 4 files", listing)


class NothingLost(ArchiveTestCase):
    def test_full_disk_while_adding_leaves_the_archive_as_it_was(self):
        self.make_tree()
        self.ok("a", "arc", "src/fifty.bin")
        before = self.archive_bytes()
        self.write("huge.bin", noise(3 * 1024 * 1024))
        limit = "ulimit -f 1024; exec \"$0\" \"$@\""
        completed = subprocess.run(
            ["sh", "-c", limit, quirntest.QUIRN, "a", "arc", "huge.bin"],
            cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(completed.returncode, 3, completed.stdout)
        self.assertIn(b"Out of disk space", completed.stdout)
        self.assertEqual(self.archive_bytes(), before)

    def test_full_disk_while_creating_removes_the_new_archive(self):
        self.write("huge.bin", noise(2 * 1024 * 1024))
        completed = subprocess.run(
            ["sh", "-c", "ulimit -f 512; exec \"$0\" \"$@\"", quirntest.QUIRN, "a", "arc", "huge.bin"],
            cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(completed.returncode, 3, completed.stdout)
        self.assertNotIn("arc.qrn", self.listing())

    def test_interrupt_while_adding_leaves_the_archive_as_it_was(self):
        self.make_tree()
        self.ok("a", "arc", "src/fifty.bin")
        before = self.archive_bytes()
        process = self.start_adding_many(subprocess.PIPE)
        time.sleep(0.3)
        process.send_signal(signal.SIGINT)
        output, _ = process.communicate(timeout=60)
        if process.returncode == 0:
            self.skipTest("the run finished before the interrupt")
        self.assertEqual(process.returncode, 9, output)
        self.assertIn(b"Stopped at user request", output)
        self.assertEqual(self.archive_bytes(), before)

    def test_failed_delete_keeps_the_archive_and_removes_the_copy(self):
        self.make_tree()
        self.ok("a", "arc", "src/fiftyone.txt", "src/big/Max16.bin")
        before = self.archive_bytes()
        completed = subprocess.run(
            ["sh", "-c", "ulimit -f 40; exec \"$0\" \"$@\"", quirntest.QUIRN, "d", "arc", "fiftyone.txt"],
            cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(completed.returncode, 3, completed.stdout)
        self.assertEqual(self.archive_bytes(), before)
        self.assertNotIn("arc.$$1", self.listing())


class CrashWhileAdding(ArchiveTestCase):
    """Adding in place keeps a journal of the old directory beside the
    archive: a run killed while it writes over the old directory is undone
    by the next run that opens the archive."""

    def test_a_killed_addition_is_undone_by_the_next_run(self):
        self.make_tree()
        self.ok("a", "arc", "src/*")
        before = self.archive_bytes()
        process = self.start_adding_many(subprocess.DEVNULL)
        archive = os.path.join(self.dir, "arc.qrn")
        deadline = time.monotonic() + 60
        while (os.path.getsize(archive) < len(before) + 500000 and process.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.005)
        if process.poll() is not None:
            self.skipTest("the run finished before it could be killed")
        process.kill()
        process.wait()
        self.assertIn("arc.$$4", self.listing())
        self.assertNotEqual(self.archive_bytes(), before)
        listing = self.ok("v", "arc").output
        self.assertIn("Archive arc.qrn put back as it was before an addition that was cut short", listing)
        self.assertNotIn("arc.$$4", self.listing())
        self.assertEqual(self.archive_bytes(), before)
        self.ok("t", "arc")

    def test_a_journal_that_is_not_whole_changes_nothing(self):
        self.make_tree()
        self.ok("a", "arc", "src/*")
        before = self.archive_bytes()
        for journal in (b"", b"QRNJ\x00\x00", b"QRNJ\x00\x00\x00\x04\x00\x00\x00\x05abcde\x00\x00"):
            with self.subTest(journal=journal):
                self.write("arc.$$4", journal)
                listing = self.ok("v", "arc").output
                self.assertNotIn("put back", listing)
                self.assertNotIn("arc.$$4", self.listing())
                self.assertEqual(self.archive_bytes(), before)


class SwapUnderSignals(ArchiveTestCase):
    """A signal that arrives while a new copy is put in place (sent by a
    preloaded library from inside a host call) never leaves the archive
    missing or a copy beside it: one that comes while the copy is flushed
    to the disk ends the run before the swap, one that comes during the
    swap (the rename) is taken after it, and the run says the change was
    made and, with nothing left to do, ends with exit level 0. The archive
    is never deleted on the way: a signal sent from a delete comes only from
    deleting a file beside it."""

    CASES = [
        (("d", "arc", "two.txt"), ["ONE.TXT", "THREE.TXT"]),
        (("f", "arc", "*.txt"), ["ONE.TXT", "THREE.TXT", "TWO.TXT"]),
        (("r", "arc", "two.txt"), ["ONE.TXT", "THREE.TXT", "TWO.TXT"]),
        (("u", "arc", "*.txt"), ["ONE.TXT", "THREE.TXT", "TWO.TXT"]),
        # Into an empty directory: a file replaced by extraction is renamed
        # into place too.
        (("x", "-f", "-bout", "arc", "one.txt"), ["THREE.TXT", "TWO.TXT"]),
    ]

    def run_with_signal(self, step, signum, *args):
        env = dict(os.environ)
        env["LD_PRELOAD"] = os.environ["QUIRN_TEST_SIGNAL_AT_STEP"]
        env["QUIRN_SIGNAL_IN"] = step
        env["QUIRN_SIGNAL_NUMBER"] = str(int(signum))
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        return self.run_quirn(*args, env=env)

    def fresh_archive(self):
        for number, name in enumerate(("one.txt", "two.txt", "three.txt")):
            path = self.write(name, pattern(3000, number))
            os.utime(path, (STAMP, STAMP))
        if os.path.exists(os.path.join(self.dir, "arc.qrn")):
            os.unlink(os.path.join(self.dir, "arc.qrn"))
        shutil.rmtree(os.path.join(self.dir, "out"), ignore_errors=True)
        os.makedirs(os.path.join(self.dir, "out"))
        self.ok("a", "arc", "one.txt", "two.txt", "three.txt")
        newer = STAMP + 3600
        os.utime(os.path.join(self.dir, "two.txt"), (newer, newer))

    def members(self):
        listing = self.ok("v", "arc").output
        return sorted(line.split()[-1].upper() for line in listing.splitlines() if line.endswith(".txt"))

    def test_the_archive_is_whole_whenever_the_signal_comes(self):
        old = ["ONE.TXT", "THREE.TXT", "TWO.TXT"]
        for step in ("fsync", "unlink", "rename"):
            for signum in (signal.SIGINT, signal.SIGTERM):
                for args, members in self.CASES:
                    with self.subTest(step=step, signal=signum.name, command=args[0]):
                        self.fresh_archive()
                        result = self.run_with_signal(step, signum, *args)
                        self.assertIn(result.exit_level, {"fsync": (9,), "unlink": (0, 9), "rename": (0,)}[step],
                                      result)
                        if step == "rename":
                            self.assertIn("The interrupt came after archive arc.qrn was changed: the change is kept",
                                          result.output)
                            self.assertIn("\nDone\n", result.output)
                        self.assertNotIn("arc.$$1", self.listing())
                        self.assertNotIn("arc.$$2", self.listing())
                        self.assertEqual(self.members(), old if step == "fsync" else members)
                        self.ok("t", "arc")


class DamagedArchives(ArchiveTestCase):
    def setUp(self):
        super().setUp()
        self.write("one.txt", pattern(3000, 1))
        self.write("two.txt", pattern(3000, 2))
        self.write("three.txt", pattern(3000, 3))
        self.ok("a", "-0", "arc", "one.txt", "two.txt", "three.txt")
        self.good = self.archive_bytes()

    def put(self, data):
        with open(os.path.join(self.dir, "arc.qrn"), "wb") as f:
            f.write(data)

    def test_truncated_archive_is_not_an_archive(self):
        self.put(self.good[:-3])
        result = self.run_quirn("v", "arc")
        self.assertEqual(result.exit_level, 104, result)
        self.assertIn("Not an QUIRN archive", result.output)
        self.put(self.good[:10])
        self.assertEqual(self.run_quirn("v", "arc").exit_level, 104)

    def test_eof_padding(self):
        self.put(self.good + b"\x1a" * 1024)
        result = self.ok("t", "arc")
        self.assertIn("Warning: Truncated 1024 bytes of EOF padding", result.output)
        self.assertEqual(self.archive_bytes(), self.good)
        self.put(self.good + b"\x1a" * 1025)
        self.assertEqual(self.run_quirn("t", "arc").exit_level, 104)

    def test_flipped_directory_crc_asks_whether_to_go_on(self):
        damaged = bytearray(self.good)
        damaged[-6] ^= 0xFF
        self.put(bytes(damaged))
        result = self.run_quirn("t", "arc", stdin=b"n")
        self.assertEqual(result.exit_level, 9, result)
        self.assertIn("Warning: Archive directory corrupted. Continue [y/n] ", result.output)
        # Going on after the warning still ends the run with exit level 1.
        result = self.run_quirn("t", "arc", stdin=b"y")
        self.assertEqual(result.exit_level, 1, result)
        self.assertIn("File tested OK", result.output)

    def test_a_damaged_member_does_not_derail_the_next(self):
        damaged = bytearray(self.good)
        start = 4 + 3002 + 100
        damaged[start] ^= 0x55
        self.put(bytes(damaged))
        # The run does everything else it has to, then ends with exit
        # level 1, so a script can trust 0.
        result = self.run_quirn("t", "arc")
        self.assertEqual(result.exit_level, 1, result)
        self.assertIn("Warning: File may be corrupt", result.output)
        self.assertEqual(result.output.count("File tested OK"), 2, result)
        self.assertIn("\nDone\n", result.output)
        os.makedirs(os.path.join(self.dir, "out"))
        result = self.run_quirn("x", "../arc", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(result.exit_level, 1, result)
        self.assertEqual(self.read("out/three.txt"), pattern(3000, 3))
        self.assertEqual(self.read("out/one.txt"), pattern(3000, 1))
        damaged_two = self.read("out/two.txt")
        self.assertEqual(len(damaged_two), 3000, "what can be saved is saved")
        self.assertNotEqual(damaged_two, pattern(3000, 2))
        # Members that are whole still give 0.
        self.assertEqual(self.run_quirn("t", "arc", "one.txt", "three.txt").exit_level, 0)

    def test_members_skipped_because_of_an_error_give_exit_level_1(self):
        os.makedirs(os.path.join(self.dir, "out", "two.txt"))
        result = self.run_quirn("x", "-oa", "../arc", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(result.exit_level, 1, result)
        self.assertIn("Cannot open data file - skipping two.txt", result.output)
        os.rmdir(os.path.join(self.dir, "out", "two.txt"))
        self.assertEqual(self.run_quirn("x", "-oa", "../arc", cwd=os.path.join(self.dir, "out")).exit_level, 0)
        # An overwrite rule or an answer skipping members loses nothing.
        self.assertEqual(self.run_quirn("x", "-on", "../arc", cwd=os.path.join(self.dir, "out")).exit_level, 0)
        result = self.run_quirn("x", "../arc", stdin=b"nnn", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(result.exit_level, 0, result)


class UnsafeNames(ArchiveTestCase):
    def test_names_climbing_out_are_made_harmless(self):
        self.write("x.txt", b"payload" * 10)
        self.ok("a", "arc", "x.txt")
        data = bytearray(self.archive_bytes())
        at = data.rfind(b"x.txt\x00")
        data[at:at + 5] = b"../..".ljust(5, b".")[:5]
        self.assertEqual(len(data), len(self.archive_bytes()))
        with open(os.path.join(self.dir, "arc.qrn"), "wb") as f:
            f.write(bytes(data))
        os.makedirs(os.path.join(self.dir, "out", "in"))
        self.run_quirn("x", "-oa", "../../arc", stdin=b"y", cwd=os.path.join(self.dir, "out", "in"))
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "out"))), ["in"])


if __name__ == "__main__":
    quirntest.main()
