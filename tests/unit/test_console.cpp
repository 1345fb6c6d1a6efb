// Console questions answered through a pipe on standard input, and the name
// line with its progress dots.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "front/runobjects.h"
#include "io/console.h"
#include "io/fastio.h"
#include "system/posix.h"
#include "testutil.h"

namespace quirn {
namespace {

// Each test gets its own Options and Console. The console reads the options while it works, not
// just when it is built, so a test may set options.flags after the fixture exists and before its
// call.
class Prompts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed width keeps the expected text independent of the terminal: both the blanks in
        // ERASED and the number of progress dots are counted from 80 columns.
        console.setWidth(80);
    }

    Options options;
    // Declared after options on purpose: members are initialised in order of declaration, and this
    // one is built from the other.
    Console console{options};
};

// What blankLine(79) prints: the blanks stop one column short of the 80 set in SetUp.
const std::string ERASED = "\r" + std::string(79, ' ') + "\r";

// A yes/no answer is one key: y or n in either case, other keys passed
// over; the end of the input ends the run like the interrupt key.
TEST_F(Prompts, YesNoAnswers)
{
    // level is -1 when the call returns and the run goes on, and 9 when the user stops it. In "xa
    // q\ny" five keys, the newline among them, are passed over before y counts. The last row has
    // no valid key, so its echo starts with a newline and no letter.
    const struct {
        std::string keys;
        int level;
        std::string echo;
    } cases[] = {
        {"y", -1, "Y\n\n"},
        {"N", 9, "N\n"},
        {"xa q\ny", -1, "Y\n\n"},
        {"\x1b" "n", 9, "N\n"},
        {"x", 9, "\nError: Stopped at user request\n"},
    };
    for (const auto &c : cases) {
        test::StdinKeys keys(c.keys);
        const auto run = test::runCaptured([&] { console.idiotBox("Go on"); });
        EXPECT_EQ(run.exitLevel, c.level) << c.keys;
        // The question is 31 characters long. Only the output up to the end of echo is compared,
        // because a No goes on to print the error text, which IdiotBoxNoKeepsTheFileBeingWritten
        // checks in full.
        EXPECT_EQ(run.output.substr(0, 31 + c.echo.size()), "Warning: Go on. Continue [y/n] " + c.echo) << c.keys;
    }
}

TEST_F(Prompts, DiskQuestionsOfAMultipartArchive)
{
    // part counts from zero while the text counts from one: 2 is shown as "part 3" and 0 as "part
    // 1".
    const struct {
        int flags;
        unsigned part;
        std::string text;
    } cases[] = {
        {Console::DISK_NOT_LAST | Console::DISK_LAST, 2,
         "This is part 3 of a multipart archive\nPlease insert the disk containing the last part of this archive"},
        {0, 0, "\nPlease insert the disk containing part 1 of this archive"},
        {Console::DISK_NEXT, 0, "\nPlease insert the next disk"},
    };
    for (const auto &c : cases) {
        // A key that is neither y nor n, to show that this question does not filter its answer.
        test::StdinKeys keys("x");
        const auto run = test::runCaptured([&] { console.multipartWait(c.flags, c.part); });
        EXPECT_EQ(run.exitLevel, -1) << c.text;
        // Only the question for the next disk prints a word after the line is erased; the others
        // leave it blank.
        const std::string after = (c.flags & Console::DISK_NEXT) ? "Continuing... " : "";
        EXPECT_EQ(run.output, c.text + " and press a key" + ERASED + after);
    }
    // Any key will do, and the end of the input ends the run.
    test::StdinKeys none("");
    EXPECT_EQ(test::runCaptured([&] { console.multipartWait(Console::DISK_NEXT, 0); }).exitLevel, 9);
}

TEST_F(Prompts, IdiotBoxYes)
{
    // The k is passed over without an echo, so the output holds just the Y.
    test::StdinKeys keys("ky");
    const auto run = test::runCaptured([&] { console.idiotBox("Archive directory corrupted"); });
    EXPECT_EQ(run.exitLevel, -1);
    EXPECT_EQ(run.output, "Warning: Archive directory corrupted. Continue [y/n] Y\n\n");
}

