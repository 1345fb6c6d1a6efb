#include "select/frontend.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "arcdir/journal.h"
#include "arcdir/tags.h"
#include "archive/archive.h"
#include "archive/ea.h"
#include "archive/kinds.h"
#include "archive/packpool.h"
#include "archive/paths.h"
#include "archive/store.h"
#include "archive/viewfile.h"
#include "crypt/crypt.h"
#include "select/wildcard.h"
#include "system/ea.h"
#include "system/entry.h"
#include "system/error.h"
#include "system/filesys.h"
#include "system/stdstreams.h"

namespace quirn {

namespace {

constexpr char TEMP_EXT[] = "$$1";
constexpr char SEARCH_ALL[] = "*.*";

bool isDotEntry(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The entry of exactly the name path ends in: the host takes '*' and '?'
// in a last component as wildcards that ignore case, so a name that holds
// them is looked for among the entries of its directory. 1 when found; as
// findFirst, findEnd after it.
int findExactly(const char *path, int attributes, FILEINFO &info)
{
    const char *slash = std::strrchr(path, '/');
    const char *name = slash != nullptr ? slash + 1 : path;
    if (std::strpbrk(name, "*?") == nullptr)
        return findFirst(path, attributes, &info);
    char search[PATH_BUFSIZE + 2];
    const int dirLength = static_cast<int>(name - path);
    std::snprintf(search, sizeof search, "%.*s*", dirLength, path);
    int found = findFirst(search, attributes, &info);
    while (found && std::strcmp(info.fName, name) != 0)
        found = findNext(&info);
    return found;
}

// A directory's path as the data-file names are matched against it: its
// host path without the closing '/'.
const char *matchablePath(Paths &paths, int dirIndex)
{
    char *path = paths.getPath(dirIndex);
    size_t length = std::strlen(path);
    if (length > 0)
        path[length - 1] = '\0';
    return path;
}

FILEHDR *findLastMarked(const ArcDir &tree)
{
    FILEHDR *last = nullptr;
    for (FILEHDR *member = tree.fileHdrStartPtr; member != nullptr; member = member->next)
        if (member->tagged != Selection::none)
            last = member;
    return last;
}

// F and R: the command puts new data in place of members' data.
bool replacesMembers(const CommandInfo &command)
{
    return command.writesCopy && command.packs;
}

}  // namespace

ArchiveRun::ArchiveRun(const Options &options, ArchiveState &archive, const Parts &parts)
    : options_(options), archive_(archive), tree_(parts.tree), dirIO_(parts.dirIO), paths_(parts.paths),
      hostEAs_(parts.hostEAs), ea_(parts.ea), kinds_(parts.kinds), archiver_(parts.archiver), lister_(parts.lister), in_(parts.in),
      out_(parts.out), dir_(parts.dir), fileIn_(parts.fileIn), console_(parts.console),
      dataFiles_(parts.dataFiles), packPool_(parts.packPool)
{
}

ArchiveRun::~ArchiveRun()
{
    freeArchiveNames();
    freePathList(movedFiles_);
}

ArchiveRun::PathNode *ArchiveRun::newPathNode(const char *path)
{
    size_t length = std::strlen(path);
    auto *node = static_cast<PathNode *>(hmalloc(sizeof(PathNode) + length));
    if (node == nullptr)
        error(err01OutOfMemory);
    node->next = nullptr;
    std::memcpy(node->path, path, length + 1);
    return node;
}

void ArchiveRun::freePathList(PathNode *&head)
{
    while (head != nullptr) {
        PathNode *next = head->next;
        hfree(head);
        head = next;
    }
}

void ArchiveRun::putMagic()
{
    for (int i = 0; i < QUIRN_ID_SIZE; i++)
        out_.putByte(QUIRN_ID[i]);
}

bool ArchiveRun::wholeArchiveEncrypted() const
{
    return archive_.facts.encryptedWhole;
}

// The data file open as fd is read through the data-file stream, which
// closes it once the member is written; with workers, the pack pool takes
// it.
// A pool that memory or the host left with too few workers takes no more
// members; those it still holds go first.
void ArchiveRun::addDataFile(const char *path, const FILEINFO &info, int dirIndex, int fd,
                             const std::string &firstPath)
{
    if (packPool_.enabled()) {
        packPool_.submit(path, info, dirIndex, fd, firstPath);
        return;
    }
    packPool_.finishAll();
    fileIn_.own(fd);
    archiver_.addData(path, &info, dirIndex, fileIn_, firstPath);
    fileIn_.close();
}

int ArchiveRun::walkSearch() const
{
    return FIND_AS_IS | ((options_.sysSpecFlags & SYS_FOLLOW) ? FIND_FOLLOW : 0);
}

// The members waiting in the pack pool hold their files open: a file that
// cannot be opened beside them is tried again once they are written.
int ArchiveRun::openDataFile(const char *path)
{
    const bool follow = (options_.sysSpecFlags & SYS_FOLLOW) != 0;
    int fd = hopenContent(path, follow);
    if (fd == -1 && hostLimit() != nullptr && packPool_.waiting()) {
        packPool_.finishAll();
        fd = hopenContent(path, follow);
    }
    return fd;
}

int ArchiveRun::openEntry(const char *path, FILEINFO &info, bool &open)
{
    open = true;
    switch (modeType(info.mode)) {
    case MODE_LINK: {
        int32_t length = 0;
        int fd = hopenLinkContent(path, length);
        if (fd == -1 && hostLimit() != nullptr && packPool_.waiting()) {
            packPool_.finishAll();
            fd = hopenLinkContent(path, length);
        }
        open = fd != -1;
        info.fSize = length;
        return fd;
    }
    case MODE_FIFO:
    case MODE_CHAR_DEVICE:
    case MODE_BLOCK_DEVICE:
        info.fSize = 0;
        return -1;
    default: {
        const int fd = openDataFile(path);
        open = fd != -1;
        return fd;
    }
    }
}

// The name of a member inside the archive: its directories' names from the
// root, '/'-separated, then its own.
std::string ArchiveRun::firstPathOf(const FILEINFO &info, int dirIndex)
{
    if (modeType(info.mode) != MODE_REGULAR || info.facts.links < 2)
        return {};
    std::string name = info.fName;
    for (int dir = dirIndex; dir != 0; dir = tree_.getParent(dir))
        name = std::string(tree_.getDirName(dir)) + "/" + name;
    const auto [known, added] = hardLinks_.emplace(std::make_pair(info.facts.fileSystem, info.facts.inode), name);
    return added ? std::string() : known->second;
}

// A directory already on the walk's way: the one it started in, or one of
// the depth directories entered below it.
bool ArchiveRun::isDirectoryLoop(const FILEINFO &info, int depth) const
{
    const auto identity = std::make_pair(info.facts.fileSystem, info.facts.inode);
    if (walkStartKnown_ && identity == walkStart_)
        return true;
    for (int level = 0; level < depth; ++level) {
        const EntryFacts &facts = walkLevels_[level].info.facts;
        if (identity == std::make_pair(facts.fileSystem, facts.inode))
            return true;
    }
    return false;
}

// A fatal condition of the walk: the members before it are written and
// reported first, as they are when each is written at once.
template <typename... Args>
void ArchiveRun::stopWalk(CheckedError<std::type_identity_t<Args>...> entry, Args... args)
{
    packPool_.finishAll();
    error(entry, args...);
}

// A search or an open of the walk that failed on a limit of the process
// or the host ends the run naming it.
void ArchiveRun::stopWalkAtHostLimit()
{
    if (const ErrorInfo *limit = hostLimit()) {
        packPool_.finishAll();
        raiseError(*limit, limit->message);
    }
}

// A search of the walk. The members waiting in the pack pool hold their
// files open: a search that found no handle beside them is made again once
// they are written.
// A directory that cannot be read is passed over with a warning, as a
// file that cannot be: what it holds is lost.
int ArchiveRun::searchWalk(const char *pattern, int attributes, FILEINFO &info)
{
    int found = findFirst(pattern, attributes, &info);
    if (!found && hostLimit() != nullptr && packPool_.waiting()) {
        packPool_.finishAll();
        found = findFirst(pattern, attributes, &info);
    }
    if (found)
        return found;
    stopWalkAtHostLimit();
    // The search leaves errno 0 when the directory holds nothing that
    // matches; a directory that is not there holds nothing either (a name
    // that took nothing is warned of as such).
    if (errno != 0 && errno != ENOENT && errno != ENOTDIR) {
        char directory[PATH_BUFSIZE];
        const size_t length = std::strlen(pattern) - (sizeof SEARCH_ALL - 1);
        std::memcpy(directory, pattern, length);
        directory[length > 1 && directory[length - 1] == '/' ? length - 1 : length] = '\0';
        warnAbout(warn19CannotReadDirectory, length == 0 ? "." : directory);
        archive_.lostCount++;
    }
    return found;
}

void ArchiveRun::tell(Format<const char *> format, const char *name)
{
    say(format.text(), name, false);
}

void ArchiveRun::warnAbout(Format<const char *> format, const char *name)
{
    say(format.text(), name, true);
}

void ArchiveRun::say(const char *format, const char *name, bool alert)
{
    char shown[PATH_BUFSIZE];
    char text[2 * PATH_BUFSIZE + 256];
    std::snprintf(text, sizeof text, format, showable(name, shown));
    packPool_.say(text, alert);
}

// ---- Adding ---------------------------------------------------------------

// A stored member's data is the file and its check value, and its length
// field is 32 bits wide.
bool ArchiveRun::fitsFormat(const FILEINFO &info, const char *name)
{
    if (info.fSize <= static_cast<int64_t>(UINT32_MAX) - STORED_CRC_BYTES)
        return true;
    warnAbout(warn11FileTooLarge, name);
    archive_.lostCount++;
    return false;
}

// The times kept are the write time, and with -A the access and creation
// times too.
void ArchiveRun::warnClampedTime(const FILEINFO &info, const char *name)
{
    // With -A the write and access times are also kept exactly, in their
    // own record; only the creation time keeps its 32 bits.
    const uint8_t kept = (options_.flags & FLAG_ATTRIBUTES) ? TIME_CREATE : TIME_WRITE;
    if ((info.clampedTimes & kept) == 0)
        return;
    warnAbout(warn12TimeClamped, name);
    archive_.lostCount++;
}

// The archive and its temporary files are never added to themselves.
bool ArchiveRun::isOwnFile(const char *full, const FILEINFO &info) const
{
    if (outputIsFile_ && outputFile_ == std::pair(info.facts.fileSystem, info.facts.inode))
        return true;
    const char *name = info.fName;
    size_t length = std::strlen(name);
    const char *slash = std::strrchr(archive_.fileName, '/');
    const char *archiveName = slash != nullptr ? slash + 1 : archive_.fileName;
    if ((length >= 5 && matchString(QRNX_MATCH_EXT, name + length - 4, true)) || std::strcmp(name, archiveName) == 0)
        return isSameFile(full, archive_.fileName) != 0;
    if (length >= 3 && name[length - 3] == '$' && name[length - 2] == '$') {
        switch (name[length - 1]) {
        case '1':
            return archive_.errorFile.fd != -1 && isSameFile(full, archive_.errorFile.name);
        case '2':
            return dir_.fd() != -1 && isSameFile(full, archive_.dirFile.name);
        case '3':
            return archive_.secFile.fd != -1 && isSameFile(full, archive_.secFile.name);
        case '4':
            return archive_.journal.name[0] != '\0' && isSameFile(full, archive_.journal.name);
        default:
            break;
        }
    }
    return false;
}

// The archive directory that a file in the stored directory path goes to,
// made when it is missing.
int ArchiveRun::archiveDirFor(char *full, char *stored, int storedDirLength)
{
    if (!(options_.flags & FLAG_STORE_DIRS))
        return 0;
    int index = 0;
    if (tree_.matchPath(stored, storedDirLength, index) == ArcDir::PathMatch::whole)
        return index;
    addDirPath(full, stored, storedDirLength, index);
    return tree_.currEntry;
}

// One file of the walk; its name stands at the end of full.
void ArchiveRun::takeFile(char *full, char *stored, int storedDirLength, FILEINFO &info)
{
    int dirIndex = archiveDirFor(full, stored, storedDirLength);
    if (isOwnFile(full, info))
        return;
    if (tree_.addFileName(static_cast<uint16_t>(dirIndex), typeWord(options_.commentType), info.fName)) {
        if (archive_.choice == 'A')
            warnAbout(mesg38AlreadyInArchive, info.fName);
        return;
    }
    if (!fitsFormat(info, stored)) {
        tree_.deleteLastFileName();
        return;
    }
    if (console_.asksEachItem())
        packPool_.finishAll();
    if (console_.asksEachItem() && console_.confirmSkip(mesg39Add, info.fName, false)) {
        tree_.deleteLastFileName();
        return;
    }
    bool open;
    int fd = openEntry(full, info, open);
    if (!open) {
        stopWalkAtHostLimit();
        warnAbout(warn07CannotOpenDataFile, stored);
        archive_.lostCount++;
        return;
    }
    warnClampedTime(info, stored);
    addDataFile(full, info, dirIndex, fd, firstPathOf(info, dirIndex));
    if (options_.flags & FLAG_MOVE)
        addFilePath(full);
}

// A directory of the walk, entered: keeps the archive's tree in step.
void ArchiveRun::enterDirectory(char *full, char *stored, const FILEINFO &info)
{
    if (options_.flags & FLAG_STORE_DIRS) {
        int length = static_cast<int>(std::strlen(stored));
        int index = 0;
        if (tree_.matchPath(stored, length, index) == ArcDir::PathMatch::whole) {
            tree_.setArchiveCwd(index);
            tree_.setDirTime(index, static_cast<uint32_t>(info.fTime));
            warnClampedTime(info, stored);
        } else if (options_.dirFlags & DIR_ALL) {
            addDirPath(full, stored, length, index);
            archive_.archiveChanged = true;
        }
    }
    if (!(options_.flags & FLAG_STEALTH))
        tell(mesg36CheckingDirectory, stored);
}

// Goes one level down into the directory entry info of the walk.
void ArchiveRun::descend(int &depth, int &pathLength, char *stored, FILEINFO &info)
{
    char *full = walkPath_;
    size_t nameLength = std::strlen(info.fName);
    if (pathLength + nameLength + 4 > static_cast<size_t>(MAX_PATH)) {
        full[pathLength > 0 ? pathLength - 1 : 0] = '\0';
        stopWalk(err15PathInDirectoryTooLong, full, info.fName);
    }
    walkLevels_[depth].pathLength = pathLength;
    // The level keeps the search of the directory it leaves.
    walkLevels_[depth].info = std::move(info);
    depth++;
    std::memcpy(full + pathLength, info.fName, nameLength + 1);
    enterDirectory(full, stored, info);
    if (depth > MAX_WALK_DEPTH)
        stopWalk(err17TooManyNestingLevels);
    pathLength += static_cast<int>(nameLength);
    full[pathLength++] = '/';
}

void ArchiveRun::processDir(const NameSet &names, const char *path, int prefix)
{
    char *full = walkPath_;
    size_t given = std::strlen(path);
    if (given + 4 > static_cast<size_t>(MAX_PATH))
        stopWalk(err11PathTooLong, path);
    std::memcpy(full, path, given + 1);
    char *stored = full + prefix;
    int pathLength = static_cast<int>(given);
    if (stored[0] != '\0' && std::strcmp(stored, "/") != 0)
        full[pathLength++] = '/';
    std::strcpy(full + pathLength, SEARCH_ALL);
    int attributes = FILE_DIRECTORY | ((options_.flags & FLAG_ATTRIBUTES) ? FILE_HIDDEN | FILE_SYSTEM : 0) |
                     walkSearch();
    full[pathLength] = '\0';
    walkStartKnown_ = hidentity(pathLength == 0 ? "." : full, walkStart_.first, walkStart_.second);
    std::strcpy(full + pathLength, SEARCH_ALL);

    int depth = 0;
    FILEINFO info;
    int found = searchWalk(full, attributes, info);
    for (;;) {
        while (found) {
            full[pathLength] = '\0';
            // A directory without write permission (read-only) is searched
            // like any other.
            if (info.fAttr & FILE_DIRECTORY) {
                if (!isDotEntry(info.fName) && (options_.flags & FLAG_RECURSE)) {
                    if (isDirectoryLoop(info, depth)) {
                        std::strcpy(full + pathLength, info.fName);
                        warnAbout(warn13DirectoryLoop, stored);
                        archive_.lostCount++;
                        found = findNext(&info);
                        continue;
                    }
                    descend(depth, pathLength, stored, info);
                    std::strcpy(full + pathLength, SEARCH_ALL);
                    found = searchWalk(full, attributes, info);
                    continue;
                }
            } else if (modeType(info.mode) == MODE_SOCKET) {
                if (noteMatches(names, info.fName)) {
                    std::strcpy(full + pathLength, info.fName);
                    warnAbout(mesg71PassingOverSocket, stored);
                }
            } else if (noteMatches(names, info.fName)) {
                int storedDirLength = pathLength - prefix;
                if (storedDirLength > 0 && stored[storedDirLength - 1] == '/')
                    storedDirLength--;
                std::strcpy(full + pathLength, info.fName);
                takeFile(full, stored, storedDirLength, info);
            }
            found = findNext(&info);
        }
        findEnd(&info);
        if (depth == 0)
            return;
        full[pathLength - 1] = '\0';
        if (!(options_.flags & FLAG_STEALTH))
            tell(mesg37LeavingDirectory, stored);
        depth--;
        pathLength = walkLevels_[depth].pathLength;
        info = std::move(walkLevels_[depth].info);
        if (options_.flags & FLAG_STORE_DIRS)
            tree_.popDir();
        found = findNext(&info);
    }
}

void ArchiveRun::addDirPath(char *full, char *stored, int length, int index)
{
    if (options_.dirFlags & DIR_NO_NEW) {
        stored[length] = '\0';
        stopWalk(err05PathNotFound, stored);
    }
    tree_.setArchiveCwd(index);
    int done = static_cast<int>(std::strlen(paths_.getPath(index)));
    while (done < length) {
        if (stored[done] == '/') {
            done++;
            continue;
        }
        int end = done;
        while (end < length && stored[end] != '/')
            end++;
        char saved = stored[end];
        stored[end] = '\0';
        FILEINFO info;
        int found = findExactly(full, FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM, info);
        if (!found)
            stopWalkAtHostLimit();
        findEnd(&info);
        const char *name = stored + done;
        // "." and ".." name no directory of their own to store.
        if (!found || !(info.fAttr & FILE_DIRECTORY) || isDotEntry(name))
            stopWalk(err05PathNotFound, stored);
        if (!(options_.flags & FLAG_STEALTH))
            tell(mesg35AddingDirectory, name);
        tree_.addDirName(name, static_cast<uint32_t>(info.fTime));
        warnClampedTime(info, stored);
        if (options_.flags & FLAG_ATTRIBUTES) {
            if (info.accessTime != 0) {
                dirIO_.addDirData(TAG_ACCESS_TIME, 0, 4, 4);
                dir_.putLong(static_cast<uint32_t>(info.accessTime));
            }
            if (info.createTime != 0) {
                dirIO_.addDirData(TAG_CREATION_TIME, 0, 4, 4);
                dir_.putLong(static_cast<uint32_t>(info.createTime));
            }
            dirIO_.addDirData(TAG_UNIX_MODE, 0, UNIX_MODE_BYTES, UNIX_MODE_BYTES);
            dir_.putWord(info.mode);
            ea_.storeEAinfo(false, full);
            kinds_.writeDirRecords(info);
        }
        stored[end] = saved;
        done = end + (saved == '/' ? 1 : 0);
    }
}

// The data files of every entry of the data-file list, added behind what
// the output holds.
void ArchiveRun::addDataFiles()
{
    // The data of an archive encrypted as a whole is one enciphered stretch
    // behind its information block.
    const bool encrypt = wholeArchiveEncrypted();
    hardLinks_.clear();
    if (encrypt)
        dirIO_.cryptFileDataLength = out_.cryptBegin(!(options_.cryptFlags & CRYPT_SECOND_KEY));
    for (const DataFilePath *entry = dataFiles_.first(); entry != nullptr; entry = entry->next) {
        std::snprintf(searchDir_, sizeof searchDir_, "%s%s", paths_.basePath(), entry->filePath);
        if (std::strlen(searchDir_) > static_cast<size_t>(MAX_PATH))
            stopWalk(err11PathTooLong, searchDir_);
        processDir(nameIndex_.namesOf(entry), searchDir_,
                   paths_.baseLength() + static_cast<int>(std::strlen(entry->drive)));
    }
    packPool_.finishAll();
    if (encrypt)
        out_.cryptEnd();
}

void ArchiveRun::addFiles()
{
    if (archive_.newCopyAside) {
        startNewCopy();
        addDataFiles();
        finishCopy();
        return;
    }
    outputIsFile_ = archive_.standardStream && hregularFileOf(out_.fd(), outputFile_.first, outputFile_.second);
    if (archive_.standardStream || htell(out_.fd()) == 0)
        putMagic();
    addDataFiles();
    if (archive_.archiveChanged) {
        dirIO_.writeArcDir();
        if (archive_.journal.name[0] != '\0' && hsync(archive_.fd) != 0)
            fileError();
        // An interrupt that came while the directory went to the disk still
        // puts the archive back as it was; from here on the change is made.
        holdBreaks();
        checkBreak();
        archive_.errorFile.fd = -1;
        archive_.volumesWritten = 0;
        archive_.oldArcEnd = 0;
        archive_.addingInPlace = false;
        archive_.committed = true;
    }
    // The archive on the disk is whole: the old directory, or the new one
    // flushed to the disk.
    dropJournal(archive_);
}

// U is one change: the members whose files on disk are newer are freshened
// and the files not in the archive yet are added behind the others, all in
// one new copy that takes the archive's place. Until then the archive is
// as it was.
void ArchiveRun::updateArchive()
{
    archive_.choice = 'F';
    startNewCopy();
    passMembers();
    archive_.choice = 'U';
    archive_.overWriteEntry = false;
    addDataFiles();
    finishCopy();
}

// ---- Marking --------------------------------------------------------------

void ArchiveRun::markParents(FILEHDR *member) const
{
    if (!(options_.flags & FLAG_STORE_DIRS) || member->dirIndex == 0)
        return;
    for (int dir = member->dirIndex; dir != 0; dir = tree_.getParent(dir)) {
        if (tree_.getDirTaggedStatus(dir))
            break;
        tree_.setDirTaggedStatus(dir);
        if (options_.dirFlags & DIR_NO_PARENTS)
            break;
    }
}

bool ArchiveRun::memberSelected(const FILEHDR *member)
{
    if (member->fileType != typeWord(options_.commentType))
        return false;
    if (options_.flags & FLAG_RECURSE)
        return noteMatches(nameIndex_.allNames(), member->memberName);
    bool selected = false;
    for (const DataFilePath *entry : dirEntries_)
        selected = noteMatches(nameIndex_.namesOf(entry), member->memberName) || selected;
    return selected;
}

// Every name is tried against every member it may take, so that the names
// that take none are known.
void ArchiveRun::markMembers()
{
    const bool recurse = (options_.flags & FLAG_RECURSE) != 0;
    for (int dir = tree_.getFirstDir(); dir != DIR_END; dir = tree_.getNextDir()) {
        if (!recurse) {
            nameIndex_.entriesFor(matchablePath(paths_, dir), dirEntries_);
            if (dirEntries_.empty())
                continue;
        }
        for (FILEHDR *member = tree_.dirHdr(dir)->firstMember; member != nullptr; member = member->nextFile) {
            if (memberSelected(member)) {
                selectFile(member, Selection::selected);
                markParents(member);
            }
        }
    }
}

void ArchiveRun::markSubdirectories(int dir, const DataFilePath *entry)
{
    const NameSet &names = nameIndex_.namesOf(entry);
    bool anyMatched = false;
    for (DIRHDR *sub = tree_.dirHdr(dir)->firstSubdir; sub != nullptr; sub = sub->nextSibling) {
        anyMatched = names.forEachMatch(sub->dirName, [&](const DataFileName &name) {
            noteMatch(name);
            if (options_.flags & FLAG_RECURSE)
                tree_.selectDir(sub, Selection::selected);
            else if (name.hasWildcards)
                sub->tagged = Selection::selected;
            else
                tree_.selectDirNoContents(sub->dirIndex, Selection::selected);
        }) || anyMatched;
    }
    if (!anyMatched)
        tree_.setDirTaggedStatus(dir);
}

void ArchiveRun::markDirectories()
{
    for (int dir = tree_.getFirstDir(); dir != DIR_END; dir = tree_.getNextDir()) {
        nameIndex_.entriesFor(matchablePath(paths_, dir), dirEntries_);
        for (const DataFilePath *entry : dirEntries_)
            markSubdirectories(dir, entry);
    }
    if (options_.dirFlags & DIR_ALL)
        for (int dir = tree_.getFirstDir(); dir != DIR_END; dir = tree_.getNextDir())
            if (dir != 0)
                tree_.setDirTaggedStatus(dir);
}

// ---- The member pass --------------------------------------------------------

bool ArchiveRun::isSelectedInPass(const FILEHDR *member) const
{
    if (moveDeletePass)
        return member->tagged == Selection::extracted;
    return member->tagged != Selection::none && member->fileType == typeWord(options_.commentType);
}

// Takes member out of the archive-wide list; the pass's prev is the member
// before it.
void ArchiveRun::unlinkMember(FILEHDR *member)
{
    if (pass_.prev == nullptr)
        tree_.fileHdrStartPtr = member->next;
    else
        pass_.prev->next = member->next;
    if (tree_.fileHdrCurrPtr == member)
        tree_.fileHdrCurrPtr = pass_.prev;
}

void ArchiveRun::passOver(const FILEHDR *member)
{
    in_.skip(static_cast<int64_t>(member->dataLength) + member->auxDataLen);
}

void ArchiveRun::copyMember(const FILEHDR *member)
{
    in_.skipToData();
    archiver_.moveData(static_cast<int64_t>(member->dataLength) + member->auxDataLen);
}

// D: true when the member was deleted.
bool ArchiveRun::deleteMember(FILEHDR *member)
{
    const char *path = paths_.buildInternalPath(member);
    if (console_.asksEachItem() && console_.confirmSkip(mesg40Delete, path, false))
        return false;
    archive_.archiveChanged = true;
    if (!(options_.flags & FLAG_STEALTH)) {
        char shown[PATH_BUFSIZE];
        console_.print(mesg41Deleting, showable(path, shown));
    }
    passOver(member);
    unlinkMember(member);
    tree_.deleteFileHeader(member);
    return true;
}

// While a member is freshened or replaced without stored directories and
// without a base path, its own directory stands in for the base path.
void ArchiveRun::useMemberDirectory(const FILEHDR *member)
{
    if ((options_.flags & FLAG_STORE_DIRS) || options_.basePathLen != 0 || member->dirIndex == 0)
        return;
    paths_.useMemberBase(member->dirIndex);
}

// F and R: true when the member's data was replaced (it is then out of the
// member list and on the replaced list).
bool ArchiveRun::replaceMember(FILEHDR *member)
{
    if (!tree_.addFileName(member->dirIndex, member->fileType, member->memberName))
        return false;
    useMemberDirectory(member);
    char diskPath[PATH_BUFSIZE];
    std::strcpy(diskPath, paths_.buildExternalPath(member));
    FILEINFO info;
    int attributes = ((options_.flags & FLAG_ATTRIBUTES) ? FILE_HIDDEN | FILE_SYSTEM : 0) | walkSearch();
    int found = findExactly(diskPath, attributes, info);
    if (!found)
        stopWalkAtHostLimit();
    findEnd(&info);
    if (!found || modeType(info.mode) == MODE_SOCKET)
        return false;
    const bool freshen = archive_.choice == 'F';
    if (freshen && static_cast<uint32_t>(info.fTime) <= member->fileTime)
        return false;
    if (!fitsFormat(info, diskPath))
        return false;
    if (console_.asksEachItem())
        packPool_.finishAll();
    if (console_.asksEachItem() && console_.confirmSkip(freshen ? mesg42Freshen : mesg43Replace, diskPath, false))
        return false;
    bool open;
    int fd = openEntry(diskPath, info, open);
    if (!open) {
        stopWalkAtHostLimit();
        warnAbout(warn07CannotOpenDataFile, diskPath);
        return false;
    }
    archive_.archiveChanged = true;
    tree_.fileHdrCurrPtr = member;
    warnClampedTime(info, diskPath);
    addDataFile(diskPath, info, member->dirIndex, fd, std::string());
    if (options_.flags & FLAG_MOVE)
        addFilePath(diskPath);
    unlinkMember(member);
    member->next = nullptr;
    if (pass_.replacedEnd == nullptr)
        pass_.replacedStart = member;
    else
        pass_.replacedEnd->next = member;
    pass_.replacedEnd = member;
    return true;
}

// Works on one member selected for the command; true when it was taken out
// of the member list.
bool ArchiveRun::handleSelected(FILEHDR *member, bool &endPass)
{
    switch (archive_.choice) {
    case 'D':
        if (deleteMember(member))
            return true;
        copyMember(member);
        return false;
    case 'F':
    case 'R':
        return replaceMember(member);
    default:
        in_.skipToData();
        archiver_.retrieveData(member);
        endPass = member == lastMarked_;
        return false;
    }
}

void ArchiveRun::handleUnselected(FILEHDR *member)
{
    const CommandInfo &command = commandInfo(archive_.choice);
    if (archive_.choice == 'D') {
        copyMember(member);
    } else if (archive_.facts.unitCompressed && command.decodesMembers) {
        in_.skipToData();
        archiver_.decodeInStep(member);
    } else {
        passOver(member);
    }
}

void ArchiveRun::memberPass(bool afterCryptInfo)
{
    pass_ = MemberPass{nullptr, nullptr, nullptr};
    in_.clearSkip();
    FILEHDR *member = tree_.fileHdrStartPtr;
    if (afterCryptInfo && member != nullptr) {
        pass_.prev = member;
        member = member->next;
    }
    bool endPass = false;
    // Members extracted or tested on the workers are finished by the end
    // of the pass; a fatal condition stops the workers first.
    try {
        archiver_.startPending();
        while (member != nullptr && !endPass) {
            FILEHDR *next = member->next;
            bool removed = false;
            bool selected = isSelectedInPass(member);
            if (selected)
                removed = handleSelected(member, endPass);
            paths_.dropMemberBase();
            if (!selected)
                handleUnselected(member);
            if (!removed)
                pass_.prev = member;
            member = next;
        }
        archiver_.finishPending();
    } catch (...) {
        archiver_.abandonPending();
        throw;
    }
    packPool_.finishAll();
}

// F and R: the unchanged members follow the replaced ones in the new copy.
void ArchiveRun::copyUnchangedMembers()
{
    for (FILEHDR *member = tree_.fileHdrStartPtr; member != nullptr; member = member->next) {
        if (hlseek(in_.fd(), static_cast<int64_t>(member->dataOffset) + QUIRN_ID_SIZE, FILE_BEGIN) == -1)
            fileError();
        archiver_.moveData(static_cast<int64_t>(member->dataLength) + member->auxDataLen);
    }
    rejoinReplaced();
}

// The freshened or replaced members go back to the front of the member
// list: after the unchanged ones are copied, or when the pass ends early,
// so that the tree still holds (and releases) them.
void ArchiveRun::rejoinReplaced()
{
    if (pass_.replacedStart != nullptr) {
        pass_.replacedEnd->next = tree_.fileHdrStartPtr;
        tree_.fileHdrStartPtr = pass_.replacedStart;
    }
    pass_.replacedStart = pass_.replacedEnd = nullptr;
}

void ArchiveRun::startNewCopy()
{
    TempFile &copy = archive_.errorFile;
    tempFileName(archive_.fileName, TEMP_EXT, copy.name);
    int fd = hcreat(copy.name, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
    if (fd == -1) {
        stopAtHostLimit();
        error(err04CannotOpenTempFile);
    }
    copy.fd = fd;
    out_.use(fd);
    putMagic();
}

// The new copy takes the archive's place. It is written whole and flushed
// to the disk first; an interrupt until then deletes it like any failure.
// From then on interrupts are held back (until the main program has closed
// the archive): the copy is closed, and the rename replaces the archive in
// one step, so at no moment is the archive missing. The old archive stays
// open, and so locked, until the copy has its name, so that a run waiting
// for the lock finds the copy there. If the rename fails, both stay, the
// copy under its temporary name. A copy without members was deleted by the
// directory writer, and the archive goes with it.
void ArchiveRun::finishNewCopy()
{
    TempFile &copy = archive_.errorFile;
    out_.flush();
    if (!archive_.newCopyAside)
        hostEAs_.copyExtraInfo(archive_.fileName, copy.name);
    archive_.replacedFd = archive_.fd;
    archive_.fd = copy.fd;
    dirIO_.writeArcDir();
    const bool keep = copy.fd != -1;
    if (keep && hsync(archive_.fd) != 0)
        fileError();
    holdBreaks();
    checkBreak();
    hclose(archive_.fd);
    archive_.fd = -1;
    copy.fd = -1;
    dirIO_.closeDirDataFile();
    if (!keep)
        hunlink(archive_.fileName);
    else if (hreplace(copy.name, archive_.fileName) != 0)
        error(err09FileError);
    archive_.committed = true;
    hrelease(archive_.replacedFd);
    archive_.replacedFd = -1;
}

// Nothing was deleted, freshened, replaced or added: the archive stays as
// it is and the copy goes.
void ArchiveRun::discardNewCopy()
{
    TempFile &copy = archive_.errorFile;
    hclose(copy.fd);
    copy.fd = -1;
    hunlink(copy.name);
    hclose(archive_.fd);
    archive_.fd = -1;
}

void ArchiveRun::finishCopy()
{
    if (archive_.archiveChanged)
        finishNewCopy();
    else
        discardNewCopy();
}

// Marks the members the data-file names select and makes the pass over
// them; false when the command was V, whose listing is all there is to do.
bool ArchiveRun::passMembers()
{
    const CommandInfo &command = commandInfo(archive_.choice);
    if (!moveDeletePass) {
        markMembers();
        markDirectories();
    }
    lastMarked_ = archive_.facts.unitCompressed ? findLastMarked(tree_) : nullptr;
    if (archive_.choice == 'V') {
        lister_.listFiles();
        return false;
    }
    if (archive_.choice == 'X' && (options_.flags & FLAG_STORE_DIRS))
        paths_.makeDirTree();
    archive_.overWriteEntry = true;
    in_.drop();
    // The data area of an archive encrypted as a whole is deciphered as one
    // stretch; its first member stands for the information block in front.
    const bool decrypt = wholeArchiveEncrypted() && command.decodesMembers;
    if (decrypt) {
        int32_t infoLength;
        if (!in_.cryptSetInput(static_cast<int64_t>(tree_.getCoprDataLength()), infoLength))
            error(err45CannotProcessEncryptedArchive);
    }
    try {
        memberPass(decrypt);
        if (archive_.choice == 'X' && (options_.flags & FLAG_STORE_DIRS))
            paths_.restoreDirTimes();
        paths_.releaseDestination();
        if (replacesMembers(command))
            copyUnchangedMembers();
    } catch (...) {
        rejoinReplaced();
        throw;
    }
    return true;
}

void ArchiveRun::processMembers()
{
    const bool copies = commandInfo(archive_.choice).writesCopy;
    if (copies)
        startNewCopy();
    if (passMembers() && copies)
        finishCopy();
}

void ArchiveRun::handleArchive()
{
    dir_.reset();
    out_.reset();
    // What a pass writes is an archive: a new one, a new copy, or the end
    // of one added to in place, which goes on from its old end.
    const CommandInfo &pass = commandInfo(archive_.choice);
    if (pass.writesCopy || archive_.choice == 'U' || archive_.newCopyAside) {
        out_.limitArchive(0);
    } else if (pass.addsFiles) {
        const int64_t start = archive_.standardStream ? 0 : htell(out_.fd());
        if (start == -1)
            fileError();
        out_.limitArchive(start);
    }
    bool conflict = false;
    // The base path is looked up by the case rule of its own file system.
    if (paths_.baseLength() != 0 && !dirExists(paths_.basePath(), options_.destIsHPFS, conflict))
        error(err06CannotAccessBaseDirectory);
    // The commands that take files from the disk say for each archive
    // which names took nothing; the others, which take members, once for
    // the run, as a name may take members of any of its archives.
    const bool eachArchive = commandInfo(options_.command).packs;
    if (eachArchive || matchedNames_.empty())
        matchedNames_.assign(static_cast<size_t>(dataFiles_.nameCount()), false);
    if (!nameIndex_.built())
        nameIndex_.build(dataFiles_);
    if (archive_.choice == 'U')
        updateArchive();
    else if (commandInfo(archive_.choice).addsFiles)
        addFiles();
    else
        processMembers();
    if (eachArchive)
        reportUnmatched();
}

void ArchiveRun::noteMatch(const DataFileName &name)
{
    anyNameMatched_ = true;
    matchedNames_[static_cast<size_t>(name.number)] = true;
}

bool ArchiveRun::noteMatches(const NameSet &names, const char *name)
{
    return names.forEachMatch(name, [this](const DataFileName &taker) { noteMatch(taker); });
}

// A name that took nothing while others took files is a warning and a
// loss; when no name took anything A and R end with their error, F and U
// warn of each.
void ArchiveRun::reportUnmatched()
{
    const bool any = std::find(matchedNames_.begin(), matchedNames_.end(), true) != matchedNames_.end();
    if (!any && (options_.command == 'A' || options_.command == 'R'))
        return;
    warnUnmatchedNames();
}

// A directory named to be added stands for its files and is there, with or
// without files: never a name that took nothing.
void ArchiveRun::warnUnmatchedNames()
{
    for (const DataFilePath *entry = dataFiles_.first(); entry != nullptr; entry = entry->next) {
        for (const DataFileName *name = entry->fileNames; name != nullptr; name = name->next) {
            if (matchedNames_[static_cast<size_t>(name->number)] || name->directory)
                continue;
            warnAbout(warn18NoFilesMatching, name->typed);
            archive_.lostCount++;
        }
    }
}

bool ArchiveRun::addArchiveName(const char *name)
{
    PathNode **link = &archiveNames_;
    for (; *link != nullptr; link = &(*link)->next)
        if (std::strcmp((*link)->path, name) == 0)
            return true;
    *link = newPathNode(name);
    return false;
}

void ArchiveRun::freeArchiveNames()
{
    freePathList(archiveNames_);
}

void ArchiveRun::addFilePath(const char *path)
{
    PathNode *node = newPathNode(path);
    if (movedFilesEnd_ == nullptr)
        movedFiles_ = node;
    else
        movedFilesEnd_->next = node;
    movedFilesEnd_ = node;
}

bool ArchiveRun::filesToWipe() const
{
    return movedFiles_ != nullptr;
}

void ArchiveRun::wipeFilePaths()
{
    for (PathNode *node = movedFiles_; node != nullptr; node = node->next)
        wipeFile(node->path, archive_.wipes);
    freePathList(movedFiles_);
    movedFilesEnd_ = nullptr;
}

}  // namespace quirn
