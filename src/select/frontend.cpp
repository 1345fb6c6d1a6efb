#include "select/frontend.h"

#include <cstdio>
#include <cstring>

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "archive/archive.h"
#include "archive/prompt.h"
#include "archive/tags.h"
#include "archive/viewfile.h"
#include "crypt/legacy.h"
#include "front/cli.h"
#include "system/error.h"
#include "io/fastio.h"
#include "select/wildcard.h"
#include "system/ea.h"
#include "system/filesys.h"
#include "system/posix.h"

namespace quirn {

bool moveDeletePass = false;

namespace {

constexpr char TEMP_EXT[] = "$$1";
constexpr char SEARCH_ALL[] = "*.*";
constexpr uint8_t QUIRN_ID[4] = {'Q', 'R', 'N', 'X'};
// Levels below the starting directory that the disk walk searches.
constexpr int MAX_WALK_DEPTH = 14;

// The tagged value of a member that the extraction pass of a moving
// extraction extracted.
constexpr int32_t MEMBER_EXTRACTED = 2;

// The marked member of a unit-compressed archive after which the pass ends.
FILEHDR *lastMarked = nullptr;

// A list of path copies.
struct PathNode {
    PathNode *next;
    char path[1];
};

PathNode *archiveNameListHead = nullptr;
PathNode *filePathListHead = nullptr;
PathNode *filePathListTail = nullptr;

PathNode *newPathNode(const char *path)
{
    size_t length = std::strlen(path);
    auto *node = static_cast<PathNode *>(hmalloc(sizeof(PathNode) + length));
    if (node == nullptr)
        error(err01);
    node->next = nullptr;
    std::memcpy(node->path, path, length + 1);
    return node;
}

void freePathList(PathNode *&head)
{
    while (head != nullptr) {
        PathNode *next = head->next;
        hfree(head);
        head = next;
    }
}

void putMagic()
{
    for (uint8_t byte : QUIRN_ID)
        fputByte(byte);
}

bool wholeArchiveEncrypted()
{
    return (cryptFlags & (CRYPT_PUBKEY_ALL | CRYPT_PASSWORD_ALL)) != 0;
}

// ---- Adding ---------------------------------------------------------------

// The archive and its temporary files are never added to themselves.
bool isOwnFile(const char *full, const char *name)
{
    size_t length = std::strlen(name);
    if (length >= 5 && matchString(QRNX_MATCH_EXT, name + length - 4, 1))
        return isSameFile(full, archiveFileName) != 0;
    if (length >= 3 && name[length - 3] == '$' && name[length - 2] == '$') {
        switch (name[length - 1]) {
        case '1':
            return errorFD != -1 && isSameFile(full, errorFileName);
        case '2':
            return dirFileFD != -1 && isSameFile(full, dirFileName);
        case '3':
            return secFileFD != -1 && isSameFile(full, secFileName);
        default:
            break;
        }
    }
    return false;
}

bool matchesAnyName(const FILENAMEINFO *names, const char *name)
{
    for (const FILENAMEINFO *entry = names; entry != nullptr; entry = entry->next)
        if (matchString(entry->fileName, name, entry->hasWildcards))
            return true;
    return false;
}

// The archive directory that a file in the stored directory path goes to,
// made when it is missing.
int archiveDirFor(char *full, char *stored, int storedDirLength)
{
    if (!(flags & FLAG_STORE_DIRS))
        return 0;
    int index = 0;
    if (matchPath(stored, storedDirLength, index) == 2)
        return index;
    addDirPath(full, stored, storedDirLength, index);
    return currEntry;
}

// One file of the walk; its name stands at the end of full.
void takeFile(char *full, char *stored, int storedDirLength, const FILEINFO &info)
{
    int dirIndex = archiveDirFor(full, stored, storedDirLength);
    if (isOwnFile(full, info.fName))
        return;
    if (addFileName(static_cast<uint16_t>(dirIndex), commentType, info.fName)) {
        if (choice == 'A') {
            char shown[PATH_BUFSIZE];
            std::printf(mesg38, showable(info.fName, shown));
        }
        return;
    }
    if ((flags & FLAG_INTERACTIVE) && confirmSkip(mesg39, info.fName, 0)) {
        deleteLastFileName();
        return;
    }
    int fd = hopen(full, OPEN_FLAGS_SEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY);
    if (fd == -1) {
        char shown[PATH_BUFSIZE];
        std::printf(warn07, showable(stored, shown));
        return;
    }
    int savedInFD = _inFD;
    _inFD = fd;
    addData(full, &info, dirIndex, fd);
    hclose(fd);
    _inFD = savedInFD;
    if (flags & FLAG_MOVE)
        addFilePath(full);
}

// A directory of the walk, entered: keeps the archive's tree in step.
void enterDirectory(char *full, char *stored, const FILEINFO &info)
{
    if (flags & FLAG_STORE_DIRS) {
        int length = static_cast<int>(std::strlen(stored));
        int index = 0;
        if (matchPath(stored, length, index) == 2) {
            setArchiveCwd(index);
            setDirTime(index, static_cast<uint32_t>(info.fTime));
        } else if (dirFlags & DIR_ALL) {
            addDirPath(full, stored, length, index);
            archiveChanged = 1;
        }
    }
    if (!(flags & FLAG_STEALTH)) {
        char shown[PATH_BUFSIZE];
        std::printf(mesg36, showable(stored, shown));
    }
}

bool isDotEntry(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The saved search of one level of the walk.
struct WalkLevel {
    int pathLength;
    FILEINFO info;
};

// Goes one level down into the directory entry info of the walk.
void descend(WalkLevel *levels, int &depth, int &pathLength, char *full, char *stored,
             const FILEINFO &info)
{
    size_t nameLength = std::strlen(info.fName);
    if (pathLength + nameLength + 4 > static_cast<size_t>(MAX_PATH)) {
        full[pathLength > 0 ? pathLength - 1 : 0] = '\0';
        error(err15, full, info.fName);
    }
    levels[depth].pathLength = pathLength;
    levels[depth].info = info;
    depth++;
    std::memcpy(full + pathLength, info.fName, nameLength + 1);
    enterDirectory(full, stored, info);
    if (depth > MAX_WALK_DEPTH)
        error(err17);
    pathLength += static_cast<int>(nameLength);
    full[pathLength++] = '/';
}

}  // namespace

void processDir(const FILENAMEINFO *names, const char *path, int prefix)
{
    static WalkLevel levels[MAX_WALK_DEPTH + 1];
    static char full[PATH_BUFSIZE + 8];
    size_t given = std::strlen(path);
    if (given + 4 > static_cast<size_t>(MAX_PATH))
        error(err11, path);
    std::memcpy(full, path, given + 1);
    char *stored = full + prefix;
    int pathLength = static_cast<int>(given);
    if (stored[0] != '\0' && std::strcmp(stored, "/") != 0)
        full[pathLength++] = '/';
    std::strcpy(full + pathLength, SEARCH_ALL);
    int attributes = FILE_DIRECTORY | ((flags & FLAG_ATTRIBUTES) ? FILE_HIDDEN | FILE_SYSTEM : 0);

    int depth = 0;
    FILEINFO info;
    int found = findFirst(full, attributes, &info);
    for (;;) {
        while (found) {
            full[pathLength] = '\0';
            if (info.fAttr == FILE_DIRECTORY) {
                if (!isDotEntry(info.fName) && (flags & FLAG_RECURSE)) {
                    descend(levels, depth, pathLength, full, stored, info);
                    std::strcpy(full + pathLength, SEARCH_ALL);
                    found = findFirst(full, attributes, &info);
                    continue;
                }
            } else if (matchesAnyName(names, info.fName)) {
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
        if (!(flags & FLAG_STEALTH)) {
            char shown[PATH_BUFSIZE];
            std::printf(mesg37, showable(stored, shown));
        }
        depth--;
        pathLength = levels[depth].pathLength;
        info = levels[depth].info;
        if (flags & FLAG_STORE_DIRS)
            popDir();
        found = findNext(&info);
    }
}

void addDirPath(char *full, char *stored, int length, int index)
{
    if (dirFlags & DIR_NO_NEW) {
        stored[length] = '\0';
        error(err05, stored);
    }
    setArchiveCwd(index);
    int done = static_cast<int>(std::strlen(getPath(index)));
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
        int found = findFirst(full, FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM, &info);
        findEnd(&info);
        if (!found || info.fAttr != FILE_DIRECTORY)
            error(err05, stored);
        const char *name = stored + done;
        if (!(flags & FLAG_STEALTH)) {
            char shown[PATH_BUFSIZE];
            std::printf(mesg35, showable(name, shown));
        }
        addDirName(name, static_cast<uint32_t>(info.fTime));
        if (flags & FLAG_ATTRIBUTES) {
            if (info.accessTime != 0) {
                addDirData(TAG_ACCESS_TIME, 0, 4, 4);
                fputDirLong(static_cast<uint32_t>(info.accessTime));
            }
            if (info.createTime != 0) {
                addDirData(TAG_CREATION_TIME, 0, 4, 4);
                fputDirLong(static_cast<uint32_t>(info.createTime));
            }
            storeEAinfo(0, full, info.eaSize, archiveFD);
        }
        stored[end] = saved;
        done = end + (saved == '/' ? 1 : 0);
    }
}

namespace {

void addFiles()
{
    if (htell(_outFD) == 0)
        putMagic();
    if (wholeArchiveEncrypted())
        notBuilt("Encrypted archives");
    static char searchDir[2 * PATH_BUFSIZE];
    for (const FILEPATHINFO *entry = filePathListStart; entry != nullptr; entry = entry->next) {
        std::snprintf(searchDir, sizeof searchDir, "%s%s", basePath, entry->filePath);
        if (std::strlen(searchDir) > static_cast<size_t>(MAX_PATH))
            error(err11, searchDir);
        processDir(entry->fileNames, searchDir, basePathLen + static_cast<int>(std::strlen(entry->drive)));
    }
    if (archiveChanged) {
        writeArcDir();
        errorFD = -1;
        oldArcEnd = 0;
        addingInPlace = false;
    }
}

// ---- Marking --------------------------------------------------------------

// A directory's path as the data-file names are matched against it: its
// host path without the closing '/'.
const char *matchablePath(int dirIndex)
{
    char *path = getPath(dirIndex);
    size_t length = std::strlen(path);
    if (length > 0)
        path[length - 1] = '\0';
    return path;
}

bool pathMatches(const FILEPATHINFO *entry, const char *path)
{
    const char *pattern = entry->filePath[0] == '/' ? entry->filePath + 1 : entry->filePath;
    return matchString(pattern, path, entry->hasWildcards) != 0;
}

void markParents(FILEHDR *member)
{
    if (!(flags & FLAG_STORE_DIRS) || member->dirIndex == 0)
        return;
    for (int dir = member->dirIndex; dir != 0; dir = getParent(dir)) {
        if (getDirTaggedStatus(dir))
            break;
        setDirTaggedStatus(dir);
        if (dirFlags & DIR_NO_PARENTS)
            break;
    }
}

bool memberSelected(const FILEHDR *member, const char *dirPath)
{
    if (member->fileType != commentType)
        return false;
    for (const FILEPATHINFO *entry = filePathListStart; entry != nullptr; entry = entry->next) {
        if (!(flags & FLAG_RECURSE) && !pathMatches(entry, dirPath))
            continue;
        if (matchesAnyName(entry->fileNames, member->memberName))
            return true;
    }
    return false;
}

void markMembers()
{
    for (int dir = getFirstDir(); dir != DIR_END; dir = getNextDir()) {
        for (FILEHDR *member = dirHdrList[dir]->firstMember; member != nullptr; member = member->nextFile) {
            if (memberSelected(member, matchablePath(dir))) {
                selectFile(member, 1);
                markParents(member);
            }
        }
    }
}

void markSubdirectories(int dir, const FILEPATHINFO *entry)
{
    bool anyMatched = false;
    for (DIRHDR *sub = dirHdrList[dir]->firstSubdir; sub != nullptr; sub = sub->nextSibling) {
        for (const FILENAMEINFO *name = entry->fileNames; name != nullptr; name = name->next) {
            if (!matchString(name->fileName, sub->dirName, name->hasWildcards))
                continue;
            anyMatched = true;
            if (flags & FLAG_RECURSE)
                selectDir(sub, 1);
            else if (name->hasWildcards)
                sub->tagged = 1;
            else
                selectDirNoContents(sub->dirIndex, 1);
        }
    }
    if (!anyMatched)
        setDirTaggedStatus(dir);
}

void markDirectories()
{
    for (int dir = getFirstDir(); dir != DIR_END; dir = getNextDir()) {
        for (const FILEPATHINFO *entry = filePathListStart; entry != nullptr; entry = entry->next)
            if (pathMatches(entry, matchablePath(dir)))
                markSubdirectories(dir, entry);
    }
    if (dirFlags & DIR_ALL)
        for (int dir = getFirstDir(); dir != DIR_END; dir = getNextDir())
            if (dir != 0)
                setDirTaggedStatus(dir);
}

FILEHDR *findLastMarked()
{
    FILEHDR *last = nullptr;
    for (FILEHDR *member = fileHdrStartPtr; member != nullptr; member = member->next)
        if (member->tagged)
            last = member;
    return last;
}

// ---- The member pass --------------------------------------------------------

struct MemberPass {
    FILEHDR *prev;                 // the member before the current one
    FILEHDR *replacedStart;        // members freshened or replaced, in order
    FILEHDR *replacedEnd;
    bool ownBasePath;              // basePath holds the member's directory
};

MemberPass pass;

bool isSelectedInPass(const FILEHDR *member)
{
    if (moveDeletePass)
        return member->tagged == MEMBER_EXTRACTED;
    return member->tagged != 0 && member->fileType == commentType;
}

// Takes member out of the archive-wide list; prev is the member before it.
void unlinkMember(FILEHDR *member)
{
    if (pass.prev == nullptr)
        fileHdrStartPtr = member->next;
    else
        pass.prev->next = member->next;
    if (fileHdrCurrPtr == member)
        fileHdrCurrPtr = pass.prev;
}

void passOver(const FILEHDR *member)
{
    skipDist += static_cast<int64_t>(member->dataLength) + member->auxDataLen;
}

void copyMember(const FILEHDR *member)
{
    skipToData();
    moveData(static_cast<int32_t>(member->dataLength + member->auxDataLen));
}

// D: true when the member was deleted.
bool deleteMember(FILEHDR *member)
{
    const char *path = buildInternalPath(member);
    if ((flags & FLAG_INTERACTIVE) && confirmSkip(mesg40, path, 0))
        return false;
    archiveChanged = 1;
    if (!(flags & FLAG_STEALTH)) {
        char shown[PATH_BUFSIZE];
        std::printf(mesg41, showable(path, shown));
    }
    passOver(member);
    unlinkMember(member);
    deleteFileHeader(member);
    return true;
}

// While a member is freshened or replaced without stored directories and
// without a base path, its own directory stands in for the base path.
void useMemberDirectory(const FILEHDR *member)
{
    if ((flags & FLAG_STORE_DIRS) || basePathLen != 0 || member->dirIndex == 0)
        return;
    std::strcpy(basePath, getPath(member->dirIndex));
    basePathLen = static_cast<int>(std::strlen(basePath));
    pass.ownBasePath = true;
}

void dropMemberDirectory()
{
    if (!pass.ownBasePath)
        return;
    basePath[0] = '\0';
    basePathLen = 0;
    pass.ownBasePath = false;
}

// F and R: true when the member's data was replaced (it is then out of the
// member list and on the replaced list).
bool replaceMember(FILEHDR *member)
{
    if (addFileName(member->dirIndex, member->fileType, member->memberName) == 0)
        return false;
    useMemberDirectory(member);
    char diskPath[PATH_BUFSIZE];
    std::strcpy(diskPath, buildExternalPath(member));
    FILEINFO info;
    int attributes = (flags & FLAG_ATTRIBUTES) ? FILE_HIDDEN | FILE_SYSTEM : 0;
    int found = findFirst(diskPath, attributes, &info);
    findEnd(&info);
    if (!found)
        return false;
    if (choice == 'F' && static_cast<uint32_t>(info.fTime) <= member->fileTime)
        return false;
    if ((flags & FLAG_INTERACTIVE) && confirmSkip(choice == 'F' ? mesg42 : mesg43, diskPath, 0))
        return false;
    int fd = hopen(diskPath, OPEN_FLAGS_SEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY);
    if (fd == -1) {
        char shown[PATH_BUFSIZE];
        std::printf(warn07, showable(diskPath, shown));
        return false;
    }
    archiveChanged = 1;
    int savedInFD = _inFD;
    _inFD = fd;
    fileHdrCurrPtr = member;
    addData(diskPath, &info, member->dirIndex, fd);
    hclose(fd);
    _inFD = savedInFD;
    if (flags & FLAG_MOVE)
        addFilePath(diskPath);
    unlinkMember(member);
    member->next = nullptr;
    if (pass.replacedEnd == nullptr)
        pass.replacedStart = member;
    else
        pass.replacedEnd->next = member;
    pass.replacedEnd = member;
    return true;
}

// Works on one member selected for the command; true when it was taken out
// of the member list.
bool handleSelected(FILEHDR *member, bool &endPass)
{
    switch (choice) {
    case 'D':
        if (deleteMember(member))
            return true;
        copyMember(member);
        return false;
    case 'F':
    case 'R':
        return replaceMember(member);
    default:
        skipToData();
        if (retrieveData(member) && (flags & FLAG_MOVE) && choice == 'X')
            member->tagged = MEMBER_EXTRACTED;
        endPass = member == lastMarked;
        return false;
    }
}

void handleUnselected(FILEHDR *member)
{
    if (choice == 'D') {
        copyMember(member);
    } else if ((flags & FLAG_UNIT_COMPRESS) && (choice == 'X' || choice == 'T' || choice == 'P')) {
        skipToData();
        decodeInStep(member);
    } else {
        passOver(member);
    }
}

void memberPass()
{
    pass = MemberPass{nullptr, nullptr, nullptr, false};
    skipDist = 0;
    FILEHDR *member = fileHdrStartPtr;
    bool endPass = false;
    while (member != nullptr && !endPass) {
        FILEHDR *next = member->next;
        bool removed = false;
        bool selected = isSelectedInPass(member);
        if (selected)
            removed = handleSelected(member, endPass);
        dropMemberDirectory();
        if (!selected)
            handleUnselected(member);
        if (!removed)
            pass.prev = member;
        member = next;
    }
}

// F and R: the unchanged members follow the replaced ones in the new copy.
void copyUnchangedMembers()
{
    for (FILEHDR *member = fileHdrStartPtr; member != nullptr; member = member->next) {
        if (hlseek(_inFD, static_cast<int32_t>(member->dataOffset) + 4, FILE_BEGIN) == -1)
            fileError();
        moveData(static_cast<int32_t>(member->dataLength + member->auxDataLen));
    }
    if (pass.replacedStart != nullptr) {
        pass.replacedEnd->next = fileHdrStartPtr;
        fileHdrStartPtr = pass.replacedStart;
    }
}

void startNewCopy()
{
    std::strcpy(errorFileName, archiveFileName);
    size_t length = std::strlen(errorFileName);
    std::memcpy(errorFileName + length - 3, TEMP_EXT, 3);
    int fd = hcreat(errorFileName, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
    if (fd == -1)
        error(err04);
    errorFD = fd;
    _outFD = fd;
    putMagic();
}

// The new copy takes the archive's place. Once it is complete it is no
// longer a file that a failure deletes: if the rename fails, it stays under
// its temporary name.
void finishNewCopy()
{
    flushBuffer();
    copyExtraInfo(archiveFileName, errorFileName);
    hclose(archiveFD);
    archiveFD = errorFD;
    writeArcDir();
    hclose(archiveFD);
    bool keep = errorFD != -1;
    archiveFD = -1;
    errorFD = -1;
    closeDirDataFile();
    hunlink(archiveFileName);
    if (keep && hrename(errorFileName, archiveFileName) != 0)
        error(err09);
}

// Nothing was deleted, freshened or replaced: the archive stays as it is
// and the copy goes.
void discardNewCopy()
{
    hclose(errorFD);
    errorFD = -1;
    hunlink(errorFileName);
    hclose(archiveFD);
    archiveFD = -1;
}

void processMembers()
{
    if (choice == 'D' || choice == 'F' || choice == 'R')
        startNewCopy();
    if (!moveDeletePass) {
        markMembers();
        markDirectories();
    }
    lastMarked = (flags & FLAG_UNIT_COMPRESS) ? findLastMarked() : nullptr;
    if (choice == 'V') {
        listFiles();
        return;
    }
    if (choice == 'X' && (flags & FLAG_STORE_DIRS))
        makeDirTree();
    overWriteEntry = 1;
    _inBytesRead = BUFFERSIZE;
    _inByteCount = BUFFERSIZE;
    if (wholeArchiveEncrypted() && (choice == 'X' || choice == 'T' || choice == 'P'))
        notBuilt("Encrypted archives");
    memberPass();
    if (choice == 'X' && (flags & FLAG_STORE_DIRS))
        restoreDirTimes();
    if (choice == 'F' || choice == 'R')
        copyUnchangedMembers();
    if (choice == 'D' || choice == 'F' || choice == 'R') {
        if (archiveChanged)
            finishNewCopy();
        else
            discardNewCopy();
    }
}

}  // namespace

void handleArchive()
{
    resetFastOut();
    if (basePathLen != 0 && !dirExists(basePath))
        error(err06);
    if (choice == 'A' || choice == 'U')
        addFiles();
    else
        processMembers();
}

int addArchiveName(const char *name)
{
    PathNode **link = &archiveNameListHead;
    for (; *link != nullptr; link = &(*link)->next)
        if (std::strcmp((*link)->path, name) == 0)
            return 1;
    *link = newPathNode(name);
    return 0;
}

void freeArchiveNames()
{
    freePathList(archiveNameListHead);
}

void addFilePath(const char *path)
{
    PathNode *node = newPathNode(path);
    if (filePathListTail == nullptr)
        filePathListHead = node;
    else
        filePathListTail->next = node;
    filePathListTail = node;
}

void wipeFilePaths()
{
    for (PathNode *node = filePathListHead; node != nullptr; node = node->next)
        wipeFile(node->path);
    freePathList(filePathListHead);
    filePathListTail = nullptr;
}

}  // namespace quirn
