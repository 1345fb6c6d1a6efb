"""A Linux tree goes in and comes back whole: names in any bytes and in
any case, dot-files, modes, times, deep and long paths, the case of the
archive name and of -B; and the host's failures are named for what they
are."""

import fcntl
import os
import resource
import shutil
import stat
import subprocess
import time

import quirntest
from quirntest import QuirnTestCase, Result, noise

ENV = dict(os.environ, TZ="UTC", LC_ALL="C")


def tree_of(root):
    """Every file under root by its relative path, with its contents."""
    found = {}
    for dirpath, dirs, files in os.walk(root):
        for name in files:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, root)] = f.read()
    return found


class LinuxTestCase(QuirnTestCase):
    ok_env = ENV

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def round_trip(self, files, add=("-r", "-d"), extract=("-r", "-d"), name="arc"):
        """Writes files under src, archives src's contents as name and
        extracts them into out-name; returns what came out."""
        for path, data in files.items():
            self.write(os.path.join("src", path), data)
        self.ok("a", *add, "../" + name, "*", cwd=self.path("src"))
        out = self.path("out-" + name)
        os.makedirs(out)
        self.ok("x", *extract, "../" + name, cwd=out)
        return tree_of(out)


class Names(LinuxTestCase):
    def test_every_byte_a_linux_name_can_hold_comes_back(self):
        files = {
            "résumé.txt": b"cv\n",
            "日本語.txt": b"nihongo\n",
            "c++0x_warning.h": b"#warning\n",
            "a,b;c=d[e].f": b"punctuation\n",
            "with space & 'quotes' \"too\"": b"shell\n",
            "what?*<>|:.txt": b"windows would refuse these\n",
            "ünïcödé/dïr/fïle": b"deep\n",
        }
        self.assertEqual(self.round_trip(files), files)

    def test_case_variants_stay_three_files_also_with_overwrite_all(self):
        files = {"notes.txt": b"lower\n", "Notes.txt": b"Capital\n", "NOTES.TXT": b"UPPER\n",
                 "dir/x": b"in dir\n", "Dir/x": b"in Dir\n"}
        self.assertEqual(self.round_trip(files), files)
        self.ok("x", "-r", "-d", "-oa", "../arc", cwd=self.path("out-arc"))
        self.assertEqual(tree_of(self.path("out-arc")), files)
        listing = self.ok("v", "-r", "arc").output
        self.assertIn("Total: 5 files", listing)

    def test_a_different_case_file_on_disk_is_left_alone(self):
        self.write("src/notes.txt", b"from the archive\n")
        self.ok("a", "../arc", "notes.txt", cwd=self.path("src"))
        self.write("out/NOTES.TXT", b"already here\n")
        for overwrite in ([], ["-oa"], ["-on"], ["-os"]):
            with self.subTest(overwrite=overwrite):
                self.ok("x", *overwrite, "../arc", cwd=self.path("out"))
                self.assertEqual(tree_of(self.path("out")),
                                 {"NOTES.TXT": b"already here\n", "notes.txt": b"from the archive\n"})
                os.unlink(self.path("out", "notes.txt"))

    def test_member_selection_still_ignores_case(self):
        self.write("src/Report.TXT", b"r\n")
        self.write("src/other.bin", b"o\n")
        self.ok("a", "../arc", "*", cwd=self.path("src"))
        os.makedirs(self.path("out"))
        self.ok("x", "../arc", "report.txt", cwd=self.path("out"))
        self.assertEqual(os.listdir(self.path("out")), ["Report.TXT"])

    def test_dot_files_and_dot_directories_are_archived_by_default(self):
        files = {".bashrc": b"alias ll='ls -l'\n", ".ssh/config": b"Host *\n",
                 ".config/app/settings": b"x=1\n", "repo/.git/HEAD": b"ref: refs/heads/main\n",
                 "plain": b"p\n"}
        self.assertEqual(self.round_trip(files), files)
        self.assertEqual(self.round_trip(files, add=("-r", "-d", "-a"), extract=("-r", "-d", "-a"), name="attr"), files)


