"""Encrypted archives: the reference archives of another implementation of
the format, every kind of encryption written and read back, and the errors
of encrypted and unencrypted archives."""

import os
import shutil

import quirntest
from quirntest import QuirnTestCase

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

    def test_member_encryption_without_a_key_is_skipped(self):
        shutil.copy(os.path.join(FIXTURES, "PWFILES.QRN"), self.dir)
        result = self.quirn("t", "PWFILES.QRN")
        self.assertEqual(result.output.count("Data is encrypted - skipping"), 3, result)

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


if __name__ == "__main__":
    quirntest.main()
