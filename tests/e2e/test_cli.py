"""The command line: title, help, commands, options and their errors, and
the bash completion."""

import os
import shutil
import subprocess
import unittest

import quirntest
from quirntest import QuirnTestCase

TITLE = "QUIRN - The multi-system archiver Version 0.78a0.  Release date: 1 Sept 1992\n"


class HelpAndTitle(QuirnTestCase):
    def test_no_arguments_or_only_the_command_print_help_and_exit_0(self):
        for args in ([], ["x"], ["nonsense"]):
            result = self.run_quirn(*args)
            self.assertEqual(result.exit_level, 0, result)
            self.assertTrue(result.output.startswith(TITLE), result)
            self.assertIn("\nUsage: QUIRN command [options] archive [data files...][@scriptfiles... ]\n",
                          result.output)
            self.assertIn('\n"archive" is the QUIRN archive, with a default extension of .QRN\n',
                          result.output)
            self.assertTrue(result.output.endswith(
                "             given.  Wildcards *, ?, [], ^/!, \\ can be used.\n"), result)

    def test_options_that_use_up_the_arguments_print_help(self):
        result = self.run_quirn("v", "-r", "-s")
        self.assertEqual(result.exit_level, 0, result)
        self.assertIn("Valid QUIRN options are:", result.output)

    def test_both_programs_print_the_same_help(self):
        self.assertEqual(self.run_quirn().output,
                         self.run_quirn(program=quirntest.QUIRN16).output)


class CommandLineErrors(QuirnTestCase):
    CASES = [
        # arguments, exit level, message
        (["q", "arc"], 107, "Error: Unknown command 'q'"),
        (["ax", "arc"], 107, "Error: Unknown command 'ax'"),
        (["x", "-q", "arc"], 108, "Error: Unknown option 'q'"),
        (["x", "-rq", "arc"], 108, "Error: Unknown option 'q'"),
        (["x", "-ox", "arc"], 108, "Error: Unknown overwrite option 'x'"),
        (["v", "-vq", "arc"], 108, "Error: Unknown view option 'q'"),
        (["u", "-k", "arc"], 201, "Error: Cannot change deleted archive"),
        (["f", "-k", "arc"], 201, "Error: Cannot change deleted archive"),
        (["d", "-m", "arc"], 201, "Error: Cannot change multipart archive"),
        (["x", "-f", "-m", "arc"], 201, "Error: Cannot change multipart archive"),
        (["a", "-m", "-lalice", "arc"], 204, "Error: Cannot sign multipart archive"),
        (["a", "-lalice", "-m", "arc"], 204, "Error: Cannot sign multipart archive"),
        (["a", "-ci", "-ca", "arc"], 204, "Error: Cannot use both conventional and public-key encryption"),
        (["a", "-cpalice", "-c", "arc"], 204, "Error: Cannot use both conventional and public-key encryption"),
        (["a", "-cp", "arc"], 200, "Error: Missing userID for encryption/authentication"),
        (["a", "-l", "arc"], 200, "Error: Missing userID for encryption/authentication"),
        (["a", "-li", "arc"], 200, "Error: Missing userID for encryption/authentication"),
        (["a", "-cpsbob", "arc"], 200, "Error: Missing userID for encryption/authentication"),
        (["x", "-bdir*", "arc"], 203, "Error: Cannot use wildcards in external pathname dir*/"),
        (["x", "-b" + "d" * 4095, "arc"], 100, "Error: Path " + "d" * 4094 + "... too long"),
        (["x", "d/" * 2046 + "a"], 100, "Error: Path " + "d/" * 2046 + "a too long"),
        (["x", "[abc"], 203, "Error: Bad wildcard format in [abc.QRN"),
        (["x", "arc"], 106, "Error: No matching archives found"),
        (["a", "arc*"], 106, "Error: No matching archives found"),
        (["v", "arc", "d/" * 2048 + "x"], 100, "Error: Path " + "d/" * 2048 + "x too long"),
        (["v", "arc", "@" + "d/" * 2048 + "x"], 100, "Error: Path " + "d/" * 2048 + "x too long"),
        (["a", "arc", "src*/x.c"], 203, "Error: Cannot use wildcards in external pathname src*"),
    ]

    def test_each_error_has_its_message_and_exit_level_and_changes_nothing(self):
        for args, level, message in self.CASES:
            with self.subTest(args=args):
                result = self.run_quirn(*args)
                self.assertEqual(result.exit_level, level, result)
                self.assertIn("\n" + message + "\n", result.output)
                self.assertEqual(self.listing(), [])

    def test_option_after_the_archive_name_is_a_data_file_name(self):
        result = self.run_quirn("x", "arc", "-q")
        self.assertEqual(result.exit_level, 106, result)

    def test_double_dash_ends_the_options(self):
        result = self.run_quirn("x", "--", "-q")
        self.assertEqual(result.exit_level, 106, result)
        self.assertIn("No matching archives found", result.output)


