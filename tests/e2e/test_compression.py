"""Compressed members in whole archives: packing and storing, unit
compression, and the two programs reading each other's archives."""

import os

import quirntest
from quirntest import QuirnTestCase
from test_archive import noise, pattern

FILES = {
    "text.txt": pattern(70000, 5),
    "random.bin": noise(20000),
    "tiny.txt": b"short",
    "run.bin": b"\x00" * 40000,
    "fiftyone.txt": pattern(51, 9),
}


class CompressionTestCase(QuirnTestCase):
    def setUp(self):
        super().setUp()
        for name, data in FILES.items():
            path = self.write("in/" + name, data)
            os.utime(path, (1600000000, 1600000000))

    def extract_and_compare(self, archive, program=None, names=FILES):
        out = os.path.join(self.dir, "out")
        os.makedirs(out, exist_ok=True)
        self.ok("x", "-oa", os.path.join("..", archive), cwd=out, program=program)
        for name in names:
            with open(os.path.join(out, name), "rb") as f:
                self.assertEqual(f.read(), FILES[name], name)

    def members(self, archive):
        listing = self.ok("v", archive).output
        return {line.split()[-1]: line.split() for line in listing.splitlines() if line.startswith(" OS/2")}


class PackedAndStored(CompressionTestCase):
    def test_members_are_packed_or_stored_and_round_trip(self):
        self.ok("a", "arc", "in/*")
        members = self.members("arc")
        self.assertLess(int(members["text.txt"][2]), 70000 // 3)
        self.assertEqual(members["random.bin"][2], "20002", "incompressible data is stored")
        self.assertEqual(members["tiny.txt"][2], "7")
        self.assertLess(int(members["run.bin"][2]), 1000)
        self.assertEqual(self.ok("t", "arc").output.count("File tested OK"), 5)
        self.extract_and_compare("arc")

    def test_progress_marks_on_a_terminal_only_and_not_in_stealth(self):
        self.ok("a", "arc", "in/text.txt", "in/random.bin")
        for command in ("a", "t", "x"):
            with self.subTest(command=command):
                args = ("a", "again", "in/text.txt", "in/random.bin") if command == "a" else (command, "-oa", "arc")
                shown = self.run_on_terminal(*args)
                self.assertEqual(shown.exit_level, 0, shown)
                self.assertIn("o\bOo\bO", shown.output)
                self.assertIn("..\b\b", shown.output)
                if command == "a":
                    os.unlink(os.path.join(self.dir, "again.qrn"))
                piped = self.run_quirn(*args)
                self.assertEqual(piped.exit_level, 0, piped)
                self.assertNotIn("o\bO", piped.output)
                self.assertNotIn("\b", piped.output)
                self.assertNotIn(".O", piped.output)
                self.assertNotIn("\r", piped.output)
                self.assertNotIn("o\bO", self.run_on_terminal(command, "-s", "-oa", "arc").output)

    def test_store_only(self):
        self.ok("a", "-0", "arc", "in/*")
        self.assertEqual(self.members("arc")["text.txt"][2], "70002")
        self.extract_and_compare("arc")

    def test_a_damaged_packed_member_warns_and_the_run_goes_on(self):
        self.ok("a", "arc", "in/text.txt", "in/tiny.txt")
        with open(os.path.join(self.dir, "arc.qrn"), "r+b") as f:
            f.seek(300)
            byte = f.read(1)
            f.seek(300)
            f.write(bytes([byte[0] ^ 0x40]))
        result = self.run_quirn("t", "arc")
        self.assertIn("Warning: File may be corrupt", result.output)
        self.assertIn("File tested OK", result.output)


class UnitCompression(CompressionTestCase):
    def setUp(self):
        super().setUp()
        self.ok("a", "-u", "arc", "in/*")

    def test_extracting_one_member_decodes_those_before_it(self):
        names = list(self.members("arc"))
        last = names[-1]
        out = os.path.join(self.dir, "out")
        os.makedirs(out)
        self.ok("x", "../arc", last, cwd=out)
        self.assertEqual(os.listdir(out), [last])
        with open(os.path.join(out, last), "rb") as f:
            self.assertEqual(f.read(), FILES[last])

    def test_testing_and_extracting_everything(self):
        self.assertEqual(self.ok("t", "arc").output.count("File tested OK"), 5)
        self.extract_and_compare("arc")

    def test_a_unit_compressed_archive_cannot_be_changed(self):
        for args in (["d", "arc", "tiny.txt"], ["a", "arc", "in/x"], ["x", "-f", "arc"]):
            result = self.run_quirn(*args)
            self.assertEqual(result.exit_level, 201, result)
            self.assertIn("Cannot change unit-compressed archive", result.output)


class TheTwoPrograms(CompressionTestCase):
    def test_both_write_the_same_bytes_and_read_each_other(self):
        self.ok("a", "wide", "in/*")
        self.ok("a", "narrow", "in/*", program=quirntest.QUIRN16)
        with open(os.path.join(self.dir, "wide.qrn"), "rb") as a, \
                open(os.path.join(self.dir, "narrow.qrn"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.extract_and_compare("wide.qrn", program=quirntest.QUIRN16)
        self.extract_and_compare("narrow.qrn", program=quirntest.QUIRN)

    def test_unit_compressed_archives_cross_over(self):
        self.ok("a", "-u", "unit", "in/*", program=quirntest.QUIRN16)
        self.assertEqual(self.ok("t", "unit").output.count("File tested OK"), 5)


if __name__ == "__main__":
    quirntest.main()
