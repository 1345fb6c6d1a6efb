#include "front/run.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <memory>
#include <new>

#include "arcdir/journal.h"
#include "front/cli.h"
#include "front/stdarchive.h"
#include "select/wildcard.h"
#include "system/ea.h"
#include "system/error.h"
#include "system/filesys.h"
#include "system/posix.h"
#include "system/qrnxtext.h"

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
// in '/' or ':'); err11PathTooLong when it does not fit a path.
void joinPath(char *buffer, const char *dir, const char *name)
{
    size_t dirLength = std::strlen(dir);
    size_t nameLength = std::strlen(name);
    bool separator = dirLength > 0 && dir[dirLength - 1] != '/' && dir[dirLength - 1] != ':';
    size_t length = dirLength + (separator ? 1 : 0) + nameLength;
    char joined[2 * PATH_BUFSIZE + 2];
    std::memcpy(joined, dir, dirLength);
    if (separator)
        joined[dirLength] = '/';
    std::memcpy(joined + length - nameLength, name, nameLength + 1);
    if (length > static_cast<size_t>(MAX_PATH))
        error(err11PathTooLong, joined);
    std::memcpy(buffer, joined, length + 1);
}

}  // namespace

// Steps from the archive argument to the compiled archive pattern.
void Run::takeArchiveName(const char *argument)
{
    // Room for the extension behind the longest path.
    if (std::strlen(argument) + sizeof QRNX_EXT > static_cast<size_t>(PATH_BUFSIZE))
        error(err11PathTooLong, argument);
    archive_.standardStream = isStandardStreamName(argument);
    std::strcpy(archive_.fileName, argument);
    // The host knows from the start whether the file system keeps case.
    archive_.hpfs = queryFilesystemType(archive_.fileName) != 0;
    state_.namePos = extractPath(archive_.fileName, state_.searchDir, archive_.hpfs);
    archive_.drive = (archive_.fileName[0] != 0 && archive_.fileName[1] == ':')
                       ? static_cast<uint8_t>(upper(archive_.fileName[0]) - 64)
                       : 0;

    // A dot does not begin an extension that is replaced: the archive
    // extension is appended unless the name already ends in it.
    const int length = static_cast<int>(std::strlen(archive_.fileName));
    const int extLength = static_cast<int>(sizeof QRNX_EXT) - 1;
    state_.typedExtension = length - state_.namePos > extLength &&
                            strcasecmp(archive_.fileName + length - extLength, QRNX_EXT) == 0;
    state_.extPos = state_.typedExtension ? length - extLength : length;

    // The file-name part with the archive extension. It is appended as the
    // text ".QRN", which matches like the compiled extension (letters match
    // in any case) and keeps a bad pattern's message readable.
    char source[PATH_BUFSIZE + sizeof ARCHIVE_EXT_TEXT];
    int baseLength = state_.extPos - state_.namePos;
    std::memcpy(source, archive_.fileName + state_.namePos, static_cast<size_t>(baseLength));
    std::strcpy(source + baseLength, ARCHIVE_EXT_TEXT);
    compileString(source, state_.archivePattern);
}

// An "@" argument: every file of its directory whose name matches its name
// part is read as a script file, in directory order.
void Run::takeScriptFiles(char *argument)
{
    if (std::strlen(argument) > static_cast<size_t>(MAX_PATH))
        error(err11PathTooLong, argument);
    char dir[PATH_BUFSIZE];
    int namePos = extractPath(argument, dir, archive_.hpfs);
    const char *name = argument + namePos;
    char pattern[WILD_BUFSIZE];
    compileString(name, pattern);
    const bool wildcard = strHasWildcards(name);

    char search[PATH_BUFSIZE];
    joinPath(search, dir, SCRIPT_SEARCH);
    FILEINFO info;
    if (findFirst(search, 0, &info)) {
        do {
            if (matchString(pattern, info.fName, wildcard)) {
                char path[PATH_BUFSIZE];
                joinPath(path, dir, info.fName);
                objects_.dataFiles.readScript(path);
            }
        } while (findNext(&info));
    } else {
        stopAtHostLimit();
    }
    findEnd(&info);
}

void Run::takeDataFiles(char **argv, int argc, int index)
{
    if (index >= argc) {
        char all[PATH_BUFSIZE];
        std::strcpy(all, WILD_MATCH_ALL);
        objects_.dataFiles.add(all);
        return;
    }
    for (; index < argc; index++) {
        if (argv[index][0] == '@')
            takeScriptFiles(argv[index] + 1);
        else
            objects_.dataFiles.add(argv[index]);
    }
}

