"""Signed archives and signed members: the reference archive of another
implementation checked by every reader, tampered signatures and data, and
signatures made here and checked again."""

import os
import random
import resource
import shutil
import struct
import subprocess
import sys

import quirntest
from quirntest import crc16
import test_crypt
from test_crypt import FIXTURES, KEYS, PLAIN_NAMES, TREE, CryptTestCase, plain

CAROL = "Carol Crypto <carol@example.org>"
CAROL_PASSWORD = b"carol password 3"
MADE_ON = "\tSignature made on 05/17/24, 10:20:30\n"
GOOD = "Good signature from: " + CAROL + ".\n" + MADE_ON
BAD = "Warning: Data fails authenticity check!\nBad signature from: " + CAROL + ".\n" + MADE_ON
NO_KEY = "Warning: Cannot find public key - cannot perform authentication check\n"
CORRUPTED = "Warning: Authentication data corrupted - cannot perform authentication check\n"
VERIFYING = "Verifying archive authenticity - please wait\n"
FAILS = "Archive fails authenticity check"


class SignedArchive(CryptTestCase):
    def setUp(self):
        super().setUp()
        shutil.copy(os.path.join(FIXTURES, "SIGNED.QRN"), self.dir)
        self.path = os.path.join(self.dir, "SIGNED.QRN")
        self.keys = os.path.join(KEYS, "all")

    def patch(self, offset, change):
        with open(self.path, "r+b") as f:
            f.seek(offset)
            byte = f.read(1)[0]
            f.seek(offset)
            f.write(bytes([change(byte)]))

    def archive_packet(self):
        """File offset and bytes of the archive's signature packet."""
        data = self.read("SIGNED.QRN")
        (length,) = struct.unpack(">H", data[-7:-5])
        start = len(data) - 7 - length
        return start, data[start : start + length]

    def member_packets(self):
        """File offsets of the members' signature packets (tag 1029, long
        form of four bytes: FF C0 05 length)."""
        data = self.read("SIGNED.QRN")
        offsets = []
        at = data.find(b"\xff\xc0\x05")
        while at >= 0:
            if data[at + 4] == 0xA1:
                offsets.append(at + 4)
            at = data.find(b"\xff\xc0\x05", at + 1)
        return offsets

    def spoil_value(self, packet_offset):
        """Changes a byte of a signature value and mends the packet CRC, so
        that the packet is intact but the signature does not match."""
        data = bytearray(self.read("SIGNED.QRN"))
        length = data[packet_offset + 1]
        data[packet_offset + 2 + 11] ^= 0x01
        crc = crc16(data[packet_offset : packet_offset + 2 + length])
        data[packet_offset + 2 + length : packet_offset + 4 + length] = struct.pack(">H", crc)
        with open(self.path, "wb") as f:
            f.write(data)

    def test_every_reader_finds_every_signature_good(self):
        tested = self.quirn("t", "SIGNED.QRN", pgppath=self.keys)
        self.assertIn(VERIFYING + "\n" + GOOD + "\n", tested.output)
        self.assertEqual(tested.output.count(GOOD), 4, tested)
        self.assertEqual(tested.output.count("File tested OK\n" + GOOD), 3, tested)

        out = os.path.join(self.dir, "out")
        os.mkdir(out)
        extracted = self.quirn("x", "-b" + out + "/", "SIGNED.QRN", pgppath=self.keys)
        self.assertEqual(extracted.output.count(GOOD), 4, extracted)
        self.assertEqual(sorted(os.listdir(out)), PLAIN_NAMES)
        for name in PLAIN_NAMES:
            self.assertEqual(self.read("out", name), plain(name), name)

        # P checks the archive; V reads the directory without checking.
        shown = self.quirn("p", "SIGNED.QRN", "short.txt", stdin=b"x", pgppath=self.keys)
        self.assertEqual(shown.output.count(GOOD), 1, shown)
        self.assertIn(plain("short.txt").decode(), shown.output)
        listed = self.quirn("v", "SIGNED.QRN", pgppath=self.keys)
        self.assertNotIn("signature", listed.output)
        self.assertIn("Total: 3 files", listed.output)

    def test_changed_data_fails_the_archive_check(self):
        # A byte of the last member's data (stored, so its CRC fails too).
        data = self.read("SIGNED.QRN")
        self.patch(data.index(b"forty bytes are stored"), lambda b: b ^ 0x20)
        stopped = self.quirn("t", "SIGNED.QRN", pgppath=self.keys, level=9)
        self.assertIn(VERIFYING + "\n" + BAD, stopped.output)
        self.assertIn(FAILS, stopped.output)
        self.assertNotIn("File tested OK", stopped.output)
        # Going on: the other members are good, the changed one is damaged.
        went_on = self.quirn("t", "SIGNED.QRN", stdin=b"y", pgppath=self.keys, level=1)
        self.assertEqual(went_on.output.count("File tested OK\n" + GOOD), 2, went_on)
        self.assertIn("File may be corrupt", went_on.output)

    def test_spoiled_signatures(self):
        start, _ = self.archive_packet()
        members = self.member_packets()
        self.assertEqual(len(members), 3)
        # A member's signature value that no longer matches: Bad, with the
        # signer; the message inside is garbage, so the time shows as zeros.
        # The member counts as failed.
        self.spoil_value(members[1])
        bad = self.quirn("t", "SIGNED.QRN", stdin=b"y", pgppath=self.keys, level=1)
        unreadable_time = BAD.replace(MADE_ON, "\tSignature made on 00/00/00, 00:00:00\n")
        self.assertIn("Extracting table.bin        \n\tFile tested OK\n" + unreadable_time, bad.output)
        self.assertIn(FAILS, bad.output)
        self.assertEqual(bad.output.count("File tested OK\n" + GOOD), 2, bad)
        # A packet whose CRC is wrong is corrupted: the data is not hashed.
        self.patch(start + 20, lambda b: b ^ 0xFF)
        self.patch(members[0] + 20, lambda b: b ^ 0xFF)
        corrupted = self.quirn("t", "SIGNED.QRN", stdin=b"y", pgppath=self.keys, level=1)
        self.assertIn(VERIFYING + "\n" + CORRUPTED, corrupted.output)
        self.assertIn("File tested OK\n" + CORRUPTED, corrupted.output)
        self.assertEqual(corrupted.output.count(CORRUPTED), 2, corrupted)

    def test_going_on_after_a_failed_archive_signature_gives_exit_level_1(self):
        # Only the archive's own signature fails: every member is whole and
        # its signature good, yet the run that went on says it met a fault.
        start, _ = self.archive_packet()
        self.spoil_value(start)
        went_on = self.quirn("t", "SIGNED.QRN", stdin=b"y", pgppath=self.keys, level=1)
        self.assertIn(FAILS, went_on.output)
        self.assertEqual(went_on.output.count("File tested OK\n" + GOOD), 3, went_on)
        self.quirn("t", "SIGNED.QRN", stdin=b"n", pgppath=self.keys, level=9)

    def test_signer_missing_from_the_public_ring_passes(self):
        keys = os.path.join(self.dir, "nokeys")
        os.mkdir(keys)
        for ring in ("pubring.pgp", "secring.pgp"):
            with open(os.path.join(keys, ring), "wb"):
                pass
        result = self.quirn("t", "SIGNED.QRN", pgppath=keys)
        self.assertEqual(result.output.count(NO_KEY), 4, result)
        self.assertEqual(result.output.count("File tested OK"), 3, result)
        self.assertNotIn(FAILS, result.output)

    def test_signatures_of_another_version_pass_unchecked(self):
        start, packet = self.archive_packet()
        self.patch(start + 2, lambda b: 2)
        result = self.quirn("t", "SIGNED.QRN", pgppath=self.keys)
        self.assertIn(VERIFYING + "\n" + NO_KEY, result.output)
        self.assertEqual(result.output.count(GOOD), 3, result)

    def test_changing_a_signed_archive(self):
        self.write("new.txt", b"a new member\n")
        self.write("short.txt", b"a newer short file\n")
        os.utime(os.path.join(self.dir, "short.txt"), (2000000000, 2000000000))
        before = self.read("SIGNED.QRN")
        for args in (["a", "SIGNED.QRN", "new.txt"], ["d", "SIGNED.QRN", "short.txt"],
                     ["f", "SIGNED.QRN", "short.txt"], ["r", "SIGNED.QRN", "short.txt"],
                     ["u", "SIGNED.QRN", "short.txt"]):
            with self.subTest(args=args):
                with open(self.path, "wb") as f:
                    f.write(before)
                # Refused (here: no answer at all): nothing changes.
                refused = self.quirn(*args, pgppath=self.keys, level=9)
                self.assertIn("Authentication information will be destroyed", refused.output)
                self.assertEqual(self.read("SIGNED.QRN"), before)
                # Accepted: the changed archive is no longer signed.
                self.quirn(*args, stdin=b"y", pgppath=self.keys)
                after = self.read("SIGNED.QRN")
                self.assertEqual(after[-5] & 0x04, 0)
                tested = self.quirn("t", "SIGNED.QRN", pgppath=self.keys)
                self.assertNotIn(VERIFYING, tested.output)
                self.assertGreaterEqual(tested.output.count("File tested OK"), 2, tested)
        # A moving extraction asks too, before anything is extracted.
        with open(self.path, "wb") as f:
            f.write(before)
        os.remove(os.path.join(self.dir, "short.txt"))
        moved = self.quirn("x", "-f", "SIGNED.QRN", "short.txt", pgppath=self.keys, level=9)
        self.assertIn("Authentication information will be destroyed", moved.output)
        self.assertEqual(self.read("SIGNED.QRN"), before)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "short.txt")))
        # Signed anew while members are added in place, the new member too.
        with open(self.path, "wb") as f:
            f.write(before)
        self.quirn("a", "-Lcarol", "-LIcarol", "SIGNED.QRN", "new.txt", stdin=CAROL_PASSWORD + b"\ny",
                   pgppath=self.keys)
        tested = self.quirn("t", "SIGNED.QRN", pgppath=self.keys)
        self.assertIn(VERIFYING + "\n" + "Good signature from: " + CAROL, tested.output)
        self.assertEqual(tested.output.count("File tested OK\nGood signature from: " + CAROL), 4, tested)
        self.assertNotIn("Warning", tested.output)

    def test_failed_addition_puts_the_signature_back(self):
        self.write("big.bin", test_crypt.noise(200000))
        before = self.read("SIGNED.QRN")
        completed = subprocess.run(
            [quirntest.QUIRN, "a", "-0", "SIGNED.QRN", "big.bin"], cwd=self.dir, env=self.env(self.keys),
            input=b"y", stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536)))
        self.assertEqual(completed.returncode, 3, completed.stdout)
        self.assertEqual(self.read("SIGNED.QRN"), before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["SIGNED.QRN", "big.bin"])
        tested = self.quirn("t", "SIGNED.QRN", pgppath=self.keys)
        self.assertEqual(tested.output.count(GOOD), 4, tested)