class ArchiveAndBaseNames(LinuxTestCase):
    def test_the_archive_name_keeps_the_case_typed(self):
        self.write("f", b"data\n")
        # A dot does not begin an extension that is replaced: ".qrn" is
        # appended unless the name ends in it, in any case.
        for typed, made in (("backup", "backup.qrn"), ("MyBackup", "MyBackup.qrn"), ("UP.ZIP", "UP.ZIP.qrn"),
                            ("Arc.QRN", "Arc.QRN"), ("home.2027-01-03", "home.2027-01-03.qrn"),
                            (".qrn", ".qrn.qrn")):
            with self.subTest(typed=typed):
                self.assertIn(f"Archive is '{made}'", self.ok("a", typed, "f").output)
                self.assertIn(made, self.listing())
        # An archive is found by its name in any case.
        self.assertIn("Archive is 'MyBackup.qrn'", self.ok("v", "mybackup").output)
        self.assertIn("Archive is 'Arc.QRN'", self.ok("v", "arc").output)

    def test_dated_backups_stay_apart(self):
        self.write("home/notes.txt", b"first day\n")
        self.ok("a", "home.2027-01-03", "home/*")
        self.write("home/notes.txt", b"second day, longer\n")
        self.ok("a", "home.2027-01-04", "home/*")
        self.assertEqual([n for n in self.listing() if n.startswith("home.")],
                         ["home.2027-01-03.qrn", "home.2027-01-04.qrn"])
        for day, text in (("03", b"first day\n"), ("04", b"second day, longer\n")):
            out = self.path("out" + day)
            os.makedirs(out)
            self.ok("x", "../home.2027-01-" + day, cwd=out)
            self.assertEqual(tree_of(out), {"notes.txt": text})
        # Wildcards keep their rules: archives with the extension only.
        listed = self.ok("v", "home*").output
        self.assertIn("2 archives, 2 files", listed)
        # Volumes follow the same rule.
        self.write("home/big.bin", noise(150000))
        self.ok("a", "-Zvolume=64k", "home.2027-01-05", "home/*")
        self.assertEqual([n for n in self.listing() if n.startswith("home.2027-01-05")],
                         ["home.2027-01-05.q01", "home.2027-01-05.q02", "home.2027-01-05.qrn"])
        self.ok("t", "home.2027-01-05")

    def test_an_archive_of_any_name_is_read_and_changed_as_typed(self):
        self.write("a.txt", b"alpha\n" * 50)
        self.write("b.txt", b"beta\n" * 50)
        self.ok("a", "arc", "a.txt", "b.txt")
        os.makedirs(self.path("sub"))
        # Short names too: the temporary files stay beside the archive.
        for name in ("plain", "sub/ab", "x"):
            with self.subTest(name=name):
                shutil.copy(self.path("arc.qrn"), self.path(name))
                self.assertIn(f"Archive is '{name}'", self.ok("v", name).output)
                self.ok("t", name)
                self.ok("d", name, "b.txt")
                # Added to in place, and never to itself.
                self.ok("a", name, "b.txt", name)
                self.assertIn("Total: 2 files", self.ok("v", name).output)
        self.assertEqual(os.listdir(self.path("sub")), ["ab"])
        self.assertFalse([n for n in self.listing() if "$$" in n])
        # The archive with the extension comes first; -K always makes it.
        shutil.copy(self.path("arc.qrn"), self.path("plain.qrn"))
        self.assertIn("Archive is 'plain.qrn'", self.ok("v", "plain").output)
        before = self.read("x")
        self.ok("a", "-k", "x", "a.txt")
        self.assertEqual(self.read("x"), before)
        self.assertIn("x.qrn", self.listing())

    def test_a_file_of_the_name_that_is_no_archive_is_left_as_it_was(self):
        self.write("notes.txt", b"not an archive\n")
        self.write("f", b"f\n")
        for command in ("a", "v", "d"):
            with self.subTest(command=command):
                result = self.run_quirn(command, "notes.txt", "f")
                self.assertEqual(result.exit_level, 104, result)
                self.assertEqual(self.read("notes.txt"), b"not an archive\n")
        self.assertEqual(self.listing(), ["f", "notes.txt"])

    def test_the_base_path_keeps_the_case_typed(self):
        self.write("Src/Deep/f.txt", b"f\n")
        self.ok("a", "-bSrc/Deep", "arc", "f.txt")
        os.makedirs(self.path("Out/Here"))
        self.ok("x", "-bOut/Here", "arc")
        self.assertEqual(tree_of(self.path("Out")), {"Here/f.txt": b"f\n"})


    def test_dot_paths_name_the_directories_they_mean(self):
        self.write("src/f.txt", b"f\n")
        self.ok("a", "-d", "arc", "./src/f.txt")
        self.assertIn("Directory: /src\n", self.ok("v", "-r", "arc").output)
        os.makedirs(self.path("out", "in"))
        for base, where in (("-b.", "out/in"), ("-b./", "out/in"), ("-b..", "out")):
            with self.subTest(base=base):
                self.ok("x", "-r", "-d", "-oa", base, "../../arc", cwd=self.path("out", "in"))
                self.assertEqual(tree_of(self.path(where, "src")), {"f.txt": b"f\n"})
        result = self.run_quirn("a", "-d", "arc2", "src/../src/f.txt", env=ENV)
        self.assertEqual(result.exit_level, 6, result)
        self.assertIn("Error: Path src/.. not found", result.output)


