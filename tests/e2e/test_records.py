"""Attribute records whose check covers them wherever they lie: records of
members and of directories that cross the end of a 16 KB buffer, in plain
archives and in archives encrypted member by member or as a whole; the
records an earlier version wrote with the check taken partly over the
enciphered bytes; and a damaged record, which is reported, never dropped
in silence."""

import os
import random
import shutil

import quirntest
from quirntest import QuirnTestCase

REGRESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "regress")
PASSWORD = b"old records 24\n"
DAMAGED = "Warning: Damaged extended attributes of "
COUNT = 6
NOTE_LENGTH = 3500


def tree(root):
    """The tree of the fixture: dir0 to dir5, each with a 3.5 KB attribute
    and one member of a few hundred letters with an attribute of its own and
    a mode of its own, so that the records of the members fill most of the
    data area and those of the directories most of the directory data, and
    both cross a buffer's end."""
    for i in range(COUNT):
        folder = os.path.join(root, "dir%d" % i)
        os.makedirs(folder)
        os.setxattr(folder, "user.note", bytes([65 + i]) * NOTE_LENGTH)
        name = os.path.join(folder, "m%d.txt" % i)
        rnd = random.Random(i)
        with open(name, "wb") as f:
            f.write(bytes(rnd.choice(b"ACGT") for _ in range(400 + 97 * i)))
        os.setxattr(name, "user.note", bytes([97 + i]) * NOTE_LENGTH)
        os.chmod(name, 0o640 + i)


class RecordsAcrossTheBuffer(QuirnTestCase):
    def setUp(self):
        super().setUp()
        try:
            os.setxattr(self.write("probe"), "user.note", b"n" * NOTE_LENGTH)
        except OSError:
            self.skipTest("no user extended attributes of this length here")

    def extract(self, archive, *options, level=0):
        out = os.path.join(self.dir, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        result = self.run_quirn("x", "-r", "-d", "-a", *options, os.path.join("..", archive), stdin=PASSWORD,
                                cwd=out)
        self.assertEqual(result.exit_level, level, result)
        return out, result

    def missing(self, out):
        """The entries of the tree whose attribute or mode did not come back."""
        lost = []
        for i in range(COUNT):
            for name, note, mode in (("dir%d" % i, 65 + i, None), ("dir%d/m%d.txt" % (i, i), 97 + i, 0o640 + i)):
                path = os.path.join(out, name)
                try:
                    good = os.getxattr(path, "user.note") == bytes([note]) * NOTE_LENGTH
                except OSError:
                    good = False
                if not good or (mode is not None and os.stat(path).st_mode & 0o7777 != mode):
                    lost.append(name)
        return lost

    def test_every_record_comes_back_plain_or_encrypted(self):
        tree(os.path.join(self.dir, "src"))
        for options, reading in (([], []), (["-ci"], ["-c"]), (["-ca"], []), (["-ca", "-e"], [])):
            for threads in ("1", "4"):
                with self.subTest(options=options, threads=threads):
                    if os.path.exists(os.path.join(self.dir, "arc.qrn")):
                        os.remove(os.path.join(self.dir, "arc.qrn"))
                    self.ok("a", "-r", "-d", "-a", "-zthreads=" + threads, *options, "../arc", "*",
                            stdin=PASSWORD * 2, cwd=os.path.join(self.dir, "src"))
                    out, result = self.extract("arc.qrn", "-zthreads=" + threads, *reading)
                    self.assertEqual(self.missing(out), [])
                    self.assertNotIn("Warning", result.output)

    def test_an_archive_of_the_earlier_writer_comes_back_whole(self):
        shutil.copy(os.path.join(REGRESS, "ca-records-across-buffer.qrn"), self.dir)
        for threads in ("1", "4"):
            out, result = self.extract("ca-records-across-buffer.qrn", "-zthreads=" + threads)
            self.assertEqual(self.missing(out), [])
            self.assertNotIn("Warning", result.output)

    def test_an_archive_on_volumes_of_the_earlier_writer_comes_back_whole(self):
        # Seventeen members m0.txt to m16.txt (400 + 97 N letters), each with
        # a 3.5 KB attribute of the letter 'a' + N % 20, on two volumes: the
        # writer's buffers run on across the parts.
        for part in ("ca-records-volumes.q01", "ca-records-volumes.qrn"):
            shutil.copy(os.path.join(REGRESS, part), self.dir)
        out, result = self.extract("ca-records-volumes.qrn")
        self.assertNotIn("Warning", result.output)
        for i in range(17):
            path = os.path.join(out, "m%d.txt" % i)
            self.assertEqual(os.getxattr(path, "user.note"), bytes([97 + i % 20]) * NOTE_LENGTH, path)

    def spoiled(self, name, offset):
        with open(os.path.join(self.dir, name), "rb") as f:
            data = bytearray(f.read())
        data[offset] ^= 0x10
        self.write("spoiled.qrn", bytes(data))

    def test_a_damaged_record_is_reported_and_the_run_ends_at_level_1(self):
        # The earlier writer's archive: file offset 16384 lies in the
        # enciphered record of dir2/m2.txt.
        shutil.copy(os.path.join(REGRESS, "ca-records-across-buffer.qrn"), self.dir)
        self.spoiled("ca-records-across-buffer.qrn", 16384)
        out, result = self.extract("spoiled.qrn", level=1)
        self.assertEqual(self.missing(out), ["dir2/m2.txt"])
        self.assertEqual(result.output.count(DAMAGED), 1, result)
        self.assertIn(DAMAGED + "dir2/m2.txt", result.output)
        # A plain archive: a byte of the first member's attribute and one of
        # the last directory's.
        tree(os.path.join(self.dir, "src"))
        self.ok("a", "-r", "-d", "-a", "../plain", "*", cwd=os.path.join(self.dir, "src"))
        with open(os.path.join(self.dir, "plain.qrn"), "rb") as f:
            data = f.read()
        for note, shown in ((b"a", "dir0/m0.txt"), (b"F", "dir5")):
            with self.subTest(shown=shown):
                self.spoiled("plain.qrn", data.index(note * NOTE_LENGTH) + 100)
                out, result = self.extract("spoiled.qrn", level=1)
                self.assertEqual(self.missing(out), [shown])
                self.assertEqual(result.output.count(DAMAGED), 1, result)
                self.assertIn(DAMAGED + shown, result.output)
                # Without -A the attributes are not asked for: nothing lost.
                shutil.rmtree(out)
                os.mkdir(out)
                self.ok("x", "-r", "-d", "../spoiled", cwd=out)


if __name__ == "__main__":
    quirntest.main()
