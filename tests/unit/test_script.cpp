// The data-file list and the script-file reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/console.h"
#include "select/script.h"
#include "testutil.h"

namespace quirn {
namespace {

using namespace std::string_literals;

// Each test runs on a fresh list, console and temporary directory. Options set in one test
// therefore cannot reach the next, but cases looped inside a test share them.
class DataFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The starting point is a command that allows wildcards in directories, with hpfs set so
        // that letter case is kept. Tests that need other rules change these before adding names.
        options.command = 'X';
        archive.hpfs = 1;
    }

    // The list, one line per directory part: drive, <compiled directory>,
    // then the compiled names; "(w)" marks a part written with wildcards.
    std::string listing() const
    {
        // Both linked lists are walked in stored order, so a comparison with this text checks
        // sorting, grouping and dropped duplicates at once. An empty list gives an empty string.
        std::string out;
        for (const DataFilePath *path = files.first(); path != nullptr; path = path->next) {
            out += std::string(path->drive) + "<" + path->filePath + ">";
            if (path->hasWildcards)
                out += "(w)";
            for (const DataFileName *name = path->fileNames; name != nullptr; name = name->next)
                out += std::string(" ") + name->fileName + (name->hasWildcards ? "(w)" : "");
            out += "\n";
        }
        return out;
    }

    test::RunResult add(const std::vector<std::string> &names)
    {
        // The loop copies each name because add() rewrites the text it is given and needs a
        // writable buffer. An exitLevel of -1 means that no fatal error ended the call.
        return test::runCaptured([&] {
            for (std::string name : names)
                files.add(name.data());
        });
    }

    test::RunResult script(const std::string &contents)
    {
        // The path is kept because the reader prints it, so heading() is only right after script()
        // has run.
        scriptPath = dir.write("list.txt", contents);
        return test::runCaptured([&] { files.readScript(scriptPath.c_str()); });
    }

    std::string heading() const { return "\nProcessing script file " + scriptPath + "\n"; }

    // files is built from options, archive and console, so it must be declared after them.
    Options options;
    ArchiveState archive;
    Console console{options};
    DataFileList files{options, archive, console};
    test::TempDir dir;
    std::string scriptPath;
};

const std::string ERRORS_1 = "\nError: 1 errors detected in script file\n";

// Directories are sorted by unsigned bytes, which puts \xe9 after z and the empty directory first,
// while names inside one directory keep the order they were added in. A repeated name is listed
// once. Wildcards are compiled to control bytes: s[ab] becomes s, \4, ab, \6. A drive letter is
// raised in the drive field, but the path keeps it as typed, so C: and c:/ are separate entries.
TEST_F(DataFiles, OrderAndDuplicates)
{
    const struct {
        std::vector<std::string> names;
        std::string expected;
    } cases[] = {
        {{"dir/a", "dir/b", "dir/a"}, "<dir> a b\n"},
        {{"b/x", "a/y"}, "<a> y\n<b> x\n"},
        {{"ab/x", "a/x", "x", "/x"}, "<> x\n</> x\n<a> x\n<ab> x\n"},
        {{"\xe9/x", "z/x"}, "<z> x\n<\xe9> x\n"},
        {{"src\\*.h", "*.c", "src/a?.c"}, "<> \2.c(w)\n<src> \2.h(w) a\3.c(w)\n"},
        {{"s[ab]/x", "s*/x"}, "<s\1>(w) x\n<s\4ab\6>(w) x\n"},
        {{"a#b", "C:x.c", "c:/y"}, "<> ab(w)\nC:<C:> x.c\nC:<c:/> y\n"},
    };
    for (const auto &c : cases) {
        const auto result = add(c.names);
        EXPECT_EQ(result.exitLevel, -1);
        EXPECT_EQ(listing(), c.expected) << c.names[0];
        // The list would otherwise carry this case's entries into the next comparison.
        files.clear();
    }
}

