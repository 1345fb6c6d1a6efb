"""The limits of the archive format: counts of members and directories,
lengths that pass 2 GiB, stored members whose lengths disagree, signature
packets of any length, and the member check of -E."""

import os
import random
import shutil
import struct

import zlib

import quirntest
from quirntest import QuirnTestCase, crc16, pattern

TOO_MANY_FILES = "Error: Too many files for one archive (the format holds 65,535)"
TOO_MANY_DIRS = "Error: Too many directories for one archive (the format holds 65,535)"
TOO_LARGE = "Warning: huge.bin is too large for the archive format (4 GiB)\n"
MAY_BE_CORRUPT = "Warning: File may be corrupt"
CORRUPTED = "Warning: Authentication data corrupted - cannot perform authentication check\n"
REGRESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz", "regress", "archive")


class LimitTestCase(QuirnTestCase):
    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def empty_files(self, folder, count, start=0):
        os.makedirs(os.path.join(self.dir, folder), exist_ok=True)
        for i in range(start, start + count):
            open(os.path.join(self.dir, folder, "%05d" % i), "wb").close()

    def directories(self, root, count):
        """count directories: root, up to 256 below it, the rest a level
        further down."""
        made = [root]
        os.makedirs(os.path.join(self.dir, root))
        for i in range(min(count - 1, 256)):
            made.append("%s/%03d" % (root, i))
        for i in range(count - len(made)):
            made.append("%s/%03d/%03d" % (root, i // 256, i % 256))
        for path in made[1:]:
            os.mkdir(os.path.join(self.dir, path))
        return made


class MemberCount(LimitTestCase):
    def test_65535_files_fit_and_the_65536th_ends_the_run_with_the_archive_as_it_was(self):
        self.empty_files("f", 65535)
        self.ok("a", "-s", "big", "f/*")
        listed = self.ok("v", "big")
        self.assertIn("Total: 65535 files", listed.output)
        before = self.read("big.qrn")

        self.empty_files("f", 1, start=65535)
        result = self.run_quirn("a", "-s", "big", "f/*")
        self.assertEqual(result.exit_level, 13, result)
        self.assertIn(TOO_MANY_FILES, result.output)
        self.assertEqual(self.read("big.qrn"), before, "the archive added to is put back")
        self.ok("t", "-s", "big")

    def test_65536_files_leave_no_new_archive_and_no_file_moved(self):
        self.empty_files("f", 65536)
        for args in (["a", "-s", "new", "f/*"], ["a", "-s", "-f", "new", "f/*"]):
            result = self.run_quirn(*args)
            self.assertEqual(result.exit_level, 13, result)
            self.assertIn(TOO_MANY_FILES, result.output)
            self.assertNotIn("new.qrn", self.listing())
            self.assertEqual(len(os.listdir(os.path.join(self.dir, "f"))), 65536, "-F deletes nothing")

    def test_the_encryption_block_of_an_archive_encrypted_as_a_whole_counts(self):
        self.empty_files("f", 65535)
        self.write("qrnxseed.bin", bytes(range(16)) + b"rest of the seed file")
        env = dict(os.environ, PGPPATH=self.dir)
        result = self.run_quirn("a", "-s", "-ca", "new", "f/*", stdin=b"a password 1\na password 1\n", env=env)
        self.assertEqual(result.exit_level, 13, result)
        self.assertIn(TOO_MANY_FILES, result.output)
        self.assertNotIn("new.qrn", self.listing())


class DirectoryCount(LimitTestCase):
    def test_8000_directories_are_archived_listed_and_extracted(self):
        made = self.directories("t", 8000)
        self.write("t/000/000/leaf.txt", b"the leaf\n")
        self.ok("a", "-s", "-r", "-d", "-da", "tree", "t/*")
        listed = self.ok("v", "-r", "tree")
        self.assertTrue(listed.output.endswith("Total: 1 file\n\nDone\n"), listed.output[-300:])
        os.mkdir(os.path.join(self.dir, "out"))
        self.ok("x", "-s", "-r", "-d", "-Bout", "tree")
        for path in made:
            self.assertTrue(os.path.isdir(os.path.join(self.dir, "out", path)), path)
        self.assertEqual(self.read("out/t/000/000/leaf.txt"), b"the leaf\n")

    def test_65535_directories_fit_and_65536_are_refused(self):
        self.directories("t", 65535)
        self.write("t/000/000/leaf.txt", b"the leaf\n")
        self.ok("a", "-s", "-r", "-d", "-da", "tree", "t/*")
        self.ok("t", "-s", "-r", "tree")
        os.mkdir(os.path.join(self.dir, "t/extra"))
        result = self.run_quirn("a", "-s", "-r", "-d", "-da", "more", "t/*")
        self.assertEqual(result.exit_level, 13, result)
        self.assertIn(TOO_MANY_DIRS, result.output)
        self.assertNotIn("more.qrn", self.listing())


def stored_archive(name, data, file_length=None, time=0x5E000000):
    """An archive of one stored member, its directory saying file_length
    (the data's length unless given)."""
    stored = data + struct.pack(">H", crc16(data))
    length = len(data) if file_length is None else file_length
    flags = 0x0005 | (0x8000 if length > 0xFFFF else 0) | (0x4000 if len(stored) > 0xFFFF else 0)
    header = struct.pack(">HI", flags, time)
    header += struct.pack(">I" if length > 0xFFFF else ">H", length)
    header += struct.pack(">I" if len(stored) > 0xFFFF else ">H", len(stored))
    directory = header + name + b"\0"
    info = struct.pack(">HHI", 0, 1, len(directory))
    return b"QRNX" + stored + directory + info + struct.pack(">H", crc16(directory + info)) + b"\x60QRNX"


class Lengths(LimitTestCase):
    def test_a_file_too_large_for_the_format_is_left_out_with_exit_level_1(self):
        # 4 GiB less 3 bytes is the largest file a stored member holds; the
        # walk measures the files, and reads none that are too large.
        self.write("small.txt", b"a small file\n")
        for size, args in ((4 * 1024 ** 3 - 2, ["a", "arc", "small.txt", "huge.bin"]),
                           (4 * 1024 ** 3 + 1, ["a", "-u", "unit", "small.txt", "huge.bin"])):
            with open(os.path.join(self.dir, "huge.bin"), "wb") as f:
                f.truncate(size)
            result = self.run_quirn(*args)
            self.assertEqual(result.exit_level, 1, result)
            self.assertIn(TOO_LARGE, result.output)
            self.assertNotIn("Adding huge.bin", result.output)
        listed = self.ok("v", "arc")
        self.assertIn("Total: 1 file", listed.output)
        self.ok("t", "arc")

    def test_a_stored_member_whose_lengths_disagree_is_damaged(self):
        self.write("agree.qrn", stored_archive(b"two.txt", b"ab"))
        self.write("disagree.qrn", stored_archive(b"two.txt", b"ab", file_length=0xFFFFFFFE))
        self.ok("t", "agree.qrn")
        for command in ("t", "x"):
            result = self.run_quirn(command, "disagree.qrn")
            self.assertEqual(result.exit_level, 1, result)
            self.assertIn(MAY_BE_CORRUPT, result.output)
            self.assertNotIn("File tested OK", result.output)
        self.assertEqual(self.read("two.txt"), b"ab", "what the member holds is still extracted")

    def test_a_time_outside_the_format_is_clamped_with_a_warning(self):
        path = self.write("old.txt", b"older than the format\n")
        os.utime(path, (-86400 * 365, -86400 * 365))
        result = self.run_quirn("a", "arc", "old.txt")
        self.assertEqual(result.exit_level, 1, result)
        self.assertIn("Warning: the time of old.txt lies outside 1970 to 2106 and was clamped\n", result.output)
        self.assertIn("01/01/70 00:00:00", self.ok("v", "arc").output)


class SignaturePackets(LimitTestCase):
    def copy_regress(self, name):
        with open(os.path.join(REGRESS, name), "rb") as f:
            return self.write(name, f.read())

    def test_an_empty_member_signature_is_damaged_data(self):
        self.copy_regress("signed-member-empty-packet.qrn")
        for command in ("t", "x"):
            result = self.run_quirn(command, "signed-member-empty-packet.qrn")
            self.assertEqual(result.exit_level, 1, result)
            self.assertIn(CORRUPTED, result.output)
        self.assertEqual(self.read("empty.txt"), b"signed with nothing\n")

    def test_an_empty_archive_signature_is_damaged_data(self):
        self.copy_regress("signed-archive-empty-packet.qrn")
        result = self.run_quirn("t", "signed-archive-empty-packet.qrn", stdin=b"n")
        self.assertEqual(result.exit_level, 9, result)
        self.assertIn(CORRUPTED + "Warning: Archive fails authenticity check. Continue [y/n] N", result.output)


def tag_records(data):
    """(tag, record data) of the tagged records in data."""
    records = []
    at = 0
    while at < len(data):
        (first,) = struct.unpack(">H", data[at:at + 2])
        if first < 0xFFC0:
            tag, length, at = first >> 6, first & 0x3F, at + 2
            tag = {14: 1027, 15: 1024, 16: 1026}.get(tag, tag)
        else:
            tag = ((first & 1) << 8 | data[at + 2]) + 1024
            width = {0x00: 1, 0x10: 2, 0x20: 2, 0x30: 4}[first & 0x30]
            length = int.from_bytes(data[at + 3:at + 3 + width], "big")
            at += 3 + width
        records.append((tag, data[at:at + length]))
        at += length
    return records


class MemberCheck(LimitTestCase):
    def setUp(self):
        super().setUp()
        self.data = pattern(3000, 11)
        self.write("member.txt", self.data)

    def test_e_adds_the_crc32_of_each_packed_member_and_nothing_else_changes(self):
        self.ok("a", "-s", "plain", "member.txt")
        self.ok("a", "-s", "-e", "checked", "member.txt")
        plain, checked = self.read("plain.qrn"), self.read("checked.qrn")
        (dir_length,) = struct.unpack(">I", plain[-11:-7])
        code_end = len(plain) - 15 - dir_length
        self.assertEqual(checked[:code_end], plain[:code_end], "the packed data is the same")
        records = tag_records(checked[code_end:len(checked) - 15 - struct.unpack(">I", checked[-11:-7])[0]])
        self.assertEqual(records[0], (1045, struct.pack(">I", zlib.crc32(self.data))))
        self.assertEqual(records[1][0], 1027, "the recovery record comes last")
        self.assertIn("File tested OK", self.ok("t", "checked").output)

    def flipped(self, name, offset, bit):
        data = bytearray(self.read(name + ".qrn"))
        data[offset] ^= 1 << bit
        self.write("bad-" + name + ".qrn", bytes(data))
        return "bad-" + name

    def test_a_flip_the_stream_check_misses_is_damage_with_e(self):
        self.ok("a", "-s", "plain", "member.txt")
        self.ok("a", "-s", "-e", "checked", "member.txt")
        os.mkdir(os.path.join(self.dir, "out"))
        # A flip whose decoding keeps the stream's four check bytes: known at
        # (28, 1) for this member; a few others are tried should the coded
        # bytes ever differ.
        for offset, bit in [(28, 1)] + [(o, b) for o in range(20, 60) for b in range(8)]:
            name = self.flipped("plain", offset, bit)
            if self.run_quirn("x", "-s", "-oa", "-Bout", name).exit_level != 0:
                continue
            if self.read("out/member.txt") != self.data:
                break
        else:
            self.fail("no flip that the stream's check bytes miss")
        name = self.flipped("checked", offset, bit)
        for args in (["t", name], ["t", "-zthreads=4", name], ["x", "-oa", "-Bout", name],
                     ["x", "-oa", "-zthreads=4", "-Bout", name]):
            result = self.run_quirn(*args)
            self.assertEqual(result.exit_level, 1, result)
            self.assertIn(MAY_BE_CORRUPT, result.output)


# The member behind the one whose records are checked: read in step after it.
NEXT = pattern(30000, 5)


class MemberCheckAcrossTheBuffer(LimitTestCase):
    """The member check of a member whose records run past the input's
    buffer (16 KB), in an archive encrypted as a whole, with members
    encrypted on their own, or plain: the records of the members made here
    start at points a few KB apart over more than a buffer's length, so
    that some of them straddle a buffer's end wherever its ends fall. The
    check is made (a changed check value is damage) and a good member comes
    out whole, its extended attribute with it."""

    PASSWORD = b"the password\n"
    NOTE = b"n" * 3500

    def setUp(self):
        super().setUp()
        self.write("next.txt", NEXT)
        self.env = dict(os.environ, LD_PRELOAD=os.environ["QUIRN_TEST_HOST_SHIMS"], QUIRN_FIXED_RANDOM="1",
                        QUIRN_FIXED_TIME="1700000000")
        self.env["ASAN_OPTIONS"] = self.env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        self.write("probe")
        try:
            os.setxattr(os.path.join(self.dir, "probe"), "user.note", self.NOTE)
        except OSError:
            self.skipTest("no user extended attributes of this length here")

    def run_with(self, *args, level=0):
        result = self.run_quirn(*args, stdin=self.PASSWORD * 2, env=self.env)
        self.assertEqual(result.exit_level, level, result)
        return result

    def member(self, size):
        """A member of four letters at random, about 0.3 of its size packed,
        with a 3.5 KB extended attribute."""
        letters = bytes(b"ACGT"[i & 3] for i in range(256))
        data = random.Random(size).randbytes(size).translate(letters)
        self.write("member.txt", data)
        os.setxattr(os.path.join(self.dir, "member.txt"), "user.note", self.NOTE)
        return data

    def archive_files(self, name):
        return sorted(f for f in os.listdir(self.dir) if f.startswith(name + ".q"))

    def spoil_check_value(self, options):
        """The archive checked of member.txt and next.txt with -E, and
        spoiled, the same with a bit of member.txt's check value (the first
        member's) changed: the value follows the first byte in which the
        archive differs from the same archive made without -E (the same
        cipher and initial vector)."""
        for name, check in (("plain", []), ("checked", ["-e"])):
            for old in self.archive_files(name):
                os.remove(os.path.join(self.dir, old))
            self.run_with("a", "-a", *check, *options, name, "member.txt", "next.txt")
        spoiled = False
        for plain_file, checked_file in zip(self.archive_files("plain"), self.archive_files("checked")):
            plain, checked = self.read(plain_file), bytearray(self.read(checked_file))
            record = next((i for i, (a, b) in enumerate(zip(plain, checked)) if a != b), None)
            if record is not None and not spoiled:
                checked[record + 7] ^= 0x01
                spoiled = True
            self.write("spoiled" + checked_file[len("checked"):], bytes(checked))
        self.assertTrue(spoiled)

    def test_the_check_is_made_wherever_the_records_lie(self):
        out = os.path.join(self.dir, "out")
        small, large = range(60000, 125000, 8500), range(200000, 265000, 8500)
        for options, sizes in ((["-ca"], small), (["-ci"], small), ([], small), (["-ca", "-Zvolume=64k"], large)):
            for size in sizes:
                with self.subTest(options=options, size=size):
                    data = self.member(size)
                    self.spoil_check_value(options)
                    shutil.rmtree(out, ignore_errors=True)
                    os.mkdir(out)
                    self.run_with("x", "-a", *options, "-Bout", "checked")
                    for name, contents in (("member.txt", data), ("next.txt", NEXT)):
                        with open(os.path.join(out, name), "rb") as f:
                            self.assertEqual(f.read(), contents)
                    self.assertEqual(os.getxattr(os.path.join(out, "member.txt"), "user.note"), self.NOTE)
                    for args in (["t"], ["t", "-zthreads=4"], ["x", "-oa", "-Bout"]):
                        result = self.run_with(*args, *options, "spoiled", level=1)
                        self.assertEqual(result.output.count(MAY_BE_CORRUPT), 1, result)
                        if args[0] == "t":
                            self.assertEqual(result.output.count("File tested OK"), 1, result)

if __name__ == "__main__":
    quirntest.main()
