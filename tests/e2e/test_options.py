"""Options of the archive commands: listing format, moving, questions,
attributes, recovery records, directories and names."""

import calendar
import os
import time

import quirntest
from quirntest import QuirnTestCase

UTC = dict(os.environ, TZ="UTC", LC_ALL="C")


def stamp(text):
    """A UTC time stamp; the tests run with TZ=UTC."""
    return calendar.timegm(time.strptime(text, "%Y-%m-%d %H:%M:%S"))


class OptionsTestCase(QuirnTestCase):
    ok_env = UTC

    def file(self, name, data, when="2020-01-02 03:04:06"):
        path = self.write(name, data)
        os.utime(path, (stamp(when), stamp(when)))
        return path

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def exists(self, name):
        return os.path.exists(os.path.join(self.dir, name))


GOLDEN = """\
System  Length   Size  Ratio   Date     Time    Name
------  ------  ------ -----   ----     ----    ----
 Subdirectory                06/15/21 13:45:30  sub
 OS/2        0       0   0%  02/29/00 23:59:58  empty
 OS/2       12      14   0%  01/01/80 00:00:00  small.txt

Directory: /sub
\tCreated 06/15/21, 13:45:30
 OS/2     4000      95  98%  12/31/99 12:00:00  abcdefghijklmnopqrstuvwxyz0.txt
       ------- ------- -----                    ----
          4012     109  98%                     Total: 3 files
"""