class Modes(LinuxTestCase):
    MODES = {"private": 0o600, "tool": 0o755, "frozen": 0o444, "sticky": 0o1644}
    # Set-ID bits of files stay only where the owner is restored, which
    # takes the privilege; else they are dropped.
    PRIVILEGED = os.geteuid() == 0
    SETID = {"setuid": (0o4755, 0o4755 if PRIVILEGED else 0o755), "setgid": (0o2750, 0o2750 if PRIVILEGED else 0o750)}

    def make(self):
        for name, mode in list(self.MODES.items()) + [(name, modes[0]) for name, modes in self.SETID.items()]:
            self.write(os.path.join("src", "d", name), name.encode())
            os.chmod(self.path("src", "d", name), mode)
        self.write("src/d/shared/team.txt", b"shared\n")
        os.chmod(self.path("src", "d", "shared"), 0o2770)
        self.write("src/d/ro/inside", b"in a read-only directory\n")
        os.chmod(self.path("src", "d", "ro"), 0o555)
        os.chmod(self.path("src", "d"), 0o700)
        self.ok("a", "-r", "-d", "-a", "../arc", "*", cwd=self.path("src"))
        os.makedirs(self.path("out"))

    def test_with_a_files_and_directories_get_their_modes_exactly(self):
        self.make()
        old = os.umask(0o077)
        try:
            self.ok("x", "-r", "-d", "-a", "../arc", cwd=self.path("out"))
        finally:
            os.umask(old)
        for name, mode in self.MODES.items():
            self.assertEqual(stat.S_IMODE(os.stat(self.path("out", "d", name)).st_mode), mode, name)
        for name, (stored, restored) in self.SETID.items():
            self.assertEqual(stat.S_IMODE(os.stat(self.path("out", "d", name)).st_mode), restored, name)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out", "d")).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out", "d", "shared")).st_mode), 0o2770)
        # A read-only directory is searched, and gets its mode once its
        # members are in it.
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out", "d", "ro")).st_mode), 0o555)
        self.assertEqual(tree_of(self.path("out", "d", "ro")), {"inside": b"in a read-only directory\n"})

    def test_without_a_files_get_the_default_permissions(self):
        self.make()
        old = os.umask(0o022)
        try:
            self.ok("x", "-r", "-d", "../arc", cwd=self.path("out"))
        finally:
            os.umask(old)
        for name in list(self.MODES) + list(self.SETID):
            self.assertEqual(stat.S_IMODE(os.stat(self.path("out", "d", name)).st_mode), 0o644, name)


class Times(LinuxTestCase):
    def test_odd_seconds_and_dates_before_1980_come_back(self):
        stamps = {"odd": time.mktime((2021, 6, 15, 13, 45, 31, 0, 0, 0)) - time.timezone,
                  "old": time.mktime((1975, 3, 4, 5, 6, 7, 0, 0, 0)) - time.timezone}
        for name, stamp in stamps.items():
            self.write(os.path.join("src", name), name.encode())
            os.utime(self.path("src", name), (stamp - 61, stamp))
        self.ok("a", "-a", "../arc", "*", cwd=self.path("src"))
        listing = self.ok("v", "arc").output
        self.assertIn("13:45:31", listing)
        self.assertIn("03/04/75 05:06:07", listing)
        os.makedirs(self.path("out"))
        self.ok("x", "-a", "../arc", cwd=self.path("out"))
        for name, stamp in stamps.items():
            status = os.stat(self.path("out", name))
            self.assertEqual(status.st_mtime, stamp, name)
            self.assertEqual(status.st_atime, stamp - 61, name)


class DeepAndLongPaths(LinuxTestCase):
    def test_a_path_of_400_bytes_20_levels_deep_round_trips(self):
        deep = "/".join(f"level{i:02d}-" + "x" * 12 for i in range(20))
        self.assertGreater(len(deep), 400)
        files = {deep + "/leaf.txt": b"at the bottom\n", "top.txt": b"top\n"}
        self.assertEqual(self.round_trip(files), files)

    def test_a_path_of_4000_bytes_round_trips(self):
        deep = "/".join(["d" * 250] * 15)
        files = {deep + "/" + "n" * 200: b"long\n"}
        self.assertGreater(len(deep), 3700)
        self.assertEqual(self.round_trip(files), files)

    def test_the_walk_goes_50_levels_down_and_no_further(self):
        self.write("src/" + "/".join(["d"] * 50) + "/f", b"fifty\n")
        self.ok("a", "-r", "-d", "../arc", "*", cwd=self.path("src"))
        self.write("src/" + "/".join(["e"] * 51) + "/f", b"too deep\n")
        result = self.run_quirn("a", "-r", "../big", "*", cwd=self.path("src"), env=ENV)
        self.assertEqual(result.exit_level, 102, result)
        self.assertIn("Error: Too many levels of directory nesting", result.output)


