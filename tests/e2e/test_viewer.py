"""Plain-text comments shown by the listing through the formatted viewer:
before the lines of their own directory, formatted, filtered, and paused
after a screenful only when someone is at a terminal."""

import os
import pty
import select
import time

import quirntest
from quirntest import QuirnTestCase

UTC = dict(os.environ, TZ="UTC", LC_ALL="C")


def numbered_lines(count):
    """count words, each on a line of its own: ".br" after every one."""
    return "".join(f"L{n:02d}\n.br\n" for n in range(1, count + 1)).encode()


class TextComments(QuirnTestCase):
    ok_env = UTC

    def test_comments_come_before_the_lines_of_their_directory(self):
        self.write("top.txt", b"top " * 30)
        self.write("sub/inner.txt", b"inner " * 30)
        self.write("rootnote.txt", b"Welcome to\nthe   archive.\n")
        self.write("sub/subnote.txt", b".ce\nThe subdirectory\n")
        self.ok("a", "-r", "-d", "arc", "top.txt", "sub/inner.txt")
        self.ok("a", "-w", "arc", "rootnote.txt")
        self.ok("a", "-r", "-d", "-w", "arc", "sub/subnote.txt")
        out = self.ok("v", "-r", "arc").output
        root_note = out.index("Welcome to the archive.\n")
        top = out.index("top.txt")
        heading = out.index("Directory: /sub")
        sub_note = out.index(" " * 32 + "The subdirectory\n")
        inner = out.index("inner.txt")
        # Each directory's comments come first, before its heading and lines.
        self.assertLess(root_note, top)
        self.assertLess(top, sub_note)
        self.assertLess(sub_note, heading)
        self.assertLess(heading, inner)
        self.assertNotIn("note.txt", out, "comments are not listed as members")
        self.assertIn("subnote.txt", self.ok("v", "-r", "-w", "arc").output)

    def test_only_printable_text_reaches_the_terminal(self):
        self.add_comment("evil.txt", b"safe\x1b[2J\x1b]0;title\x07 words\x9b31m \xc3\xa9t\xe9\r\n")
        out = self.ok("v", "arc").output
        self.assertIn("safe[2J]0;title words31m t\n", out)
        for control in ("\x1b", "\x07", "\x9b", "\xc3", "\xe9", "\r"):
            self.assertNotIn(control, out)

    def test_a_picture_comment_is_never_printed(self):
        self.add_comment("logo.gif", b"GIF89a\x01\x00\x01\x00\x1b[2J picture bytes", "-wg")
        out = self.ok("v", "arc").output
        self.assertNotIn("GIF89a", out)
        self.assertNotIn("picture bytes", out)
        self.assertIn("logo.gif", self.ok("v", "-wg", "arc").output)
        os.makedirs(os.path.join(self.dir, "out"))
        self.ok("x", "-wg", "-bout", "arc")
        with open(os.path.join(self.dir, "out", "logo.gif"), "rb") as f:
            self.assertTrue(f.read().startswith(b"GIF89a"))

    def test_a_piped_listing_never_waits_for_a_key(self):
        self.add_comment("long.txt", numbered_lines(60))
        out = self.ok("v", "arc").output
        self.assertIn("L60\n", out)
        self.assertLess(out.index("L60"), out.index("data.txt"))

    def test_at_a_terminal_the_viewer_waits_after_a_screenful(self):
        self.add_comment("long.txt", numbered_lines(30))
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execve(quirntest.QUIRN, [quirntest.QUIRN, "v", "arc"], UTC)
        try:
            shown = self.read_until_quiet(fd)
            self.assertIn("L24", shown)
            self.assertNotIn("L25", shown, "no pause after 24 lines")
            os.write(fd, b"x")
            shown += self.read_until_quiet(fd)
            self.assertIn("L30", shown)
            self.assertIn("data.txt", shown)
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(fd)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, shown)

    @staticmethod
    def read_until_quiet(fd, quiet=1.0, limit=30.0):
        """What the terminal shows until it stays quiet for quiet seconds
        (or the program ends)."""
        text = b""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            ready, _, _ = select.select([fd], [], [], quiet)
            if not ready:
                break
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            text += chunk
        return text.decode("latin-1")


if __name__ == "__main__":
    quirntest.main()
