#include "select/script.h"

#include <cstdio>
#include <cstring>

#include "select/wildcard.h"
#include "system/entry.h"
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
        error(err01OutOfMemory);
    return block;
}

// length counts the terminator, as compileString returns it, so the copy is a complete string.
char *copyOf(const char *compiled, int length)
{
    auto *copy = static_cast<char *>(allocate(static_cast<size_t>(length)));
    std::memcpy(copy, compiled, static_cast<size_t>(length));
    return copy;
}

// The name part compiled (or as it is, when exact), with the whole name as
// it was given.
struct NamePart {
    const char *compiled;
    int length;
    bool wildcards;
    const char *typed;
    bool exact;
    bool directory;
};

char *skipDotSlash(char *name)
{
    while (name[0] == '.' && name[1] == '/' && name[2] != '\0')
        name += 2;
    return name;
}

// "dir" is "dir/*": the name of a directory made the name of every file in
// it, in expanded (PATH_BUFSIZE + 2 bytes).
char *allFilesIn(const char *name, char *expanded, const char *typed)
{
    const size_t length = std::strlen(name);
    std::snprintf(expanded, PATH_BUFSIZE + 2, "%s%s%s", name, length > 0 && name[length - 1] == '/' ? "" : "/",
                  WILD_MATCH_ALL);
    if (std::strlen(expanded) >= static_cast<size_t>(PATH_BUFSIZE))
        error(err11PathTooLong, typed);
    return skipDotSlash(expanded);
}

// source compiled into out, or copied as it is when keep; returns the
// length with the terminator.
int keepOrCompile(const char *source, bool keep, char *out)
{
    if (!keep)
        return compileString(source, out);
    std::strcpy(out, source);
    return static_cast<int>(std::strlen(out)) + 1;
}

// The directory part of a name taken as it is, as extractPath gives it but
// with every byte kept; returns where the file-name part begins.
int splitLiteral(const char *name, char *dirPart)
{
    const char *slash = std::strrchr(name, '/');
    if (slash == nullptr) {
        dirPart[0] = '\0';
        return 0;
    }
    const size_t dirLength = slash == name ? 1 : static_cast<size_t>(slash - name);
    std::memcpy(dirPart, name, dirLength);
    dirPart[dirLength] = '\0';
    return static_cast<int>(slash - name) + 1;
}

DataFileName *newNameEntry(const NamePart &part, int &count)
{
    auto *entry = static_cast<DataFileName *>(allocate(sizeof(DataFileName)));
    entry->next = nullptr;
    entry->fileName = copyOf(part.compiled, part.length);
    entry->hasWildcards = part.wildcards;
    entry->exact = part.exact;
    entry->directory = part.directory;
    entry->typed = copyOf(part.typed, static_cast<int>(std::strlen(part.typed)) + 1);
    entry->number = count++;
    return entry;
}

// Appends the name part to the directory's names unless it is there already.
void addFileName(DataFilePath *path, const NamePart &part, int &count)
{
    DataFileName **link = &path->fileNames;
    for (; *link != nullptr; link = &(*link)->next)
        if (std::strcmp((*link)->fileName, part.compiled) == 0 && (*link)->exact == part.exact)
            return;
    *link = newNameEntry(part, count);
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
    console.warn(mesg33ScriptBadCharacter, lineNumber);
}

}  // namespace

bool nameMatches(const DataFileName &entry, const char *name)
{
    if (entry.exact)
        return std::strcmp(entry.fileName, name) == 0;
    return matchString(entry.fileName, name, entry.hasWildcards) != 0;
}

DataFileList::DataFileList(const Options &options, ArchiveState &archive, Console &console)
    : options_(options), archive_(archive), console_(console)
{
}

DataFileList::~DataFileList()
{
    clear();
}

// A name that exists on the disk as it was given (below the base path) is
// taken as it is, whatever wildcard characters it holds; a directory stands
// for every file in it. Only for the commands that take files from the disk.
DataFileList::OnDisk DataFileList::onDisk(const char *name) const
{
    const CommandInfo &command = commandInfo(options_.command);
    if (!command.packs)
        return OnDisk::no;
    char path[2 * PATH_BUFSIZE];
    std::snprintf(path, sizeof path, "%s%s", options_.basePath, name);
    switch (hpathKind(path)) {
    case PathKind::directory:
        return command.addsFiles ? OnDisk::directory : OnDisk::no;
    case PathKind::other:
        return OnDisk::file;
    default:
        return OnDisk::no;
    }
}

