#include "arcdir/arcdir.h"

#include <cstring>

#include "arcdir/tags.h"
#include "front/cli.h"
#include "system/error.h"
#include "io/fastio.h"
#include "system/posix.h"

namespace quirn {

DIRHDR **dirHdrList = nullptr;
NAMEENTRY **hashTable = nullptr;
FILEHDR *fileHdrStartPtr = nullptr;
FILEHDR *fileHdrCurrPtr = nullptr;
PARTSIZE *partSizeStartPtr = nullptr;
PARTSIZE *partSizeCurrPtr = nullptr;
int lastEntry = 0;
int currEntry = 0;
int currDir = 0;
int currDirHdrListIndex = 1;
FILEHDR *filePtr = nullptr;
DIRHDR *dirPtr = nullptr;
uint32_t fileDataOffset = 0;
uint32_t dirDataOffset = 0;
bool arcdirCorrupted = false;
bool doFixEverything = true;
FILEHDR *oldHdrlistEnd = nullptr;
int oldDirEnd = 0;
int lastPart = 0;
int currPart = 0;
uint32_t endPosition = 0;

namespace {

// The name of members and directories that have none (yet); long enough to
// read as an empty name in 16-bit units too.
char emptyName[2] = {0, 0};

// The most recent addFileName, for deleteLastFileName.
char *fileNamePtr = nullptr;
NAMEENTRY *nameTablePtr = nullptr;
int oldHashValue = 0;

// Order and numbers under which the directories are written: the slots in
// writing order, and each slot's number.
uint16_t *writtenOrder = nullptr;
uint16_t *writtenNumber = nullptr;
int writtenCount = 0;

template <typename T>
T *allocate(size_t count = 1)
{
    auto *block = static_cast<T *>(hmalloc(sizeof(T) * count));
    if (block == nullptr)
        error(err01);
    return block;
}

DIRHDR *getDir(int index)
{
    if (dirHdrList == nullptr || index < 0 || index > lastEntry)
        return nullptr;
    return dirHdrList[index];
}

// Character i of a name kept in bytes or in 16-bit units.
unsigned getUnit(const char *name, bool wide, int i)
{
    if (wide)
        return reinterpret_cast<const uint16_t *>(name)[i];
    return static_cast<unsigned char>(name[i]);
}

int compareNames(const char *a, bool aWide, const char *b, bool bWide)
{
    for (int i = 0;; i++) {
        unsigned ca = getUnit(a, aWide, i);
        unsigned cb = getUnit(b, bWide, i);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

unsigned foldCase(unsigned c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// The name being entered, assembled in the scratch buffer.
uint16_t *getScratchUnits()
{
    return reinterpret_cast<uint16_t *>(mrglBuffer);
}

int copyGivenName(const char *name)
{
    int length = static_cast<int>(strnlen(name, MAX_NAME_CHARS));
    std::memcpy(mrglBuffer, name, static_cast<size_t>(length));
    mrglBuffer[length] = 0;
    return length;
}

int hashScratchName(bool wide, uint16_t fileType)
{
    unsigned hash = fileType;
    const char *name = reinterpret_cast<const char *>(mrglBuffer);
    for (int i = 0; getUnit(name, wide, i) != 0; i++)
        hash = ((hash << 1) ^ getUnit(name, wide, i)) & 0xFFFF;
    return static_cast<int>(hash & (HASH_SIZE - 1));
}

bool findScratchName(int bucket, bool wide, uint16_t dirIndex, uint16_t fileType)
{
    const char *name = reinterpret_cast<const char *>(mrglBuffer);
    for (NAMEENTRY *entry = hashTable[bucket]; entry != nullptr; entry = entry->next) {
        if (entry->dirIndex == dirIndex && entry->type == fileType &&
            compareNames(entry->name, entry->wide, name, wide) == 0)
            return true;
    }
    return false;
}

char *copyName(const void *name, size_t bytes)
{
    char *copy = allocate<char>(bytes);
    std::memcpy(copy, name, bytes);
    return copy;
}

void enterScratchName(int bucket, bool wide, int length, uint16_t dirIndex, uint16_t fileType)
{
    size_t bytes = static_cast<size_t>(length + 1) * (wide ? 2 : 1);
    NAMEENTRY *entry = allocate<NAMEENTRY>();
    *entry = NAMEENTRY{copyName(mrglBuffer, bytes), dirIndex, fileType, wide, hashTable[bucket]};
    hashTable[bucket] = entry;
    fileNamePtr = entry->name;
    nameTablePtr = entry;
    oldHashValue = bucket;
}

void freeName(char *name)
{
    if (name != emptyName)
        hfree(name);
}

void freeNameTable()
{
    for (int bucket = 0; bucket < HASH_SIZE; bucket++) {
        NAMEENTRY *entry = hashTable[bucket];
        while (entry != nullptr) {
            NAMEENTRY *next = entry->next;
            hfree(entry->name);
            hfree(entry);
            entry = next;
        }
        hashTable[bucket] = nullptr;
    }
    fileNamePtr = nullptr;
    nameTablePtr = nullptr;
}

void freeFileHeader(FILEHDR *fileHdr)
{
    if (fileHdr->extraInfo != nullptr)
        hfree(fileHdr->extraInfo);
    hfree(fileHdr);
}

void freeDirHeader(DIRHDR *dirHdr)
{
    freeName(dirHdr->dirName);
    hfree(dirHdr);
}

void appendMember(DIRHDR *dir, FILEHDR *fileHdr)
{
    fileHdr->nextFile = nullptr;
    fileHdr->prevFile = dir->lastMember;
    if (dir->lastMember != nullptr)
        dir->lastMember->nextFile = fileHdr;
    else
        dir->firstMember = fileHdr;
    dir->lastMember = fileHdr;
}

void insertMemberBefore(DIRHDR *dir, FILEHDR *fileHdr, FILEHDR *before)
{
    fileHdr->nextFile = before;
    fileHdr->prevFile = before->prevFile;
    if (before->prevFile != nullptr)
        before->prevFile->nextFile = fileHdr;
    else
        dir->firstMember = fileHdr;
    before->prevFile = fileHdr;
}

void unlinkSubdir(DIRHDR *parent, DIRHDR *dirHdr)
{
    if (dirHdr->prevSibling != nullptr)
        dirHdr->prevSibling->nextSibling = dirHdr->nextSibling;
    else
        parent->firstSubdir = dirHdr->nextSibling;
    if (dirHdr->nextSibling != nullptr)
        dirHdr->nextSibling->prevSibling = dirHdr->prevSibling;
    else
        parent->lastSubdir = dirHdr->prevSibling;
}

FILEHDR *getLastMember()
{
    FILEHDR *last = fileHdrCurrPtr;
    if (last == nullptr)
        last = fileHdrStartPtr;
    while (last != nullptr && last->next != nullptr)
        last = last->next;
    return last;
}

void setMembersTagged(DIRHDR *dir, int value)
{
    for (FILEHDR *member = dir->firstMember; member != nullptr; member = member->nextFile)
        member->tagged = value;
}

using DirVisitor = void (*)(DIRHDR *dir, int value);

// Visits top and every directory below it in pre-order, subdirectories in
// list order, down to MAX_DIR_LEVELS levels below top. resume[d] is where
// the walk goes on at level d + 1 once the directories below are done.
void walkSubtree(DIRHDR *top, DirVisitor visit, int value)
{
    DIRHDR *resume[MAX_DIR_LEVELS];
    int depth = 0;
    visit(top, value);
    DIRHDR *dir = top->firstSubdir;
    for (;;) {
        while (dir != nullptr) {
            visit(dir, value);
            if (dir->firstSubdir == nullptr) {
                dir = dir->nextSibling;
                continue;
            }
            if (depth + 1 >= MAX_DIR_LEVELS)
                error(err17);
            resume[depth++] = dir->nextSibling;
            dir = dir->firstSubdir;
        }
        if (depth == 0)
            return;
        dir = resume[--depth];
    }
}

void selectVisitor(DIRHDR *dir, int value)
{
    dir->tagged = value;
    setMembersTagged(dir, value);
}

void numberVisitor(DIRHDR *dir, int)
{
    writtenOrder[writtenCount] = dir->dirIndex;
    writtenNumber[dir->dirIndex] = static_cast<uint16_t>(writtenCount);
    writtenCount++;
}

void releaseDirsAfter(int index)
{
    for (int slot = lastEntry; slot > index; slot--) {
        DIRHDR *dir = dirHdrList[slot];
        DIRHDR *parent = getDir(dir->parentIndex);
        if (parent != nullptr)
            unlinkSubdir(parent, dir);
        freeDirHeader(dir);
        dirHdrList[slot] = nullptr;
    }
    lastEntry = index;
    currDirHdrListIndex = index + 1;
    dirHdrList[index]->nextDir = DIR_END;
    dirDataOffset = 0;
    for (int slot = 0; slot <= index; slot++) {
        const DIRHDR *dir = dirHdrList[slot];
        if (dir->auxDataLen != 0 && dir->auxDataOffset + dir->auxDataLen > dirDataOffset)
            dirDataOffset = dir->auxDataOffset + dir->auxDataLen;
    }
    if (currEntry > index)
        currEntry = index;
    if (currDir > index && currDir != DIR_END)
        currDir = index;
}

}  // namespace

void lowerScratchName(bool wide, int length)
{
    for (int i = 0; i < length; i++) {
        if (wide)
            getScratchUnits()[i] = static_cast<uint16_t>(foldCase(getScratchUnits()[i]));
        else
            mrglBuffer[i] = static_cast<uint8_t>(foldCase(mrglBuffer[i]));
    }
}

int readScratchName(bool wide, int limit)
{
    for (int length = 0;; length++) {
        int unit = fgetByte();
        if (unit < 0)
            return -1;
        if (wide) {
            int low = fgetByte();
            if (low < 0)
                return -1;
            unit = (unit << 8) | low;
        }
        if (length == limit && unit != 0)
            return -1;
        if (wide)
            getScratchUnits()[length] = static_cast<uint16_t>(unit);
        else
            mrglBuffer[length] = static_cast<uint8_t>(unit);
        if (unit == 0)
            return length;
    }
}

void initArcDir()
{
    hashTable = allocate<NAMEENTRY *>(HASH_SIZE);
    dirHdrList = allocate<DIRHDR *>(MAX_DIRS);
    writtenOrder = allocate<uint16_t>(MAX_DIRS);
    writtenNumber = allocate<uint16_t>(MAX_DIRS);
    std::memset(hashTable, 0, sizeof(NAMEENTRY *) * HASH_SIZE);
    std::memset(dirHdrList, 0, sizeof(DIRHDR *) * MAX_DIRS);
    lastEntry = 0;
    resetArcDir();
}

void resetArcDir()
{
    freeNameTable();
    freeHdrLists();
    currDirHdrListIndex = 1;
    lastEntry = currEntry = currDir = 0;
    lastPart = currPart = 0;
    dirDataOffset = fileDataOffset = 0;
    DIRHDR *root = allocate<DIRHDR>();
    *root = DIRHDR{};
    root->nextDir = DIR_END;
    root->dirName = emptyName;
    dirHdrList[0] = root;
    dirBufCount = 0;
    filePtr = nullptr;
    dirPtr = nullptr;
    arcdirCorrupted = false;
    doFixEverything = true;
    writtenCount = 0;
    oldHdrlistEnd = nullptr;
    oldDirEnd = 0;
}

void freeHdrLists()
{
    FILEHDR *member = fileHdrStartPtr;
    while (member != nullptr) {
        FILEHDR *next = member->next;
        freeFileHeader(member);
        member = next;
    }
    fileHdrStartPtr = fileHdrCurrPtr = nullptr;
    for (int slot = 0; slot <= lastEntry; slot++) {
        if (dirHdrList[slot] != nullptr)
            freeDirHeader(dirHdrList[slot]);
        dirHdrList[slot] = nullptr;
    }
    PARTSIZE *part = partSizeStartPtr;
    while (part != nullptr) {
        PARTSIZE *next = part->next;
        hfree(part);
        part = next;
    }
    partSizeStartPtr = partSizeCurrPtr = nullptr;
}

void endArcDir()
{
    if (hashTable == nullptr)
        return;
    freeNameTable();
    freeHdrLists();
    hfree(hashTable);
    hfree(dirHdrList);
    hfree(writtenOrder);
    hfree(writtenNumber);
    hashTable = nullptr;
    dirHdrList = nullptr;
    writtenOrder = writtenNumber = nullptr;
}

void addFileHeader(const FILEHEADER &header, uint16_t fileType, uint8_t extraByte, uint16_t linkID)
{
    FILEHDR *fileHdr = allocate<FILEHDR>();
    *fileHdr = FILEHDR{};
    static_cast<FILEHEADER &>(*fileHdr) = header;

    FILEHDR *last = getLastMember();
    if (last == nullptr)
        fileHdrStartPtr = fileHdr;
    else
        last->next = fileHdr;
    fileHdrCurrPtr = fileHdr;

    fileHdr->dataOffset = fileDataOffset;
    fileHdr->fileType = fileType;
    fileHdr->memberName = fileNamePtr != nullptr ? fileNamePtr : emptyName;
    fileDataOffset += header.dataLength + header.auxDataLen;
    if (extraByte != 0) {
        size_t size = 1 + (extraByte & EXTRA_COUNT);
        fileHdr->extraInfo = allocate<uint8_t>(size);
        std::memset(fileHdr->extraInfo, 0, size);
        fileHdr->extraInfo[0] = extraByte;
    }
    if (getDir(fileHdr->dirIndex) == nullptr) {
        fileHdr->dirIndex = 0;
        arcdirCorrupted = true;
    }
    appendMember(dirHdrList[fileHdr->dirIndex], fileHdr);
    fileHdr->linkID = (extraByte & EXTRA_LINKID) ? linkID : 0;
}

void deleteFileHeader(FILEHDR *fileHdr)
{
    DIRHDR *dir = dirHdrList[fileHdr->dirIndex];
    if (fileHdr->prevFile != nullptr)
        fileHdr->prevFile->nextFile = fileHdr->nextFile;
    else
        dir->firstMember = fileHdr->nextFile;
    if (fileHdr->nextFile != nullptr)
        fileHdr->nextFile->prevFile = fileHdr->prevFile;
    else
        dir->lastMember = fileHdr->prevFile;
    if (fileHdrCurrPtr == fileHdr)
        fileHdrCurrPtr = nullptr;
    if (filePtr == fileHdr)
        filePtr = fileHdr->nextFile;
    freeFileHeader(fileHdr);
}

int addFileName(uint16_t dirIndex, uint16_t fileType, const char *name)
{
    bool fromStream = name == nullptr;
    bool wide = false;
    int length;
    if (fromStream) {
        if (fileHdrCurrPtr == nullptr) {
            arcdirCorrupted = true;
            return 0;
        }
        wide = hasWideName(fileHdrCurrPtr);
        length = readScratchName(wide, wide ? MAX_NAME_UNITS : MAX_NAME_CHARS);
        if (length < 0) {
            arcdirCorrupted = true;
            return 0;
        }
    } else {
        length = copyGivenName(name);
    }
    if (sysSpecFlags & SYS_LOWERCASE)
        lowerScratchName(wide, length);

    int bucket = hashScratchName(wide, fileType);
    bool found = findScratchName(bucket, wide, dirIndex, fileType);
    if (found && !fromStream)
        return 1;
    // A name read from the archive is entered even when it is there already,
    // so that every member has its own name.
    enterScratchName(bucket, wide, length, dirIndex, fileType);
    if (fromStream)
        fileHdrCurrPtr->memberName = fileNamePtr;
    return found ? 1 : 0;
}

void deleteLastFileName()
{
    if (nameTablePtr == nullptr || hashTable[oldHashValue] != nameTablePtr)
        return;
    hashTable[oldHashValue] = nameTablePtr->next;
    hfree(nameTablePtr->name);
    hfree(nameTablePtr);
    nameTablePtr = nullptr;
    fileNamePtr = nullptr;
}

void selectFile(FILEHDR *fileHdr, int value)
{
    fileHdr->tagged = value;
}

FILEHDR *getFirstFileEntry(int dirIndex)
{
    DIRHDR *dir = getDir(dirIndex);
    filePtr = dir != nullptr ? dir->firstMember : nullptr;
    return filePtr;
}

FILEHDR *getNextFileEntry()
{
    if (filePtr != nullptr)
        filePtr = filePtr->nextFile;
    return filePtr;
}

bool hasWideName(const FILEHDR *fileHdr)
{
    return fileHdr->extraInfo != nullptr && (fileHdr->extraInfo[0] & EXTRA_WIDENAME);
}

bool hasWideName(const DIRHDR *dirHdr)
{
    return (dirHdr->dirHdrFlags & DIRHDR_WIDENAME) != 0;
}

void sortFiles(int dirIndex)
{
    DIRHDR *dir = getDir(dirIndex);
    if (dir == nullptr)
        return;
    FILEHDR *member = dir->firstMember;
    dir->firstMember = dir->lastMember = nullptr;
    while (member != nullptr) {
        FILEHDR *next = member->nextFile;
        bool wide = hasWideName(member);
        FILEHDR *last = dir->lastMember;
        if (last == nullptr || compareNames(member->memberName, wide, last->memberName, hasWideName(last)) > 0) {
            appendMember(dir, member);
        } else {
            FILEHDR *before = dir->firstMember;
            while (compareNames(before->memberName, hasWideName(before), member->memberName, wide) < 0)
                before = before->nextFile;
            insertMemberBefore(dir, member, before);
        }
        member = next;
    }
}

uint32_t getCoprDataLength()
{
    return fileDataOffset;
}

int getSizeClass(uint32_t index, uint32_t auxDataLen)
{
    if (index > 0xFF || auxDataLen > 0xFFFF)
        return 3;
    if (auxDataLen > 0xFF)
        return 2;
    return (index != 0 || auxDataLen != 0) ? 1 : 0;
}

int computeHeaderSize(const FILEHEADER &header, uint8_t extraByte)
{
    static const int classBytes[4] = {0, 1 + 1, 1 + 2, 2 + 4};
    int size = 2 + classBytes[getSizeClass(header.dirIndex, header.auxDataLen)] + 4;
    size += header.fileLen > 0xFFFF ? 4 : 2;
    size += header.dataLength > 0xFFFF ? 4 : 2;
    if (header.hdrFlags & HDR_FILETYPE)
        size += 2;
    if (header.hdrFlags & HDR_EXTRAINFO) {
        size += 1 + (extraByte & EXTRA_COUNT);
        if (extraByte & EXTRA_LINKID)
            size += 2;
    }
    return size;
}

DIRHDR *appendDirHeader()
{
    if (currDirHdrListIndex >= MAX_DIRS)
        error(err01);
    currDirHdrListIndex++;
    DIRHDR *dirHdr = allocate<DIRHDR>();
    *dirHdr = DIRHDR{};
    dirHdr->dirIndex = static_cast<uint16_t>(lastEntry + 1);
    dirHdr->nextDir = DIR_END;
    dirHdr->dirName = emptyName;
    dirHdr->auxDataOffset = dirDataOffset;
    dirHdrList[lastEntry]->nextDir = dirHdr->dirIndex;
    lastEntry++;
    dirHdrList[lastEntry] = dirHdr;
    return dirHdr;
}

void setDirName(DIRHDR *dirHdr, const void *name, int bytes)
{
    char *copy = copyName(name, static_cast<size_t>(bytes));
    freeName(dirHdr->dirName);
    dirHdr->dirName = copy;
}

void addDirHdrToList(DIRHDR *dirHdr)
{
    // A parent always comes before its children, so a bad index cannot
    // make the tree a loop.
    if (dirHdr->parentIndex >= dirHdr->dirIndex || getDir(dirHdr->parentIndex) == nullptr) {
        dirHdr->parentIndex = 0;
        arcdirCorrupted = true;
    }
    DIRHDR *parent = dirHdrList[dirHdr->parentIndex];
    dirHdr->nextSibling = nullptr;
    dirHdr->prevSibling = parent->lastSubdir;
    if (parent->lastSubdir != nullptr)
        parent->lastSubdir->nextSibling = dirHdr;
    else
        parent->firstSubdir = dirHdr;
    parent->lastSubdir = dirHdr;
}

void addDirName(const char *name, uint32_t time)
{
    int parent = getDir(currEntry) != nullptr ? currEntry : 0;
    DIRHDR *dirHdr = appendDirHeader();
    dirHdr->parentIndex = static_cast<uint16_t>(parent);
    dirHdr->dirTime = time;
    int length = copyGivenName(name);
    if (sysSpecFlags & SYS_LOWERCASE)
        lowerScratchName(false, length);
    setDirName(dirHdr, mrglBuffer, length + 1);
    addDirHdrToList(dirHdr);
    currEntry = dirHdr->dirIndex;
}

void openDirDataFile()
{
    if (dirFileFD != -1)
        return;
    size_t length = strnlen(archiveFileName, MAX_PATH);
    size_t stem = length >= 3 ? length - 3 : length;
    std::memcpy(dirFileName, archiveFileName, stem);
    std::memcpy(dirFileName + stem, DIRTEMP_EXT, sizeof DIRTEMP_EXT);
    dirFileFD = hcreat(dirFileName, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
    if (dirFileFD == -1)
        error(err04);
}

void closeDirDataFile()
{
    if (dirFileFD == -1)
        return;
    hclose(dirFileFD);
    dirFileFD = -1;
    hunlink(dirFileName);
}

int addDirData(uint16_t tagID, uint8_t storeType, uint32_t length, uint32_t uncompressedLength)
{
    openDirDataFile();
    int size = writeDirTag(theStreams().dir, tagID, storeType, length, uncompressedLength);
    DIRHDR *dir = getDir(currEntry) != nullptr ? dirHdrList[currEntry] : dirHdrList[0];
    // A directory's records start where the area ended when its first one
    // was written; the records of one directory are written together.
    if (dir->auxDataLen == 0)
        dir->auxDataOffset = dirDataOffset;
    dir->auxDataLen += static_cast<uint32_t>(size) + length;
    dirDataOffset += static_cast<uint32_t>(size) + length;
    return size;
}

void movetoDirData()
{
    if (cryptFlags & (CRYPT_PUBKEY_ALL | CRYPT_PASSWORD_ALL))
        notBuilt("Encrypted archives");
    DIRHDR *dir = getDir(currDir) != nullptr ? dirHdrList[currDir] : dirHdrList[0];
    vlseek(static_cast<int32_t>(fileDataOffset + dir->auxDataOffset), FILE_BEGIN);
    resetFastIn();
}

void setArchiveCwd(int index)
{
    currEntry = getDir(index) != nullptr ? index : 0;
}

void popDir()
{
    currEntry = getParent(currEntry);
}

int getParent(int index)
{
    DIRHDR *dir = getDir(index);
    return dir != nullptr ? dir->parentIndex : 0;
}

const char *getDirName(int index)
{
    DIRHDR *dir = getDir(index);
    return dir != nullptr ? dir->dirName : emptyName;
}

uint32_t getDirTime(int index)
{
    DIRHDR *dir = getDir(index);
    return dir != nullptr ? dir->dirTime : 0;
}

void setDirTime(int index, uint32_t time)
{
    if (DIRHDR *dir = getDir(index))
        dir->dirTime = time;
}

uint32_t getDirAuxDatalen(int index)
{
    DIRHDR *dir = getDir(index);
    return dir != nullptr ? dir->auxDataLen : 0;
}

int getDirTaggedStatus(int index)
{
    DIRHDR *dir = getDir(index);
    return dir != nullptr ? dir->tagged : 0;
}

void setDirTaggedStatus(int index)
{
    if (DIRHDR *dir = getDir(index))
        dir->tagged = 1;
}

int getFirstDir()
{
    currDir = 0;
    return currDir;
}

int getNextDir()
{
    DIRHDR *dir = getDir(currDir);
    currDir = dir != nullptr ? dir->nextDir : DIR_END;
    return currDir;
}

DIRHDR *getFirstDirEntry(int index)
{
    DIRHDR *dir = getDir(index);
    dirPtr = dir != nullptr ? dir->firstSubdir : nullptr;
    return dirPtr;
}

DIRHDR *getNextDirEntry()
{
    if (dirPtr != nullptr)
        dirPtr = dirPtr->nextSibling;
    return dirPtr;
}

namespace {

bool matchComponent(const DIRHDR *dir, const char *component, int length)
{
    bool wide = hasWideName(dir);
    for (int i = 0; i < length; i++) {
        unsigned c = getUnit(dir->dirName, wide, i);
        if (c == 0 || foldCase(c) != foldCase(static_cast<unsigned char>(component[i])))
            return false;
    }
    return getUnit(dir->dirName, wide, length) == 0;
}

DIRHDR *findSubdir(const DIRHDR *parent, const char *component, int length)
{
    for (DIRHDR *dir = parent->firstSubdir; dir != nullptr; dir = dir->nextSibling) {
        if (matchComponent(dir, component, length))
            return dir;
    }
    return nullptr;
}

}  // namespace

int matchPath(const char *path, int length, int &index)
{
    index = 0;
    if (length > 0 && path[0] == '/') {
        path++;
        length--;
    }
    if (length <= 0)
        return 2;
    DIRHDR *dir = dirHdrList[0];
    bool matchedAny = false;
    for (;;) {
        int componentLength = 0;
        while (componentLength < length && path[componentLength] != '/')
            componentLength++;
        DIRHDR *found = findSubdir(dir, path, componentLength);
        if (found == nullptr)
            return matchedAny ? 1 : 0;
        matchedAny = true;
        dir = found;
        index = dir->dirIndex;
        if (componentLength >= length)
            return 2;
        path += componentLength + 1;
        length -= componentLength + 1;
    }
}

void selectDir(DIRHDR *dirHdr, int value)
{
    walkSubtree(dirHdr, selectVisitor, value);
}

void selectDirNo(int index, int value)
{
    if (DIRHDR *dir = getDir(index))
        selectDir(dir, value);
}

void selectDirNoContents(int index, int value)
{
    DIRHDR *dir = getDir(index);
    if (dir == nullptr)
        return;
    setMembersTagged(dir, value);
    for (DIRHDR *subdir = dir->firstSubdir; subdir != nullptr; subdir = subdir->nextSibling)
        subdir->tagged = value;
}

void fixEverything()
{
    writtenCount = 0;
    walkSubtree(dirHdrList[0], numberVisitor, 0);
}

void keepDirNumbers()
{
    writtenCount = 0;
    for (DIRHDR *dir = dirHdrList[0]; dir != nullptr && writtenCount <= lastEntry;
         dir = getDir(dir->nextDir)) {
        writtenOrder[writtenCount++] = dir->dirIndex;
        writtenNumber[dir->dirIndex] = dir->dirIndex;
    }
}

int getWrittenDirCount()
{
    return writtenCount;
}

DIRHDR *getWrittenDir(int position)
{
    return dirHdrList[writtenOrder[position]];
}

uint16_t getWrittenNumber(int index)
{
    return getDir(index) != nullptr ? writtenNumber[index] : 0;
}

void getArcdirState(FILEHDR *&fileHdr, int &index)
{
    fileHdr = fileHdrCurrPtr;
    index = currEntry;
}

void setArcdirState(FILEHDR *fileHdr, int index)
{
    FILEHDR *member = fileHdr != nullptr ? fileHdr->next : fileHdrStartPtr;
    if (fileHdr != nullptr)
        fileHdr->next = nullptr;
    else
        fileHdrStartPtr = nullptr;
    while (member != nullptr) {
        FILEHDR *next = member->next;
        deleteFileHeader(member);
        member = next;
    }
    fileHdrCurrPtr = fileHdr;
    fileDataOffset = fileHdr != nullptr ? fileHdr->dataOffset + fileHdr->dataLength + fileHdr->auxDataLen : 0;
    if (getDir(index) != nullptr)
        releaseDirsAfter(index);
    doFixEverything = false;
}

void addPartSize(uint32_t position)
{
    PARTSIZE *part = allocate<PARTSIZE>();
    *part = PARTSIZE{nullptr, position};
    if (partSizeCurrPtr != nullptr)
        partSizeCurrPtr->next = part;
    else
        partSizeStartPtr = part;
    partSizeCurrPtr = part;
}

int getPartNumber(uint32_t position)
{
    int number = 0;
    for (PARTSIZE *part = partSizeStartPtr; part != nullptr; part = part->next) {
        if (part->endPosition <= position)
            number++;
    }
    return number;
}

uint32_t getPartSize(int partNumber)
{
    if (partNumber == lastPart)
        return endPosition;
    PARTSIZE *part = partSizeStartPtr;
    for (int i = 0; i < partNumber && part != nullptr; i++)
        part = part->next;
    return part != nullptr ? part->endPosition : endPosition;
}

}  // namespace quirn
