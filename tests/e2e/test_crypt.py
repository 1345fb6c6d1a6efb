"""Encrypted archives: the reference archives of another implementation of
the format, every kind of encryption written and read back, and the errors
of encrypted and unencrypted archives."""

import fcntl
import os
import resource
import shutil
import subprocess

import quirntest
from quirntest import QuirnTestCase, noise

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "crypt")
PLAIN = os.path.join(FIXTURES, "plain")
KEYS = os.path.join(FIXTURES, "keys")
PLAIN_NAMES = ["notes.txt", "short.txt", "table.bin"]

PWALL_PASSWORD = b"open sesame 42"
PWFILES_PASSWORD = b"member key 2024"
ALICE_PASSWORD = b"alice-password"


def plain(name):
    with open(os.path.join(PLAIN, name), "rb") as f:
        return f.read()


class CryptTestCase(QuirnTestCase):
    def env(self, pgppath=None):
        env = dict(os.environ)
        env.pop("PGPPATH", None)
        if pgppath is not None:
            env["PGPPATH"] = pgppath
        return env

    def quirn(self, *args, stdin=b"", pgppath=None, level=0):
        result = self.run_quirn(*args, stdin=stdin, env=self.env(pgppath))
        if level is not None:
            self.assertEqual(result.exit_level, level, result)
        return result

    def read(self, *parts):
        with open(os.path.join(self.dir, *parts), "rb") as f:
            return f.read()

    def assertNoSecret(self, result, *secrets):
        for secret in secrets:
            self.assertNotIn(secret.decode(), result.output)