TEST_F(Prompts, IdiotBoxNoKeepsTheFileBeingWritten)
{
    test::TempDir dir;
    const std::string path = dir.write("partial", "data");
    auto objects = std::make_unique<RunObjects>();
    TempFile &errorFile = objects->archive.errorFile;
    std::strcpy(errorFile.name, path.c_str());
    const int fd = ::open(path.c_str(), O_RDWR);
    // The descriptor stays in the local fd too, because the exit sets errorFile.fd to -1 and the
    // test still needs the number afterwards.
    errorFile.fd = fd;
    test::StdinKeys keys("n");
    // The recovery object goes along because this test looks at how the exit leaves errorFile,
    // which the other tests don't set up.
    const auto run = test::runCaptured([&] { console.idiotBox("Danger"); }, &objects->recovery);
    ::close(fd);
    EXPECT_EQ(run.exitLevel, 9);
    EXPECT_EQ(run.output, "Warning: Danger. Continue [y/n] N\n\nError: Stopped at user request\n");
    // After a No the entry counts as closed, but the file it named is still on disk with its
    // contents.
    EXPECT_EQ(errorFile.fd, -1);
    EXPECT_EQ(test::readFile(path), "data");
}

TEST_F(Prompts, ConfirmSkip)
{
    // "a" is the console's answer for the rest of the run: the options stay
    // as they were given.
    const struct {
        // result is true when the item is to be skipped. With showAction set, the file name
        // travels in action and name holds the rest of the sentence, so "Skipping out/x" takes its
        // name from action. An "a" ends the asking where FLAG_INTERACTIVE was on, and turns on
        // overwriting in the row that asks about an existing file.
        std::string keys;
        const char *action, *name;
        bool showAction;
        uint16_t flags;
        bool result;
        std::string tail;
        bool asksAfter, overwritesAfter;
    } cases[] = {
        {"?y", "Add", "file.c", false, FLAG_INTERACTIVE, false, "Y" + ERASED, true, false},
        {"n", "Extract", "d/x", false, FLAG_INTERACTIVE, true, "N" + ERASED + "Skipping d/x\n", true, false},
        {"N", "out/x", "already exists - overwrite", true, 0, true, "N" + ERASED + "Skipping out/x\n", false, false},
        {"a", "Add", "file.c", false, FLAG_INTERACTIVE | FLAG_MOVE, false, "A" + ERASED, false, false},
        {"A", "out/x", "already exists - overwrite", true, 0, false, "A" + ERASED, false, true},
        // questions are asked in stealth mode as well
        {"y", "Delete", "x", false, FLAG_STEALTH, false, "Y" + ERASED, false, false},
    };
    for (const auto &c : cases) {
        options.flags = c.flags;
        options.overwriteFlags = 0;
        // A new console for each row, built after the options are set: an "a" is remembered inside
        // the console and would otherwise answer for the rows that follow.
        Console fresh(options);
        fresh.setWidth(80);
        test::StdinKeys keys(c.keys);
        bool result = false;
        const auto run =
            test::runCaptured([&] { result = fresh.confirmSkip(c.action, c.name, c.showAction); });
        EXPECT_EQ(run.exitLevel, -1) << c.keys;
        EXPECT_EQ(result, c.result) << c.keys;
        EXPECT_EQ(run.output, std::string(c.action) + " " + c.name + " [y/n/a] " + c.tail) << c.keys;
        EXPECT_EQ(fresh.asksEachItem(), c.asksAfter) << c.keys;
        EXPECT_EQ(fresh.overwritesAll(), c.overwritesAfter) << c.keys;
        EXPECT_EQ(options.flags, c.flags) << c.keys;
        EXPECT_EQ(options.overwriteFlags, 0) << c.keys;
    }
}

TEST_F(Prompts, NamesAreShownWithoutControlCharacters)
{
    test::StdinKeys keys("n");
    // Escape and bell each turn into one question mark, while the printable "]0;t" between them
    // stays. The cleaned name must appear in the question and again in the Skipping line.
    const auto run = test::runCaptured([&] { console.confirmSkip("Add", "x\x1b]0;t\x07", false); });
    EXPECT_EQ(run.output, "Add x?]0;t? [y/n/a] N" + ERASED + "Skipping x?]0;t?\n");
}

