"""Extended attributes: stored with files and directories under -a and
written back on extraction, the type attribute of changed archives, the
attributes an archive keeps when it is rewritten, and the long names of
files and directories extracted under shortened names."""

import os
import tempfile
import unittest

import quirntest
from quirntest import QuirnTestCase

ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
ASCII = 0xFFFD
ICON = 0xFFF9
ARCHIVE_TYPE = {".TYPE": b"\xfd\xff\x0d\x00Quirn Archive"}


def keeps_user_attributes():
    with tempfile.NamedTemporaryFile() as probe:
        try:
            os.setxattr(probe.name, "user.probe", b"1234")
        except OSError:
            return False
    return True


def value(kind, data):
    """An attribute's value as the host keeps it: type and data length,
    least significant byte first, then the data."""
    return kind.to_bytes(2, "little") + len(data).to_bytes(2, "little") + data


def attributes(path):
    """Every "user." attribute of path, by its name without the prefix."""
    return {name[5:]: os.getxattr(path, name) for name in os.listxattr(path) if name.startswith("user.")}


@unittest.skipUnless(keeps_user_attributes(), "the temporary file system keeps no user attributes")
class AttributesTestCase(QuirnTestCase):
    ok_env = ENV

    def path(self, name):
        return os.path.join(self.dir, name)

    def tag(self, name, given):
        for key, data in given.items():
            os.setxattr(self.path(name), "user." + key, data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def extract(self, *args, program=None):
        out = self.path("out")
        os.makedirs(out, exist_ok=True)
        self.ok("x", *args, cwd=out, program=program)
        return out


FILE_ATTRIBUTES = {
    ".LONGNAME": value(ASCII, b"The report of the year"),
    ".ICON": value(ICON, bytes(range(256)) * 4),
    ".SUBJECT": value(ASCII, b"figures, marked UNIQUEVALUE"),
    "APP.SETTINGS": b"\x34\x12\xff\xff" + b"\x00\x01" * 40,
}
DIR_ATTRIBUTES = {".LONGNAME": value(ASCII, b"Papers of 1999"), ".COMMENTS": value(ASCII, b"old")}


class StoredWithMembers(AttributesTestCase):
    def setUp(self):
        super().setUp()
        self.write("src/report.txt", b"figures " * 100)
        self.write("src/papers/letter.txt", b"dear sir " * 50)
        self.tag("src/report.txt", FILE_ATTRIBUTES)
        self.tag("src/papers", DIR_ATTRIBUTES)

    def test_files_and_directories_get_them_back_with_a_from_both_programs(self):
        self.ok("a", "-a", "-r", "-d", "../arc", "*", cwd=self.path("src"))
        for program in (quirntest.QUIRN, quirntest.QUIRN16):
            with self.subTest(program=os.path.basename(program)):
                out = self.extract("-a", "-r", "-d", "-oa", "../arc", program=program)
                self.assertEqual(attributes(os.path.join(out, "report.txt")), FILE_ATTRIBUTES)
                self.assertEqual(attributes(os.path.join(out, "papers")), DIR_ATTRIBUTES)
                self.assertEqual(attributes(os.path.join(out, "papers", "letter.txt")), {})

    def test_without_a_they_are_neither_stored_nor_restored(self):
        self.ok("a", "-r", "-d", "../plain", "*", cwd=self.path("src"))
        self.ok("a", "-a", "-r", "-d", "../full", "*", cwd=self.path("src"))
        self.assertNotIn(b"UNIQUEVALUE", self.read("plain.qrn"))
        self.assertIn(b"UNIQUEVALUE", self.read("full.qrn"))
        out = self.extract("-r", "-d", "../full")
        self.assertEqual(attributes(os.path.join(out, "report.txt")), {})
        self.assertEqual(attributes(os.path.join(out, "papers")), {})
        self.assertIn("File tested OK", self.ok("t", "full").output)

    def test_a_damaged_record_is_reported_and_the_rest_still_comes_back(self):
        self.ok("a", "-a", "-r", "-d", "../arc", "*", cwd=self.path("src"))
        data = bytearray(self.read("arc.qrn"))
        data[data.index(b"UNIQUEVALUE")] ^= 0x20
        self.write("arc.qrn", bytes(data))
        out = self.path("out")
        os.makedirs(out)
        result = self.run_quirn("x", "-a", "-r", "-d", "../arc", cwd=out)
        self.assertEqual(result.exit_level, 1, result)
        self.assertEqual(result.output.count("Warning: Damaged extended attributes of report.txt"), 1, result)
        restored = attributes(os.path.join(out, "report.txt"))
        self.assertEqual(restored, {k: v for k, v in FILE_ATTRIBUTES.items() if k != ".SUBJECT"})
        self.assertEqual(self.read("out/report.txt"), b"figures " * 100)


class ArchiveType(AttributesTestCase):
    def setUp(self):
        super().setUp()
        self.write("a.txt", b"first " * 30)
        self.write("b.txt", b"second " * 30)
        self.ok("a", "arc", "a.txt", "b.txt")

    def test_adding_marks_the_archive(self):
        self.assertEqual(attributes(self.path("arc.qrn")), ARCHIVE_TYPE)

    def test_reading_commands_leave_the_archive_alone(self):
        os.removexattr(self.path("arc.qrn"), "user..TYPE")
        self.ok("v", "arc")
        self.ok("t", "arc")
        self.extract("../arc")
        self.ok("p", "arc", "a.txt", stdin=b"\n")
        self.assertEqual(attributes(self.path("arc.qrn")), {})

    def test_rewriting_commands_keep_the_old_attributes_and_mark_the_copy(self):
        cases = [("d", "arc", "b.txt"), ("f", "arc", "a.txt"), ("r", "arc", "a.txt")]
        for command in cases:
            with self.subTest(command=command[0]):
                before = os.stat(self.path("arc.qrn")).st_ino
                os.removexattr(self.path("arc.qrn"), "user..TYPE")
                self.tag("arc.qrn", {".COMMENTS": value(ASCII, b"kept")})
                os.utime(self.path("a.txt"), (2000000000, 2000000000))
                self.ok(*command)
                self.assertNotEqual(os.stat(self.path("arc.qrn")).st_ino, before, "a new copy")
                self.assertEqual(attributes(self.path("arc.qrn")),
                                 {".COMMENTS": value(ASCII, b"kept"), **ARCHIVE_TYPE})

    def test_moving_extraction_marks_the_archive_it_deletes_from(self):
        os.removexattr(self.path("arc.qrn"), "user..TYPE")
        self.extract("-f", "../arc", "a.txt")
        self.assertIn("Total: 1 file\n", self.ok("v", "arc").output)
        self.assertEqual(attributes(self.path("arc.qrn")), ARCHIVE_TYPE)


class LongNames(AttributesTestCase):
    def test_shortened_names_keep_the_members_own_names(self):
        # A control character is the one thing a Linux name loses.
        self.write("src/a\x7fb.txt", b"plus " * 20)
        self.write("src/d\x7f1/in.txt", b"inside " * 20)
        self.ok("a", "-r", "-d", "../arc", "*", cwd=self.path("src"))
        out = self.extract("-r", "-d", "../arc")
        self.assertEqual(sorted(os.listdir(out)), ["a_b.txt", "d_1"])
        self.assertEqual(attributes(os.path.join(out, "a_b.txt")), {".LONGNAME": value(ASCII, b"a\x7fb.txt")})
        self.assertEqual(attributes(os.path.join(out, "d_1")), {".LONGNAME": value(ASCII, b"d\x7f1")})
        self.assertEqual(attributes(os.path.join(out, "d_1", "in.txt")), {})


if __name__ == "__main__":
    quirntest.main()