class TextTranslation(LinuxTestCase):
    TEXTS = {"crlf.txt": b"one line\r\nanother line\r\n" * 4,
             "lf.txt": b"one line\nanother line\n" * 4,
             "cr.txt": b"one line\ranother line\r" * 4}
    LF = b"one line\nanother line\n" * 4
    # What each sub-option makes of the CR LF, the LF and the CR member
    # (made on this system, which the members record as OS/2: CR LF text).
    CASES = [
        ([], TEXTS["crlf.txt"], TEXTS["lf.txt"], TEXTS["cr.txt"]),
        (["-x"], LF, LF, TEXTS["cr.txt"]),
        (["-xs"], LF, LF, TEXTS["cr.txt"]),
        (["-xl"], LF, LF, TEXTS["cr.txt"]),
        (["-xx0a"], LF, LF, TEXTS["cr.txt"]),
        (["-xr"], b"one line\n\nanother line\n\n" * 4, LF, LF),
        (["-xx0d"], b"one line\n\nanother line\n\n" * 4, LF, LF),
        (["-xa"], TEXTS["crlf.txt"], TEXTS["lf.txt"], TEXTS["cr.txt"]),
    ]

    def test_ebcdic_and_prime_text(self):
        # EBCDIC text (code page 037) with LF line ends, and Prime text
        # (the high bit set, 0x91 and a count for a blank run).
        ebcdic = "one line\nanother line\n".encode("cp037") * 4
        self.write("src/ebcdic.txt", ebcdic)
        self.write("src/prime.txt", b"\xcf\xce\xc5\x91\x03\xcc\xc9\xce\xc5\x8a" * 8)
        self.ok("a", "../arc", "*", cwd=self.path("src"))
        for options, name, expected in (
                (["-xe"], "ebcdic.txt", ebcdic.decode("cp037").encode("latin-1")),
                (["-xe", "-xl"], "ebcdic.txt", self.LF),
                (["-xp"], "prime.txt", b"ONE   LINE\n" * 8)):
            with self.subTest(options=options):
                out = self.path("out" + "".join(options))
                os.makedirs(out)
                self.ok("x", *options, "../arc", name, cwd=out)
                self.assertEqual(tree_of(out), {name: expected})

    def test_each_sub_option_on_cr_lf_lf_and_cr_text(self):
        for name, data in self.TEXTS.items():
            self.write(os.path.join("src", name), data + b"\x1a")
        self.ok("a", "../arc", "*", cwd=self.path("src"))
        for options, crlf, lf, cr in self.CASES:
            with self.subTest(options=options):
                out = self.path("out" + "".join(options))
                os.makedirs(out)
                self.ok("x", *options, "../arc", cwd=out)
                dropped = b"" if options else b"\x1a"
                self.assertEqual(tree_of(out), {"crlf.txt": crlf + dropped, "lf.txt": lf + dropped,
                                                "cr.txt": cr + dropped})