// Only "A" creates an archive, and never one whose base name holds
// wildcards: err22NoMatchingArchives instead.
void Run::requireCreatableName()
{
    if (state_.command != 'A' || hasWildcards(archive_.fileName + state_.namePos, state_.extPos - state_.namePos))
        error(err22NoMatchingArchives);
    state_.createArchive = true;
}

// Whether the archive directory holds an archive that the pattern takes.
bool Run::anyArchiveMatches()
{
    char search[PATH_BUFSIZE];
    joinPath(search, state_.searchDir, ARCHIVE_SEARCH);
    FILEINFO info;
    bool matched = false;
    if (findFirst(search, 0, &info)) {
        do
            matched = matchString(state_.archivePattern, info.fName, true);
        while (!matched && findNext(&info));
    } else {
        stopAtHostLimit();
    }
    findEnd(&info);
    return matched;
}

// A name typed without the archive extension and without wildcards names
// the file of exactly that name when no archive with the extension is
// there: so an archive of any name can be used.
bool Run::findExactName()
{
    if (state_.typedExtension || hasWildcards(archive_.fileName + state_.namePos, state_.extPos - state_.namePos) ||
        (options_.flags & FLAG_OVERWRITE_ARCHIVE) || anyArchiveMatches())
        return false;
    FILEINFO info;
    const bool found = findFirst(archive_.fileName, 0, &info) != 0;
    if (!found)
        stopAtHostLimit();
    findEnd(&info);
    return found && !(info.fAttr & FILE_DIRECTORY) && std::strcmp(info.fName, archive_.fileName + state_.namePos) == 0;
}

// Looks for the first archive; decides whether one is to be created.
void Run::findArchives()
{
    if (archive_.standardStream) {
        state_.createArchive = state_.command == 'A';
        return;
    }
    if (findExactName()) {
        state_.exactName = true;
        return;
    }
    char search[PATH_BUFSIZE];
    joinPath(search, state_.searchDir, ARCHIVE_SEARCH);
    if (!findFirst(search, 0, &state_.archiveInfo)) {
        stopAtHostLimit();
        requireCreatableName();
    }
}

// Makes archive_.fileName name the archive to work on next; false when the
// current search entry is not one of the matching archives.
bool Run::chooseArchive()
{
    if (archive_.standardStream)
        return true;
    if (state_.createArchive) {
        if (!state_.typedExtension)
            std::strcpy(archive_.fileName + state_.extPos, QRNX_EXT);
        std::strcpy(archive_.errorFile.name, archive_.fileName);
        return true;
    }
    if (state_.exactName)
        return !objects_.archiveRun.addArchiveName(archive_.fileName + state_.namePos);
    if (!matchString(state_.archivePattern, state_.archiveInfo.fName, true))
        return false;
    joinPath(archive_.fileName, state_.searchDir, state_.archiveInfo.fName);
    return !objects_.archiveRun.addArchiveName(state_.archiveInfo.fName);
}

// Opens the archive with the lock its command needs: a run that changes it
// holds it alone, runs that only read it share it. A run that holds it
// already is waited for a short while; err49ArchiveInUse when it keeps it.
int Run::lockArchive(int access, bool alone)
{
    const int sharing = alone ? OPEN_SHARE_DENYREADWRITE : OPEN_SHARE_DENYWRITE;
    const int fd = hopenLocked(archive_.fileName, OPEN_FLAGS_RANDOMSEQUENTIAL | sharing | access, ARCHIVE_LOCK_WAIT_MS);
    if (fd == HOST_IN_USE)
        error(err49ArchiveInUse, archive_.fileName);
    return fd;
}

// A new archive: nothing of it exists on the disk yet.
void Run::startCreated(int fd)
{
    Streams &streams = objects_.streams;
    std::strcpy(archive_.errorFile.name, archive_.fileName);
    archive_.fd = archive_.errorFile.fd = fd;
    streams.out.use(fd);
    streams.out.setMultipart((options_.multipartFlags & MULTIPART_WRITE) != 0);
    dropStaleJournal(archive_.fileName);
}

