// The formatted text viewer: text in, console bytes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archive/display.h"
#include "io/sink.h"

namespace quirn {
namespace {

// Tests a TextViewer by collecting the bytes it writes to a sink and comparing them with the
// expected screen. The helpers feed texts in pieces and call endText after each one, which prints
// what is still pending and prepares the viewer for the next text. A table covers line filling and
// the dot commands; further tests cover the right margin, split input, page waits and arbitrary
// bytes. Texts passed in one call share a viewer, so state that outlives a text, such as the
// direction of justification, shows in the result.
class Console final : public ByteSink {
public:
    void write(const uint8_t *data, int count) override
    {
        bytes.append(reinterpret_cast<const char *>(data), count);
    }

    std::string bytes;
};

void feed(TextViewer &viewer, const std::string &text, size_t piece)
{
    // The piece must not be 0 for a text with content, or the loop would not advance. The last
    // piece may be shorter.
    for (size_t at = 0; at < text.size(); at += piece) {
        size_t count = std::min(piece, text.size() - at);
        viewer.write(reinterpret_cast<const uint8_t *>(text.data() + at), static_cast<int>(count));
    }
}

// Shows each text as one comment through a single viewer, every text fed in
// pieces of the given size (0: in one piece).
std::string show(const std::vector<std::string> &texts, int width = 80, size_t piece = 0)
{
    Console console;
    // Without a wait function, the height of 25 lines leaves no trace in the output.
    TextViewer viewer(console, width, 25, nullptr);
    for (const auto &text : texts) {
        feed(viewer, text, piece == 0 ? std::max<size_t>(text.size(), 1) : piece);
        viewer.endText();
    }
    return console.bytes;
}

std::string blanks(int count)
{
    return std::string(count, ' ');
}

// count words of the letter, each length letters long, one blank apart.
std::string words(int count, char letter, int length)
{
    std::string text;
    for (int i = 0; i < count; i++) {
        if (i > 0)
            text += ' ';
        text.append(static_cast<size_t>(length), letter);
    }
    return text;
}

int lineEnds(const std::string &text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The width comes last so that a case can leave it out and get 80 columns.
struct Case {
    const char *what;
    std::vector<std::string> texts;
    std::string expected;
    int width = 80;
};

TEST(Display, FormatsTexts)
{
    // 9 words of 7 letters and 8 blanks make 71 characters. A blank and 7 letters more reach 79
    // and still fit; a blank and 8 letters would reach 80 and wrap.
    const std::string nine = words(9, 'a', 7);
    // Justification adds blanks in passes that change direction. "aaa bbb ccc ddd" has 15
    // characters and needs 5 more for 20 columns: the forward pass adds one in each of the 3 gaps,
    // then the backward pass meets the two blanks of the last gap and doubles them, which gives
    // gaps of 2, 2 and 4. Centring rounds down: "Title" in 80 columns gets (80 - 5) / 2 = 37
    // blanks, and with .rm 20 (60 - 5) / 2 = 27. The last case passes its length, 18, because the
    // text contains a zero byte.
    const Case cases[] = {
        {"words fill a line up to 79 characters", {nine + " ccccccc dddddddd\n"},
         nine + " ccccccc\ndddddddd\n"},
        {"a word that would reach column 80 starts the next line", {nine + " bbbbbbbb\n"},
         nine + "\nbbbbbbbb\n"},
        {"input lines do not matter; blanks, tabs, CR, LF and Ctrl-Z separate words",
         {"one\ttwo\r\nthree  four\x1a" "five\n"}, "one two three four five\n"},
        {"a word of 100 characters is cut after 81, which print without a line end",
         {"abc " + std::string(100, 'x') + "\n"},
         "abc\n" + std::string(81, 'x') + std::string(19, 'x') + "\n"},
        {"the last word of a text without a line end is shown", {"hello world"},
         "hello world\n"},
        {".ce ends the line before and centres the next one", {"before\n.ce\nTitle\n"},
         "before\n" + blanks(37) + "Title\n"},
        {".ce centres between the margins", {".rm 20\n.ce\nTitle\n"},
         "\n\n" + blanks(27) + "Title\n"},
        {".fi justifies full lines and the last one to the right margin, in passes of alternating "
         "direction",
         {".fi\naaaaa bbbbb ccccccc ddddd eeeee fffffff ggggg hhhhh iiiiiii\n"},
         "\naaaaa  bbbbb ccccccc\nddddd eeeee  fffffff\nggggg  hhhhh iiiiiii\n", 20},
        {"the direction of justification carries over to the next text",
         {".fi\naaaaa bbbbb ccccccc\n", ".fi\nddddd eeeee fffffff\n"},
         "\naaaaa  bbbbb ccccccc\n\nddddd eeeee  fffffff\n", 20},
        {"a line printed by a break keeps its length; the last line is justified",
         {".fi\naaa bbb\n.br\nccc ddd\n"}, "\naaa bbb\nccc" + blanks(14) + "ddd\n", 20},
        {"a pass widens every blank it meets", {".fi\naaa bbb ccc ddd\n"},
         "\naaa  bbb  ccc    ddd\n", 20},
        {"a backward pass starts at the line's last character before it was widened",
         {".fi\naaaaaaa b c d\n"}, "\naaaaaaa    b    c  d\n", 20},
        {"a justified line holding one word is unchanged", {".fi\nword\n"}, "\nword\n"},
        {".nf ends justification", {".fi\naa bb\n.nf\ncc dd\n"}, "\naa bb\ncc dd\n", 20},
        {"margins and justification start afresh for each text",
         {".nn 5\n.fi\nab cd\n", "ab cd\n"},
         "\n" + blanks(5) + "ab" + blanks(11) + "cd\nab cd\n", 20},
        {".ti 5 indents one line", {"aaa\n.ti 5\nbbbbb ccccc ddddd eeeee\n"},
         "aaa\n     bbbbb ccccc\nddddd eeeee\n", 20},
        {".ti alone starts the line in column 0", {"aaa\n.nn 4\n.ti\nbbbbb ccccc ddddd eeeee\n"},
         "aaa\nbbbbb ccccc ddddd\n    eeeee\n", 20},
        {".ti reads all its digits", {"aaa\n.ti 12\nbbb\n"}, "aaa\n" + blanks(12) + "bbb\n"},
        {"an indent set before the margin moved back starts in column 0",
         {".nn 10\n.ti\n.nn 0\nword\n"}, "\nword\n"},
        {"lines start at the left margin", {".nn 5\naaaaa bbbbb ccccc\n"},
         "\n     aaaaa bbbbb\n     ccccc\n", 20},
        {".nn +5 adds to the margin", {".nn 10\n.nn +5\nword\n"}, "\n" + blanks(15) + "word\n"},
        {".nn -3 subtracts from it", {".nn 10\n.nn -3\nword\n"}, "\n" + blanks(7) + "word\n"},
        {".nn 0 gives margin 0", {".nn 10\n.nn 0\nword\n"}, "\nword\n"},
        {".nn alone gives margin 0", {".nn 10\n.nn\nword\n"}, "\nword\n"},
        {".rm 10 gives lines of at most 69 characters", {".rm 10\n" + words(20, 'a', 4)},
         "\n" + words(14, 'a', 4) + "\n" + words(6, 'a', 4) + "\n"},
        {".rm 90 is held to 79, the right margin at column 1", {".rm 90\nabcde\n"},
         "\n\nab\ncd\ne\n"},
        {"the right margin never passes the screen's edge",
         {[] {
             std::string text = ".nn 40\n.ti -40\n";
             // Many rounds, so that even a drift of one column each time would add up and show.
             for (int i = 0; i < 300; i++)
                 text += ".nn 999\n.rm\n";
             // 10 words of 7 letters and 9 blanks make 79 characters, a full line. Had the right
             // margin moved past the edge, an eleventh word would join them.
             return text + ".nn 0\n" + words(12, 'a', 7) + "\n";
         }()},
         "\n" + words(10, 'a', 7) + "\n" + words(2, 'a', 7) + "\n"},
        {".br on an empty line prints an empty line", {".br\nabc\n"}, "\nabc\n"},
        {".br twice prints the line and an empty line", {"abc\n.br\n.br\ndef\n"},
         "abc\n\ndef\n"},
        {"an unknown command is dropped with its parameter", {".xx something\nabc\n.\ndef\n"},
         "abc def\n"},
        {"a \".\" not in column 1 is an ordinary character", {"abc .br\n .br def\n"},
         "abc .br .br def\n"},
        {"a command follows a Ctrl-Z as a line start", {"abc\x1a.br\ndef\n"}, "abc\ndef\n"},
        {"control bytes and bytes from 0x7F on are dropped",
         {std::string("a\x01" "b\x7f\x80" "c\xff \x1b[1m\x00" "d\x9b" "2J\n", 18)},
         "abc [1md2J\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(show(c.texts, c.width), c.expected) << c.what;
}

// Every line of a justified paragraph but a break's ends in the right
// margin's column: the 80th of the screen, or the 70th with .rm 10.
TEST(Display, JustifiedLinesEndAtTheRightMargin)
{
    // 299 characters, enough for several full lines at either width.
    const std::string paragraph = words(12, 'a', 3) + " " + words(30, 'b', 5) + " " + words(9, 'c', 7);
    for (const auto &[margin, width] : {std::pair{std::string(), 80}, std::pair{std::string(".rm 10\n"), 70}}) {
        const std::string shown = show({margin + ".fi\n" + paragraph + "\n"});
        std::vector<std::string> lines;
        // Splits at line ends; anything after the last one would be left out.
        for (size_t at = 0, end; (end = shown.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(shown.substr(at, end - at));
        // Stops here if there are too few lines, since the loop below would then check little or
        // nothing.
        ASSERT_GE(lines.size(), 4u) << shown;
        for (size_t i = 1; i < lines.size(); i++)
            EXPECT_EQ(static_cast<int>(lines[i].size()), width) << i << ": " << lines[i];
    }
}

// A text with every command, over-long words and odd bytes.
std::string mixedText()
{
    // Ends in a Ctrl-Z without a line end, so the last words are still pending when endText is
    // called.
    return "First words\n.fi\n" + words(30, 'w', 5) + "\n.ce\nA title\n.br\n.ti 4\n" +
           std::string(130, 'L') + " end\r\n.nn 6\n.rm 8\n.nf\n" + words(20, 'n', 3) +
           "\n.bp\n\x1b[2Jtail .xx\n.ti -2\n" + words(5, 'q', 2) + "\x1a";
}

TEST(Display, PiecesOfAnySizeGiveTheSameOutput)
{
    // The same text twice, so that state carried from one text to the next is compared as well.
    const std::vector<std::string> texts = {mixedText(), mixedText()};
    const std::string whole = show(texts);
    // With pieces of 1, every command, parameter and word is split between calls of write.
    for (size_t piece : {1, 2, 7, 64})
        EXPECT_EQ(show(texts, 80, piece), whole) << "pieces of " << piece;
}

struct Pauses {
    std::string output;
    std::vector<int> linesAtWait;  // lines printed when each wait began
};

Pauses showPaused(const std::vector<std::string> &texts, int height)
{
    Pauses result;
    Console console;
    // The count is right only if the viewer has passed the whole page to the console before it
    // waits.
    TextViewer viewer(console, 80, height,
                      [&] { result.linesAtWait.push_back(lineEnds(console.bytes)); });
    for (const auto &text : texts) {
        feed(viewer, text, text.size());
        viewer.endText();
    }
    result.output = console.bytes;
    return result;
}

std::string brokenLines(int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += "line " + std::to_string(i) + "\n.br\n";
    return text;
}

TEST(Display, PausesAfterEachScreenful)
{
    // The 50 breaks print 50 lines and endText adds an empty one, hence 51. A page is one line
    // less than the height: 24 lines at height 25, 9 at height 10.
    const Pauses full = showPaused({brokenLines(50)}, 25);
    EXPECT_EQ(lineEnds(full.output), 51);
    EXPECT_EQ(full.linesAtWait, (std::vector<int>{24, 48}));

    EXPECT_EQ(showPaused({brokenLines(50)}, 10).linesAtWait, (std::vector<int>{9, 18, 27, 36, 45}));

    // The page count starts afresh with each text.
    EXPECT_TRUE(showPaused({brokenLines(20), brokenLines(20)}, 25).linesAtWait.empty());
}

TEST(Display, WithoutAKeyWaitTheTextRunsOn)
{
    Console console;
    TextViewer viewer(console, 80, 25, nullptr);
    feed(viewer, brokenLines(50), 1);
    viewer.endText();
    // Equal output shows that waiting adds nothing to the text, and neither does feeding it byte
    // by byte.
    EXPECT_EQ(console.bytes, showPaused({brokenLines(50)}, 25).output);
}

TEST(Display, PageBreakFillsThePageAndPauses)
{
    const Pauses paged = showPaused({"abc\n.bp\ndef\n"}, 5);
    // After "abc" the page is filled with empty lines up to 4 line ends, where the wait comes; the
    // fifth follows it, before "def".
    EXPECT_EQ(paged.output, "abc\n\n\n\n\ndef\n");
    EXPECT_EQ(paged.linesAtWait, std::vector<int>{4});
}

// Texts from archives hold any bytes: whatever the commands and their
// parameters, only printable characters and line ends come out, and every
// text ends.
TEST(Display, AnyBytesGivePrintableOutput)
{
    // The 20-digit parameters do not fit in 64 bits, and the word of 200 letters is longer than
    // any width used below.
    const std::vector<std::string> pieces = {
        ".nn 999\n", ".rm\n", ".rm 90\n", ".rm -99999999999999999999\n", ".ti\n", ".ti 80\n",
        ".ti -99\n", ".nn 0\n", ".nn +99999999999999999999\n", ".ce\n", ".fi\n", ".nf\n",
        ".bp\n", ".br\n", "\n", " ", "\t", "\r", "\x1a", "x", "word", std::string(200, 'z'),
        std::string("\x00\x01\x7f\xff", 4), "."};
    // A fixed seed, and a remainder instead of a library distribution, give the same texts on
    // every run and platform.
    std::mt19937 random(7);
    for (int width : {1, 2, 20, 80}) {
        std::string text;
        for (int i = 0; i < 3000; i++)
            text += pieces[random() % pieces.size()];
        Console console;
        int waits = 0;
        // A height of 2 leaves one line to a page, so waits come often.
        TextViewer viewer(console, width, 2, [&] { waits++; });
        feed(viewer, text, 13);
        viewer.endText();
        EXPECT_GT(waits, 0);
        // Bytes from 0x80 on fail the test whether char is signed or not: as negative values they
        // are below 0x20, otherwise above 0x7E.
        EXPECT_TRUE(std::all_of(console.bytes.begin(), console.bytes.end(),
                                [](char ch) { return ch == '\n' || (ch >= 0x20 && ch <= 0x7E); }))
            << "width " << width;
        // Damaged or odd commands must also give the same output when they arrive one byte at a
        // time.
        EXPECT_EQ(show({text}, width, 1), show({text}, width)) << "width " << width;
    }
}

}  // namespace
}  // namespace quirn
