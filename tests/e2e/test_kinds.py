"""Every kind of entry a Linux tree holds comes back as it was: symbolic
links of every sort, FIFOs, devices, hard links, owners, exact times,
extended attributes and ACLs; -Zfollow and its loops; extraction that never
writes through a link, planted, swapped in during the run, or made by an
earlier member; and a tree of plain files gives the archive it always
gave."""

import os
import stat
import struct
import threading

import quirntest
from quirntest import QuirnTestCase

ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
ROOT = os.geteuid() == 0
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "kinds")

# Times in nanoseconds: an odd second with a fraction, 1969, 2200.
ODD = 1_600_000_001_123_456_789
BEFORE_1970 = -31_536_000_987_654_321
AFTER_2106 = 7_258_118_400_000_000_001

# An access ACL: the owner rw, user 4242 r, the group r, mask r, others
# nothing.
ACL = struct.pack("<I", 2) + b"".join(
    struct.pack("<HHI", tag, perm, ident)
    for tag, perm, ident in ((1, 6, 0xFFFFFFFF), (2, 4, 4242), (4, 4, 0xFFFFFFFF), (0x10, 4, 0xFFFFFFFF),
                             (0x20, 0, 0xFFFFFFFF)))


def try_xattr(path, name, value):
    try:
        os.setxattr(path, name, value, follow_symlinks=False)
        return True
    except OSError:
        return False


def xattrs(path):
    """The kept extended attributes of path: user ones and ACLs."""
    try:
        names = os.listxattr(path, follow_symlinks=False)
    except OSError:
        return {}
    return {name: os.getxattr(path, name, follow_symlinks=False) for name in names
            if name.startswith("user.") or name.startswith("system.posix_acl")}


class KindsTestCase(QuirnTestCase):
    ok_env = ENV

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def quirn(self, *args, cwd=None):
        return self.run_quirn(*args, cwd=cwd, env=ENV)