void DataFileList::add(char *name)
{
    if (std::strlen(name) >= static_cast<size_t>(PATH_BUFSIZE))
        error(err11PathTooLong, name);
    char typed[PATH_BUFSIZE];
    std::strcpy(typed, name);
    // "./x" names x: the shell's way of writing a name of this directory.
    name = skipDotSlash(name);
    const OnDisk disk = onDisk(name);
    char expanded[PATH_BUFSIZE + 2];
    if (disk == OnDisk::directory)
        name = allFilesIn(name, expanded, typed);
    const bool literal = disk != OnDisk::no;
    char dirPart[PATH_BUFSIZE];
    const int nameStart = literal ? splitLiteral(name, dirPart) : extractPath(name, dirPart, archive_.hpfs);

    // A name and a directory taken as they are keep their bytes, uncompiled.
    char compiledName[PATH_BUFSIZE];
    char compiledDir[PATH_BUFSIZE];
    NamePart part{compiledName, 0, 0, typed, disk == OnDisk::file, disk == OnDisk::directory};
    part.length = keepOrCompile(name + nameStart, part.exact, compiledName);
    part.wildcards = !part.exact && strHasWildcards(name + nameStart);
    const int dirLength = keepOrCompile(dirPart, literal, compiledDir);
    const bool dirWildcards = !literal && strHasWildcards(dirPart);
    if (dirWildcards && commandInfo(options_.command).addsFiles)
        error(err43WildcardInExternalPath, dirPart);

    DataFilePath **link = &first_;
    while (*link != nullptr && std::strcmp(compiledDir, (*link)->filePath) > 0)
        link = &(*link)->next;
    if (*link != nullptr && std::strcmp(compiledDir, (*link)->filePath) == 0) {
        addFileName(*link, part, nameCount_);
        return;
    }

    char drive[3] = "";
    if (!literal && dirPart[0] != '\0' && dirPart[1] == ':') {
        const char letter = dirPart[0];
        drive[0] = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
        drive[1] = ':';
    }
    checkBasePath(drive, dirPart);

    auto *path = static_cast<DataFilePath *>(allocate(sizeof(DataFilePath)));
    std::memcpy(path->drive, drive, sizeof drive);
    path->filePath = copyOf(compiledDir, dirLength);
    path->fileNames = newNameEntry(part, nameCount_);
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
        error(err16CannotOverrideBasePath);
}

void DataFileList::readScript(const char *path)
{
    const int fd = hopen(path, OPEN_FLAGS_SEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY);
    if (fd == -1) {
        console_.warn(warn08CannotOpenScriptFile, path);
        return;
    }
    if (!(options_.flags & FLAG_STEALTH))
        console_.print(mesg31ProcessingScript, path);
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
        error(err18ScriptFileErrors, errorCount == MAX_SCRIPT_ERRORS ? "Maximum level of " : "", errorCount);
}

// Reads one line into line_: leading blanks, a comment behind the name and
// trailing blanks dropped, backslashes made slashes. raw_ keeps the line as
// it stands, comment and backslashes included, blanks around it dropped.
// Every byte that a name can hold may stand in a line; a NUL byte makes it
// bad.
DataFileList::ScriptLine DataFileList::readLine(bool afterCR)
{
    ScriptLine line{LineMark::none, 0, false, false, true};
    lineLength_ = 0;
    int rawLength = 0;
    bool inComment = false;
    int c = script_.getByte();
    if (c == '\n' && afterCR)
        c = script_.getByte();
    while (isBlank(c))
        c = script_.getByte();
    while (!endsLine(c)) {
        if (rawLength < MAX_LINE)
            raw_[rawLength++] = static_cast<char>(c);
        else
            line.rawKept = false;
        if (!inComment) {
            if (c == '\0') {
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
        }
        c = script_.getByte();
        inComment = inComment || c == '#';
    }
    line.endedWithCR = c == '\r';
    line.endOfFile = c == -1 || c == CTRL_Z;
    while (lineLength_ > 0 && isBlank(line_[lineLength_ - 1]))
        --lineLength_;
    line_[lineLength_] = '\0';
    while (rawLength > 0 && isBlank(raw_[rawLength - 1]))
        --rawLength;
    raw_[rawLength] = '\0';
    return line;
}

void DataFileList::reportTooLong(int lineNumber)
{
    int shown = console_.width() - static_cast<int>(std::strlen(mesg32ScriptPathTooLong)) - 3;
    if (shown < 0)
        shown = 0;
    if (shown < lineLength_)
        line_[shown] = '\0';
    console_.warn(mesg32ScriptPathTooLong, line_, lineNumber);
}

// Adds the line's name or reports the line; true when it counts as an error.
bool DataFileList::takeLine(const ScriptLine &line, int lineNumber, bool &reportedBefore)
{
    if (line_[0] == '\0' || line_[0] == '#') {
        if (lineLength_ < 3 || line_[1] == ' ')
            return false;
        makeShowable(line_, lineLength_);
        console_.warn(warn06UnknownScriptCommand, line_);
        return true;
    }
    if (line.mark == LineMark::none) {
        // A line that names a file on the disk as it stands is that file,
        // "#" and backslashes included.
        const bool whole = line.rawKept && std::strcmp(raw_, line_) != 0 && onDisk(raw_) != OnDisk::no;
        add(whole ? raw_ : line_);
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
            hfree(name->typed);
            hfree(name);
        }
        hfree(path->filePath);
        hfree(path);
    }
    nameCount_ = 0;
}

}  // namespace quirn