class ReferenceArchives(CryptTestCase):
    """Archives made by another implementation: every command reads them."""

    # archive, options, PGPPATH, what is typed, the secrets typed
    CASES = [
        ("PWALL.QRN", [], None, PWALL_PASSWORD + b"\n"),
        ("PWFILES.QRN", ["-ci"], None, PWFILES_PASSWORD + b"\n"),
        ("PKALL.QRN", [], "bob-only", b""),
        ("PKALL.QRN", [], "all", ALICE_PASSWORD + b"\n"),
    ]

    def cases(self):
        for archive, options, keys, typed in self.CASES:
            shutil.copy(os.path.join(FIXTURES, archive), self.dir)
            pgppath = os.path.join(KEYS, keys) if keys else None
            with self.subTest(archive=archive, keys=keys):
                yield archive, options, pgppath, typed

    def test_extract_gives_the_plain_files(self):
        for archive, options, pgppath, typed in self.cases():
            out = os.path.join(self.dir, "out-" + os.path.basename(pgppath or archive))
            os.mkdir(out)
            result = self.quirn("x", *options, "-b" + out + "/", archive, stdin=typed, pgppath=pgppath)
            self.assertNoSecret(result, typed.strip() or b"\0")
            self.assertEqual(sorted(os.listdir(out)), PLAIN_NAMES)
            for name in PLAIN_NAMES:
                self.assertEqual(self.read(out, name), plain(name), name)

    def test_test_list_and_show(self):
        for archive, options, pgppath, typed in self.cases():
            tested = self.quirn("t", *options, archive, stdin=typed, pgppath=pgppath)
            self.assertEqual(tested.output.count("File tested OK"), 3, tested)
            listed = self.quirn("v", *options, archive, stdin=typed, pgppath=pgppath)
            self.assertIn("Total: 3 files", listed.output)
            for name in PLAIN_NAMES:
                self.assertIn(name, listed.output)
            shown = self.quirn("p", *options, archive, "short.txt", stdin=typed + b"x", pgppath=pgppath)
            self.assertIn(plain("short.txt").decode(), shown.output)
            for result in (tested, listed, shown):
                self.assertNoSecret(result, typed.strip() or b"\0")

    def test_public_key_archive_without_any_recipient_key(self):
        shutil.copy(os.path.join(FIXTURES, "PKALL.QRN"), self.dir)
        keys = os.path.join(self.dir, "nokeys")
        os.mkdir(keys)
        shutil.copy(os.path.join(KEYS, "all", "pubring.pgp"), keys)
        with open(os.path.join(keys, "secring.pgp"), "wb"):
            pass
        result = self.quirn("t", "PKALL.QRN", pgppath=keys, level=200)
        self.assertIn("Cannot find secret key - cannot decrypt data", result.output)

    def test_directory_records_behind_a_longer_block(self):
        # The directory-data area's information block is a byte longer than
        # the data area's: every directory's records still come back.
        regress = os.path.join(FIXTURES, "..", "regress")
        shutil.copy(os.path.join(regress, "cpa-longer-dir-block.qrn"), os.path.join(self.dir, "A.qrn"))
        try:
            os.setxattr(self.dir, "user.probe", b"1")
        except OSError:
            self.skipTest("no user extended attributes here")
        out = os.path.join(self.dir, "out")
        os.mkdir(out)
        self.quirn("x", "-r", "-d", "-a", "-b" + out + "/", "A", pgppath=os.path.join(KEYS, "bob-only"))
        for name, value in (("sub", b"\xfd\xff\x03\x00one"), ("sub/deeper", b"\xfd\xff\x03\x00two")):
            self.assertEqual(os.getxattr(os.path.join(out, "src", name), "user.note"), value, name)

    def test_member_encryption_without_a_key_is_skipped(self):
        shutil.copy(os.path.join(FIXTURES, "PWFILES.QRN"), self.dir)
        # Members that could not be tested: the run ends with exit level 1.
        result = self.quirn("t", "PWFILES.QRN", level=1)
        self.assertEqual(result.output.count("Data is encrypted - skipping"), 3, result)

    def test_a_member_whose_encryption_header_is_damaged_is_lost(self):
        # The key packet of the first member with a CTB that is none, then
        # with a wrong check value: the member cannot be decoded, the others
        # are, and the run ends with exit level 1.
        data = open(os.path.join(FIXTURES, "PWFILES.QRN"), "rb").read()
        header = data.index(b"\xa4\x09\x40")
        for offset in (header, header + 12):
            with self.subTest(offset=offset):
                damaged = bytearray(data)
                damaged[offset] ^= 0x5A
                with open(os.path.join(self.dir, "PWFILES.QRN"), "wb") as f:
                    f.write(damaged)
                typed = PWFILES_PASSWORD + b"\n"
                tested = self.quirn("t", "-ci", "PWFILES.QRN", stdin=typed, level=1)
                self.assertEqual(tested.output.count("Cannot process encryption information"), 1, tested)
                self.assertEqual(tested.output.count("File tested OK"), 2, tested)
                out = os.path.join(self.dir, "out%d" % offset)
                os.mkdir(out)
                extracted = self.quirn("x", "-ci", "-b" + out + "/", "PWFILES.QRN", stdin=typed, level=1)
                self.assertIn("Cannot process encryption information", extracted.output)
                self.assertEqual(len(os.listdir(out)), 2, extracted)
                for name in os.listdir(out):
                    self.assertEqual(self.read(out, name), plain(name), name)

    def test_wrong_password(self):
        shutil.copy(os.path.join(FIXTURES, "PWALL.QRN"), self.dir)
        shutil.copy(os.path.join(FIXTURES, "PWFILES.QRN"), self.dir)
        whole = self.quirn("t", "PWALL.QRN", stdin=b"not the password\nn", level=None)
        self.assertIn("Archive directory corrupted, probably due to\n\t incorrect password", whole.output)
        self.assertNotIn("File tested OK", whole.output)
        members = self.quirn("t", "-ci", "PWFILES.QRN", stdin=b"not the password\n", level=None)
        self.assertNotIn("File tested OK", members.output)
        self.assertEqual(members.output.count("File may be corrupt"), 3, members)
        for result in (whole, members):
            self.assertNoSecret(result, b"not the password")


# Packed, stored because it packs badly, stored because it is short, empty.
TREE = {
    "packed.txt": b"a line that packs well, again and again\n" * 500,
    "noise.bin": noise(3000),
    "tiny.txt": b"thirty bytes of a short file\n",
    "sub/empty.txt": b"",
    "sub/deeper/more.txt": b"more text below the root\n" * 40,
}

PW1 = b"first password"
PW2 = b"second password"


def packets(data, at):
    """The CTBs of the security packets at data[at:], and their length."""
    ctbs = []
    start = at
    while True:
        ctb, length = data[at], data[at + 1]
        ctbs.append(ctb)
        at += length + 4
        if not ctb & 0x08:
            return ctbs, at - start