class ScriptFileArguments(QuirnTestCase):
    def test_script_errors_end_the_run_after_the_whole_file(self):
        self.write("names.lst", "*.c\n#include\nok.h\n")
        result = self.run_quirn("x", "arc", "@names.lst")
        self.assertEqual(result.exit_level, 103, result)
        self.assertIn("\nProcessing script file names.lst\n", result.output)
        self.assertIn("Warning: Unknown script command '#include'\n", result.output)
        self.assertIn("\nError: 1 errors detected in script file\n", result.output)

    def test_a_wildcard_reads_every_matching_script_and_nothing_matching_is_silent(self):
        self.write("a.lst", "#bad\n")
        self.write("b.lst", "#worse\n")
        self.write("c.txt", "#never\n")
        result = self.run_quirn("x", "arc", "@*.lst")
        self.assertEqual(result.exit_level, 103, result)
        self.assertIn("Processing script file a.lst", result.output)
        self.assertNotIn("b.lst", result.output, "the first file's errors end the run")
        self.assertNotIn("c.txt", result.output)

        result = self.run_quirn("x", "arc", "@nothing*.lst", "@missing.lst")
        self.assertEqual(result.exit_level, 106, result)
        self.assertNotIn("script", result.output)

    def test_script_in_another_directory(self):
        self.write("sub/Names.LST", "x.c\n")
        result = self.run_quirn("x", "arc", "@sub/names.lst")
        self.assertEqual(result.exit_level, 106, result)
        self.assertIn("Processing script file sub/Names.LST", result.output)


COMPLETION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "quirn.bash")


@unittest.skipUnless(shutil.which("bash"), "needs bash")
class Completion(QuirnTestCase):
    def complete(self, *words):
        """What the completion offers for the last of words, one a line."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _quirn;'
                  ' printf "%s\\n" "${COMPREPLY[@]}"')
        done = subprocess.run(["bash", "-c", script, "bash", COMPLETION, *words], cwd=self.dir,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
        return sorted(done.stdout.decode().split())

    def test_options_archives_and_data_files(self):
        self.write("one.qrn")
        self.write("Two.QRN")
        self.write("src/data.txt")
        self.write("list.txt")
        for words, wanted in (
                (("quirn", "a", "-zf"), ["-zfollow"]),
                (("quirn", "a", "-ZT"), ["-ZTHREADS="]),
                (("quirn", "a", "-zv"), ["-zvolume="]),
                (("quirn", "a", "-zthreads=2"), []),
                (("quirn", "v", "-r", ""), ["Two.QRN", "one.qrn", "src"]),
                (("quirn", "a", "-r", "-", "sr"), ["src"]),
                (("quirn", "a", "-", "@li"), ["@list.txt"])):
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), sorted(wanted))
        self.assertIn("-", self.complete("quirn", "t", "-"))


if __name__ == "__main__":
    quirntest.main()