TEST_F(DataFiles, NameIsRewrittenInPlace)
{
    archive.hpfs = 0;
    // This must be an array and not a pointer to a literal, as add() writes into it. With hpfs at
    // 0 the letters are raised as well as the backslash turned into a slash.
    char name[] = "src\\sub/Lower.c";
    test::runCaptured([&] { files.add(name); });
    EXPECT_STREQ(name, "SRC/SUB/LOWER.C");
    EXPECT_EQ(listing(), "<SRC/SUB> LOWER.C\n");
}

// Directory wildcards are refused for A and U, though X takes them. A name with a drive clashes
// with a base path, and a name from the root clashes with a base that has both a drive and a
// directory. Length fails in two ways: 4096 bytes is too long for a path (level 100), while 259
// bytes passes that check but not the wildcard compiler (level 203).
TEST_F(DataFiles, FatalNames)
{
    const struct {
        char command;
        const char *base;
        std::string name;
        int level;
        std::string message;
    } cases[] = {
        {'A', "", "src*/x.c", 203, "Cannot use wildcards in external pathname src*"},
        {'U', "", "a/[bc]/x.c", 203, "Cannot use wildcards in external pathname a/[bc]"},
        {'A', "out/", "C:x.c", 101, "Cannot override base path"},
        {'X', "out/", "c:/x.c", 101, "Cannot override base path"},
        {'X', "C:/work/", "/x.c", 101, "Cannot override base path"},
        {'X', "", std::string(4096, 'n'), 100, "Path " + std::string(4096, 'n') + " too long"},
        {'X', "", std::string(259, 'n'), 203, "Wildcard expression too complex"},
        {'X', "", "a/[x", 203, "Bad wildcard format in [x"},
    };
    for (const auto &c : cases) {
        options.command = c.command;
        // The options outlive the iteration, so each row sets its base path, and an empty one
        // clears the previous row's.
        std::strcpy(options.basePath, c.base);
        const auto result = add({c.name});
        EXPECT_EQ(result.exitLevel, c.level) << c.name;
        EXPECT_EQ(result.output, "\nError: " + c.message + "\n");
        // A fatal name leaves nothing behind in the list, which is also why this loop needs no
        // clear().
        EXPECT_EQ(listing(), "");
    }
}

// These are the near neighbours of the fatal cases. A name from the root is accepted when the base
// is only a directory or only a drive, and a name with a drive is accepted when there is no base.
TEST_F(DataFiles, AcceptedNames)
{
    const struct {
        char command;
        const char *base;
        const char *name;
        const char *expected;
    } cases[] = {
        {'X', "", "src*/x.c", "<src\1>(w) x.c\n"},
        {'A', "out/", "/x.c", "</> x.c\n"},
        {'A', "C:", "/x.c", "</> x.c\n"},
        {'A', "", "C:x.c", "C:<C:> x.c\n"},
    };
    for (const auto &c : cases) {
        options.command = c.command;
        std::strcpy(options.basePath, c.base);
        EXPECT_EQ(add({c.name}).exitLevel, -1) << c.name;
        EXPECT_EQ(listing(), c.expected) << c.name;
        files.clear();
    }
}

TEST_F(DataFiles, ScriptNamesCommentsAndBlanks)
{
    // Blanks around a name and a comment after it are removed, and lines with nothing left are
    // skipped. "#x" and "##" pass silently as comments, unlike a word such as "#include", which is
    // reported as an unknown command.
    const auto result = script("*.c\n\n# comment\n  src\\*.h  # headers\r\n#x\n\t \n##\n");
    EXPECT_EQ(result.exitLevel, -1);
    EXPECT_EQ(result.output, heading());
    EXPECT_EQ(listing(), "<> \2.c(w)\n<src> \2.h(w)\n");
}

