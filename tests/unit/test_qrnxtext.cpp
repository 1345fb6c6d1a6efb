// The program's texts against the pages that describe them: every entry of
// the error table appears once in the exit-level lists of the manual page
// and of QUIRN.DOC, with its message and exit level, and the pages and the
// build carry the version of the title line.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "system/error.h"
#include "system/qrnxtext.h"
#include "testutil.h"

namespace quirn {
namespace {

struct NamedEntry {
    const char *name;
    const ErrorInfo *entry;
};

const NamedEntry ERROR_TABLE[] = {
    {"err00InternalError", &err00InternalError}, {"err01OutOfMemory", &err01OutOfMemory}, {"err02OutOfDiskSpace", &err02OutOfDiskSpace}, {"err03CannotOpenArchive", &err03CannotOpenArchive}, {"err04CannotOpenTempFile", &err04CannotOpenTempFile},
    {"err05PathNotFound", &err05PathNotFound}, {"err06CannotAccessBaseDirectory", &err06CannotAccessBaseDirectory}, {"err07CannotCreateDirectory", &err07CannotCreateDirectory}, {"err08StoppedAtUserRequest", &err08StoppedAtUserRequest}, {"err09FileError", &err09FileError},
    {"err10ArchiveDirectoryCorrupted", &err10ArchiveDirectoryCorrupted}, {"err11PathTooLong", &err11PathTooLong}, {"err12PathStartTooLong", &err12PathStartTooLong}, {"err13JoinedPathTooLong", &err13JoinedPathTooLong}, {"err14JoinedPathStartTooLong", &err14JoinedPathStartTooLong},
    {"err15PathInDirectoryTooLong", &err15PathInDirectoryTooLong}, {"err16CannotOverrideBasePath", &err16CannotOverrideBasePath}, {"err17TooManyNestingLevels", &err17TooManyNestingLevels}, {"err18ScriptFileErrors", &err18ScriptFileErrors}, {"err19NotAnArchive", &err19NotAnArchive},
    {"err20NoMatchingFilesOnDisk", &err20NoMatchingFilesOnDisk}, {"err21NoMatchingFilesInArchive", &err21NoMatchingFilesInArchive}, {"err22NoMatchingArchives", &err22NoMatchingArchives}, {"err23BadKeyFile", &err23BadKeyFile}, {"err24UnknownCommand", &err24UnknownCommand},
    {"err25UnknownDirectoryOption", &err25UnknownDirectoryOption}, {"err26UnknownOverwriteOption", &err26UnknownOverwriteOption}, {"err27UnknownViewOption", &err27UnknownViewOption}, {"err28UnknownOption", &err28UnknownOption}, {"err29MissingUserId", &err29MissingUserId},
    {"err30NoSecretKeyForUser", &err30NoSecretKeyForUser}, {"err31NoSecretKeyToDecrypt", &err31NoSecretKeyToDecrypt}, {"err32NoPublicKeyForUser", &err32NoPublicKeyForUser}, {"err33CannotReadRandomSeed", &err33CannotReadRandomSeed}, {"err34PasswordsDiffer", &err34PasswordsDiffer},
    {"err35CannotChangeDeletedArchive", &err35CannotChangeDeletedArchive}, {"err36CannotChangeMultipartArchive", &err36CannotChangeMultipartArchive}, {"err37CannotChangeEncryptedArchive", &err37CannotChangeEncryptedArchive}, {"err38CannotChangeUnencryptedArchive", &err38CannotChangeUnencryptedArchive}, {"err39CannotChangeUnitCompressedArchive", &err39CannotChangeUnitCompressedArchive},
    {"err40LongArgumentsUnsupported", &err40LongArgumentsUnsupported}, {"err41BadWildcardFormat", &err41BadWildcardFormat}, {"err42WildcardTooComplex", &err42WildcardTooComplex}, {"err43WildcardInExternalPath", &err43WildcardInExternalPath}, {"err44ConventionalAndPublicKey", &err44ConventionalAndPublicKey},
    {"err45CannotProcessEncryptedArchive", &err45CannotProcessEncryptedArchive}, {"err46PublicKeyTooLarge", &err46PublicKeyTooLarge}, {"err47CannotSignMultipart", &err47CannotSignMultipart}, {"err48SecretKeyTooLarge", &err48SecretKeyTooLarge}, {"err49ArchiveInUse", &err49ArchiveInUse},
    {"err50TooManyOpenFiles", &err50TooManyOpenFiles}, {"err51TooManyFiles", &err51TooManyFiles}, {"err52TooManyDirectories", &err52TooManyDirectories}, {"err53ArchivePast4GiB", &err53ArchivePast4GiB}, {"err54TooManyParts", &err54TooManyParts},
    {"err55BadVolumeSize", &err55BadVolumeSize},
    {"err56StandardOutputUnwritable", &err56StandardOutputUnwritable},
    {"err60StandardStreamRefused", &err60StandardStreamRefused},
    {"err61StandardInputMultipart", &err61StandardInputMultipart},
    {"err62StandardOutputTerminal", &err62StandardOutputTerminal},
};

// A message as the pages show it: what the program fills in (a run of
// format conversions, or a word in italics or in angle brackets) is this one
// mark.
constexpr char ARGUMENT = '\x01';

// One entry of a page's exit-level list.
struct Row {
    int level;
    std::string message;  // with ARGUMENT marks
    std::string meaning;
};

std::string readPage(const std::string &name)
{
    std::ifstream in(std::string(QUIRN_DOC_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string fromFormat(const std::string &format)
{
    static const std::regex conversions("(%[scdu])+");
    return std::regex_replace(format, conversions, std::string(1, ARGUMENT));
}

// A line of man(7) source as text: italic words become ARGUMENT marks, font
// changes go, the escapes the page uses become their characters.
std::string fromRoff(std::string line)
{
    static const std::regex italics(R"((\\fI[^\\]*\\f[PR])+)");
    line = std::regex_replace(line, italics, std::string(1, ARGUMENT));
    static const std::pair<const char *, const char *> escapes[] = {
        {R"(\fB)", ""}, {R"(\fP)", ""}, {R"(\fR)", ""}, {R"(\&)", ""}, {R"(\-)", "-"},
        {R"(\(aq)", "'"}, {R"(\(dq)", "\""}, {R"(\(lq)", ""}, {R"(\(rq)", ""}, {R"(\e)", "\\"},
    };
    for (const auto &[from, to] : escapes)
        for (size_t at; (at = line.find(from)) != std::string::npos;)
            line.replace(at, std::strlen(from), to);
    return line;
}

// The rows of the manual page: in EXIT STATUS, each ".TP", ".B level", a
// quoted message, ".br" and the meaning.
std::vector<Row> manPageRows(const std::string &page)
{
    std::vector<std::string> lines = linesOf(page);
    std::vector<Row> rows;
    bool inSection = false;
    static const std::regex levelLine(R"(\.B (\d+))");
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].rfind(".SH", 0) == 0)
            inSection = lines[i] == ".SH EXIT STATUS" || lines[i] == ".SH \"EXIT STATUS\"";
        std::smatch level;
        if (!inSection || lines[i] != ".TP" || i + 2 >= lines.size()
            || !std::regex_match(lines[i + 1], level, levelLine) || lines[i + 2].rfind(R"(\(lq)", 0) != 0)
            continue;
        Row row{std::stoi(level[1]), fromRoff(lines[i + 2]), {}};
        for (size_t j = i + 3; j < lines.size() && lines[j] != ".TP" && lines[j].rfind(".SH", 0) != 0; j++)
            if (lines[j] != ".br")
                row.meaning += lines[j];
        rows.push_back(row);
    }
    return rows;
}

// The rows of QUIRN.DOC: in the section "EXIT LEVELS", a level and a quoted
// message with its arguments in angle brackets, then the indented meaning.
std::vector<Row> manualRows(const std::string &manual)
{
    std::vector<std::string> lines = linesOf(manual);
    std::vector<Row> rows;
    bool inSection = false;
    static const std::regex heading(R"(\d+\. [A-Z0-9][A-Z0-9 ,/()-]+)");
    static const std::regex rowLine(R"re( {0,6}(\d+) +"(.*)")re");
    static const std::regex argument("<[^>]+>");
    for (size_t i = 0; i < lines.size(); i++) {
        if (std::regex_match(lines[i], heading))
            inSection = lines[i].find("EXIT LEVELS") != std::string::npos;
        std::smatch match;
        if (!inSection || !std::regex_match(lines[i], match, rowLine))
            continue;
        Row row{std::stoi(match[1]), std::regex_replace(match[2].str(), argument, std::string(1, ARGUMENT)), {}};
        for (size_t j = i + 1; j < lines.size() && lines[j].rfind("        ", 0) == 0; j++)
            row.meaning += lines[j];
        rows.push_back(row);
    }
    return rows;
}

// The run that asks for a feature this build lacks prints this and ends
// with this level.
Row notBuiltRow()
{
    auto result = test::runCaptured([] { notBuilt(std::string(1, ARGUMENT).c_str()); });
    std::string text = result.output;
    const std::string prefix = mesg28Error;
    EXPECT_EQ(text.rfind(prefix, 0), 0u);
    text = text.substr(prefix.size());
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return {result.exitLevel, text, {}};
}

// A message with its marks readable, for the failure reports.
std::string shown(std::string message)
{
    for (size_t at; (at = message.find(ARGUMENT)) != std::string::npos;)
        message.replace(at, 1, "<...>");
    return message;
}

// Each message of the program takes one row of its level; messages that
// differ only in what is filled in (err11PathTooLong and err13JoinedPathTooLong) take one row each.
void expectListMatchesTheProgram(const std::vector<Row> &rows, const char *page)
{
    SCOPED_TRACE(page);
    ASSERT_FALSE(rows.empty());
    std::vector<bool> used(rows.size(), false);
    auto takeRow = [&](const std::string &message, int level, const char *what) {
        for (size_t i = 0; i < rows.size(); i++) {
            if (used[i] || rows[i].message != message || rows[i].level != level)
                continue;
            used[i] = true;
            EXPECT_FALSE(rows[i].meaning.empty()) << what << " has no meaning";
            return;
        }
        ADD_FAILURE() << what << " is not listed with exit level " << level << ": " << shown(message);
    };
    for (const NamedEntry &named : ERROR_TABLE)
        takeRow(fromFormat(named.entry->message), named.entry->exitLevel, named.name);
    const Row notBuilt = notBuiltRow();
    takeRow(notBuilt.message, notBuilt.level, "the missing feature");
    takeRow(mesg29Panic, 1, "the panic");
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_TRUE(used[i]) << "not a message of the program, or listed twice: " << rows[i].level << " "
                             << shown(rows[i].message);
}

TEST(ProgramTexts, ExitLevelsOfTheManualPageAreThoseOfTheErrorTable)
{
    expectListMatchesTheProgram(manPageRows(readPage("quirn.1")), "quirn.1");
}

TEST(ProgramTexts, ExitLevelsOfQuirnDocAreThoseOfTheErrorTable)
{
    expectListMatchesTheProgram(manualRows(readPage("QUIRN.DOC")), "QUIRN.DOC");
}

// The program takes no time zone: times are stored and listed in UTC, and
// neither page says otherwise anywhere.
TEST(ProgramTexts, PagesSayTimesAreUtcThroughout)
{
    for (const char *name : {"quirn.1", "QUIRN.DOC"}) {
        std::string text;
        for (const std::string &line : linesOf(readPage(name)))
            text += fromRoff(line) + " ";
        text = std::regex_replace(text, std::regex("\\s+"), " ");
        EXPECT_NE(text.find("in UTC"), std::string::npos) << name;
        for (const char *local : {"local time", "local date", "time zone in which"})
            EXPECT_EQ(text.find(local), std::string::npos) << name << " says " << local;
    }
}

TEST(ProgramTexts, PagesAndBuildCarryTheVersionOfTheTitle)
{
    const std::string title = titleLines()[0];
    std::smatch match;
    ASSERT_TRUE(std::regex_search(title, match, std::regex(R"(Version (\S+)\.  )")));
    const std::string version = match[1];
    // project() takes numbers only: 0.78 for 0.78a0.
    const std::string numbers = QUIRN_PROJECT_VERSION;
    EXPECT_EQ(version.substr(0, numbers.size()), numbers);
    EXPECT_TRUE(version.size() == numbers.size() || !std::isdigit(static_cast<unsigned char>(version[numbers.size()])))
        << "project() has " << numbers << ", the title " << version;
    EXPECT_NE(readPage("quirn.1").find("\"QUIRN " + version + "\""), std::string::npos);
    EXPECT_NE(readPage("QUIRN.DOC").find("Version " + version), std::string::npos);
}

}  // namespace
}  // namespace quirn
