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
    def ok(self, *args, **kwargs):
        kwargs.setdefault("env", UTC)
        result = self.run_quirn(*args, **kwargs)
        self.assertEqual(result.exit_level, 0, result)
        return result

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
 OS/2     4000      95  98%  12/31/99 12:00:00  abcdefghijklmnopqrstuvwxy..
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
        out = self.ok("v", "-r", "-vs", "arc").output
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
        self.assertFalse(self.exists("ARC.qrn"))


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
        plain = len(self.read("PLAIN.qrn"))
        safe = len(self.read("SAFE.qrn"))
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