class ExitLevel(LinuxTestCase):
    def test_a_data_file_that_cannot_be_opened_gives_exit_level_1(self):
        self.write("src/open.txt", b"fine\n")
        self.write("src/held.txt", b"held by another program\n")
        with open(self.path("src", "held.txt"), "rb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            result = self.run_quirn("a", "../arc", "*", cwd=self.path("src"), env=ENV)
        self.assertEqual(result.exit_level, 1, result)
        self.assertIn("Warning: Cannot open data file held.txt - skipping", result.output)
        self.assertIn("\nDone\n", result.output)
        listing = self.ok("v", "arc").output
        self.assertIn("open.txt", listing)
        self.assertNotIn("held.txt", listing)


class DataFileArguments(LinuxTestCase):
    def members(self, archive="arc"):
        """The member paths of the archive, from its listing with -R."""
        names, directory = [], ""
        for line in self.ok("v", "-r", archive).output.splitlines():
            if line.startswith("Directory: /"):
                directory = line[len("Directory: /"):] + "/"
            elif line.startswith(" OS/2"):
                names.append(directory + line.split("  ")[-1])
        return sorted(names)

    def test_a_name_on_disk_is_that_file_whatever_it_holds(self):
        for name in ("a[1].txt", "a1.txt", "x#y", "b\\c", "what?.txt", "whatX.txt", "a.txt", "A.txt", "b.txt"):
            self.write(name, name.encode())
        for typed, taken in (
                (["a[1].txt", "x#y", "b\\c", "what?.txt"], ["a[1].txt", "b\\c", "what?.txt", "x#y"]),
                # An existing name takes no other case; a name that does
                # not exist keeps the rules of patterns.
                (["a.txt", "B.TXT"], ["a.txt", "b.txt"]),
                (["a[1]*", "what?.*"], ["a1.txt", "what?.txt", "whatX.txt"]),
                (["./a[1].txt"], ["a[1].txt"])):
            with self.subTest(typed=typed):
                self.ok("a", "-k", "arc", *typed)
                self.assertEqual(self.members(), taken)
        # F and R take a member of such a name as it is too, and the file
        # of exactly its name.
        self.ok("a", "-k", "arc", "a[1].txt", "a1.txt", "what?.txt")
        self.write("a[1].txt", b"newer contents")
        self.write("what?.txt", b"newer what")
        for name, ahead in (("a[1].txt", 10), ("a1.txt", 10), ("what?.txt", 10), ("whatX.txt", -1000)):
            os.utime(self.path(name), (time.time() + ahead,) * 2)
        freshened = self.ok("f", "arc", "a[1].txt", "what?.txt").output
        self.assertIn("a[1].txt", freshened)
        self.assertNotIn("a1.txt", freshened)
        out = self.path("out")
        os.makedirs(out)
        self.ok("x", "../arc", cwd=out)
        self.assertEqual(tree_of(out), {"a[1].txt": b"newer contents", "a1.txt": b"a1.txt", "what?.txt": b"newer what"})

    def test_a_directory_named_stands_for_every_file_in_it(self):
        self.write("dir/top.txt", b"top\n")
        self.write("dir/sub/deep.txt", b"deep\n")
        self.write("odd [dir]#/in.txt", b"in\n")
        # Beside names that the host's own wildcards would take for it.
        self.write("w*?/in.txt", b"w\n")
        for sibling in ("wa?", "wab", "wxy", "WZZ"):
            self.write(sibling, b"not the directory\n")
        for typed, options, taken in (
                (["dir"], ["-r", "-d"], ["dir/sub/deep.txt", "dir/top.txt"]),
                (["dir/"], ["-r", "-d"], ["dir/sub/deep.txt", "dir/top.txt"]),
                (["dir"], ["-d"], ["dir/top.txt"]),
                (["dir"], [], ["top.txt"]),
                (["odd [dir]#", "dir/top.txt", "w*?"], ["-d"], ["dir/top.txt", "odd [dir]#/in.txt", "w*?/in.txt"])):
            with self.subTest(typed=typed, options=options):
                self.ok("a", "-k", *options, "arc", *typed)
                self.assertEqual(self.members(), taken)
        out = self.path("out")
        os.makedirs(out)
        self.ok("x", "-r", "-d", "../arc", cwd=out)
        self.assertEqual(tree_of(out), {"dir/top.txt": b"top\n", "odd [dir]#/in.txt": b"in\n", "w*?/in.txt": b"w\n"})

    def test_a_script_from_find_with_utf8_names(self):
        files = {"caf\u00e9/men\u00fc.txt": "men\u00fc".encode(), "notes #1.txt": b"one\n", "back\\slash": b"b\n",
                 "tab\tname": b"t\n", "[x].txt": b"x\n"}
        for path, data in files.items():
            self.write(os.path.join("src", path), data)
        listed = subprocess.run(["find", ".", "-type", "f"], cwd=self.path("src"), stdout=subprocess.PIPE,
                                check=True).stdout
        self.write("src/../list", listed)
        self.ok("a", "-d", "../arc", "@../list", cwd=self.path("src"))
        out = self.path("out")
        os.makedirs(out)
        self.ok("x", "-r", "-d", "../arc", cwd=out)
        # A backslash and a tab cannot stand in a name made from an archive.
        files["back_slash"] = files.pop("back\\slash")
        files["tab_name"] = files.pop("tab\tname")
        self.assertEqual(tree_of(out), files)


class NothingLeftOutInSilence(LinuxTestCase):
    def run_checked(self, *args, level, said=(), unsaid=()):
        result = self.run_quirn(*args, env=ENV)
        self.assertEqual(result.exit_level, level, result)
        for text in said:
            self.assertIn(text, result.output)
        for text in unsaid:
            self.assertNotIn(text, result.output)
        return result

    def test_names_that_take_nothing_are_warned_of(self):
        self.write("a.txt", b"alpha\n" * 20)
        self.write("b.txt", b"beta\n" * 20)
        os.makedirs(self.path("empty"))
        self.ok("a", "base", "a.txt")
        no = "Warning: No files matching "
        for args, level, said, unsaid in (
                # A: every other name still added, exit level 1.
                (("a", "arc", "a.txt", "missing.txt", "nomatch*", "dir/gone"), 1,
                 ("Adding a.txt", no + "missing.txt\n", no + "nomatch*\n", no + "dir/gone\n"),
                 ("Cannot read directory",)),
                # Nothing matching at all keeps its error.
                (("a", "none", "missing.txt"), 106, ("Error: No matching files on disk",), (no,)),
                # A file taken by two names leaves neither unmatched.
                (("a", "two", "a.txt", "*.txt"), 0, (), (no,)),
                # An empty directory named is stored with -DA, and is no
                # name that took nothing.
                (("a", "-r", "-da", "dirs", "a.txt", "empty"), 0, ("Adding directory empty",), (no,)),
                (("u", "base", "nosuchdir"), 1, (no + "nosuchdir\n",), ("Archive is uptodate",)),
                (("u", "base", "a.txt"), 0, ("Archive is uptodate",), (no,)),
                (("u", "base", "b.txt", "gone"), 1, ("Adding b.txt", no + "gone\n"), ()),
                (("f", "base", "a.txt", "nope"), 1, (no + "nope\n", "Archive is uptodate"), ()),
                (("f", "base", "nope"), 1, (no + "nope\n",), ("Archive is uptodate",)),
                (("r", "base", "a.txt", "nope"), 1, ("Adding a.txt", no + "nope\n"), ())):
            with self.subTest(args=args):
                self.run_checked(*args, level=level, said=said, unsaid=unsaid)
        self.assertIn("Total: 1 file\n", self.ok("v", "arc").output)

    def test_names_that_take_no_member_are_warned_of(self):
        self.write("src/a.txt", b"alpha\n")
        self.write("src/b.txt", b"beta\n")
        self.write("src/sub/s.txt", b"sub\n")
        self.write("src/sub/deep/d.txt", b"deep\n")
        self.ok("a", "-r", "-d", "../arc", "*", cwd=self.path("src"))
        self.ok("a", "arc2", "src/sub/s.txt")
        self.write("list", b"a.txt\nlisted\n")
        no = "Warning: No files matching "
        runs = {}
        for number, (args, level, warned, shown) in enumerate((
                # Every other name is still taken; the warnings go to
                # standard error, the work and the listing stay on
                # standard output.
                (("x", "arc", "a.txt", "missing.txt", "nomatch*", "sub/gone"), 1,
                 ("missing.txt", "nomatch*", "sub/gone"), ("Extracting a.txt",)),
                (("t", "arc", "b.txt", "missing.txt"), 1, ("missing.txt",), ("File tested OK",)),
                (("v", "arc", "a.txt", "missing.txt"), 1, ("missing.txt",), (" a.txt\n", "Total: 1 file")),
                (("x", "arc", "@list"), 1, ("listed",), ("Extracting a.txt",)),
                # Nothing matching at all keeps its error.
                (("x", "arc", "missing.txt", "gone"), 106, (), ()),
                # Without -r a name without a directory part is a member of
                # the top level; with -r of any directory.
                (("v", "arc", "a.txt", "s.txt"), 1, ("s.txt",), (" a.txt\n",)),
                (("v", "-r", "arc", "s.txt", "d.txt", "zz*"), 1, ("zz*",), (" s.txt\n", " d.txt\n")),
                (("v", "arc", "sub/s.txt", "sub/deep/*", "sub/zz.txt"), 1, ("sub/zz.txt",), (" d.txt\n",)),
                (("v", "arc", "SUB/S.TXT", "s?b/d*", "S*/none.txt"), 1, ("S*/none.txt",), (" s.txt\n", " deep\n")),
                (("v", "arc", "/sub/s.txt", "/gone.txt", "/a.txt"), 1, ("/gone.txt",), ("Total: 2 files",)),
                # A directory named takes its members; one matched by a
                # pattern is taken too.
                (("v", "arc", "sub", "a.txt"), 0, (), (" s.txt\n", " a.txt\n")),
                (("x", "-d", "arc", "su?", "a.txt"), 0, (), ("Extracting a.txt",)),
                (("v", "arc", "A.TXT", "a.txt", "[ab].txt"), 0, (), ("Total: 2 files",)),
                # Over several archives a name is warned of once, when no
                # archive holds it.
                (("v", "arc*", "s.txt", "a.txt"), 0, (), ("2 archives, 2 files",)),
                (("v", "arc*", "s.txt", "gone"), 1, ("gone",), ("2 archives, 1 file",)),
                # -B is where X puts the files; the names are matched in the
                # archive as without it.
                (("x", "-Bout", "arc", "a.txt", "gone"), 1, ("gone",), ("Extracting a.txt",)),
                # D and moving extraction change the archive and still
                # warn.
                (("d", "arc", "a.txt", "gone", "b.txt", "lost"), 1, ("gone", "lost"),
                 ("Deleting a.txt", "Deleting b.txt")),
                (("x", "-f", "arc", "a.txt", "gone"), 1, ("gone",), ("Extracting a.txt", "Deleting a.txt")),
                # The adding side warns on standard error too.
                (("a", "new", "../src/a.txt", "missing.txt"), 1, ("missing.txt",), ("Adding a.txt",)))):
            with self.subTest(args=args):
                run = runs[args[:2]] = self.path("run%d" % number)
                os.makedirs(os.path.join(run, "out"))
                for archive in ("arc.qrn", "arc2.qrn", "list"):
                    shutil.copy(self.path(archive), run)
                result = self.run_quirn(*args, env=ENV, cwd=run, apart=True)
                self.assertEqual(result.exit_level, level, result)
                warnings = [line for line in result.stderr.splitlines() if line.startswith(no)]
                self.assertEqual(warnings, [no + name for name in warned], result)
                self.assertNotIn("Warning", result.stdout)
                for text in shown:
                    self.assertIn(text, result.stdout)
                if level == 106:
                    self.assertIn("Error: No matching files in archive", result.stderr)
        # P into a pipe writes the members' bytes alone.
        result = self.run_quirn("p", "arc", "a.txt", "gone", env=ENV, apart=True)
        self.assertEqual((result.exit_level, result.stdout_bytes), (1, b"alpha\n"), result)
        self.assertIn(no + "gone\n", result.stderr)
        # What D and X -F were given that the archive held is gone from it.
        listing = self.ok("v", "-r", os.path.join(runs["d", "arc"], "arc")).output
        self.assertNotIn(" a.txt\n", listing)
        self.assertNotIn(" b.txt\n", listing)
        self.assertIn(" s.txt\n", listing)
        self.assertNotIn(" a.txt\n", self.ok("v", os.path.join(runs["x", "-f"], "arc")).output)
        self.assertEqual(self.read(runs["x", "-f"], "a.txt"), b"alpha\n")
        self.assertEqual(self.read(runs["x", "-Bout"], "out", "a.txt"), b"alpha\n")

    def test_a_directory_that_cannot_be_read_is_warned_of(self):
        self.write("src/readable/one.txt", b"one\n")
        self.write("src/locked/hidden.txt", b"hidden\n")
        self.write("src/top.txt", b"top\n")
        os.chmod(self.dir, 0o777)
        os.chmod(self.path("src"), 0o777)
        os.chmod(self.path("src", "locked"), 0)

        def unprivileged():
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)

        # The program runs from a copy the user can reach wherever the
        # build tree lies (a checkout below a private directory included).
        program = shutil.copy(quirntest.QUIRN, self.path("quirn"))
        completed = subprocess.run([program, "a", "-r", "-d", "../arc", "*"], cwd=self.path("src"), env=ENV,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=unprivileged)
        result = Result(completed)
        self.assertEqual(result.exit_level, 1, result)
        self.assertIn("Warning: Cannot read directory locked - skipping\n", result.stderr)
        self.assertNotIn("Cannot read directory", result.stdout)
        self.assertIn("\nDone\n", result.stdout)
        listing = self.ok("v", "-r", "arc").output
        self.assertIn("one.txt", listing)
        self.assertIn("top.txt", listing)
        self.assertNotIn("hidden.txt", listing)


