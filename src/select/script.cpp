#include "select/script.h"

#include <cstdio>
#include <cstring>

#include "front/cli.h"
#include "system/error.h"
#include "io/fastio.h"
#include "select/wildcard.h"
#include "system/filesys.h"
#include "system/posix.h"

namespace quirn {

FILEPATHINFO *filePathListStart = nullptr;

namespace {

constexpr int MAX_LINE = 261;
constexpr int MAX_SCRIPT_ERRORS = 10;
constexpr int CTRL_Z = 0x1A;

enum class LineMark { none, badChar, tooLong };

// What reading one script line found; the text is in the line buffer.
struct ScriptLine {
    LineMark mark;     // the mark set last
    int badPosition;   // where the first bad character stands
    bool endedWithCR;
    bool endOfFile;    // the end of the file or a Ctrl-Z ended the line
};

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

FILENAMEINFO *newNameEntry(const char *compiled, int length, int wildcards)
{
    auto *entry = static_cast<FILENAMEINFO *>(allocate(sizeof(FILENAMEINFO)));
    entry->next = nullptr;
    entry->fileName = copyOf(compiled, length);
    entry->hasWildcards = wildcards;
    return entry;
}

// Appends the name part to the directory's names unless it is there already.
void addFileName(FILEPATHINFO *path, const char *compiled, int length, int wildcards)
{
    FILENAMEINFO **link = &path->fileNames;
    for (; *link != nullptr; link = &(*link)->next)
        if (std::strcmp((*link)->fileName, compiled) == 0)
            return;
    *link = newNameEntry(compiled, length, wildcards);
}

// A name with a drive, or one from the root while the base path names a
// directory of a drive, would leave the base path.
void checkBasePath(const char *drive, const char *dirPart)
{
    if (basePath[0] == '\0')
        return;
    const bool baseBelowDrive = basePath[1] == ':' && basePath[2] != '\0';
    if (drive[0] != '\0' || (dirPart[0] == '/' && baseBelowDrive))
        error(err16);
}

char *lineText()
{
    return reinterpret_cast<char *>(mrglBuffer);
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

// Reads one line into the line buffer: leading blanks, a comment behind the
// name and trailing blanks dropped, backslashes made slashes.
ScriptLine readLine(bool afterCR)
{
    ScriptLine line{LineMark::none, 0, false, false};
    char *text = lineText();
    mrglBufCount = 0;
    int c = fgetByte();
    if (c == '\n' && afterCR)
        c = fgetByte();
    while (isBlank(c))
        c = fgetByte();
    while (!endsLine(c)) {
        if (!isPrintable(c)) {
            if (line.mark == LineMark::none)
                line.badPosition = mrglBufCount;
            line.mark = LineMark::badChar;
        }
        if (c == '\\')
            c = '/';
        if (mrglBufCount < MAX_LINE)
            text[mrglBufCount++] = static_cast<char>(c);
        else
            line.mark = LineMark::tooLong;
        c = fgetByte();
        if (c == '#')
            while (!endsLine(c))
                c = fgetByte();
    }
    line.endedWithCR = c == '\r';
    line.endOfFile = c == -1 || c == CTRL_Z;
    while (mrglBufCount > 0 && isBlank(text[mrglBufCount - 1]))
        --mrglBufCount;
    text[mrglBufCount] = '\0';
    return line;
}

// The line is echoed in reports: characters that could steer the terminal
// are shown as '?', one for one, so a caret still stands under its place.
void makeShowable(char *text, int length)
{
    for (int i = 0; i < length; ++i)
        if (!isPrintable(static_cast<unsigned char>(text[i])))
            text[i] = '?';
}

void reportBadCharacter(const char *text, int position, int lineNumber)
{
    std::printf("> %s\n  %*s", text, position, "");
    std::printf(mesg33, lineNumber);
}

void reportTooLong(char *text, int lineNumber)
{
    int shown = screenWidth - static_cast<int>(std::strlen(mesg32)) - 3;
    if (shown < 0)
        shown = 0;
    if (shown < mrglBufCount)
        text[shown] = '\0';
    std::printf(mesg32, text, lineNumber);
}

// Adds the line's name or reports the line; true when it counts as an error.
bool takeLine(const ScriptLine &line, int lineNumber, bool &reportedBefore)
{
    char *text = lineText();
    if (text[0] == '\0' || text[0] == '#') {
        if (mrglBufCount < 3 || text[1] == ' ')
            return false;
        makeShowable(text, mrglBufCount);
        std::printf(warn06, text);
        return true;
    }
    if (line.mark == LineMark::none) {
        addFilespec(text);
        return false;
    }
    if (!reportedBefore)
        std::putchar('\n');
    reportedBefore = true;
    makeShowable(text, mrglBufCount);
    // A character met once the line is too long is dropped, so the line
    // stays marked too long even when that character is a bad one.
    if (line.mark == LineMark::badChar)
        reportBadCharacter(text, line.badPosition, lineNumber);
    else
        reportTooLong(text, lineNumber);
    return true;
}

}  // namespace

void addFilespec(char *name)
{
    if (std::strlen(name) >= static_cast<size_t>(PATH_BUFSIZE))
        error(err11, name);
    char dirPart[PATH_BUFSIZE];
    const int nameStart = extractPath(name, dirPart);

    char compiledName[WILD_BUFSIZE];
    char compiledDir[WILD_BUFSIZE];
    const int nameLength = compileString(name + nameStart, compiledName);
    const int nameWildcards = strHasWildcards(name + nameStart);
    const int dirLength = compileString(dirPart, compiledDir);
    const int dirWildcards = strHasWildcards(dirPart);
    if (dirWildcards && (choice == 'A' || choice == 'U'))
        error(err43, dirPart);

    FILEPATHINFO **link = &filePathListStart;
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

    auto *path = static_cast<FILEPATHINFO *>(allocate(sizeof(FILEPATHINFO)));
    std::memcpy(path->drive, drive, sizeof drive);
    path->filePath = copyOf(compiledDir, dirLength);
    path->fileNames = newNameEntry(compiledName, nameLength, nameWildcards);
    path->hasWildcards = dirWildcards;
    path->next = *link;
    *link = path;
}

void processListFile(const char *path)
{
    const int fd = hopen(path, OPEN_FLAGS_SEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY);
    if (fd == -1) {
        std::printf(warn08, path);
        return;
    }
    if (!(flags & FLAG_STEALTH))
        std::printf(mesg31, path);
    _inFD = fd;
    resetFastIn();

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

    hclose(fd);
    _inFD = -1;
    mrglBufCount = 0;
    if (errorCount != 0)
        error(err18, errorCount == MAX_SCRIPT_ERRORS ? "Maximum level of " : "", errorCount);
}

void freeFilespecs()
{
    while (filePathListStart != nullptr) {
        FILEPATHINFO *path = filePathListStart;
        filePathListStart = path->next;
        while (path->fileNames != nullptr) {
            FILENAMEINFO *name = path->fileNames;
            path->fileNames = name->next;
            hfree(name->fileName);
            hfree(name);
        }
        hfree(path->filePath);
        hfree(path);
    }
}

}  // namespace quirn
