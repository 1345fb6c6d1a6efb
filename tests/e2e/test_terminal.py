"""What names, comments and shown members from an archive may send to the
terminal: printable text, valid UTF-8, line ends and colour sequences;
other escape sequences and control strings are dropped whole, control
bytes dropped, the 8-bit controls U+0080 to U+009F in either encoding and
broken UTF-8 shown as '?'."""

import os

import quirntest
from quirntest import QuirnTestCase

UTC = dict(os.environ, TZ="UTC", LC_ALL="C")

HOSTILE_NAMES = {
    b"csi\x9b2J.txt": "csi?2J.txt",
    b"c1utf8\xc2\x9b2J.txt": "c1utf8?2J.txt",
    b"esc\x1b[2J.txt": "esc?[2J.txt",
    b"broken\xe6.txt": "broken?.txt",
    "caf\u00e9.txt".encode(): "caf\u00e9.txt".encode().decode("latin-1"),
}

# Window titles and a clipboard write (OSC, ended by BEL), a terminal query
# (DCS, ended by ST), colours, a screen clear, C1 controls raw and in UTF-8,
# a broken UTF-8 sequence and a bell; and what a terminal is shown of it.
HOSTILE_TEXT = (b"x\x1b]0;owned\x07\x1b]52;c;ZXZpbA==\x07 \x1bP1$qm\x1b\\ \x1b[1mbold\x1b[0m \x1b[2J"
                b" \x9b2J \xc2\x9b \xe6 bell\x07 end\n")
SHOWN_TEXT = "x  \x1b[1mbold\x1b[0m  ?2J ? ? bell end\n"


class Terminal(QuirnTestCase):
    ok_env = UTC

    def test_member_names_reach_the_terminal_only_as_harmless_text(self):
        os.makedirs(os.path.join(self.dir, "in"))
        for name in HOSTILE_NAMES:
            with open(os.path.join(os.fsencode(self.dir), b"in", name), "wb") as f:
                f.write(b"content of the member " * 4)
        adding = self.ok("a", "arc", "in/*").output
        listing = self.ok("v", "arc").output
        for name, shown in HOSTILE_NAMES.items():
            with self.subTest(name=name):
                self.assertIn(shown, adding)
                self.assertIn(shown, listing)
        for output in (adding, listing):
            for control in ("\x1b", "\x9b", "\x07"):
                self.assertNotIn(control, output)

    def test_error_messages_show_names_as_harmless_text(self):
        name = os.fsencode(self.dir) + b"/in\x1b[2J"
        os.makedirs(name)
        result = self.run_quirn("x", "-b" + os.fsdecode(name) + "/../missing\x9b", "arc", env=UTC)
        self.assertIn("in?[2j/../missing?", result.output.lower())
        self.assertNotIn("\x1b", result.output)
        self.assertNotIn("\x9b", result.output)

    def assert_harmless(self, output):
        self.assertIn(SHOWN_TEXT, output)
        for payload in ("owned", "ZXZpbA", "1$q", "\x07", "\x9b", "\x1b]", "\x1bP", "\x1b[2J"):
            self.assertNotIn(payload, output)

    def test_the_listing_drops_control_strings_whole(self):
        self.add_comment("c.ans", HOSTILE_TEXT, "-wa")
        self.assert_harmless(self.ok("v", "arc").output)

    def test_p_filters_what_it_shows_on_a_terminal_only(self):
        self.add_comment("c.ans", HOSTILE_TEXT, "-wa")
        self.write("c.txt", HOSTILE_TEXT)
        self.ok("a", "-w", "arc", "c.txt")
        self.write("member.txt", HOSTILE_TEXT)
        self.ok("a", "arc", "member.txt")
        for args in (["-wa", "arc", "c.ans"], ["-w", "arc", "c.txt"], ["arc", "member.txt"]):
            with self.subTest(args=args):
                shown = self.run_on_terminal("p", *args, stdin=b"k", env=UTC)
                self.assertEqual(shown.exit_level, 0, shown)
                self.assert_harmless(shown.output)
                # Into a pipe the member's bytes go as they are.
                piped = self.ok("p", *args, stdin=b"k")
                self.assertIn(HOSTILE_TEXT.decode("latin-1"), piped.output)

    def test_ansi_comments_show_c1_controls_as_question_marks(self):
        self.add_comment("c.ans", b"\x1b[1mbold\x1b[0m \x9b2J \xc2\x9b2J \xc3\xa9\n", "-wa")
        out = self.ok("v", "arc").output
        self.assertIn("\x1b[1mbold\x1b[0m ?2J ?2J \xc3\xa9", out)
        self.assertNotIn("\x9b", out)


if __name__ == "__main__":
    quirntest.main()