class Listing(OptionsTestCase):
    def test_golden_listing_with_fixed_times(self):
        self.file("small.txt", b"twelve bytes", "1980-01-01 00:00:00")
        self.file("empty", b"", "2000-02-29 23:59:58")
        self.file("sub/abcdefghijklmnopqrstuvwxyz0.txt", b"0123456789" * 400, "1999-12-31 12:00:00")
        os.utime(os.path.join(self.dir, "sub"), (stamp("2021-06-15 13:45:30"),) * 2)
        self.ok("a", "-r", "-d", "arc", "*")
        # The times are those stored, in UTC, whatever the time zone.
        for zone in ("UTC", "JST-9", "EST+5EDT,M3.2.0,M11.1.0"):
            with self.subTest(zone=zone):
                out = self.ok("v", "-r", "-vs", "arc", env=dict(UTC, TZ=zone)).output
                self.assertEqual(out[out.index("System"):out.index("\nDone")], GOLDEN)

    def test_views_sort_and_lower_case(self):
        for name in ("Zeta.TXT", "alpha.txt", "Mid.txt"):
            self.file(name, b"data of " + name.encode())
        self.file("dir/inner.txt", b"inner")
        self.ok("a", "-r", "-d", "arc", "*")
        lines = lambda out: [l.split()[-1] for l in out.splitlines() if l.startswith(" OS/2")]
        self.assertEqual(lines(self.ok("v", "-vs", "arc").output), ["Mid.txt", "Zeta.TXT", "alpha.txt"])
        self.assertEqual(sorted(lines(self.ok("v", "-zlower", "arc").output)),
                         ["alpha.txt", "mid.txt", "zeta.txt"])
        dirs_only = self.ok("v", "-vd", "-r", "arc").output
        self.assertIn("Subdirectory", dirs_only)
        self.assertNotIn("inner.txt", dirs_only)
        files_only = self.ok("v", "-vf", "-r", "arc").output
        self.assertNotIn("Subdirectory", files_only)
        self.assertIn("inner.txt", files_only)
        os.makedirs(os.path.join(self.dir, "out"))
        self.ok("x", "-zlower", "../arc", "Zeta.TXT", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(os.listdir(os.path.join(self.dir, "out")), ["zeta.txt"])

    def test_names_are_shown_whole_as_the_last_column(self):
        long_name = "a_name_that_is_long_" * 12 + ".txt"
        self.file("dir/" + long_name, b"long" * 100)
        self.file("dir/short", b"short")
        self.ok("a", "-r", "-d", "arc", "*")
        for program in (quirntest.QUIRN, quirntest.QUIRN16):
            with self.subTest(program=program):
                out = self.ok("v", "-r", "arc", program=program).output
                lines = [l for l in out.splitlines() if "name_that_is_long" in l]
                self.assertEqual(len(lines), 1, out)
                self.assertTrue(lines[0].endswith("  " + long_name), lines[0])
                # The columns before the name and the totals stay where they
                # were.
                short = next(l for l in out.splitlines() if l.endswith("short"))
                self.assertEqual(lines[0].index(long_name), short.index("short"))
                self.assertIn("           405     ", out)
                self.assertIn("Total: 2 files", out)

    def test_control_characters_in_names_are_not_sent_to_the_terminal(self):
        self.file("bad\x1b[31mname.txt", b"escape in the name")
        self.ok("a", "arc", "*")
        out = self.ok("v", "arc").output
        self.assertNotIn("\x1b", out)
        self.assertIn("bad?[31mname.txt", out)


class Moving(OptionsTestCase):
    def test_adding_with_f_deletes_the_sources(self):
        self.file("one.txt", b"first" * 20)
        self.file("two.txt", b"second" * 20)
        self.ok("a", "-f", "arc", "*.txt")
        self.assertFalse(self.exists("one.txt"))
        self.assertFalse(self.exists("two.txt"))
        os.makedirs(os.path.join(self.dir, "out"))
        self.ok("x", "../arc", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(self.read("out/two.txt"), b"second" * 20)

    def test_moving_extraction_deletes_only_what_it_extracted(self):
        self.file("keep.txt", b"kept" * 30)
        self.file("take.txt", b"taken" * 30)
        self.ok("a", "arc", "*.txt")
        os.makedirs(os.path.join(self.dir, "out"))
        self.write("out/keep.txt", b"already here")
        self.ok("x", "-f", "-on", "../arc", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(self.read("out/take.txt"), b"taken" * 30)
        listing = self.ok("v", "arc").output
        self.assertIn("keep.txt", listing)
        self.assertNotIn("take.txt", listing)


class Questions(OptionsTestCase):
    def test_interactive_add_asks_for_each_file_and_a_answers_for_all(self):
        for name in ("a.txt", "b.txt", "c.txt", "d.txt"):
            self.file(name, name.encode() * 30)
        out = self.ok("a", "-i", "arc", "*.txt", stdin=b"nya").output
        self.assertEqual(out.count("[y/n/a]"), 3, "after a, no more questions")
        self.assertEqual(out.count("Skipping "), 1)
        self.assertIn("Total: 3 files", self.ok("v", "arc").output)

    def test_a_closed_standard_input_ends_a_question_with_exit_level_9(self):
        self.file("a.txt", b"x" * 100)
        result = self.run_quirn("a", "-i", "arc", "a.txt", stdin=b"", env=UTC)
        self.assertEqual(result.exit_level, 9, result)
        self.assertIn("Stopped at user request", result.output)
        self.assertFalse(self.exists("arc.qrn"))


class AttributesAndRecovery(OptionsTestCase):
    def test_times_come_back_with_a_and_t_touches(self):
        path = self.file("ro.txt", b"read only" * 20)
        access = stamp("2019-05-05 05:05:04")
        os.utime(path, (access, stamp("2020-01-02 03:04:06")))
        self.ok("a", "-a", "arc", "ro.txt")
        os.makedirs(os.path.join(self.dir, "out"))
        self.ok("x", "-a", "../arc", cwd=os.path.join(self.dir, "out"))
        result = os.stat(os.path.join(self.dir, "out", "ro.txt"))
        self.assertEqual(int(result.st_atime), access)
        self.assertEqual(int(result.st_mtime), stamp("2020-01-02 03:04:06"))

        self.ok("x", "-t", "-oa", "../arc", cwd=os.path.join(self.dir, "out"))
        self.assertGreater(os.stat(os.path.join(self.dir, "out", "ro.txt")).st_mtime, time.time() - 60)

    def test_recovery_records_make_the_archive_longer_and_it_still_tests_ok(self):
        self.file("a.txt", b"recoverable" * 40)
        self.ok("a", "plain", "a.txt")
        self.ok("a", "-e", "safe", "a.txt")
        plain = len(self.read("plain.qrn"))
        safe = len(self.read("safe.qrn"))
        # The record: tag header, marker, header copy, name, CRC.
        self.assertGreater(safe, plain + 4 + len("a.txt") + 1 + 2)
        self.assertIn("File tested OK", self.ok("t", "safe").output)


class CommentsAndArchiveWildcards(OptionsTestCase):
    def test_comment_members_are_selected_only_with_w(self):
        self.file("data.txt", b"ordinary member" * 10)
        self.file("note.txt", b"a comment for the archive\n")
        self.ok("a", "arc", "data.txt")
        self.ok("a", "-w", "arc", "note.txt")
        comments = self.ok("v", "-w", "arc").output
        self.assertIn("note.txt", comments)
        self.assertNotIn("data.txt", comments)
        os.makedirs(os.path.join(self.dir, "out"))
        self.ok("x", "-w", "../arc", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(os.listdir(os.path.join(self.dir, "out")), ["note.txt"])
        self.ok("x", "../arc", cwd=os.path.join(self.dir, "out"))
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "out"))), ["data.txt", "note.txt"])

    def test_adding_with_a_wildcard_archive_name_adds_to_each_match_once(self):
        self.file("first.txt", b"first" * 20)
        self.file("second.txt", b"second" * 20)
        self.ok("a", "box1", "first.txt")
        self.ok("a", "box2", "first.txt")
        out = self.ok("a", "box?", "second.txt").output
        self.assertEqual(out.count("Adding second.txt"), 2)
        for name in ("box1", "box2"):
            self.assertIn("Total: 2 files", self.ok("v", name).output)
        result = self.run_quirn("a", "none*", "first.txt", env=UTC)
        self.assertEqual(result.exit_level, 106, result)


