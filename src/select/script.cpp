#include "select/script.h"

#include <cstdio>
#include <cstring>

#include "select/wildcard.h"
#include "system/error.h"
#include "system/filesys.h"
#include "system/posix.h"

namespace quirn {

namespace {

constexpr int MAX_SCRIPT_ERRORS = 10;
constexpr int CTRL_Z = 0x1A;

void *allocate(size_t size)
{
    void *block = hmalloc(size);
    if (block == nullptr)
        error(err01);
    return block;
}

char *copyOf(const char *compiled, int length)
{
    auto *copy = static_cast<char *>(allocate(static_cast<size_t>(length)));
    std::memcpy(copy, compiled, static_cast<size_t>(length));
    return copy;
}

DataFileName *newNameEntry(const char *compiled, int length, int wildcards)
{
    auto *entry = static_cast<DataFileName *>(allocate(sizeof(DataFileName)));
    entry->next = nullptr;
    entry->fileName = copyOf(compiled, length);
    entry->hasWildcards = wildcards;
    return entry;
}

// Appends the name part to the directory's names unless it is there already.
void addFileName(DataFilePath *path, const char *compiled, int length, int wildcards)
{
    DataFileName **link = &path->fileNames;
    for (; *link != nullptr; link = &(*link)->next)
        if (std::strcmp((*link)->fileName, compiled) == 0)
            return;
    *link = newNameEntry(compiled, length, wildcards);
}

bool isBlank(int c)
{
    return c == ' ' || c == '\t';
}

bool endsLine(int c)
{
    return c == -1 || c == '\r' || c == '\n' || c == CTRL_Z;
}

bool isPrintable(int c)
{
    return c >= 0x20 && c <= 0x7E;
}

// The line is echoed in reports: characters that could steer the terminal
// are shown as '?', one for one, so a caret still stands under its place.
void makeShowable(char *text, int length)
{
    for (int i = 0; i < length; ++i)
        if (!isPrintable(static_cast<unsigned char>(text[i])))
            text[i] = '?';
}

void reportBadCharacter(Console &console, const char *text, int position, int lineNumber)
{
    console.warn("> %s\n  %*s", text, position, "");
    console.warn(mesg33, lineNumber);
}

}  // namespace

DataFileList::DataFileList(const Options &options, ArchiveState &archive, Console &console)
    : options_(options), archive_(archive), console_(console)
{
}

DataFileList::~DataFileList()
{
    clear();
}

void DataFileList::add(char *name)
{
    if (std::strlen(name) >= static_cast<size_t>(PATH_BUFSIZE))
        error(err11, name);
    // "./x" names x: the shell's way of writing a name of this directory.
    while (name[0] == '.' && name[1] == '/' && name[2] != '\0')
        name += 2;
    char dirPart[PATH_BUFSIZE];
    const int nameStart = extractPath(name, dirPart, archive_.hpfs != 0);

    char compiledName[WILD_BUFSIZE];
    char compiledDir[WILD_BUFSIZE];
    const int nameLength = compileString(name + nameStart, compiledName);
    const int nameWildcards = strHasWildcards(name + nameStart);
    const int dirLength = compileString(dirPart, compiledDir);
    const int dirWildcards = strHasWildcards(dirPart);
    if (dirWildcards && commandInfo(options_.command).addsFiles)
        error(err43, dirPart);

    DataFilePath **link = &first_;
    while (*link != nullptr && std::strcmp(compiledDir, (*link)->filePath) > 0)
        link = &(*link)->next;
    if (*link != nullptr && std::strcmp(compiledDir, (*link)->filePath) == 0) {
        addFileName(*link, compiledName, nameLength, nameWildcards);
        return;
    }

    char drive[3] = "";
    if (dirPart[0] != '\0' && dirPart[1] == ':') {
        const char letter = dirPart[0];
        drive[0] = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
        drive[1] = ':';
    }
    checkBasePath(drive, dirPart);

    auto *path = static_cast<DataFilePath *>(allocate(sizeof(DataFilePath)));
    std::memcpy(path->drive, drive, sizeof drive);
    path->filePath = copyOf(compiledDir, dirLength);
    path->fileNames = newNameEntry(compiledName, nameLength, nameWildcards);
    path->hasWildcards = dirWildcards;
    path->next = *link;
    *link = path;
}

// A name with a drive, or one from the root while the base path names a
// directory of a drive, would leave the base path.
void DataFileList::checkBasePath(const char *drive, const char *dirPart) const
{
    const char *base = options_.basePath;
    if (base[0] == '\0')
        return;
    const bool baseBelowDrive = base[1] == ':' && base[2] != '\0';
    if (drive[0] != '\0' || (dirPart[0] == '/' && baseBelowDrive))
        error(err16);
}

void DataFileList::readScript(const char *path)
{
    const int fd = hopen(path, OPEN_FLAGS_SEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY);
    if (fd == -1) {
        console_.warn(warn08, path);
        return;
    }
    if (!(options_.flags & FLAG_STEALTH))
        console_.print(mesg31, path);
    script_.own(fd);
    script_.reset();

    int lineNumber = 1;
    int errorCount = 0;
    bool reportedBefore = false;
    bool afterCR = false;
    for (;;) {
        const ScriptLine line = readLine(afterCR);
        afterCR = line.endedWithCR;
        if (takeLine(line, lineNumber, reportedBefore))
            ++errorCount;
        if (line.endOfFile || errorCount == MAX_SCRIPT_ERRORS)
            break;
        ++lineNumber;
    }

    script_.close();
    if (errorCount != 0)
        error(err18, errorCount == MAX_SCRIPT_ERRORS ? "Maximum level of " : "", errorCount);
}

// Reads one line into line_: leading blanks, a comment behind the name and
// trailing blanks dropped, backslashes made slashes.
DataFileList::ScriptLine DataFileList::readLine(bool afterCR)
{
    ScriptLine line{LineMark::none, 0, false, false};
    lineLength_ = 0;
    int c = script_.getByte();
    if (c == '\n' && afterCR)
        c = script_.getByte();
    while (isBlank(c))
        c = script_.getByte();
    while (!endsLine(c)) {
        if (!isPrintable(c)) {
            if (line.mark == LineMark::none)
                line.badPosition = lineLength_;
            line.mark = LineMark::badChar;
        }
        if (c == '\\')
            c = '/';
        if (lineLength_ < MAX_LINE)
            line_[lineLength_++] = static_cast<char>(c);
        else
            line.mark = LineMark::tooLong;
        c = script_.getByte();
        if (c == '#')
            while (!endsLine(c))
                c = script_.getByte();
    }
    line.endedWithCR = c == '\r';
    line.endOfFile = c == -1 || c == CTRL_Z;
    while (lineLength_ > 0 && isBlank(line_[lineLength_ - 1]))
        --lineLength_;
    line_[lineLength_] = '\0';
    return line;
}

void DataFileList::reportTooLong(int lineNumber)
{
    int shown = console_.width() - static_cast<int>(std::strlen(mesg32)) - 3;
    if (shown < 0)
        shown = 0;
    if (shown < lineLength_)
        line_[shown] = '\0';
    console_.warn(mesg32, line_, lineNumber);
}

// Adds the line's name or reports the line; true when it counts as an error.
bool DataFileList::takeLine(const ScriptLine &line, int lineNumber, bool &reportedBefore)
{
    if (line_[0] == '\0' || line_[0] == '#') {
        if (lineLength_ < 3 || line_[1] == ' ')
            return false;
        makeShowable(line_, lineLength_);
        console_.warn(warn06, line_);
        return true;
    }
    if (line.mark == LineMark::none) {
        add(line_);
        return false;
    }
    if (!reportedBefore)
        console_.warn("\n");
    reportedBefore = true;
    makeShowable(line_, lineLength_);
    // A character met once the line is too long is dropped, so the line
    // stays marked too long even when that character is a bad one.
    if (line.mark == LineMark::badChar)
        reportBadCharacter(console_, line_, line.badPosition, lineNumber);
    else
        reportTooLong(lineNumber);
    return true;
}

void DataFileList::clear()
{
    while (first_ != nullptr) {
        DataFilePath *path = first_;
        first_ = path->next;
        while (path->fileNames != nullptr) {
            DataFileName *name = path->fileNames;
            path->fileNames = name->next;
            hfree(name->fileName);
            hfree(name);
        }
        hfree(path->filePath);
        hfree(path);
    }
}

}  // namespace quirn