class EveryKind(KindsTestCase):
    """One generated tree of every kind, archived and extracted with -A, and
    compared through lstat and the extended attributes, case by case."""

    def make_tree(self):
        src = self.path("src")
        os.makedirs(os.path.join(src, "dir", "deeper"))
        self.write("src/file.txt", b"the file\n")
        self.write("src/dir/inner.txt", quirntest.pattern(5000))
        os.symlink("file.txt", os.path.join(src, "to-file"))
        os.symlink("dir", os.path.join(src, "to-dir"))
        os.symlink("/etc/hostname", os.path.join(src, "absolute"))
        os.symlink("../file.txt", os.path.join(src, "dir", "relative"))
        os.symlink("nowhere/at/all", os.path.join(src, "dangling"))
        os.symlink("..", os.path.join(src, "dir", "up"))
        os.symlink("to-file", os.path.join(src, "chain"))
        os.mkfifo(os.path.join(src, "fifo"))
        if ROOT:
            os.mknod(os.path.join(src, "null"), 0o620 | stat.S_IFCHR, os.makedev(1, 3))
            os.mknod(os.path.join(src, "block"), 0o600 | stat.S_IFBLK, os.makedev(7, 200))
        # Three names of one file, one outside the tree that is archived.
        self.write("src/linked", b"one file, three names\n")
        os.link(os.path.join(src, "linked"), os.path.join(src, "dir", "linked-too"))
        os.link(os.path.join(src, "linked"), self.path("outside-name"))
        self.write("src/times/odd", b"odd")
        self.write("src/times/old", b"old")
        self.write("src/times/late", b"late")
        os.utime(os.path.join(src, "times", "odd"), ns=(ODD - 5, ODD))
        os.utime(os.path.join(src, "times", "old"), ns=(BEFORE_1970, BEFORE_1970))
        os.utime(os.path.join(src, "times", "late"), ns=(AFTER_2106, AFTER_2106))
        os.utime(os.path.join(src, "dangling"), ns=(ODD, ODD), follow_symlinks=False)
        attributed = self.write("src/attributed", b"with attributes\n")
        self.xattrs_kept = all(try_xattr(attributed, "user.n%d" % n, b"\x01" * n) for n in (0, 1, 3))
        # Linux holds at most 64 KiB in one value, and many file systems
        # less: the largest the file system takes.
        self.large = next((size for size in (70000, 65536, 60000, 4000) if try_xattr(attributed, "user.large", noise_of(size))), 0)
        self.acl_kept = try_xattr(attributed, "system.posix_acl_access", ACL)
        try_xattr(os.path.join(src, "dir"), "user.of-a-directory", b"dir")
        if ROOT:
            os.chown(os.path.join(src, "file.txt"), 12345, 54321)
            os.chown(os.path.join(src, "dir"), 23456, 65432)
            os.chown(os.path.join(src, "to-file"), 34567, 0, follow_symlinks=False)
        os.utime(os.path.join(src, "dir"), ns=(ODD, ODD))
        return src

    def test_every_kind_comes_back_with_a(self):
        src = self.make_tree()
        self.ok("a", "-r", "-d", "-a", "../arc", "*", cwd=src)
        out = self.path("out")
        os.makedirs(out)
        self.ok("x", "-r", "-d", "-a", "../arc", cwd=out)
        links = ["to-file", "to-dir", "absolute", "dir/relative", "dangling", "dir/up", "chain"]
        cases = [(name, "link") for name in links] + [("fifo", "kind")]
        if ROOT:
            cases += [("null", "device"), ("block", "device"), ("file.txt", "owner"), ("dir", "owner"),
                      ("to-file", "owner")]
        cases += [("times/odd", "times"), ("times/old", "times"), ("times/late", "times"), ("dangling", "times"),
                  ("dir", "times"), ("attributed", "xattrs"), ("dir", "xattrs"), ("file.txt", "content"),
                  ("dir/inner.txt", "content")]
        for name, what in cases:
            with self.subTest(name=name, what=what):
                before = os.lstat(os.path.join(src, name))
                after = os.lstat(os.path.join(out, name))
                self.assertEqual(stat.S_IFMT(after.st_mode), stat.S_IFMT(before.st_mode))
                if what == "link":
                    self.assertEqual(os.readlink(os.path.join(out, name)), os.readlink(os.path.join(src, name)))
                elif what in ("kind", "device"):
                    self.assertEqual(stat.S_IMODE(after.st_mode), stat.S_IMODE(before.st_mode))
                    self.assertEqual(after.st_rdev, before.st_rdev)
                elif what == "owner":
                    self.assertEqual((after.st_uid, after.st_gid), (before.st_uid, before.st_gid))
                elif what == "times":
                    self.assertEqual(after.st_mtime_ns, before.st_mtime_ns)
                elif what == "xattrs":
                    self.assertEqual(xattrs(os.path.join(out, name)), xattrs(os.path.join(src, name)))
                else:
                    with open(os.path.join(out, name), "rb") as a, open(os.path.join(src, name), "rb") as b:
                        self.assertEqual(a.read(), b.read())
        # The two names inside the tree are one file again; the third stays
        # outside.
        self.assertEqual(os.stat(os.path.join(out, "linked")).st_ino,
                         os.stat(os.path.join(out, "dir", "linked-too")).st_ino)
        self.assertEqual(os.stat(os.path.join(out, "linked")).st_nlink, 2)
        if self.xattrs_kept:
            kept = xattrs(os.path.join(out, "attributed"))
            self.assertEqual(kept["user.n0"], b"")
            self.assertEqual(kept["user.n3"], b"\x01" * 3)
            self.assertEqual(len(kept.get("user.large", b"")), self.large)
            if self.acl_kept:
                self.assertIn("system.posix_acl_access", kept)

    def test_without_a_the_kinds_still_come_back(self):
        src = self.make_tree()
        # Without -A the times of 1969 and 2200 are clamped to the header's
        # 32 bits, which the run says and counts.
        added = self.quirn("a", "-r", "-d", "../arc", "*", cwd=src)
        self.assertEqual(added.exit_level, 1, added)
        self.assertEqual(added.output.count("lies outside 1970 to 2106 and was clamped"), 2, added)
        out = self.path("out")
        os.makedirs(out)
        self.ok("x", "-r", "-d", "../arc", cwd=out)
        self.assertEqual(os.readlink(os.path.join(out, "dangling")), "nowhere/at/all")
        self.assertEqual(os.lstat(os.path.join(out, "dangling")).st_mtime, ODD // 10**9)
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(out, "fifo")).st_mode))
        self.assertEqual(os.stat(os.path.join(out, "linked")).st_ino,
                         os.stat(os.path.join(out, "dir", "linked-too")).st_ino)
        # Without -A times are whole seconds of the 32-bit range.
        self.assertEqual(os.stat(os.path.join(out, "times", "odd")).st_mtime_ns, ODD // 10**9 * 10**9)
        # Only the later name of a hard link is a link: extracted alone it
        # has its content.
        alone = self.path("alone")
        os.makedirs(alone)
        self.ok("x", "-r", "-d", "../arc", "linked-too", cwd=alone)
        with open(os.path.join(alone, "dir", "linked-too"), "rb") as f:
            self.assertEqual(f.read(), b"one file, three names\n")

    def test_a_device_needs_the_privilege(self):
        setpriv = next((tool for tool in ("/usr/bin/setpriv", "/bin/setpriv") if os.path.exists(tool)), None)
        if not ROOT or setpriv is None:
            self.skipTest("making a device to archive needs root, and dropping the privilege setpriv")
        src = self.path("src")
        os.makedirs(src)
        os.mknod(os.path.join(src, "null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        self.write("src/after", b"after")
        self.ok("a", "../arc", "*", cwd=src)
        out = self.path("out")
        os.makedirs(out)
        os.chmod(self.dir, 0o755)
        os.chmod(out, 0o777)
        result = self.run_quirn("--reuid=65534", "--regid=65534", "--clear-groups", quirntest.QUIRN, "x", "../arc",
                                program=setpriv, cwd=out, env=ENV)
        self.assertEqual(result.exit_level, 1, result)
        self.assertIn("Warning: Cannot make null - skipping", result.output)
        self.assertFalse(os.path.lexists(os.path.join(out, "null")))
        self.assertTrue(os.path.exists(os.path.join(out, "after")))


def noise_of(size):
    return quirntest.noise(size)


class Following(KindsTestCase):
    def test_follow_takes_links_and_skips_loops(self):
        src = self.path("src")
        os.makedirs(os.path.join(src, "real"))
        self.write("src/real/in.txt", b"inside\n")
        os.symlink("real", os.path.join(src, "via"))
        os.symlink("..", os.path.join(src, "real", "up"))
        os.symlink("gone", os.path.join(src, "dangling"))
        result = self.quirn("a", "-r", "-d", "-zfollow", "../arc", "*", cwd=src)
        self.assertEqual(result.exit_level, 1, result)
        self.assertIn("Warning: directory loop at real/up, skipped", result.output)
        out = self.path("out")
        os.makedirs(out)
        self.ok("x", "-r", "-d", "../arc", cwd=out)
        # The link to a directory became the directory, the dangling link
        # stays a link.
        with open(os.path.join(out, "via", "in.txt"), "rb") as f:
            self.assertEqual(f.read(), b"inside\n")
        self.assertFalse(os.path.islink(os.path.join(out, "via")))
        self.assertEqual(os.readlink(os.path.join(out, "dangling")), "gone")

    def test_without_follow_a_loop_is_a_link_and_a_socket_a_note(self):
        import socket
        src = self.path("src")
        os.makedirs(src)
        os.symlink(".", os.path.join(src, "self"))
        server = socket.socket(socket.AF_UNIX)
        server.bind(os.path.join(src, "sock"))
        try:
            result = self.ok("a", "-r", "../arc", "*", cwd=src)
        finally:
            server.close()
        self.assertIn("Passing over socket sock", result.output)
        self.assertIn("Adding self", result.output)


class NoWriteThroughLinks(KindsTestCase):
    def test_a_link_member_and_a_member_through_it_write_nothing_outside(self):
        outside = self.path("outside")
        os.makedirs(outside)
        src = self.path("src")
        os.makedirs(src)
        # The first member is a link to outside; the second goes through a
        # directory of the link's name.
        os.symlink(outside, os.path.join(src, "a"))
        self.ok("a", "-d", "../arc", "a", cwd=src)
        os.unlink(os.path.join(src, "a"))
        self.write("src/a/passwd", b"written through the link\n")
        self.ok("a", "-r", "-d", "../arc", "a/passwd", cwd=src)
        # Into an empty destination, and one where the link was made before.
        for planted in (False, True):
            with self.subTest(planted=planted):
                dest = self.path("dest-%s" % planted)
                os.makedirs(dest)
                if planted:
                    os.symlink(outside, os.path.join(dest, "a"))
                result = self.quirn("x", "-r", "-d", "-oa", "../arc", cwd=dest)
                self.assertEqual(result.exit_level, 1, result)
                self.assertIn("skipping", result.output)
                self.assertEqual(os.listdir(outside), [])

    def test_a_directory_swapped_for_a_link_during_extraction(self):
        src = self.path("src")
        for n in range(400):
            self.write("src/d/member%03d" % n, b"member %d\n" % n)
        self.ok("a", "-r", "-d", "-0", "../arc", "*", cwd=src)
        outside = self.path("outside")
        os.makedirs(outside)
        for attempt in range(3):
            out = self.path("out%d" % attempt)
            os.makedirs(out)
            stop = threading.Event()

            def swap():
                d = os.path.join(out, "d")
                real = os.path.join(out, "real")
                link = os.path.join(out, "link")
                os.symlink(outside, link)
                while not stop.is_set():
                    try:
                        os.rename(d, real)
                        os.rename(link, d)
                        os.rename(d, link)
                        os.rename(real, d)
                    except OSError:
                        pass

            swapper = threading.Thread(target=swap)
            swapper.start()
            try:
                self.quirn("x", "-r", "-d", "-oa", "../arc", cwd=out)
            finally:
                stop.set()
                swapper.join()
            self.assertEqual(os.listdir(outside), [], attempt)


class DamagedDirectoryRecords(KindsTestCase):
    def test_a_record_running_past_a_directorys_data_leaves_the_next_in_step(self):
        """The first directory's mode record becomes the header of an unknown
        record that claims more bytes than that directory's data holds: the
        rest of its records are passed over, and the records of the
        directory behind it are read as they were written."""
        src = self.path("src")
        os.makedirs(os.path.join(src, "first", "second"))
        self.write("src/first/second/file.txt", b"kept\n")
        for name, mode in (("first/second", 0o750), ("first", 0o700)):
            os.chmod(os.path.join(src, name), mode)
            os.utime(os.path.join(src, name), ns=(ODD, ODD))
        self.ok("a", "-r", "-d", "-a", "../arc", "*", cwd=src)
        with open(self.path("arc.qrn"), "rb") as f:
            data = bytearray(f.read())
        mode_record = struct.pack(">HH", 1 << 6 | 2, stat.S_IFDIR | 0o700)
        self.assertEqual(data.count(mode_record), 1)
        at = data.index(mode_record)
        data[at:at + 4] = bytes([0xFF, 0xC0, 1100 - 1024, 255])
        self.write("arc.qrn", bytes(data))
        out = self.path("out")
        os.makedirs(out)
        self.ok("x", "-r", "-d", "-a", "../arc", cwd=out)
        first = os.stat(os.path.join(out, "first"))
        second = os.stat(os.path.join(out, "first", "second"))
        self.assertNotEqual(stat.S_IMODE(first.st_mode), 0o700)
        self.assertEqual(first.st_mtime_ns, ODD // 10**9 * 10**9)
        self.assertEqual(stat.S_IMODE(second.st_mode), 0o750)
        self.assertEqual(second.st_mtime_ns, ODD)
        with open(os.path.join(out, "first", "second", "file.txt"), "rb") as f:
            self.assertEqual(f.read(), b"kept\n")


class PlainTrees(KindsTestCase):
    def test_a_tree_of_plain_files_gives_the_archive_it_always_gave(self):
        src = self.path("src")
        for name, data in (("a.txt", b"alpha\n" * 40), ("sub/b.bin", quirntest.noise(3000)),
                           ("sub/deeper/c.txt", quirntest.pattern(20000)), ("empty", b"")):
            path = self.write(os.path.join("src", name), data)
            os.utime(path, (1_000_000_000, 1_000_000_001))
        for directory in ("sub/deeper", "sub", ""):
            os.utime(os.path.join(src, directory), (1_000_000_000, 1_000_000_002))
        self.ok("a", "-r", "-d", "../plain", "*", cwd=src)
        with open(self.path("plain.qrn"), "rb") as made, open(os.path.join(FIXTURES, "plain.qrn"), "rb") as fixture:
            self.assertEqual(made.read(), fixture.read())


if __name__ == "__main__":
    quirntest.main()
