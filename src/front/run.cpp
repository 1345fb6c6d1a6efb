#include "front/run.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "archive/prompt.h"
#include "archive/viewfile.h"
#include "compress/legacy.h"
#include "crypt/legacy.h"
#include "system/error.h"
#include "io/fastio.h"
#include "select/frontend.h"
#include "select/script.h"
#include "select/wildcard.h"
#include "system/ea.h"
#include "system/filesys.h"
#include "system/posix.h"

namespace quirn {

namespace {

constexpr char QRNX_EXT[] = ".qrn";
constexpr char ARCHIVE_EXT_TEXT[] = ".QRN";
constexpr char ARCHIVE_SEARCH[] = "*.QRN";
constexpr char SCRIPT_SEARCH[] = "*.*";

char upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// dir + "/" + name into buffer (no "/" after an empty dir or one that ends
// in '/' or ':'); err11 when it does not fit a path.
void joinPath(char *buffer, const char *dir, const char *name)
{
    size_t dirLength = std::strlen(dir);
    size_t nameLength = std::strlen(name);
    bool separator = dirLength > 0 && dir[dirLength - 1] != '/' && dir[dirLength - 1] != ':';
    size_t length = dirLength + (separator ? 1 : 0) + nameLength;
    static char joined[2 * PATH_BUFSIZE + 2];
    std::memcpy(joined, dir, dirLength);
    if (separator)
        joined[dirLength] = '/';
    std::memcpy(joined + length - nameLength, name, nameLength + 1);
    if (length > static_cast<size_t>(MAX_PATH))
        error(err11, joined);
    std::memcpy(buffer, joined, length + 1);
}

}  // namespace

void Run::setUpCompressor(const char *firstArgument)
{
    switch (upper(firstArgument[0])) {
    case 'T':
    case 'X':
    case 'P':
        initPack(0);
        state_.packSetUp = true;
        break;
    case 'D':
        break;
    default:
        initPack(1);
        state_.packSetUp = true;
        break;
    }
}

// Steps from the archive argument to the compiled archive pattern.
void Run::takeArchiveName(const char *argument)
{
    if (std::strlen(argument) >= 256)
        error(err11, argument);
    std::strcpy(archiveFileName, argument);
    state_.namePos = extractPath(archiveFileName, state_.searchDir);
    archiveDrive = (archiveFileName[0] != 0 && archiveFileName[1] == ':')
                       ? static_cast<uint8_t>(upper(archiveFileName[0]) - 64)
                       : 0;

    int length = static_cast<int>(std::strlen(archiveFileName));
    state_.extPos = length;
    for (int i = length - 1; i >= state_.namePos; i--) {
        if (archiveFileName[i] == '.') {
            state_.extPos = i;
            break;
        }
    }
    isHPFS = queryFilesystemType(archiveFileName);

    // The file-name part with the archive extension. It is appended as the
    // text ".QRN", which matches like the compiled extension (letters match
    // in any case) and keeps a bad pattern's message readable.
    char source[PATH_BUFSIZE + sizeof ARCHIVE_EXT_TEXT];
    int baseLength = state_.extPos - state_.namePos;
    std::memcpy(source, archiveFileName + state_.namePos, static_cast<size_t>(baseLength));
    std::strcpy(source + baseLength, ARCHIVE_EXT_TEXT);
    compileString(source, state_.archivePattern);
}

// An "@" argument: every file of its directory whose name matches its name
// part is read as a script file, in directory order.
void Run::takeScriptFiles(char *argument)
{
    if (std::strlen(argument) > static_cast<size_t>(MAX_PATH))
        error(err11, argument);
    char dir[PATH_BUFSIZE];
    int namePos = extractPath(argument, dir);
    const char *name = argument + namePos;
    char pattern[WILD_BUFSIZE];
    compileString(name, pattern);
    int wildcard = strHasWildcards(name);

    char search[PATH_BUFSIZE];
    joinPath(search, dir, SCRIPT_SEARCH);
    FILEINFO info;
    if (findFirst(search, 0, &info)) {
        do {
            if (matchString(pattern, info.fName, wildcard)) {
                char path[PATH_BUFSIZE];
                joinPath(path, dir, info.fName);
                processListFile(path);
            }
        } while (findNext(&info));
    }
    findEnd(&info);
}

void Run::takeDataFiles(char **argv, int argc, int index)
{
    if (index >= argc) {
        char all[PATH_BUFSIZE];
        std::strcpy(all, WILD_MATCH_ALL);
        addFilespec(all);
        return;
    }
    for (; index < argc; index++) {
        if (argv[index][0] == '@')
            takeScriptFiles(argv[index] + 1);
        else
            addFilespec(argv[index]);
    }
}

// Only "A" creates an archive, and never one whose base name holds
// wildcards: err22 instead.
void Run::requireCreatableName()
{
    if (state_.command != 'A' || hasWildcards(archiveFileName + state_.namePos, state_.extPos - state_.namePos))
        error(err22);
    state_.createArchive = true;
}

// Looks for the first archive; decides whether one is to be created.
void Run::findArchives()
{
    char search[PATH_BUFSIZE];
    joinPath(search, state_.searchDir, ARCHIVE_SEARCH);
    if (!findFirst(search, 0, &state_.archiveInfo))
        requireCreatableName();
}

// Makes archiveFileName name the archive to work on next; false when the
// current search entry is not one of the matching archives.
bool Run::chooseArchive()
{
    if (state_.createArchive) {
        std::strcpy(archiveFileName + state_.extPos, QRNX_EXT);
        std::strcpy(errorFileName, archiveFileName);
        return true;
    }
    if (!matchString(state_.archivePattern, state_.archiveInfo.fName, 1))
        return false;
    joinPath(archiveFileName, state_.searchDir, state_.archiveInfo.fName);
    return addArchiveName(state_.archiveInfo.fName) == 0;
}

void Run::resetArchiveState()
{
    secFileFD = -1;
    dirFileFD = -1;
    errorFD = -1;
    archiveFD = -1;
    oldArcEnd = 0;
    addingInPlace = false;
    resetArcDir();
    overWriteEntry = 0;
    // Every archive starts a new compression unit. Unit compression is
    // only known once the directory is read, so the mark is always set:
    // outside unit mode every member starts fresh anyway.
    firstFile = 1;
}

// Opens the archive as the command needs it and reads its directory.
void Run::openArchive()
{
    int fd;
    if (choice != 'A' && choice != 'U') {
        fd = hopen(archiveFileName, OPEN_FLAGS_RANDOMSEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READWRITE);
        if (fd == -1)
            fd = hopen(archiveFileName, OPEN_FLAGS_RANDOMSEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY);
        if (fd == -1)
            error(err03, archiveFileName);
        archiveFD = _inFD = fd;
        readArcDir(choice == 'D' || choice == 'F' || choice == 'R');
    } else if (state_.createArchive) {
        fd = hcreat(archiveFileName, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
        if (fd == -1)
            error(err03, archiveFileName);
        archiveFD = errorFD = _outFD = fd;
    } else {
        fd = hopen(archiveFileName, OPEN_FLAGS_SEQUENTIAL | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
        if (fd == -1)
            error(err03, archiveFileName);
        archiveFD = _inFD = _outFD = fd;
        readArcDir(1);
        for (FILEHDR *member = fileHdrStartPtr; member != nullptr; member = member->next)
            if (member->next == nullptr)
                oldArcEnd = static_cast<int32_t>(member->dataOffset + member->dataLength + member->auxDataLen);
        getArcdirState(oldHdrlistEnd, oldDirEnd);
        addingInPlace = true;
        if (hlseek(fd, oldArcEnd + 4, FILE_BEGIN) == -1)
            fileError();
    }
}

// The second pass of an update (freshen) or of a moving extraction (delete).
void Run::secondPass(char command)
{
    choice = command;
    oldArcEnd = 0;
    addingInPlace = false;
    vlseek(0, FILE_BEGIN);
    moveDeletePass = command == 'D';
    handleArchive();
    moveDeletePass = false;
}

void Run::closeArchive()
{
    if (choice != 'D' && choice != 'F' && choice != 'R') {
        hclose(archiveFD);
        archiveFD = -1;
    }
    closeDirDataFile();
    // An archive the run has written is marked with its type.
    const bool written = choice != 'V' && choice != 'T' && choice != 'X' && choice != 'P';
    if (archiveChanged && written && !(flags & FLAG_MULTIPART))
        setExtraInfo(archiveFileName);
    if (archiveChanged && (flags & FLAG_MOVE))
        wipeFilePaths();
}

void Run::processArchive()
{
    choice = state_.command;
    if (!(flags & FLAG_STEALTH)) {
        char shown[PATH_BUFSIZE];
        std::printf(mesg44, showable(archiveFileName, shown));
    }
    resetArchiveState();
    archiveChanged = 0;
    openArchive();
    state_.nothingOpened = false;
    handleArchive();
    if (state_.command == 'U')
        secondPass('F');
    else if (state_.command == 'X' && (flags & FLAG_MOVE))
        secondPass('D');
    closeArchive();
    state_.workDone = state_.workDone || archiveChanged;
}

void Run::runArchives()
{
    for (;;) {
        if (chooseArchive())
            processArchive();
        if (state_.createArchive || (flags & FLAG_MULTIPART))
            break;
        if (findNext(&state_.archiveInfo))
            continue;
        if (state_.command == 'A' && state_.nothingOpened) {
            requireCreatableName();
            continue;
        }
        break;
    }
}

void Run::endRun()
{
    findEnd(&state_.archiveInfo);
    if (!state_.workDone) {
        if (choice == 'F') {
            std::puts(mesg45);
            recovery_.closeFiles();
        } else if (state_.nothingOpened) {
            error(err22);
        } else {
            error((state_.command == 'A' || state_.command == 'R') ? err20 : err21);
        }
    }
    if (state_.command == 'V')
        showTotals();
    endCrypt();
    if (state_.packSetUp)
        endPack();
    endArcDir();
    theStreams().setWipe((flags & FLAG_CRYPT) != 0);
    freeFilespecs();
    freeArchiveNames();
    std::puts(mesg46);
}

int Run::execute(int argc, char **argv)
{
    try {
        start(argc, argv);
    } catch (const ProgramExit &exit) {
        return recovery_.recover(exit);
    }
    std::fflush(stdout);
    return 0;
}

void Run::start(int argc, char **argv)
{
    showTitle();
    installBreakHandler();
    initFastIO();
    setDateFormat();
    getScreenSize();
    state_.nothingOpened = true;
    if (argc > 1)
        setUpCompressor(argv[1]);
    initArcDir();
    if (argc <= 2)
        showHelp();

    doCommand(theOptions(), argv[1]);
    state_.command = theOptions().command;
    choice = state_.command;
    int index = 2;
    doArg(theOptions(), argv, argc, index);
    if (cryptFlags != 0)
        notBuilt("Encryption and signatures");
    // Overwriting the archive is a matter of adding only.
    if (choice != 'A')
        flags &= static_cast<uint16_t>(~FLAG_OVERWRITE_ARCHIVE);
    if (index >= argc)
        showHelp();
    takeArchiveName(argv[index++]);
    if (flags & FLAG_OVERWRITE_ARCHIVE)
        requireCreatableName();
    takeDataFiles(argv, argc, index);
    findArchives();
    initCrypt();

    runArchives();
    endRun();
}

int quirnMain(int argc, char **argv)
{
    Run run;
    return run.execute(argc, argv);
}

}  // namespace quirn
