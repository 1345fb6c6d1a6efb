"""Archives and files past 2 GiB and up to the format's 4 GiB. Each test
writes gigabytes, so they run only with QUIRN_TEST_BIG=1 (.ci/run sets it
for one run of this script alone, never beside another such test), check the
free space of their directory first, and delete what they wrote as soon as
they are done. The archives the tests start from are sparse: their members
are stored zeros, whose CRC-16 is 0."""

import hashlib
import os
import struct
import unittest

import quirntest
from quirntest import QuirnTestCase, crc16

GIB = 1024 ** 3
MIB = 1024 ** 2
BIG = os.environ.get("QUIRN_TEST_BIG") == "1"


def sparse_file(path, size, marks=()):
    """A sparse file of size bytes with a few marks (offset, bytes) in it."""
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in marks:
            f.seek(offset)
            f.write(data)


def sparse_archive(path, name, size):
    """An archive of one stored member of size zero bytes, written sparse."""
    stored = size + 2
    header = struct.pack(">HIII", 0xC005, 0x5E000000, size, stored)
    directory = header + name + b"\0"
    info = struct.pack(">HHI", 0, 1, len(directory))
    trailer = directory + info + struct.pack(">H", crc16(directory + info)) + b"\x60QRNX"
    with open(path, "wb") as f:
        f.write(b"QRNX")
        f.truncate(4 + stored)
        f.seek(4 + stored)
        f.write(trailer)


def file_hash(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(8 * MIB)
            if not block:
                return digest.hexdigest()
            digest.update(block)


@unittest.skipUnless(BIG, "writes gigabytes: set QUIRN_TEST_BIG=1")
class PastTwoGigabytes(QuirnTestCase):
    def need(self, free):
        space = os.statvfs(self.dir)
        if space.f_bavail * space.f_frsize < free:
            self.skipTest("needs %d MiB free in %s" % (free // MIB, self.dir))

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_an_archive_grown_past_2gib_lists_tests_and_extracts(self):
        self.need(1 * GIB)
        sparse_archive(self.path("arc.qrn"), b"zeros.bin", 1900 * MIB)
        marks = ((0, b"head"), (100 * MIB, b"middle"), (200 * MIB - 4, b"tail"))
        sparse_file(self.path("added.bin"), 200 * MIB, marks)
        expected = file_hash(self.path("added.bin"))
        self.ok("a", "-0", "-s", "arc", "added.bin")
        self.assertGreater(os.path.getsize(self.path("arc.qrn")), 2 * GIB)
        listed = self.ok("v", "arc")
        self.assertIn("%7d %7d" % (200 * MIB, 200 * MIB + 2), listed.output)
        self.assertIn("Total: 2 files", listed.output)
        tested = self.ok("t", "arc")
        self.assertEqual(tested.output.count("File tested OK"), 2)
        os.remove(self.path("added.bin"))
        self.ok("x", "-s", "arc", "added.bin")
        self.assertEqual(os.path.getsize(self.path("added.bin")), 200 * MIB)
        self.assertEqual(file_hash(self.path("added.bin")), expected)

    def test_an_addition_past_4gib_is_refused_and_the_archive_put_back(self):
        self.need(1 * GIB)
        sparse_archive(self.path("arc.qrn"), b"zeros.bin", 4 * GIB - 100 * MIB)
        with open(self.path("arc.qrn"), "rb") as f:
            f.seek(-1024, os.SEEK_END)
            end_before = f.read()
        size_before = os.path.getsize(self.path("arc.qrn"))
        sparse_file(self.path("added.bin"), 200 * MIB, ((0, b"data"),))
        result = self.run_quirn("a", "-0", "-s", "arc", "added.bin")
        self.assertEqual(result.exit_level, 13, result)
        self.assertIn("Error: Archive would grow past 4 GiB, the format's limit", result.output)
        self.assertEqual(os.path.getsize(self.path("arc.qrn")), size_before)
        with open(self.path("arc.qrn"), "rb") as f:
            f.seek(-1024, os.SEEK_END)
            self.assertEqual(f.read(), end_before)
        self.assertIn("Total: 1 file", self.ok("v", "arc").output)
        self.assertEqual(self.listing(), ["added.bin", "arc.qrn"])

    def test_a_3gib_file_is_stored_tested_and_extracted_whole(self):
        self.need(7 * GIB)
        size = 3 * GIB + 12345
        marks = ((0, b"start"), (2 * GIB + 7, b"past 2 GiB"), (size - 3, b"end"))
        sparse_file(self.path("three.bin"), size, marks)
        expected = file_hash(self.path("three.bin"))
        self.ok("a", "-0", "-s", "arc", "three.bin")
        self.assertIn("%d" % size, self.ok("v", "arc").output)
        self.assertIn("File tested OK", self.ok("t", "arc").output)
        os.mkdir(self.path("out"))
        self.ok("x", "-s", "-Bout", "arc")
        os.remove(self.path("arc.qrn"))
        extracted = self.path("out/three.bin")
        self.assertEqual(os.path.getsize(extracted), size)
        self.assertEqual(file_hash(extracted), expected)

    def test_volumes_past_2gib_hold_a_signed_3gib_member(self):
        # A volume of 2500 MiB: offsets in a part file past 2 GiB, a member
        # signed and checked over 3 GiB that crosses into the last part.
        self.need(10 * GIB)
        keys = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "crypt", "keys", "all")
        env = dict(os.environ, PGPPATH=keys)
        size = 3 * GIB + 999
        marks = ((0, b"start"), (2 * GIB + 11, b"past 2 GiB"), (2500 * MIB + 5, b"next volume"), (size - 3, b"end"))
        sparse_file(self.path("three.bin"), size, marks)
        expected = file_hash(self.path("three.bin"))
        self.ok("a", "-0", "-s", "-LIcarol", "-Zvolume=2500M", "arc", "three.bin", stdin=b"carol password 3\n",
                env=env)
        os.remove(self.path("three.bin"))
        self.assertEqual(os.path.getsize(self.path("arc.q01")), 2500 * MIB)
        self.assertGreater(os.path.getsize(self.path("arc.qrn")), 500 * MIB)
        tested = self.ok("t", "arc", env=env)
        self.assertIn("File tested OK\nGood signature from: Carol Crypto", tested.output)
        os.mkdir(self.path("out"))
        self.ok("x", "-s", "-Bout", "arc", env=env)
        os.remove(self.path("arc.q01"))
        os.remove(self.path("arc.qrn"))
        extracted = self.path("out/three.bin")
        self.assertEqual(os.path.getsize(extracted), size)
        self.assertEqual(file_hash(extracted), expected)


if __name__ == "__main__":
    quirntest.main()