class HostErrors(LinuxTestCase):
    """Each failure of the host under the limit that causes it, named for
    what it is."""

    def limited(self, limit, value, *args):
        completed = subprocess.run(
            [quirntest.QUIRN, *args], cwd=self.dir, env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, preexec_fn=lambda: resource.setrlimit(limit, (value, value)))
        return Result(completed)

    def test_a_run_out_of_file_handles_says_so(self):
        files = {"src/a.txt": b"top\n" * 300, "src/sub/b.txt": b"middle\n" * 300,
                 "src/sub/deep/c.txt": b"bottom\n" * 300, "new.txt": b"a new member\n"}
        for name, data in files.items():
            self.write(name, data)
        self.ok("a", "-r", "-d", "base", "src/*")
        with open(self.path("base.qrn"), "rb") as f:
            before = f.read()
        commands = [["a", "-r", "-d", "new", "src/*"], ["a", "base", "new.txt"],
                    ["x", "-r", "-d", "-bout/", "base"], ["t", "-r", "base"]]
        # A sanitizer's own run time wants handles of its own.
        help_text = self.limited(resource.RLIMIT_NOFILE, 4)
        if help_text.exit_level != 0 or "runtime error" in help_text.output:
            self.skipTest("this build of the program needs more file handles to start")
        named = set()
        for limit in range(4, 12):
            for args in commands:
                with self.subTest(limit=limit, args=args):
                    shutil.rmtree(self.path("out"), ignore_errors=True)
                    os.makedirs(self.path("out"))
                    if os.path.exists(self.path("new.qrn")):
                        os.remove(self.path("new.qrn"))
                    with open(self.path("base.qrn"), "wb") as f:
                        f.write(before)
                    result = self.limited(resource.RLIMIT_NOFILE, limit, *args)
                    if result.exit_level == 0:
                        # Nothing asked for is left out in silence.
                        if args[0] == "x":
                            self.assertEqual(tree_of(self.path("out")),
                                             {k: v for k, v in files.items() if k.startswith("src/")})
                        elif args[:2] == ["a", "-r"]:
                            self.assertIn("Total: 3 files", self.ok("v", "-r", "new").output)
                        continue
                    self.assertEqual(result.exit_level, 10, result)
                    self.assertIn("Error: Too many open files", result.output)
                    self.assertNotIn("Warning", result.output)
                    named.add(args[0])
                    with open(self.path("base.qrn"), "rb") as f:
                        self.assertEqual(f.read(), before)
                    self.assertEqual([n for n in self.listing() if n.startswith("base.")], ["base.qrn"])
                    self.assertNotIn("new.qrn", self.listing())
        self.assertEqual(named, {"a", "x", "t"})

    def test_a_file_where_the_archive_has_a_directory(self):
        self.write("src/top.txt", b"top\n")
        self.write("src/sub/mid.txt", b"middle\n")
        self.write("src/sub/deeper/low.txt", b"low\n")
        self.ok("a", "-r", "-d", "arc", "src/*")
        self.write("dest/src/sub", b"a file in the way\n")
        result = self.run_quirn("x", "-r", "-d", "-b" + self.path("dest") + "/", "arc", env=ENV)
        # The directory below it goes with it, without a word of its own.
        self.assertEqual(result.exit_level, 1, result)
        self.assertIn("Warning: Directory src/sub conflicts with\n\t existing file - skipping", result.output)
        self.assertNotIn("symbolic link", result.output)
        self.assertNotIn("deeper", result.output)
        self.assertEqual(tree_of(self.path("dest")), {"src/top.txt": b"top\n", "src/sub": b"a file in the way\n"})

    def test_adding_in_place_under_a_file_size_limit_below_the_archive(self):
        # The old directory could not be written back after a failure: the
        # addition does not start, and the archive stays as it was.
        self.write("big.bin", noise(300000))
        self.write("more.txt", b"one more member\n")
        self.ok("a", "arc", "big.bin")
        with open(self.path("arc.qrn"), "rb") as f:
            before = f.read()
        for limit in (100000, len(before) - 10):
            with self.subTest(limit=limit):
                result = self.limited(resource.RLIMIT_FSIZE, limit, "a", "arc", "more.txt")
                self.assertEqual(result.exit_level, 3, result)
                self.assertIn("Error: Out of disk space", result.output)
                self.assertNotIn("Panic", result.output)
                with open(self.path("arc.qrn"), "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertEqual(sorted(self.listing()), ["arc.qrn", "big.bin", "more.txt"])
                self.assertNotIn("put back", self.ok("t", "arc").output)


class LinksInTheDestination(LinuxTestCase):
    def setUp(self):
        super().setUp()
        self.write("src/link/pwn.txt", b"planted\n")
        self.write("src/link/deeper/pwn2.txt", b"planted too\n")
        self.write("src/real/ok.txt", b"fine\n")
        self.ok("a", "-r", "-d", "../arc", "*", cwd=self.path("src"))
        os.makedirs(self.path("elsewhere"))
        os.makedirs(self.path("dest", "real"))

    def test_a_planted_directory_link_is_not_followed(self):
        os.symlink(self.path("elsewhere"), self.path("dest", "link"))
        for overwrite in ([], ["-oa"], ["-os"]):
            with self.subTest(overwrite=overwrite):
                result = self.run_quirn("x", "-r", "-d", *overwrite, "../arc", cwd=self.path("dest"), env=ENV)
                self.assertEqual(result.exit_level, 1, result)
                self.assertIn("Warning: link leads through a symbolic link - skipping", result.output)
                self.assertEqual(os.listdir(self.path("elsewhere")), [])
                self.assertEqual(tree_of(self.path("dest", "real"))["ok.txt"], b"fine\n")
        # Without -D the members go side by side and meet no link.
        self.ok("x", "-r", "-oa", "../arc", "pwn.txt", cwd=self.path("dest"))
        self.assertEqual(os.listdir(self.path("elsewhere")), [])

    def test_a_link_planted_below_a_real_directory_is_not_followed(self):
        os.makedirs(self.path("dest", "link"))
        os.symlink(self.path("elsewhere"), self.path("dest", "link", "deeper"))
        result = self.run_quirn("x", "-r", "-d", "../arc", cwd=self.path("dest"), env=ENV)
        self.assertEqual(result.exit_level, 1, result)
        self.assertEqual(os.listdir(self.path("elsewhere")), [])
        self.assertEqual(tree_of(self.path("dest", "link")), {"pwn.txt": b"planted\n"})

    def test_links_the_user_typed_are_followed(self):
        os.symlink(self.path("elsewhere"), self.path("to-elsewhere"))
        self.ok("x", "-r", "-d", "-bto-elsewhere", "arc")
        self.assertEqual(tree_of(self.path("elsewhere")), tree_of(self.path("src")))
        os.symlink(self.path("dest"), self.path("to-dest"))
        self.ok("x", "-r", "-d", "../arc", cwd=self.path("to-dest"))
        self.assertEqual(tree_of(self.path("dest")), tree_of(self.path("src")))


if __name__ == "__main__":
    quirntest.main()