class TreeWithRings(CryptTestCase):
    """A tree to archive, copies of the key rings (all of them, and Bob's
    alone) and a seed file beside them."""

    def setUp(self):
        super().setUp()
        for name, data in TREE.items():
            self.write(os.path.join("src", name), data)
        self.keys = os.path.join(self.dir, "keys")
        shutil.copytree(os.path.join(KEYS, "all"), self.keys)
        self.bob = os.path.join(self.dir, "bob")
        shutil.copytree(os.path.join(KEYS, "bob-only"), self.bob)
        for ring in (self.keys, self.bob):
            for name in os.listdir(ring):
                os.chmod(os.path.join(ring, name), 0o600)
        self.seed = self.write("keys/qrnxseed.bin", bytes(range(16)) + b"rest of the seed file")

    def add(self, *options, stdin=b"", level=0):
        return self.quirn("a", "-r", "-d", *options, "A", "src/*", stdin=stdin, pgppath=self.keys, level=level)


class Writing(TreeWithRings):
    """Every kind of encryption round-trips a tree, and the archive carries
    the packets of its kind."""

    def seed_bytes(self):
        with open(self.seed, "rb") as f:
            return f.read()

    def archive_bytes(self, name="A.qrn"):
        return self.read(name)

    def extract_and_compare(self, options, stdin, pgppath):
        out = os.path.join(self.dir, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        result = self.quirn("x", "-r", "-d", *options, "-b" + out + "/", "A", stdin=stdin, pgppath=pgppath)
        for name, data in TREE.items():
            self.assertEqual(self.read("out", "src", name), data, name)
        return result

    # option, options to read with, typed when adding, typed when reading,
    # rings to read with, CTBs of the first block, is whole
    KINDS = [
        (["-c"], [], PW1 + b"\n" + PW1 + b"\n", PW1 + b"\n", "keys", [0xA4], True),
        (["-ca"], [], PW1 + b"\n" + PW1 + b"\n", PW1 + b"\n", "keys", [0xA4], True),
        (["-ci"], ["-ci"], PW1 + b"\n" + PW1 + b"\n", PW1 + b"\n", "keys", [0xA4], False),
        (["-cs"], [], PW1 + b"\n" + PW1 + b"\n" + PW2 + b"\n" + PW2 + b"\n", PW1 + b"\n" + PW2 + b"\n", "keys",
         [0xA4], True),
        # A user ID right after -CP must not begin with A or S.
        (["-cpcarol,bob,alice"], ["-c"], b"", b"", "bob", [0xA8, 0xA8, 0xA0], False),
        (["-cpaalice,bob,carol"], [], b"", b"", "bob", [0xA8, 0xA8, 0xA0], True),
        (["-cpaalice,carol", "-cpsbob"], [], b"", ALICE_PASSWORD + b"\n", "keys", [0xA0], True),
    ]

    def test_every_kind_round_trips(self):
        for option, read_options, typed_add, typed_read, rings, ctbs, whole in self.KINDS:
            with self.subTest(option=option):
                for name in ("A.qrn", "out"):
                    shutil.rmtree(os.path.join(self.dir, name), ignore_errors=True)
                    if os.path.isfile(os.path.join(self.dir, name)):
                        os.remove(os.path.join(self.dir, name))
                added = self.add(*option, stdin=typed_add)
                data = self.archive_bytes()
                self.assertEqual(bool(data[-5] & 0x08), whole)
                self.assertEqual(packets(data, 4)[0], ctbs)
                pgppath = self.keys if rings == "keys" else self.bob
                extracted = self.extract_and_compare(read_options, typed_read, pgppath)
                tested = self.quirn("t", "-r", *read_options, "A", stdin=typed_read, pgppath=pgppath)
                self.assertEqual(tested.output.count("File tested OK"), len(TREE), tested)
                listed = self.quirn("v", "-r", *read_options, "A", stdin=typed_read, pgppath=pgppath)
                self.assertIn("Total: %d files" % len(TREE), listed.output)
                self.assertEqual(listed.output.count("*"), 0 if whole else len(TREE), listed)
                for result in (added, extracted, tested, listed):
                    self.assertNoSecret(result, PW1, PW2, ALICE_PASSWORD)

    def test_secondary_password_keys_the_data(self):
        self.add("-cs", stdin=PW1 + b"\n" + PW1 + b"\n" + PW2 + b"\n" + PW2 + b"\n")
        data = self.archive_bytes()
        # The data area is under the secondary key, the directory under the
        # main one.
        self.assertEqual(data[4:7], b"\xa4\x09\x41")
        dir_start = len(data) - 15 - int.from_bytes(data[-11:-7], "big")
        self.assertEqual(data[dir_start:dir_start + 3], b"\xa4\x09\x40")
        listed = self.quirn("v", "-r", "A", stdin=PW1 + b"\n")
        self.assertIn("Total: %d files" % len(TREE), listed.output)
        wrong = self.quirn("t", "-r", "A", stdin=PW1 + b"\n" + b"not the second\n", level=None)
        self.assertEqual(wrong.output.count("File may be corrupt"), len(TREE) - 1, wrong)

    def test_the_seed_changes_only_when_a_random_key_is_drawn(self):
        before = self.seed_bytes()
        self.add("-ca", stdin=PW1 + b"\n" + PW1 + b"\n")
        self.assertEqual(self.seed_bytes(), before)
        os.remove(os.path.join(self.dir, "A.qrn"))
        self.add("-cpabob")
        after = self.seed_bytes()
        self.assertNotEqual(after[:16], before[:16])
        self.assertEqual(after[16:], before[16:])
        self.quirn("t", "-r", "A", pgppath=self.keys)
        self.assertEqual(self.seed_bytes(), after)
        # A run that fails after drawing a key (here on a full disk) rewrites
        # the seed too.
        self.write("src/big.bin", noise(200000))
        completed = subprocess.run(
            [quirntest.QUIRN, "a", "-cpabob", "B", "src/big.bin"], cwd=self.dir, env=self.env(self.keys),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536)))
        self.assertEqual(completed.returncode, 3, completed.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "B.qrn")))
        self.assertNotEqual(self.seed_bytes(), after)

    def test_the_seed_is_required(self):
        os.remove(self.seed)
        result = self.add("-cpabob", level=200)
        self.assertIn("Cannot read random seed file", result.output)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "A.qrn")))
        self.write("keys/qrnxseed.bin", b"too short")
        self.add("-cpabob", level=200)
        # Another run holds the seed file.
        self.write("keys/qrnxseed.bin", bytes(16))
        with open(self.seed, "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.add("-cpabob", level=200)
        self.add("-cpabob")

    def test_errors_of_writing(self):
        cases = [
            (["-cpnobody"], b"", 200, "Cannot find public key for userID 'nobody'"),
            (["-cpabob,nobody"], b"", 200, "Cannot find public key for userID 'nobody'"),
            (["-ca"], PW1 + b"\n" + PW2 + b"\n", 200, "Passwords not the same"),
            (["-cs"], PW1 + b"\n" + PW1 + b"\n" + PW2 + b"\n" + PW1 + b"\n", 200, "Passwords not the same"),
        ]
        before = self.seed_bytes()
        for options, typed, level, message in cases:
            with self.subTest(options=options):
                result = self.add(*options, stdin=typed, level=level)
                self.assertIn(message, result.output)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "A.qrn")))
                self.assertNoSecret(result, PW1, PW2)
        # No random key was drawn: the recipients are checked first.
        self.assertEqual(self.seed_bytes(), before)

    def test_short_password_is_asked_again(self):
        result = self.add("-ca", stdin=b"short\n" + PW1 + b"\n" + PW1 + b"\n")
        self.assertIn("Password must be between 8 and 80 characters long", result.output)
        self.extract_and_compare([], PW1 + b"\n", self.keys)

    def test_encrypted_archive_cannot_be_changed(self):
        self.add("-ca", stdin=PW1 + b"\n" + PW1 + b"\n")
        before = self.archive_bytes()
        self.write("src/new.txt", b"a new file\n")
        typed = PW1 + b"\n" + PW1 + b"\n"
        for command in (["a", "-ca"], ["u", "-ca"], ["f", "-ca"], ["r", "-ca"], ["d"], ["x", "-F"]):
            with self.subTest(command=command):
                args = [*command, "-r", "-d", "A"] + (["src/*"] if command[0] in "aufr" else [])
                result = self.quirn(*args, stdin=typed, pgppath=self.keys, level=201)
                self.assertIn("Cannot change encrypted archive", result.output)
                self.assertEqual(self.archive_bytes(), before)

    def test_whole_archive_encryption_of_a_plain_archive(self):
        self.add()
        before = self.archive_bytes()
        for command in (["d", "-ca", "A", "tiny.txt"], ["a", "-ca", "A", "src/new.txt"],
                        ["a", "-cpabob", "A", "src/tiny.txt"]):
            with self.subTest(command=command):
                result = self.quirn(*command, stdin=PW1 + b"\n" + PW1 + b"\n", pgppath=self.keys, level=201)
                self.assertIn("Cannot change unencrypted archive", result.output)
                self.assertEqual(self.archive_bytes(), before)
        # Readers take it as an archive whose members may be encrypted.
        self.extract_and_compare(["-ca"], b"", self.keys)

    def test_members_added_with_a_password_to_a_plain_archive(self):
        self.add()
        self.write("src/new.txt", b"a new file, encrypted\n" * 10)
        self.quirn("a", "-ci", "A", "src/new.txt", stdin=PW1 + b"\n" + PW1 + b"\n")
        listed = self.quirn("v", "-r", "A")
        self.assertIn("*new.txt", listed.output)
        plain_only = self.quirn("t", "-r", "A", level=None)
        self.assertIn("Data is encrypted - skipping new.txt", plain_only.output)
        both = self.quirn("t", "-r", "-ci", "A", stdin=PW1 + b"\n")
        self.assertEqual(both.output.count("File tested OK"), len(TREE) + 1, both)
        # A member replaced with a password is encrypted, also one that had
        # no extra information before.
        self.write("src/tiny.txt", b"replaced by an encrypted copy of it\n")
        self.quirn("r", "-ci", "A", "src/tiny.txt", stdin=PW1 + b"\n" + PW1 + b"\n")
        self.assertIn("*tiny.txt", self.quirn("v", "-r", "A").output)
        both = self.quirn("t", "-r", "-ci", "A", stdin=PW1 + b"\n")
        self.assertEqual(both.output.count("File tested OK"), len(TREE) + 1, both)
        os.mkdir(os.path.join(self.dir, "out"))
        self.quirn("x", "-r", "-ci", "-bout/", "A", "tiny.txt", stdin=PW1 + b"\n")
        self.assertEqual(self.read("out", "tiny.txt"), b"replaced by an encrypted copy of it\n")

    def test_damaged_encryption_information(self):
        self.add("-ca", stdin=PW1 + b"\n" + PW1 + b"\n")
        data = bytearray(self.archive_bytes())
        dir_start = len(data) - 15 - int.from_bytes(data[-11:-7], "big")
        for at, message in ((dir_start, "Cannot process encrypted archive"),
                            (4, "Cannot process encrypted archive")):
            damaged = bytearray(data)
            damaged[at + 3] ^= 0xFF
            with open(os.path.join(self.dir, "B.qrn"), "wb") as f:
                f.write(damaged)
            result = self.quirn("t", "-r", "B", stdin=PW1 + b"\n", level=205)
            self.assertIn(message, result.output)

        os.remove(os.path.join(self.dir, "A.qrn"))
        self.add("-ci", stdin=PW1 + b"\n" + PW1 + b"\n")
        data = bytearray(self.archive_bytes())
        data[4 + 5] ^= 0xFF
        with open(os.path.join(self.dir, "B.qrn"), "wb") as f:
            f.write(data)
        result = self.quirn("t", "-r", "-ci", "B", stdin=PW1 + b"\n", level=None)
        self.assertEqual(result.output.count("Cannot process encryption information - skipping"), 1, result)
        self.assertEqual(result.output.count("File tested OK"), len(TREE) - 1, result)

    def test_damaged_member_of_a_whole_archive(self):
        # The members after a damaged one are deciphered in step.
        names = ["first.txt", "second.txt", "third.txt"]
        for i, name in enumerate(names):
            self.write(name, b"".join(b"line %d of %d, %d\n" % (n, i, n * 7919 % 1009) for n in range(3000)))
        self.quirn("a", "-ca", "D", *names, stdin=PW1 + b"\n" + PW1 + b"\n")
        data = bytearray(self.read("D.qrn"))
        # The first member in the archive is damaged.
        listed = self.quirn("v", "D", stdin=PW1 + b"\n").output
        order = [line.split()[-1] for line in listed.splitlines() if line.strip().endswith(".txt")]
        self.assertEqual(sorted(order), names)
        data[4 + 13 + 2000] ^= 0x55
        with open(os.path.join(self.dir, "E.qrn"), "wb") as f:
            f.write(data)
        result = self.quirn("t", "E", stdin=PW1 + b"\n", level=None)
        self.assertEqual(result.output.count("File may be corrupt"), 1, result)
        self.assertEqual(result.output.count("File tested OK"), 2, result)
        self.assertLess(result.output.index("File may be corrupt"), result.output.index(order[1]))

    def test_directory_records_of_a_whole_archive(self):
        # The directory-data area is enciphered behind its own block; every
        # directory's records are read from within it.
        notes = {"sub": b"\xfd\xff\x03\x00one", "sub/deeper": b"\xfd\xff\x03\x00two"}
        try:
            for name, value in notes.items():
                os.setxattr(os.path.join(self.dir, "src", name), "user.note", value)
        except OSError:
            self.skipTest("no user extended attributes here")
        for option, typed_add, typed_read, rings in ((["-ca"], PW1 + b"\n" + PW1 + b"\n", PW1 + b"\n", self.keys),
                                                     (["-cpabob"], b"", b"", self.bob)):
            with self.subTest(option=option):
                if os.path.exists(os.path.join(self.dir, "A.qrn")):
                    os.remove(os.path.join(self.dir, "A.qrn"))
                self.add("-a", *option, stdin=typed_add)
                self.extract_and_compare(["-a"], typed_read, rings)
                for name, value in notes.items():
                    self.assertEqual(os.getxattr(os.path.join(self.dir, "out", "src", name), "user.note"), value)

    def test_moved_files_are_deleted(self):
        result = self.add("-F", "-ca", stdin=PW1 + b"\n" + PW1 + b"\n")
        for name in TREE:
            self.assertFalse(os.path.exists(os.path.join(self.dir, "src", name)), name)
        self.assertEqual(os.listdir(os.path.join(self.dir, "src")), ["sub"])
        self.assertNoSecret(result, PW1)

    def test_an_archive_read_after_an_encrypted_one_is_read_as_alone(self):
        # What the run learns of an archive encrypted as a whole (that it
        # deciphers, and with which key) holds for that archive only: a
        # plain archive after it, whose member is encrypted on its own,
        # skips the member without -C as it does when read alone.
        self.add("-ca", stdin=PW1 + b"\n" + PW1 + b"\n")
        os.rename(os.path.join(self.dir, "A.qrn"), os.path.join(self.dir, "whole.bin"))
        self.add("-ci", stdin=PW2 + b"\n" + PW2 + b"\n")
        os.rename(os.path.join(self.dir, "A.qrn"), os.path.join(self.dir, "members.bin"))
        # The directory search gives the two names in an order of its own:
        # the first takes the archive encrypted as a whole.
        self.quirn("a", "P", "src/tiny.txt")
        shutil.copy(os.path.join(self.dir, "P.qrn"), os.path.join(self.dir, "Q.qrn"))
        listed = self.quirn("v", "?.qrn").output
        order = [line.split("'")[1] for line in listed.splitlines() if line.startswith("Archive is")]
        self.assertEqual(sorted(order), ["P.qrn", "Q.qrn"])
        for name, source in zip(order, ("whole.bin", "members.bin")):
            with open(os.path.join(self.dir, source), "rb") as f, open(os.path.join(self.dir, name), "r+b") as to:
                to.truncate(0)
                to.write(f.read())
        both = self.quirn("t", "-r", "?.qrn", stdin=PW1 + b"\n", level=1)
        alone = self.quirn("t", "-r", order[1], level=1)
        second = "Archive is '%s'" % order[1]
        self.assertIn("Data is encrypted", alone.output)
        self.assertEqual(both.output[both.output.index(second):], alone.output[alone.output.index(second):])


if __name__ == "__main__":
    quirntest.main()