class DirectoryDataAndPasses(OptionsTestCase):
    """Archives whose directories carry attribute data (-a -d)."""

    def setUp(self):
        super().setUp()
        self.file("s/d/a.txt", b"a" * 60)
        self.file("s/d/e/b.txt", b"b" * 70)
        self.file("s/c.txt", b"c" * 80)
        self.ok("a", "-r", "-d", "-a", "../t", "*", cwd=os.path.join(self.dir, "s"))

    def test_a_full_disk_while_adding_still_rolls_the_archive_back(self):
        before = self.read("t.qrn")
        self.write("big.bin", os.urandom(200000))
        import subprocess
        completed = subprocess.run(["sh", "-c", "ulimit -f 100; exec \"$0\" \"$@\"", quirntest.QUIRN,
                                    "a", "-0", "t", "big.bin"], cwd=self.dir, env=UTC,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(completed.returncode, 3, completed.stdout)
        self.assertEqual(self.read("t.qrn"), before)
        self.assertEqual([n for n in os.listdir(self.dir) if "$$" in n], [])

    def test_extracting_with_directories_and_attributes_gives_every_member_back(self):
        os.makedirs(os.path.join(self.dir, "o"))
        self.ok("x", "-r", "-d", "-a", "../t", cwd=os.path.join(self.dir, "o"))
        self.assertEqual(self.read("o/c.txt"), b"c" * 80)
        self.assertEqual(self.read("o/d/a.txt"), b"a" * 60)
        self.assertEqual(self.read("o/d/e/b.txt"), b"b" * 70)

    def test_directory_times_come_back_after_their_members(self):
        os.utime(os.path.join(self.dir, "s", "d"), (stamp("1999-01-01 00:00:00"),) * 2)
        self.ok("a", "-k", "-r", "-d", "../k", "*", cwd=os.path.join(self.dir, "s"))
        os.makedirs(os.path.join(self.dir, "o"))
        self.ok("x", "-r", "-d", "../k", cwd=os.path.join(self.dir, "o"))
        self.assertEqual(int(os.stat(os.path.join(self.dir, "o", "d")).st_mtime), stamp("1999-01-01 00:00:00"))

    def test_update_adds_then_freshens(self):
        self.file("s/n.txt", b"new" * 30)
        self.file("s/c.txt", b"C" * 90, "2030-01-01 00:00:00")
        self.ok("u", "-r", "-d", "-a", "../t", "*", cwd=os.path.join(self.dir, "s"))
        listing = self.ok("v", "-r", "t").output
        self.assertIn("n.txt", listing)
        os.makedirs(os.path.join(self.dir, "o"))
        self.ok("x", "../t", "c.txt", cwd=os.path.join(self.dir, "o"))
        self.assertEqual(self.read("o/c.txt"), b"C" * 90)
        self.assertEqual([n for n in os.listdir(self.dir) if "$$" in n], [])

    def test_no_temporary_files_are_left_over_several_archives(self):
        self.ok("a", "-r", "-d", "-a", "../u", "*", cwd=os.path.join(self.dir, "s"))
        before = self.read("t.qrn")
        result = self.run_quirn("a", "-r", "-d", "-a", "../*", "*", cwd=os.path.join(self.dir, "s"), env=UTC)
        self.assertEqual(result.exit_level, 106, result)
        self.assertEqual([n for n in os.listdir(self.dir) if "$$" in n], [])
        self.assertEqual(self.read("t.qrn"), before, "an archive that got nothing is not rewritten")


class OddOptionCombinations(OptionsTestCase):
    def test_k_is_ignored_outside_adding_and_never_makes_a_wildcard_name(self):
        self.file("a.txt", b"a" * 60)
        self.file("b.txt", b"b" * 60)
        self.ok("a", "k", "a.txt", "b.txt")
        self.ok("d", "-k", "k", "b.txt")
        self.assertIn("Total: 1 file\n", self.ok("v", "k").output)
        result = self.run_quirn("a", "-k", "*", "a.txt", env=UTC)
        self.assertEqual(result.exit_level, 106, result)
        self.assertNotIn("*.qrn", os.listdir(self.dir))

    def test_unit_compressed_members_declined_or_kept_do_not_spoil_the_next(self):
        for i in (1, 2, 3):
            self.file("src/f%d.txt" % i, b"".join(b"line %d %d\n" % (i, n) for n in range(3000)))
        self.ok("a", "-u", "../u", "*", cwd=os.path.join(self.dir, "src"))
        os.makedirs(os.path.join(self.dir, "o"))
        self.ok("x", "../u", cwd=os.path.join(self.dir, "o"))
        os.remove(os.path.join(self.dir, "o", "f2.txt"))
        out = self.ok("x", "-on", "../u", cwd=os.path.join(self.dir, "o")).output
        self.assertNotIn("corrupt", out)
        self.assertEqual(self.read("o/f2.txt"), self.read("src/f2.txt"))
        for name in os.listdir(os.path.join(self.dir, "o")):
            os.remove(os.path.join(self.dir, "o", name))
        out = self.ok("x", "-i", "../u", stdin=b"nyn", cwd=os.path.join(self.dir, "o")).output
        self.assertNotIn("corrupt", out)
        self.assertNotIn("Test ", out, "members decoded only to keep in step are not asked about")
        self.assertEqual(len(os.listdir(os.path.join(self.dir, "o"))), 1)


class ReviewedCorners(OptionsTestCase):
    def test_dc_still_makes_the_directories_above_a_deep_member(self):
        self.file("sub/deep/file.txt", b"deep" * 20)
        self.ok("a", "-r", "-d", "arc", "*")
        os.makedirs(os.path.join(self.dir, "o"))
        self.ok("x", "-d", "-dc", "../arc", "sub/deep/file.txt", cwd=os.path.join(self.dir, "o"))
        self.assertEqual(self.read("o/sub/deep/file.txt"), b"deep" * 20)

    def test_every_listed_archive_is_announced(self):
        self.file("a.txt", b"a" * 60)
        self.ok("a", "one", "a.txt")
        self.ok("a", "two", "a.txt")
        out = self.ok("v", "*").output
        self.assertIn("Archive is 'one.qrn'", out)
        self.assertIn("Archive is 'two.qrn'", out)

    def test_ansi_comments_keep_colours_but_no_other_terminal_controls(self):
        self.file("c.ans", b"\x1b]0;title\x07\x1b[2J\x1b[1;31mred\x1b[0m plain\x1bc\n")
        self.file("data.txt", b"data" * 20)
        self.ok("a", "arc", "data.txt")
        self.ok("a", "-wa", "arc", "c.ans")
        out = self.ok("v", "arc").output
        self.assertIn("\x1b[1;31mred\x1b[0m plain", out)
        self.assertNotIn("\x1b]", out)
        self.assertNotIn("\x1b[2J", out)
        self.assertNotIn("\x1bc", out)
        self.assertNotIn("\x07", out)


class Directories(OptionsTestCase):
    def test_empty_directories_only_with_da(self):
        self.file("full/x.txt", b"something")
        os.makedirs(os.path.join(self.dir, "empty"))
        self.ok("a", "-r", "-d", "plain", "*")
        self.assertNotIn("empty", self.ok("v", "-r", "plain").output)
        self.ok("a", "-r", "-da", "all", "*")
        self.assertIn("empty", self.ok("v", "-r", "all").output)

    def test_dn_never_makes_a_directory(self):
        self.file("new/x.txt", b"something")
        self.file("top.txt", b"top")
        self.ok("a", "arc", "top.txt")
        result = self.run_quirn("a", "-r", "-dn", "arc", "new/*", env=UTC)
        self.assertEqual(result.exit_level, 6, result)
        self.assertIn("Path new not found", result.output)


if __name__ == "__main__":
    quirntest.main()