// An existing archive that members are added to in place, its old
// directory saved in the journal first.
void Run::startInPlace(int fd)
{
    Streams &streams = objects_.streams;
    archive_.fd = fd;
    streams.in.use(fd);
    streams.out.use(fd);
    objects_.dirIO.readArcDir(true);
    // Adding writes over the old directory, which a failure writes back:
    // under a file-size limit below the archive's end it could not be,
    // so nothing is started, as on a disk that is full.
    if (!hwritableToEnd(fd))
        error(err02OutOfDiskSpace);
    ArcDir &tree = objects_.tree;
    for (FILEHDR *member = tree.fileHdrStartPtr; member != nullptr; member = member->next)
        if (member->next == nullptr)
            archive_.oldArcEnd = static_cast<int64_t>(member->dataOffset + member->dataLength + member->auxDataLen);
    tree.getArcdirState(tree.oldHdrlistEnd, tree.oldDirEnd);
    archive_.addingInPlace = true;
    writeJournal(archive_, archive_.oldArcEnd + QUIRN_ID_SIZE);
    if (hlseek(fd, archive_.oldArcEnd + QUIRN_ID_SIZE, FILE_BEGIN) == -1)
        fileError();
}

// A to "-": a new archive on standard output, which nothing deletes.
void Run::startOnStandardOutput()
{
    archive_.fd = state_.outputFd;
    state_.outputFd = -1;
    objects_.streams.out.use(archive_.fd);
    objects_.streams.out.setMultipart(false);
}