TEST_F(DataFiles, ScriptLastLineAndCtrlZ)
{
    // CR, LF and CR LF each end a line, and the last line needs no ending. Ctrl-Z ends the whole
    // script: the name before it counts, and the "#include" after it is not reported. The literal
    // is split after \x1a because the c that follows would otherwise be read as another
    // hexadecimal digit.
    const struct {
        std::string contents, expected;
    } cases[] = {
        {"a\nb", "<> a b\n"},
        {"a\nb\x1a" "c\n", "<> a b\n"},
        {"a\x1a\n#include\n", "<> a\n"},
        {"a\r\nb\r\nc", "<> a b c\n"},
        {"a\rb\r\rc\r", "<> a b c\n"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(script(c.contents).exitLevel, -1) << c.contents;
        EXPECT_EQ(listing(), c.expected) << c.contents;
        files.clear();
    }
}

TEST_F(DataFiles, ScriptBadLinesAreReported)
{
    // A line one byte over MAX_PATH is too long, and the report shows its first 46 characters
    // only. In the last case these are p, a question mark for the NUL, and 44 more.
    const std::string longLine(MAX_PATH + 1, 'p');
    const std::string shown = "\nPath " + std::string(46, 'p') + "... too long in line ";
    // Texts with a NUL carry the s suffix, since a plain literal would end at that byte. Control
    // bytes are shown as question marks, and the caret stands under the bad one: for "ab?c" it
    // follows four spaces, two for the "> " and two for "ab".
    const struct {
        std::string contents, report;
    } cases[] = {
        {"ok\n#include\n", "Warning: Unknown script command '#include'\n"},
        {"#cmd\x1b[2J\n", "Warning: Unknown script command '#cmd?[2J'\n"},
        // a NUL byte, which no name can hold
        {"a\nab\0c\n"s, "\n> ab?c\n    ^ Bad character in filename in line 2\n"},
        // the same line on its third line, whatever the line ends
        {"a\nb\nx\0y\n"s, "\n> x?y\n   ^ Bad character in filename in line 3\n"},
        {"a\r\nb\r\nx\0y\r\n"s, "\n> x?y\n   ^ Bad character in filename in line 3\n"},
        {"a\rb\rx\0y\r"s, "\n> x?y\n   ^ Bad character in filename in line 3\n"},
        {longLine + "\n", shown + "1\n"},
        // a line too long is reported as such, bad characters or not
        {longLine + "\0\n"s, shown + "1\n"},
        {"p\0"s + longLine + "\n", "\nPath p?" + std::string(44, 'p') + "... too long in line 1\n"},
    };
    for (const auto &c : cases) {
        const auto result = script(c.contents);
        // An unknown command is worded as a warning but still counts as an error, so it too ends
        // in level 103.
        EXPECT_EQ(result.exitLevel, 103) << c.contents;
        EXPECT_EQ(result.output, heading() + c.report + ERRORS_1) << c.contents;
        files.clear();
    }
}

// UTF-8, tabs and control bytes, as a list written by find holds them.
TEST_F(DataFiles, ScriptLinesHoldEveryByteANameCan)
{
    // The tab inside "ab\tc" belongs to the name, while the one at the end of that line is
    // stripped as a blank.
    const auto result = script("caf\xc3\xa9\nab\tc\t\nx\x1b]0;t\x07\ny\x7f\n");
    EXPECT_EQ(result.exitLevel, -1) << result.output;
    EXPECT_EQ(listing(), "<> caf\xc3\xa9 ab\tc x\x1b]0;t\x07 y\x7f\n");
}

// With the commands that take files from the disk, a line that names a
// file as it stands is that file, "#" and backslashes included, and a name
// that exists is taken byte for byte, whatever wildcards it holds, and
// however long it is.
TEST_F(DataFiles, NamesOnTheDiskAreTakenAsTheyAre)
{
    options.command = 'A';
    // 255 bytes is the usual limit for one file name on Linux, so this is the longest name that
    // can exist on disk there.
    const std::string longest(255, 'n');
    for (const std::string &name : {"a#b"s, "c\\d"s, "e[1]"s, "sub/f"s, longest})
        dir.write(name, "");
    // The base path ends in a slash and is set before the script is read, because the reader looks
    // each line up beneath it.
    std::strcpy(options.basePath, (dir.path() + "/").c_str());
    // "g#h" has no file, so the part from "#" on is a comment and g is left. "sub" is a directory
    // and stands for everything in it, hence the compiled wildcard ahead of f.
    const auto result = script("a#b\nc\\d\ng#h\ne[1]\nsub\nsub/f\n" + longest + "\n");
    EXPECT_EQ(result.exitLevel, -1) << result.output;
    EXPECT_EQ(listing(), "<> a#b c\\d g e[1] " + longest + "\n<sub> \1(w) f\n");
    // The first part is the empty directory. All its names were found on disk and are marked
    // exact, except g.
    for (const DataFileName *name = files.first()->fileNames; name != nullptr; name = name->next)
        EXPECT_EQ(name->exact, std::string(name->fileName) != "g") << name->fileName;
}

TEST_F(DataFiles, ScriptReportsEveryBadLineAndGoesOn)
{
    // Reading goes on after a bad line, so "ok" is still added and the exit with level 103 comes
    // only at the end. Line numbers count every line, and the blank line before a report appears
    // only for the first.
    const auto result = script("a\0\n#bad\nb\0\nok\n"s);
    EXPECT_EQ(result.exitLevel, 103);
    EXPECT_EQ(result.output, heading() +
                                 "\n> a?\n   ^ Bad character in filename in line 1\n"
                                 "Warning: Unknown script command '#bad'\n"
                                 "> b?\n   ^ Bad character in filename in line 3\n"
                                 "\nError: 3 errors detected in script file\n");
    EXPECT_EQ(listing(), "<> ok\n");
}

TEST_F(DataFiles, ScriptStopsAtTheTenthError)
{
    std::string contents;
    std::string reports = "\n";
    // Eleven bad lines are written but only ten reports expected, so a reader that went one line
    // too far would change the output. The name after them must not reach the list either.
    for (int line = 1; line <= 11; ++line) {
        contents += "x\0\n"s;
        if (line <= 10)
            reports += "> x?\n   ^ Bad character in filename in line " + std::to_string(line) + "\n";
    }
    contents += "after\n";
    const auto result = script(contents);
    EXPECT_EQ(result.exitLevel, 103);
    EXPECT_EQ(result.output,
              heading() + reports + "\nError: Maximum level of 10 errors detected in script file\n");
    EXPECT_EQ(listing(), "");
}

TEST_F(DataFiles, ScriptThatCannotBeOpened)
{
    // A directory given as the script is treated like a missing file. Both give a warning and no
    // heading, and the program carries on.
    for (const std::string &path : {dir.file("missing"), dir.path()}) {
        const auto result = test::runCaptured([&] { files.readScript(path.c_str()); });
        EXPECT_EQ(result.exitLevel, -1);
        EXPECT_EQ(result.output, "Warning: Cannot open script file " + path + " - skipping\n");
    }
}

TEST_F(DataFiles, ScriptInStealthMode)
{
    // The heading is suppressed, but the names are still read.
    options.flags = FLAG_STEALTH;
    const auto result = script("a\n");
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(listing(), "<> a\n");
}

TEST_F(DataFiles, ScriptNameErrorsAreFatalAtOnce)
{
    options.command = 'A';
    // The second line is fatal by itself, so the exit has its level 203 instead of 103, and no
    // count of script errors follows.
    const auto result = script("a\nsrc*/x\nb\x01\n");
    EXPECT_EQ(result.exitLevel, 203);
    EXPECT_EQ(result.output, heading() + "\nError: Cannot use wildcards in external pathname src*\n");
}

}  // namespace
}  // namespace quirn