TEST(Showable, Utf8PassesAndEverythingThatCouldSteerTheTerminalDoesNot)
{
    const struct {
        std::string text, shown;
    } cases[] = {
        {"r\xc3\xa9sum\xc3\xa9.txt", "r\xc3\xa9sum\xc3\xa9.txt"},
        {"\xe6\x97\xa5\xf0\x9f\x98\x80", "\xe6\x97\xa5\xf0\x9f\x98\x80"},
        {"a\x9b" "2Jb", "a?2Jb"},            // a raw C1 byte
        {"a\xc2\x9b" "2Jb", "a?2Jb"},       // the same control as UTF-8
        {"\xc2\xa0", "\xc2\xa0"},           // U+00A0 is text
        {"\xc3(", "?("},                     // a sequence cut short
        {"x\xe6\x97", "x??"},               // cut short by the end
        {"\xc0\xaf", "??"},                  // an overlong form
        {"\xed\xa0\x80", "???"},            // a surrogate
        {"\xf4\x90\x80\x80", "????"},       // beyond U+10FFFF
        {"\xff\x7f\x01", "???"},
    };
    for (const auto &c : cases) {
        char shown[PATH_BUFSIZE];
        EXPECT_EQ(std::string(showable(c.text.c_str(), shown)), c.shown) << c.text;
    }
}

TEST_F(Prompts, GetFileName)
{
    // The buffer works both ways: the old name in it is shown in the question, then the typed one
    // replaces it. The line end is dropped, with or without a carriage return, and 5000 characters
    // are cut to 4095.
    const struct {
        std::string typed, expected;
    } cases[] = {
        {"new.txt\n", "new.txt"},
        {"dos.txt\r\n", "dos.txt"},
        {std::string(5000, 'k') + "\n", std::string(4095, 'k')},
    };
    for (const auto &c : cases) {
        test::StdinKeys keys(c.typed);
        char buffer[PATH_BUFSIZE] = "old.txt";
        const auto run = test::runCaptured([&] { console.getFileName(buffer); });
        EXPECT_EQ(run.exitLevel, -1);
        EXPECT_EQ(run.output, "old.txt already exists: Enter new filename " + ERASED);
        EXPECT_EQ(buffer, c.expected);
    }
}

TEST_F(Prompts, GetFileNameReadsOneLine)
{
    // Both lines wait in the pipe at once. The first call must not read ahead past its newline and
    // throw the rest away, or the second call would find nothing.
    test::StdinKeys keys("first\nsecond\n");
    char buffer[PATH_BUFSIZE] = "a";
    test::runCaptured([&] { console.getFileName(buffer); });
    EXPECT_STREQ(buffer, "first");
    test::runCaptured([&] { console.getFileName(buffer); });
    EXPECT_STREQ(buffer, "second");
}

TEST_F(Prompts, PrintFileName)
{
    const std::string longName(100, 'n');
    // The name is padded to 16 columns with a blank on either side. One dot stands for each full
    // 4096 bytes: 40000 gives 9, 8192 gives 2 and 4095 gives none. As many backspaces bring the
    // cursor back to the first dot. A name of 100 characters leaves no room for dots, and without
    // dots the line ends in a newline.
    const struct {
        std::string name;
        int prefixWidth;
        int32_t length;
        bool dots;
        std::string expected;
    } cases[] = {
        {"file.dat", 6, 40000, true, " file.dat         " + std::string(9, '.') + std::string(9, '\b')},
        {"file.dat", 6, 4095, true, " file.dat         "},
        {"file.dat", 6, 0, false, " file.dat         \n"},
        {longName, 6, 40000, true, " " + longName + " "},
        // 10 + 7 + 3 + 16 columns are used, 44 are left
        {"dir/sub/file.c", 10, 4096 * 100, true,
         " dir/sub/file.c   " + std::string(44, '.') + std::string(44, '\b')},
        {"a\tb", 6, 8192, true, " a?b              ..\b\b"},
    };
    for (const auto &c : cases) {
        const auto run =
            test::runCaptured([&] { console.printFileName(c.name.c_str(), c.prefixWidth, c.length, c.dots); });
        EXPECT_EQ(run.output, c.expected) << c.name;
    }
}

TEST_F(Prompts, StealthModeShowsNoNameLine)
{
    options.flags = FLAG_STEALTH;
    const auto run = test::runCaptured([&] {
        console.printFileName("file.dat", 6, 40000, true);
        console.printFileName("file.dat", 6, 40000, false);
        console.blankChars(3);
        console.blankLine(4);
    });
    // Just blankLine(4) still prints in stealth mode; both name lines and blankChars are silent.
    EXPECT_EQ(run.output, "\r    \r");
}

TEST_F(Prompts, Erasing)
{
    const auto run = test::runCaptured([&] {
        console.blankLine(3);
        console.blankChars(2);
        console.blankLine(-1);
    });
    // The three calls in order: return, 3 blanks, return; then 2 backspaces, 2 blanks, 2
    // backspaces; then two bare returns, as a negative width counts as zero.
    EXPECT_EQ(run.output, "\r   \r\b\b  \b\b\r\r");
}

}  // namespace
}  // namespace quirn
