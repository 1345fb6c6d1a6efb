// The command letter and the options, into the flag words and values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/cli.h"
#include "io/fastio.h"
#include "testutil.h"

namespace quirn {
namespace {

// The options every parse fills.
Options parsed;

// The translation's kinds and the comment type's word among them.
struct FlagWords {
    // This order is also the order of the nine values in each expected row of SetTheFlagWords and
    // of the list in current(), so a new word has to go into all three at the same place.
    uint16_t flags, dirFlags, overwriteFlags, viewFlags, translation, cryptFlags, multipartFlags,
        sysSpecFlags, commentType;
    // Equality covers all nine words, so a case also fails when an option sets a bit in a word the
    // row leaves at 0.
    bool operator==(const FlagWords &) const = default;
};

FlagWords current()
{
    // Only the kinds of the translation are taken; the line end byte is not part of the comparison
    // and is checked in LineEndBytes.
    return {parsed.flags,          parsed.dirFlags,          parsed.overwriteFlags,
            parsed.viewFlags,      parsed.translation.kinds, parsed.cryptFlags,
            parsed.multipartFlags, parsed.sysSpecFlags,      typeWord(parsed.commentType)};
}

void clearOptions()
{
    // All tests share the one parsed object, so without this the flags of an earlier parse would
    // still be set in the next one.
    parsed.reset();
}

// Runs doCommand and doArg over "quirn <command> <options...> ARC"; returns
// the exit level (-1 when parsing went through) and leaves the words set.
int parse(const char *command, std::vector<std::string> options, int *archiveIndex = nullptr)
{
    clearOptions();
    // The user IDs point into the arguments, which therefore outlive the call.
    static std::vector<std::string> words;
    // This replaces the strings of the previous call, so user IDs left by that call must be read
    // before parse runs again.
    words = {"quirn", command};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back("ARC");
    // The pointers are collected only once words is complete: a later push_back could move the
    // strings and leave earlier pointers dangling.
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    auto result = test::runCaptured([&] {
        doCommand(parsed, argv[1]);
        // Index 0 is the program name and 1 the command, so the options start at 2. doArg moves
        // the index on, and afterwards it is the position of the archive name.
        int index = 2;
        doArg(parsed, argv.data(), static_cast<int>(argv.size()), index);
        // Reached only when doArg returns; if parsing ends in an exit, the caller's variable keeps
        // its old value.
        if (archiveIndex != nullptr)
            *archiveIndex = index;
    });
    return result.exitLevel;
}

struct OptionCase {
    const char *command;
    std::vector<std::string> options;
    FlagWords expected;
};

TEST(Options, SetTheFlagWords)
{
    // Letters can be joined, and a letter belongs to the option before it if that option knows it.
    // In "-dr" the r is a sub-option of d and sets DIR_OPT_R, while in "-cr" c does not take it,
    // so it is read as an option of its own and sets FLAG_RECURSE. In "-vfds" v takes just the f,
    // and d and s then act as separate options. The command matters too: "-f" sets FLAG_MOVE with
    // a and nothing with v.
    const std::vector<OptionCase> cases = {
        {"a", {"-0aeirstu"}, {FLAG_STORE_ONLY | FLAG_ATTRIBUTES | FLAG_ERROR_RECOVER | FLAG_INTERACTIVE |
                              FLAG_RECURSE | FLAG_STEALTH | FLAG_TOUCH | FLAG_UNIT_COMPRESS, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a", {"-rda"}, {FLAG_RECURSE | FLAG_STORE_DIRS, DIR_ALL, 0, 0, 0, 0, 0, 0, 0}},
        {"a", {"-dr"}, {0, DIR_OPT_R, 0, 0, 0, 0, 0, 0, 0}},
        {"a", {"-dc", "-dm", "-dv"}, {0, DIR_NO_PARENTS | DIR_OPT_M | DIR_OPT_V, 0, 0, 0, 0, 0, 0, 0}},
        {"a", {"-dn"}, {FLAG_STORE_DIRS, DIR_NO_NEW, 0, 0, 0, 0, 0, 0, 0}},
        {"a", {"-ds"}, {FLAG_STORE_DIRS | FLAG_STEALTH, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a", {"-d"}, {FLAG_STORE_DIRS, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a", {"-wr"}, {FLAG_ARCH_COMMENT | FLAG_RECURSE, 0, 0, 0, 0, 0, 0, 0, 2}},
        {"a", {"-wa"}, {FLAG_ARCH_COMMENT, 0, 0, 0, 0, 0, 0, 0, 3}},
        {"a", {"-WG"}, {FLAG_ARCH_COMMENT, 0, 0, 0, 0, 0, 0, 0, 4}},
        {"a", {"-c"}, {FLAG_CRYPT, 0, 0, 0, 0, CRYPT_PASSWORD_ALL, 0, 0, 0}},
        {"a", {"-ca"}, {FLAG_CRYPT, 0, 0, 0, 0, CRYPT_PASSWORD_ALL, 0, 0, 0}},
        {"a", {"-cr"}, {FLAG_CRYPT | FLAG_RECURSE, 0, 0, 0, 0, CRYPT_PASSWORD_ALL, 0, 0, 0}},
        {"a", {"-ci"}, {FLAG_CRYPT, 0, 0, 0, 0, CRYPT_PASSWORD_FILES, 0, 0, 0}},
        {"a", {"-cs"}, {FLAG_CRYPT, 0, 0, 0, 0, CRYPT_PASSWORD_ALL | CRYPT_SECOND_KEY, 0, 0, 0}},
        {"a", {"-cpbob"}, {FLAG_CRYPT, 0, 0, 0, 0, CRYPT_PUBKEY_FILES, 0, 0, 0}},
        {"a", {"-cpalice"}, {FLAG_CRYPT, 0, 0, 0, 0, CRYPT_PUBKEY_ALL, 0, 0, 0}},
        {"a", {"-cpaalice", "-cpsbob"},
         {FLAG_CRYPT, 0, 0, 0, 0, CRYPT_PUBKEY_ALL | CRYPT_SECOND_KEY, 0, 0, 0}},
        {"a", {"-lalice"}, {0, 0, 0, 0, 0, SIGN_ARCHIVE, 0, 0, 0}},
        {"a", {"-LIalice"}, {0, 0, 0, 0, 0, SIGN_FILES, 0, 0, 0}},
        {"a", {"-f"}, {FLAG_MOVE, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"v", {"-f"}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a", {"-k"}, {FLAG_OVERWRITE_ARCHIVE, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"x", {"-k"}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a", {"-m"}, {FLAG_MULTIPART, 0, 0, 0, 0, 0, MULTIPART_WRITE, 0, 0}},
        {"x", {"-m"}, {FLAG_MULTIPART, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"x", {"-n"}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"x", {"-oa", "-on", "-os", "-op"},
         {0, 0, OVERWRITE_ALL | OVERWRITE_NONE | OVERWRITE_SMART | OVERWRITE_PROMPT, 0, 0, 0, 0, 0, 0}},
        {"v", {"-vf", "-vd", "-vs"}, {0, 0, 0, VIEW_FILES | VIEW_DIRS | VIEW_SORT, 0, 0, 0, 0, 0}},
        {"v", {"-vfds"}, {FLAG_STORE_DIRS | FLAG_STEALTH, 0, 0, VIEW_FILES, 0, 0, 0, 0, 0}},
        {"x", {"-xe", "-xp"}, {0, 0, 0, 0, XLATE_EBCDIC | XLATE_PRIME, 0, 0, 0, 0}},
        {"p", {"-xe", "-xs"}, {0, 0, 0, 0, XLATE_SMART, 0, 0, 0, 0}},
        {"x", {"-xr", "-x"}, {0, 0, 0, 0, XLATE_SMART, 0, 0, 0, 0}},
        {"x", {"-xq"}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"v", {"-xe"}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"v", {"-zLOWER"}, {0, 0, 0, 0, 0, 0, 0, SYS_LOWERCASE, 0}},
        {"a", {"-zlower"}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"x", {"-zlowerx", "-zwhatever"}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // "-" alone is the archive (a standard stream): the options end there.
        {"x", {"-", "-r"}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        // The label names the case in a failure message and also picks out the one row below that
        // ends in an exit, so it must keep the form "command option option".
        std::string label = std::string(c.command);
        for (auto &o : c.options)
            label += " " + o;
        SCOPED_TRACE(label);
        if (label == "x -xq") {
            // An unknown translation letter selects smart translation and is
            // read again as an option.
            EXPECT_EQ(parse(c.command, c.options), 108);
            continue;
        }
        EXPECT_EQ(parse(c.command, c.options), -1);
        // The comparison yields only true or false, so the trace label is what tells which case
        // failed.
        EXPECT_TRUE(current() == c.expected);
    }
}

TEST(Options, ThreadsTakeANumberFromOneOn)
{
    // 0: the option as if not given, the run's own number of workers.
    const std::vector<std::pair<std::string, int>> cases = {
        {"-zthreads=1", 1}, {"-ZTHREADS=4", 4}, {"-zthreads=064", 64}, {"-zthreads=65", 0},
        {"-zthreads=0", 0}, {"-zthreads=", 0},  {"-zthreads=2x", 0},   {"-zthreads=99999999999", 0},
        {"-zthreads", 0},
    };
    // The number is read as decimal, so "064" gives 64 and not the octal 52. A value outside 1 to
    // 64, trailing text as in "2x" or a missing number is no error: parsing goes through and the
    // default applies.
    for (const auto &[option, threads] : cases) {
        SCOPED_TRACE(option);
        ASSERT_EQ(parse("a", {option}), -1);
        EXPECT_EQ(parsed.workers, threads != 0 ? threads : defaultWorkerCount());
        EXPECT_EQ(parsed.sysSpecFlags, 0);
    }
    ASSERT_EQ(parse("x", {}), -1);
    EXPECT_GE(parsed.workers, 1);
    EXPECT_LE(parsed.workers, MAX_DEFAULT_WORKERS);
}

TEST(Options, UserIDsTakeTheRestOfTheArgument)
{
    // S directly after -CP is the sub-option: a second key, which needs a
    // main user ID as well.
    EXPECT_EQ(parse("a", {"-cpSmith"}), 200);
    // The first A and the first s are taken as sub-options whatever their case, which leaves
    // "jones" and "mith" as the IDs.
    ASSERT_EQ(parse("a", {"-cpAjones", "-cpsmith"}), -1);
    EXPECT_STREQ(parsed.mainUserID, "jones");
    EXPECT_STREQ(parsed.secUserID, "mith");
    // The ID runs to the end of the argument, blank included, so the r after it is not read as the
    // recurse option.
    ASSERT_EQ(parse("a", {"-cpbob r"}), -1);
    EXPECT_STREQ(parsed.mainUserID, "bob r");
    EXPECT_EQ(parsed.flags & FLAG_RECURSE, 0);
    // The leading i selects signing of files and is cut off the ID, giving "rene"; in "-lbob"
    // below, b is no sub-option and stays in the name.
    ASSERT_EQ(parse("a", {"-lirene"}), -1);
    EXPECT_EQ(parsed.cryptFlags, SIGN_FILES);
    EXPECT_STREQ(parsed.signerID, "rene");
    ASSERT_EQ(parse("a", {"-lbob"}), -1);
    EXPECT_EQ(parsed.cryptFlags, SIGN_ARCHIVE);
    EXPECT_STREQ(parsed.signerID, "bob");
}

TEST(Options, LineEndBytes)
{
    // After "-xx" come one or two hex digits. In "-xxar" the a is the digit and r, not being one,
    // ends the number and is read as the next option.
    struct {
        std::string option;
        uint8_t lineEnd;
        uint16_t otherFlags;
    } cases[] = {
        {"-xx0D", 0x0D, 0}, {"-xxA", 0x0A, 0}, {"-xxar", 0x0A, FLAG_RECURSE},
        {"-xl", 0x0A, 0},   {"-xr", 0x0D, 0},  {"-xa", 0x00, 0},
        {"-xx1f", 0x1F, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        ASSERT_EQ(parse("x", {c.option}), -1);
        EXPECT_EQ(parsed.translation.lineEnd, c.lineEnd);
        // The kind has to be checked besides the byte, since "-xa" selects a line end of 0x00.
        EXPECT_EQ(parsed.translation.kinds, XLATE_EOL);
        EXPECT_EQ(parsed.flags, c.otherFlags);
    }
}

TEST(Options, GetHexByte)
{
    // getHexByte moves the caller's pointer past the digits it used: two here, and one for "fG",
    // where G ends the number.
    const char *text = "0dz";
    EXPECT_EQ(getHexByte(text), 0x0D);
    EXPECT_STREQ(text, "z");
    text = "fG";
    EXPECT_EQ(getHexByte(text), 0x0F);
    EXPECT_STREQ(text, "G");
    text = "";
    getHexByte(text);
    EXPECT_STREQ(text, "");
}

TEST(Options, BasePath)
{
    ASSERT_EQ(parse("x", {"-bsome\\Dir"}), -1);
    // The case is kept as typed: Linux file systems keep case.
    EXPECT_STREQ(parsed.basePath, "some/Dir/");
    // The eight characters of the argument plus the slash added at the end.
    EXPECT_EQ(parsed.basePathLen, 9);
    // A path ending in a colon or, as below, in a slash gets no slash added.
    ASSERT_EQ(parse("x", {"-bc:"}), -1);
    EXPECT_STREQ(parsed.basePath, "c:");
    ASSERT_EQ(parse("x", {"-b/tmp/"}), -1);
    EXPECT_STREQ(parsed.basePath, "/tmp/");
    ASSERT_EQ(parse("x", {"-b"}), -1);
    EXPECT_STREQ(parsed.basePath, "");
    EXPECT_EQ(parsed.basePathLen, 0);
    // The longest path accepted: 4094 characters and the added slash make 4095. One character more
    // exits with level 100.
    ASSERT_EQ(parse("x", {"-b" + std::string(4094, 'a')}), -1);
    EXPECT_EQ(parsed.basePathLen, 4095);
    EXPECT_EQ(parse("x", {"-b" + std::string(4095, 'a')}), 100);
    EXPECT_EQ(parse("x", {"-bx?"}), 203);
}

TEST(Options, ErrorsAndTheirExitLevels)
{
    // Level 201 goes with an option the command does not allow, 204 with encryption options that
    // exclude each other, and 200 with a missing user ID: in "-cpa" the a is the sub-option and
    // nothing follows it, and "-cpsx" names a second key without a main one.
    struct {
        const char *command;
        std::vector<std::string> options;
        int level;
    } cases[] = {
        {"x", {"-j"}, 108},         {"x", {"-o"}, 108},          {"x", {"-oq"}, 108},
        {"v", {"-v"}, 108},         {"u", {"-k"}, 201},          {"r", {"-k"}, 201},
        {"f", {"-m"}, 201},         {"u", {"-m"}, 201},          {"x", {"-fm"}, 201},
        {"a", {"-ci", "-cs"}, 204}, {"a", {"-cpx", "-ci"}, 204}, {"a", {"-cpa"}, 200},
        {"a", {"-cps"}, 200},       {"a", {"-cpsx"}, 200},       {"a", {"-li"}, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options.back());
        EXPECT_EQ(parse(c.command, c.options), c.level);
    }
}

TEST(Options, OptionsEndAtTheArchiveName)
{
    int index = 0;
    // The arguments are quirn, x, -r, --, -s, ARC. The "--" is skipped and ends the options, so
    // index 4, "-s", is the archive name and sets no flag.
    ASSERT_EQ(parse("x", {"-r", "--", "-s"}, &index), -1);
    EXPECT_EQ(index, 4);
    EXPECT_EQ(parsed.flags, FLAG_RECURSE);
}

TEST(Command, Letters)
{
    for (const char *command : {"a", "D", "f", "p", "V", "x", "r", "u", "t"}) {
        auto result = test::runCaptured([&] { doCommand(parsed, command); });
        EXPECT_EQ(result.exitLevel, -1) << command;
        // The letter is accepted in either case and stored in upper case.
        EXPECT_EQ(parsed.command, std::toupper(command[0]));
    }
    // The whole word has to be one letter; a valid first letter is not enough.
    auto result = test::runCaptured([] { doCommand(parsed, "ab"); });
    EXPECT_EQ(result.exitLevel, 107);
    EXPECT_EQ(result.output, "\nError: Unknown command 'ab'\n");
    EXPECT_EQ(test::runCaptured([] { doCommand(parsed, "q"); }).exitLevel, 107);
    EXPECT_EQ(test::runCaptured([] { doCommand(parsed, ""); }).exitLevel, 107);
}

}  // namespace
}  // namespace quirn