// A: the archive is added to where it exists and created where it does
// not, also when a run beside this one created or deleted it meanwhile.
// With -K an existing archive is written anew beside itself (a multipart
// archive, whose disks are written one by one, in its place).
void Run::openForAdding()
{
    const bool overwrite = (options_.flags & FLAG_OVERWRITE_ARCHIVE) != 0;
    const bool multipart = (options_.multipartFlags & MULTIPART_WRITE) != 0;
    if (archive_.standardStream) {
        startOnStandardOutput();
        return;
    }
    if (multipart && options_.volumeSize != 0)
        objects_.disks.checkFirstVolume();
    if (overwrite && multipart) {
        const int fd = hcreat(archive_.fileName, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
        if (fd == -1) {
            stopAtHostLimit();
            error(err03CannotOpenArchive, archive_.fileName);
        }
        startCreated(fd);
        return;
    }
    constexpr int ATTEMPTS = 4;
    bool create = state_.createArchive && !overwrite;
    for (int attempt = 0; attempt < ATTEMPTS; attempt++, create = !create) {
        if (create) {
            const int fd = hcreateNew(archive_.fileName, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
            if (fd >= 0) {
                startCreated(fd);
                return;
            }
            if (fd != HOST_EXISTS)
                break;
            continue;
        }
        const int fd = lockArchive(OPEN_ACCESS_READWRITE, true);
        if (fd < 0)
            continue;
        if (overwrite) {
            archive_.fd = fd;
            archive_.newCopyAside = true;
            return;
        }
        // A multipart archive is only ever written whole and anew.
        if (multipart)
            error(err36CannotChangeMultipartArchive);
        startInPlace(fd);
        return;
    }
    stopAtHostLimit();
    error(err03CannotOpenArchive, archive_.fileName);
}

// Opens the archive to read it, locked for a change when it is to be
// changed.
int Run::openToRead(bool changes)
{
    int fd = lockArchive(OPEN_ACCESS_READWRITE, changes);
    if (fd == -1)
        fd = lockArchive(OPEN_ACCESS_READONLY, changes);
    if (fd == -1) {
        stopAtHostLimit();
        error(err03CannotOpenArchive, archive_.fileName);
    }
    return fd;
}

// Opens the archive as the command needs it and reads its directory; every
// archive starts a new compression unit.
void Run::openArchive()
{
    const char choice = archive_.choice;
    if (choice == 'A') {
        openForAdding();
    } else {
        if (choice == 'U' && (options_.multipartFlags & MULTIPART_WRITE))
            error(err36CannotChangeMultipartArchive);
        const CommandInfo &command = commandInfo(choice);
        if (archive_.standardStream)
            spoolStandardInput(archive_);
        else
            archive_.fd = openToRead(changesArchive(command) || (choice == 'X' && (options_.flags & FLAG_MOVE)));
        objects_.streams.in.use(archive_.fd);
        objects_.dirIO.readArcDir(changesArchive(command));
        // Its other parts would be looked for beside a file that has no
        // name.
        if (archive_.standardStream && archive_.facts.multipart)
            error(err61StandardInputMultipart);
    }
    objects_.compressor.startArchive(archive_.facts.unitCompressed);
}

// The second pass of a moving extraction: the members just extracted are
// deleted.
void Run::deleteExtracted()
{
    ArchiveRun &archiveRun = objects_.archiveRun;
    archive_.choice = 'D';
    objects_.streams.in.seek(0, FILE_BEGIN);
    archiveRun.moveDeletePass = true;
    archiveRun.handleArchive();
    archiveRun.moveDeletePass = false;
}

void Run::closeArchive()
{
    const CommandInfo &pass = commandInfo(archive_.choice);
    if (archive_.fd != -1) {
        hclose(archive_.fd);
        archive_.fd = -1;
    }
    objects_.dirIO.closeDirDataFile();
    objects_.dirIO.closeSecDataFile();
    // An archive the run has written is marked with its type.
    if (archive_.archiveChanged && changesArchive(pass) && !archive_.facts.multipart && !archive_.standardStream)
        setExtraInfo(archive_.fileName);
}

// Once the change is on the disk an interrupt no longer undoes it: one that
// came since the commit is taken now, and the run says that the change was
// made. It then stops only where work is left: files to delete for -F, or
// another archive.
void Run::endChange()
{
    if (!archive_.committed)
        return;
    archive_.committed = false;
    releaseBreaks();
    if (!breakRecorded())
        return;
    clearBreak();
    char shown[PATH_BUFSIZE];
    objects_.console.warn(changeKept, showable(archive_.fileName, shown));
    state_.stoppedAfterChange = true;
}

// The run was interrupted after a change: it ends here, with err08StoppedAtUserRequest when
// another archive was still to be done.
void Run::stopAfterChange()
{
    if (state_.createArchive || state_.exactName || archive_.facts.multipart)
        return;
    while (findNext(&state_.archiveInfo))
        if (chooseArchive())
            error(err08StoppedAtUserRequest);
}

// A command that writes members asks for the passwords it encrypts with
// once, before the first archive; the others ask when they meet a key
// packet that needs one.
void Run::askPasswords()
{
    if (archive_.wipes)
        wipeBuffers();
    if (!commandInfo(state_.command).packs || !(options_.cryptFlags & (CRYPT_PASSWORD_FILES | CRYPT_PASSWORD_ALL)))
        return;
    objects_.security.initPassword(true);
    if (options_.cryptFlags & CRYPT_SECOND_KEY)
        objects_.security.initPassword(false);
}

// The buffers that hold plain data are overwritten before they are
// released.
void Run::wipeBuffers()
{
    objects_.streams.setWipe(true);
    objects_.fileIn.setWipe(true);
}

void Run::processArchive()
{
    archive_.choice = state_.command;
    if (!(options_.flags & FLAG_STEALTH)) {
        char shown[PATH_BUFSIZE];
        objects_.console.print(mesg44ArchiveIs, showable(archive_.fileName, shown));
    }
    objects_.resetForArchive();
    const bool exists = !state_.createArchive || (options_.flags & FLAG_OVERWRITE_ARCHIVE);
    if (exists && !archive_.standardStream && restoreFromJournal(archive_.fileName)) {
        char shown[PATH_BUFSIZE];
        objects_.console.warn(journalRestored, showable(archive_.fileName, shown));
    }
    openArchive();
    // An encrypted archive read makes the run one that decrypts.
    if (archive_.wipes)
        wipeBuffers();
    state_.nothingOpened = false;
    objects_.archiveRun.handleArchive();
    if (state_.command == 'X' && (options_.flags & FLAG_MOVE))
        deleteExtracted();
    closeArchive();
    endChange();
    if (archive_.archiveChanged && (options_.flags & FLAG_MOVE)) {
        // The files added are still on the disk: work left undone.
        if (state_.stoppedAfterChange && objects_.archiveRun.filesToWipe())
            error(err08StoppedAtUserRequest);
        objects_.archiveRun.wipeFilePaths();
    }
    state_.workDone = state_.workDone || archive_.archiveChanged;
}

void Run::runArchives()
{
    for (;;) {
        const bool chosen = chooseArchive();
        if (chosen)
            processArchive();
        if (state_.stoppedAfterChange) {
            stopAfterChange();
            break;
        }
        // A multipart archive is the only archive of its run: the first one
        // that matches, whatever other archives the directory holds.
        if (state_.createArchive || state_.exactName || archive_.standardStream || (chosen && archive_.facts.multipart))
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
        if (archive_.choice == 'F' || archive_.choice == 'U') {
            // Names that took nothing at all have each been warned of:
            // nothing was compared that could be up to date.
            if (objects_.archiveRun.anyNameMatched())
                objects_.console.print("%s\n", mesg45ArchiveUpToDate);
            objects_.recovery.closeFiles();
        } else if (state_.nothingOpened) {
            error(err22NoMatchingArchives);
        } else if (state_.command == 'A' || state_.command == 'R') {
            error(err20NoMatchingFilesOnDisk);
        } else {
            error(err21NoMatchingFilesInArchive);
        }
    } else if (!commandInfo(state_.command).packs) {
        objects_.archiveRun.warnUnmatchedNames();
    }
    if (state_.command == 'V')
        objects_.lister.showTotals();
    const bool wipe = archive_.wipes;
    objects_.security.endCrypt();
    objects_.compressor.release(wipe);
    objects_.tree.release();
    objects_.streams.setWipe(wipe);
    objects_.fileIn.setWipe(wipe);
    objects_.dataFiles.clear();
    objects_.archiveRun.freeArchiveNames();
    objects_.console.print("%s\n", mesg46Done);
}

void Run::showTitle()
{
    for (const char *line : titleLines())
        objects_.console.print("%s\n", line);
}

void Run::showHelp()
{
    for (const char *line : helpLines())
        objects_.console.print("%s\n", line);
    exitProgram(0);
}

int Run::execute(int argc, char **argv)
{
    try {
        try {
            start(argc, argv);
        } catch (const std::bad_alloc &) {
            // Memory ran out where a container of the run asked for it.
            error(err01OutOfMemory);
        }
    } catch (const ProgramExit &exit) {
        // The workers stop before the recovery closes and deletes files.
        objects_.packPool.stop();
        return objects_.recovery.recover(exit);
    }
    // The run is done and its changes are in place: a standard output that
    // failed meanwhile ends it with its error, and nothing is undone.
    try {
        if (objects_.console.outputLost())
            error(err56StandardOutputUnwritable);
    } catch (const ProgramExit &exit) {
        objects_.console.showEnd(exit);
        return exit.level;
    }
    return archive_.lostCount > 0 ? EXIT_MEMBERS_LOST : 0;
}

void Run::start(int argc, char **argv)
{
    // An archive written to standard output leaves it to the archive's
    // bytes: from the title on, everything shown goes to standard error.
    if (addsToStandardOutput(argc, argv))
        state_.outputFd = takeStandardOutput(objects_.console);
    // What P shows into a pipe or a file is the members' bytes alone: the
    // run's own lines, the title first, go to standard error.
    if (argc > 1 && upper(argv[1][0]) == 'P' && argv[1][1] == '\0' && !isTerminalOutput())
        objects_.console.keepOutputForData();
    showTitle();
    installBreakHandler();
    objects_.lister.setDateFormat();
    state_.nothingOpened = true;
    if (argc <= 2)
        showHelp();

    Options &given = objects_.options;
    doCommand(given, argv[1]);
    state_.command = options_.command;
    archive_.choice = state_.command;
    const CommandInfo &command = commandInfo(state_.command);
    objects_.compressor.setUp(command.packs, command.unpacks);
    int index = 2;
    doArg(given, argv, argc, index);
    archive_.wipes = (options_.flags & FLAG_CRYPT) != 0;
    if (index >= argc)
        showHelp();
    takeArchiveName(argv[index++]);
    if (archive_.standardStream)
        refuseStandardStream(options_);
    if (options_.flags & FLAG_OVERWRITE_ARCHIVE)
        requireCreatableName();
    takeDataFiles(argv, argc, index);
    findArchives();
    objects_.security.initCrypt(state_.command);
    askPasswords();
    // The signer's key is found, and its password asked, before anything
    // is written.
    if ((options_.cryptFlags & (SIGN_FILES | SIGN_ARCHIVE)) && changesArchive(command))
        objects_.security.prepareSigner();

    runArchives();
    endRun();
}

int quirnMain(int argc, char **argv)
{
    // Memory that does not hold the run's objects ends it before anything
    // was begun: nothing to undo.
    std::unique_ptr<RunObjects> objects;
    try {
        try {
            objects = std::make_unique<RunObjects>();
        } catch (const std::bad_alloc &) {
            error(err01OutOfMemory);
        }
    } catch (const ProgramExit &exit) {
        // The run's console is not there: one made for the message.
        const Options options;
        Console console(options);
        console.showEnd(exit);
        return exit.level;
    }
    Run run(*objects);
    return run.execute(argc, argv);
}

}  // namespace quirn