SECRET_KEY_PROMPT = "Please enter password for secret key"


class Signing(test_crypt.TreeWithRings):
    """Archives and members signed here, with every kind of encryption, and
    checked again."""

    def fresh(self):
        for name in ("A.qrn", "out"):
            path = os.path.join(self.dir, name)
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.exists(path):
                os.remove(path)

    def test_every_kind_of_encryption_with_both_signatures(self):
        for option, read_options, typed_add, typed_read, rings, _, _ in test_crypt.Writing.KINDS + [
            ([], [], b"", b"", "keys", None, None)
        ]:
            with self.subTest(option=option):
                self.fresh()
                added = self.add(*option, "-Lcarol", "-LIcarol", stdin=typed_add + CAROL_PASSWORD + b"\n")
                self.assertEqual(added.output.count(SECRET_KEY_PROMPT), 1, added)
                self.assertEqual(self.read("A.qrn")[-5] & 0x04, 0x04)
                pgppath = self.keys if rings == "keys" else self.bob
                tested = self.quirn("t", "-r", *read_options, "A", stdin=typed_read, pgppath=pgppath)
                self.assertIn(VERIFYING + "\nGood signature from: " + CAROL, tested.output)
                self.assertEqual(tested.output.count("File tested OK\nGood signature from: " + CAROL),
                                 len(TREE), tested)
                self.assertNotIn("Warning", tested.output)
                out = os.path.join(self.dir, "out")
                os.mkdir(out)
                extracted = self.quirn("x", "-r", "-d", *read_options, "-b" + out + "/", "A",
                                       stdin=typed_read, pgppath=pgppath)
                self.assertEqual(extracted.output.count("Good signature"), len(TREE) + 1, extracted)
                for name, data in TREE.items():
                    self.assertEqual(self.read("out", "src", name), data, name)
                for result in (added, tested, extracted):
                    self.assertNoSecret(result, CAROL_PASSWORD, test_crypt.PW1, test_crypt.PW2)

    def test_either_signature_alone(self):
        self.add("-LIcarol", stdin=CAROL_PASSWORD + b"\n")
        self.assertEqual(self.read("A.qrn")[-5] & 0x04, 0)
        members = self.quirn("t", "-r", "A", pgppath=self.keys)
        self.assertNotIn(VERIFYING, members.output)
        self.assertEqual(members.output.count("Good signature"), len(TREE), members)
        self.fresh()
        self.add("-Lcarol", stdin=CAROL_PASSWORD + b"\n")
        archive = self.quirn("t", "-r", "A", pgppath=self.keys)
        self.assertEqual(archive.output.count("Good signature"), 1, archive)
        # A byte of the archive changed: the check fails.
        data = bytearray(self.read("A.qrn"))
        at = data.index(b"thirty bytes")
        data[at] ^= 0x01
        with open(os.path.join(self.dir, "A.qrn"), "wb") as f:
            f.write(data)
        bad = self.quirn("t", "-r", "A", stdin=b"n", pgppath=self.keys, level=9)
        self.assertIn("Warning: Data fails authenticity check!\nBad signature from: " + CAROL, bad.output)

    def test_the_largest_signer_writes_a_long_record(self):
        # 1952 bits: a packet of 259 bytes, so the record's tag header holds
        # a two-byte length (FF D0 05, then 0x0103).
        self.add("-LIdave", "-Ldave", stdin=b"dave-maximum-key\n")
        data = self.read("A.qrn")
        self.assertIn(b"\xff\xd0\x05\x01\x03\xa1\xff", data)
        (length,) = struct.unpack(">H", data[-7:-5])
        self.assertEqual(length, 259)
        tested = self.quirn("t", "-r", "A", pgppath=self.keys)
        self.assertEqual(tested.output.count("Good signature from: Dave Maximum"), len(TREE) + 1, tested)

    def test_signed_members_with_further_records(self):
        # The signature record comes first in a signed member's attribute
        # data: the records behind it (attributes, recovery records) are read
        # from where it ends, and the next member from where they end.
        password = test_crypt.PW1 + b"\n"
        dave = "Good signature from: Dave Maximum"
        cases = [
            (["-LIcarol", "-a"], CAROL_PASSWORD + b"\n", [], b"", "Good signature from: " + CAROL),
            (["-LIcarol", "-e"], CAROL_PASSWORD + b"\n", [], b"", "Good signature from: " + CAROL),
            (["-LIcarol", "-a", "-e", "-c"], password * 2 + CAROL_PASSWORD + b"\n", [], password,
             "Good signature from: " + CAROL),
            (["-LIdave", "-a"], b"dave-maximum-key\n", [], b"", dave),
            (["-LIdave", "-e", "-ci"], password * 2 + b"dave-maximum-key\n", ["-ci"], password, dave),
        ]
        for options, typed_add, read_options, typed_read, good in cases:
            with self.subTest(options=options):
                self.fresh()
                self.add(*options, stdin=typed_add)
                tested = self.quirn("t", "-r", *read_options, "A", stdin=typed_read, pgppath=self.keys)
                self.assertEqual(tested.output.count("File tested OK\n" + good), len(TREE), tested)
                self.assertNotIn("Warning", tested.output)
                out = os.path.join(self.dir, "out")
                os.mkdir(out)
                extracted = self.quirn("x", "-r", "-d", "-a", *read_options, "-b" + out + "/", "A",
                                       stdin=typed_read, pgppath=self.keys)
                self.assertEqual(extracted.output.count(good), len(TREE), extracted)
                self.assertNotIn("Warning", extracted.output)
                for name, data in TREE.items():
                    self.assertEqual(self.read("out", "src", name), data, name)

    def test_failed_signed_addition_leaves_a_plain_archive_plain(self):
        self.add()
        before = self.read("A.qrn")
        self.write("big.bin", test_crypt.noise(200000))
        completed = subprocess.run(
            [quirntest.QUIRN, "a", "-0", "-Lcarol", "-LIcarol", "A", "big.bin"], cwd=self.dir,
            env=self.env(self.keys), input=CAROL_PASSWORD + b"\n", stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536)))
        self.assertEqual(completed.returncode, 3, completed.stdout)
        self.assertEqual(completed.stdout.decode().count(SECRET_KEY_PROMPT), 1, completed.stdout)
        self.assertEqual(self.read("A.qrn"), before)

    def test_a_signer_over_1952_bits_is_refused(self):
        tools = os.environ.get("QUIRN_TEST_TOOLS", os.path.join(os.path.dirname(__file__), "..", "tools"))
        sys.path.insert(0, tools)
        import mkkeyring

        key = mkkeyring.make_key(2000, random.Random(5))
        wide = os.path.join(self.dir, "wide")
        os.mkdir(wide)
        mkkeyring.write(wide, "secring.pgp", mkkeyring.secret_entry(key, "Wide Key"))
        result = self.quirn("a", "-LIwide", "A", "src/*", pgppath=wide, level=200)
        self.assertIn("Secret key for userID 'wide' is too large for signing", result.output)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "A.qrn")))

    def test_errors_of_signing(self):
        # Nothing is written when the signer's key cannot be used.
        cases = [
            (["-Lnobody"], b"", 200, "Cannot find secret key for userID 'nobody'"),
            (["-LIzed"], b"", 200, "Cannot find secret key for userID 'zed'"),
            (["-Lcarol"], b"wrong one 1\nwrong one 2\nwrong one 3\n", 200,
             "Cannot find secret key for userID 'carol'"),
        ]
        for options, typed, level, message in cases:
            with self.subTest(options=options):
                result = self.add(*options, stdin=typed, level=level)
                self.assertIn(message, result.output)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "A.qrn")))


if __name__ == "__main__":
    quirntest.main()
