/*
 * Keeps an archive's directories and members in memory as a tree, together with the table that
 * owns the member names. Directories sit in an array by index and are linked to parents and
 * siblings; each member is in one list of the whole archive, in order of arrival, and in another
 * of its directory. Names pass through one scratch buffer, where they are folded, hashed and
 * compared before being copied. A given name is entered before its header is added, while a name
 * from the stream is read after it. A saved state can be restored, which drops the members and
 * directories added since.
 */
#include "arcdir/arcdir.h"

#include <cstring>

#include "system/error.h"
#include "system/posix.h"

namespace quirn {

namespace {

// No constructor runs, so callers assign a whole value to a new record before using it. They do
// not test for null and rely on error() not returning.
template <typename T>
T *allocate(size_t count = 1)
{
    auto *block = static_cast<T *>(hmalloc(sizeof(T) * count));
    if (block == nullptr)
        error(err01OutOfMemory);
    return block;
}

// A zeroed table.
template <typename T>
T *allocateZeroed(size_t count)
{
    auto *block = static_cast<T *>(hcalloc(count, sizeof(T)));
    if (block == nullptr)
        error(err01OutOfMemory);
    return block;
}

// Character i of a name kept in bytes or in 16-bit units.
unsigned getUnit(const char *name, bool wide, int i)
{
    if (wide)
        return reinterpret_cast<const uint16_t *>(name)[i];
    return static_cast<unsigned char>(name[i]);
}

// Compares unit by unit as unsigned numbers, so a byte name and a 16-bit name with the same
// characters are equal. A name that is the beginning of another sorts first: for "a" and "ab", 0
// meets 'b' and the result is -1.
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

// Only the letters A to Z change, as in 'Q' 81 to 'q' 113; every other unit, accented letters
// included, is returned as it is.
unsigned foldCase(unsigned c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// bytes has to include the terminator, which is two bytes long for a wide name.
char *copyName(const void *name, size_t bytes)
{
    char *copy = allocate<char>(bytes);
    std::memcpy(copy, name, bytes);
    return copy;
}

// The member name is not freed here, because it belongs to the name table's entry or is the shared
// empty name.
void freeFileHeader(FILEHDR *fileHdr)
{
    if (fileHdr->extraInfo != nullptr)
        hfree(fileHdr->extraInfo);
    hfree(fileHdr);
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

// The removed directory keeps its own links, so it must be freed or linked anew by the caller.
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

void setMembersTagged(DIRHDR *dir, int value)
{
    for (FILEHDR *member = dir->firstMember; member != nullptr; member = member->nextFile)
        member->tagged = value;
}

// Visits top and every directory below it in pre-order, subdirectories in
// list order, down to MAX_DIR_LEVELS levels below top. resume[d] is where
// the walk goes on at level d + 1 once the directories below are done.
template <typename Visit>
void walkSubtree(DIRHDR *top, Visit visit)
{
    DIRHDR *resume[MAX_DIR_LEVELS];
    int depth = 0;
    visit(top);
    DIRHDR *dir = top->firstSubdir;
    for (;;) {
        while (dir != nullptr) {
            visit(dir);
            if (dir->firstSubdir == nullptr) {
                dir = dir->nextSibling;
                continue;
            }
            // The test precedes the push, so resume cannot overflow however deep the tree is.
            if (depth + 1 >= MAX_DIR_LEVELS)
                error(err17TooManyNestingLevels);
            // The sibling is saved before the descent. It may be null; the inner loop then ends at
            // once and the next level up is taken.
            resume[depth++] = dir->nextSibling;
            dir = dir->firstSubdir;
        }
        if (depth == 0)
            return;
        dir = resume[--depth];
    }
}

// Exact: the disk's directories "dir" and "Dir" are two directories of the
// archive, as they are two on the disk.
bool matchComponent(const DIRHDR *dir, const char *component, int length)
{
    bool wide = hasWideName(dir);
    for (int i = 0; i < length; i++) {
        unsigned c = getUnit(dir->dirName, wide, i);
        if (c == 0 || c != static_cast<unsigned char>(component[i]))
            return false;
    }
    // The component is not terminated, so its length marks its end, and the directory name must
    // end there too: "src" does not match "src2".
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

// ---- Helpers on single records

bool hasWideName(const FILEHDR *fileHdr)
{
    return fileHdr->extraInfo != nullptr && (fileHdr->extraInfo[0] & EXTRA_WIDENAME);
}

bool hasWideName(const DIRHDR *dirHdr)
{
    return (dirHdr->dirHdrFlags & DIRHDR_WIDENAME) != 0;
}

// The class tells how many bytes the directory index and the extra data length take: none, 1 + 1,
// 1 + 2 or 2 + 4. Index 5 with length 300 gives class 2, and index 300 gives class 3 even with
// length 0, since its index needs two bytes.
int getSizeClass(uint32_t index, uint32_t auxDataLen)
{
    if (index > 0xFF || auxDataLen > 0xFFFF)
        return 3;
    if (auxDataLen > 0xFF)
        return 2;
    return (index != 0 || auxDataLen != 0) ? 1 : 0;
}

// With index 5, no extra data, a file length of 70000, a data length of 500 and no flags, the sum
// is 2 + 2 + 4 + 4 + 2 = 14 bytes. Each length takes four bytes from 65536 on, independently of
// the other.
int computeHeaderSize(const FILEHEADER &header, uint8_t extraByte)
{
    static const int classBytes[4] = {0, 1 + 1, 1 + 2, 2 + 4};
    int size = 2 + classBytes[getSizeClass(header.dirIndex, header.auxDataLen)] + 4;
    size += header.fileLen > 0xFFFF ? 4 : 2;
    size += header.dataLength > 0xFFFF ? 4 : 2;
    if (header.hdrFlags & HDR_FILETYPE)
        size += 2;
    if (header.hdrFlags & HDR_EXTRAINFO) {
        // The leading flag byte is counted together with the number of bytes given in its
        // EXTRA_COUNT bits; a link number comes on top of that.
        size += 1 + (extraByte & EXTRA_COUNT);
        if (extraByte & EXTRA_LINKID)
            size += 2;
    }
    return size;
}

void selectFile(FILEHDR *fileHdr, int value)
{
    fileHdr->tagged = value;
}

// ---- Lifecycle

ArcDir::ArcDir(const Options &options, InStream &in)
    : options_(options),
      in_(in),
      dirHdrList_(allocateZeroed<DIRHDR *>(MAX_DIRS)),
      hashTable_(allocateZeroed<NAMEENTRY *>(HASH_SIZE)),
      writtenOrder_(allocate<uint16_t>(MAX_DIRS)),
      writtenNumber_(allocate<uint16_t>(MAX_DIRS)),
      nameBuffer_(NAME_BUFSIZE)
{
    reset();
}

ArcDir::~ArcDir()
{
    // The release walks both tables, so it has to run before they are freed.
    release();
    hfree(hashTable_);
    hfree(dirHdrList_);
    hfree(writtenOrder_);
    hfree(writtenNumber_);
}

void ArcDir::reset()
{
    // This must come before lastEntry_ is set to 0, because the directory headers are freed by
    // counting up to it.
    release();
    // This counts the slots in use, the root among them, while lastEntry_ is the highest index;
    // hence 1 here and 0 there.
    currDirHdrListIndex_ = 1;
    lastEntry_ = currEntry = currDir_ = 0;
    lastPart = 0;
    endPosition = 0;
    separateTail = false;
    dirDataOffset = fileDataOffset = 0;
    DIRHDR *root = allocate<DIRHDR>();
    *root = DIRHDR{};
    root->nextDir = DIR_END;
    root->dirName = emptyName_;
    dirHdrList_[0] = root;
    filePtr_ = nullptr;
    dirPtr_ = nullptr;
    arcdirCorrupted = false;
    doFixEverything = true;
    writtenCount_ = 0;
    oldHdrlistEnd = nullptr;
    oldDirEnd = 0;
}

void ArcDir::release()
{
    freeNameTable();
    freeHdrLists();
}

// The archive-wide list reaches the members of every directory, so the lists of the single
// directories need no walk. Those still point at freed members until the directory headers go in
// the loop after it.
void ArcDir::freeHdrLists()
{
    FILEHDR *member = fileHdrStartPtr;
    while (member != nullptr) {
        FILEHDR *next = member->next;
        freeFileHeader(member);
        member = next;
    }
    fileHdrStartPtr = fileHdrCurrPtr = nullptr;
    memberCount_ = 0;
    for (int slot = 0; slot <= lastEntry_; slot++) {
        if (dirHdrList_[slot] != nullptr)
            freeDirHeader(dirHdrList_[slot]);
        dirHdrList_[slot] = nullptr;
    }
    PARTSIZE *part = partSizeStartPtr_;
    while (part != nullptr) {
        PARTSIZE *next = part->next;
        hfree(part);
        part = next;
    }
    partSizeStartPtr_ = partSizeCurrPtr_ = nullptr;
}

// Follows the chain of entries in reverse order of entry, so the cost depends on the number of
// names and not on the size of the table. Setting a bucket to null at its first entry loses
// nothing, since the rest of the bucket is on this chain as well.
void ArcDir::freeNameTable()
{
    while (lastEntered_ != nullptr) {
        NAMEENTRY *entry = lastEntered_;
        lastEntered_ = entry->entered;
        hashTable_[entry->bucket] = nullptr;
        hfree(entry->name);
        hfree(entry);
    }
    fileNamePtr_ = nullptr;
    nameTablePtr_ = nullptr;
}

void ArcDir::freeName(char *name)
{
    // Directories without a name of their own share emptyName_, which was not allocated and must
    // not be freed.
    if (name != emptyName_)
        hfree(name);
}

void ArcDir::freeDirHeader(DIRHDR *dirHdr)
{
    freeName(dirHdr->dirName);
    hfree(dirHdr);
}

// ---- The name table

uint16_t *ArcDir::scratchUnits() const
{
    return reinterpret_cast<uint16_t *>(nameBuffer_.data());
}

// length counts units, not bytes: a wide name of 3 units has 6 bytes changed.
void ArcDir::lowerScratchName(bool wide, int length)
{
    uint8_t *bytes = nameBuffer_.data();
    for (int i = 0; i < length; i++) {
        if (wide)
            scratchUnits()[i] = static_cast<uint16_t>(foldCase(scratchUnits()[i]));
        else
            bytes[i] = static_cast<uint8_t>(foldCase(bytes[i]));
    }
}

// Returns the length in units without the terminator, or -1 when the stream ends early or the name
// is longer than limit. The buffer is then partly overwritten and must not be used as a name.
int ArcDir::readScratchName(bool wide, int limit)
{
    uint8_t *bytes = nameBuffer_.data();
    for (int length = 0;; length++) {
        int unit = in_.getByte();
        if (unit < 0)
            return -1;
        if (wide) {
            int low = in_.getByte();
            if (low < 0)
                return -1;
            // Wide units arrive with the high byte first: 0x01 and 0x42 make 0x0142.
            unit = (unit << 8) | low;
        }
        // At this position just the terminator is accepted, so the last unit written is the one at
        // index limit.
        if (length == limit && unit != 0)
            return -1;
        if (wide)
            scratchUnits()[length] = static_cast<uint16_t>(unit);
        else
            bytes[length] = static_cast<uint8_t>(unit);
        if (unit == 0)
            return length;
    }
}

int ArcDir::copyGivenName(const char *name)
{
    // A longer name is cut at MAX_NAME_CHARS without notice, and the terminator is then written
    // behind what was kept.
    int length = static_cast<int>(strnlen(name, MAX_NAME_CHARS));
    std::memcpy(nameBuffer_.data(), name, static_cast<size_t>(length));
    nameBuffer_.data()[length] = 0;
    return length;
}

// FNV-1a over the directory, the type and every unit of the name, folded
// to the table's size: names that share a long ending, or one name in many
// directories, spread over the table like any others.
int ArcDir::hashScratchName(bool wide, uint16_t dirIndex, uint16_t fileType) const
{
    constexpr uint32_t FNV_OFFSET = 2166136261u;
    constexpr uint32_t FNV_PRIME = 16777619u;
    uint32_t hash = FNV_OFFSET;
    auto mix = [&hash](unsigned value) {
        // Both bytes of every value are mixed, the low one first, even for byte names. A name
        // therefore hashes alike in either width, which the lookup needs because compareNames
        // treats the two as equal.
        for (int shift = 0; shift < 16; shift += 8)
            hash = (hash ^ ((value >> shift) & 0xFF)) * FNV_PRIME;
    };
    mix(dirIndex);
    mix(fileType);
    const char *name = reinterpret_cast<const char *>(nameBuffer_.data());
    for (int i = 0; getUnit(name, wide, i) != 0; i++)
        mix(getUnit(name, wide, i));
    // The upper half is folded in because the mask keeps just the low bits. The mask works as a
    // remainder only while HASH_SIZE is a power of two.
    return static_cast<int>((hash ^ (hash >> 16)) & (HASH_SIZE - 1));
}

bool ArcDir::findScratchName(int bucket, bool wide, uint16_t dirIndex, uint16_t fileType) const
{
    const char *name = reinterpret_cast<const char *>(nameBuffer_.data());
    for (NAMEENTRY *entry = hashTable_[bucket]; entry != nullptr; entry = entry->next) {
        if (entry->dirIndex == dirIndex && entry->type == fileType &&
            compareNames(entry->name, entry->wide, name, wide) == 0)
            return true;
    }
    return false;
}

// The entry goes to the front of both its bucket and the chain of entered names, and the three
// fields set at the end record it so that deleteLastFileName can take it back.
void ArcDir::enterScratchName(int bucket, bool wide, int length, uint16_t dirIndex, uint16_t fileType)
{
    size_t bytes = static_cast<size_t>(length + 1) * (wide ? 2 : 1);
    NAMEENTRY *entry = allocate<NAMEENTRY>();
    *entry = NAMEENTRY{copyName(nameBuffer_.data(), bytes), dirIndex, fileType, wide, hashTable_[bucket],
                       lastEntered_, static_cast<uint16_t>(bucket)};
    hashTable_[bucket] = entry;
    lastEntered_ = entry;
    fileNamePtr_ = entry->name;
    nameTablePtr_ = entry;
    oldHashValue_ = bucket;
}

// Enters a given name, or with a null name reads one from the stream for the member added last. It
// returns 1 when the same name already stood under this directory and type. A 0 means a new name
// or a failed read; the latter also sets arcdirCorrupted. A given name that is found is not
// entered again and leaves fileNamePtr_ as it was.
int ArcDir::addFileName(uint16_t dirIndex, uint16_t fileType, const char *name)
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
    if (options_.sysSpecFlags & SYS_LOWERCASE)
        lowerScratchName(wide, length);

    int bucket = hashScratchName(wide, dirIndex, fileType);
    bool found = findScratchName(bucket, wide, dirIndex, fileType);
    if (found && !fromStream)
        return 1;
    // A name read from the archive is entered even when it is there already,
    // so that every member has its own name.
    enterScratchName(bucket, wide, length, dirIndex, fileType);
    if (fromStream)
        fileHdrCurrPtr->memberName = fileNamePtr_;
    return found ? 1 : 0;
}

void ArcDir::deleteLastFileName()
{
    // Only the newest entry can be removed, and only while it still heads both chains; otherwise
    // the call does nothing. The pointers are cleared afterwards, so a second call has no effect.
    if (nameTablePtr_ == nullptr || hashTable_[oldHashValue_] != nameTablePtr_ || lastEntered_ != nameTablePtr_)
        return;
    hashTable_[oldHashValue_] = nameTablePtr_->next;
    lastEntered_ = nameTablePtr_->entered;
    hfree(nameTablePtr_->name);
    hfree(nameTablePtr_);
    nameTablePtr_ = nullptr;
    fileNamePtr_ = nullptr;
}

// ---- Members

FILEHDR *ArcDir::getLastMember() const
{
    FILEHDR *last = fileHdrCurrPtr;
    if (last == nullptr)
        last = fileHdrStartPtr;
    // The current header is just a starting point: it is null after its member was deleted, and
    // the search then begins at the head of the list.
    while (last != nullptr && last->next != nullptr)
        last = last->next;
    return last;
}

void ArcDir::setExtraByte(FILEHDR *member, uint8_t extraByte)
{
    if (member->extraInfo == nullptr) {
        if (extraByte == 0)
            return;
        size_t size = 1 + (extraByte & EXTRA_COUNT);
        member->extraInfo = allocate<uint8_t>(size);
        std::memset(member->extraInfo, 0, size);
    }
    member->extraInfo[0] = extraByte;
}

// Adds the header to the archive-wide list and to its directory's list, and makes it the current
// member. Its name is the one entered last, so for a given name addFileName comes first; for a
// name in the stream, addFileName(…, nullptr) replaces it afterwards.
void ArcDir::addFileHeader(const FILEHEADER &header, uint16_t fileType, uint8_t extraByte, uint16_t linkID)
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
    memberCount_++;

    fileHdr->dataOffset = fileDataOffset;
    fileHdr->fileType = fileType;
    fileHdr->memberName = fileNamePtr_ != nullptr ? fileNamePtr_ : emptyName_;
    // The offset is a running sum: a member at 1000 with 500 data bytes and 20 extra ones puts the
    // next at 1520. The cast makes the addition 64 bits wide, so two large lengths do not wrap.
    fileDataOffset += static_cast<uint64_t>(header.dataLength) + header.auxDataLen;
    if (extraByte != 0) {
        size_t size = 1 + (extraByte & EXTRA_COUNT);
        fileHdr->extraInfo = allocate<uint8_t>(size);
        std::memset(fileHdr->extraInfo, 0, size);
        fileHdr->extraInfo[0] = extraByte;
    }
    // A member naming a directory that does not exist is put into the root and the archive is
    // marked as corrupted, so the lookup in the next step has a valid slot.
    if (dirHdr(fileHdr->dirIndex) == nullptr) {
        fileHdr->dirIndex = 0;
        arcdirCorrupted = true;
    }
    appendMember(dirHdrList_[fileHdr->dirIndex], fileHdr);
    fileHdr->linkID = (extraByte & EXTRA_LINKID) ? linkID : 0;
}

// Removes the header from its directory's list but not from the archive-wide one, so the caller
// must already have cut it out there. The directory itself must still exist.
void ArcDir::deleteFileHeader(FILEHDR *fileHdr)
{
    DIRHDR *dir = dirHdrList_[fileHdr->dirIndex];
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
    // The cursor of getFirstFileEntry moves on, as it would otherwise point at freed memory.
    if (filePtr_ == fileHdr)
        filePtr_ = fileHdr->nextFile;
    memberCount_--;
    freeFileHeader(fileHdr);
}

FILEHDR *ArcDir::getFirstFileEntry(int dirIndex)
{
    DIRHDR *dir = dirHdr(dirIndex);
    filePtr_ = dir != nullptr ? dir->firstMember : nullptr;
    return filePtr_;
}

FILEHDR *ArcDir::getNextFileEntry()
{
    if (filePtr_ != nullptr)
        filePtr_ = filePtr_->nextFile;
    return filePtr_;
}

// An insertion sort that relinks the members and leaves the archive-wide order alone. Members
// already in ascending order cost one comparison each, because they are appended. With b, d in the
// list, c is not above d, so it is searched for from the front and goes before d.
void ArcDir::sortFiles(int dirIndex)
{
    DIRHDR *dir = dirHdr(dirIndex);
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
            // No test for the end is needed: the member is not greater than the last one, so the
            // loop stops there at the latest.
            while (compareNames(before->memberName, hasWideName(before), member->memberName, wide) < 0)
                before = before->nextFile;
            insertMemberBefore(dir, member, before);
        }
        member = next;
    }
}

// ---- Directories

DIRHDR *ArcDir::dirHdr(int index) const
{
    if (index < 0 || index > lastEntry_)
        return nullptr;
    return dirHdrList_[index];
}

// The new directory gets the next index and joins the chain of nextDir, but it has no place in the
// tree until its parent index is set and addDirHdrToList is called.
DIRHDR *ArcDir::appendDirHeader()
{
    // The table holds the root and MAX_DIRS - 1 directories below it.
    if (currDirHdrListIndex_ >= MAX_DIRS)
        error(err52TooManyDirectories);
    currDirHdrListIndex_++;
    DIRHDR *dir = allocate<DIRHDR>();
    *dir = DIRHDR{};
    dir->dirIndex = static_cast<uint16_t>(lastEntry_ + 1);
    dir->nextDir = DIR_END;
    dir->dirName = emptyName_;
    dir->auxDataOffset = dirDataOffset;
    dirHdrList_[lastEntry_]->nextDir = dir->dirIndex;
    lastEntry_++;
    dirHdrList_[lastEntry_] = dir;
    return dir;
}

void ArcDir::setDirName(DIRHDR *dir, const void *name, int bytes)
{
    // The copy is made before the old name is freed, so the new name may lie within the old one.
    char *copy = copyName(name, static_cast<size_t>(bytes));
    freeName(dir->dirName);
    dir->dirName = copy;
}

void ArcDir::addDirHdrToList(DIRHDR *dir)
{
    // A parent always comes before its children, so a bad index cannot
    // make the tree a loop.
    if (dir->parentIndex >= dir->dirIndex || dirHdr(dir->parentIndex) == nullptr) {
        dir->parentIndex = 0;
        arcdirCorrupted = true;
    }
    DIRHDR *parent = dirHdrList_[dir->parentIndex];
    dir->nextSibling = nullptr;
    dir->prevSibling = parent->lastSubdir;
    if (parent->lastSubdir != nullptr)
        parent->lastSubdir->nextSibling = dir;
    else
        parent->firstSubdir = dir;
    parent->lastSubdir = dir;
}

// The directory is created below the current one and becomes current itself, so successive calls
// go one level deeper each until popDir or setArchiveCwd.
void ArcDir::addDirName(const char *name, uint32_t time)
{
    int parent = dirHdr(currEntry) != nullptr ? currEntry : 0;
    DIRHDR *dir = appendDirHeader();
    dir->parentIndex = static_cast<uint16_t>(parent);
    dir->dirTime = time;
    int length = copyGivenName(name);
    if (options_.sysSpecFlags & SYS_LOWERCASE)
        lowerScratchName(false, length);
    setDirName(dir, nameBuffer_.data(), length + 1);
    addDirHdrToList(dir);
    currEntry = dir->dirIndex;
}

void ArcDir::setArchiveCwd(int index)
{
    currEntry = dirHdr(index) != nullptr ? index : 0;
}

void ArcDir::popDir()
{
    // The root has parent index 0, so at the root this changes nothing.
    currEntry = getParent(currEntry);
}

int ArcDir::getParent(int index) const
{
    DIRHDR *dir = dirHdr(index);
    return dir != nullptr ? dir->parentIndex : 0;
}

const char *ArcDir::getDirName(int index) const
{
    DIRHDR *dir = dirHdr(index);
    return dir != nullptr ? dir->dirName : emptyName_;
}

uint32_t ArcDir::getDirTime(int index) const
{
    DIRHDR *dir = dirHdr(index);
    return dir != nullptr ? dir->dirTime : 0;
}

void ArcDir::setDirTime(int index, uint32_t time)
{
    if (DIRHDR *dir = dirHdr(index))
        dir->dirTime = time;
}

uint32_t ArcDir::getDirAuxDatalen(int index) const
{
    DIRHDR *dir = dirHdr(index);
    return dir != nullptr ? dir->auxDataLen : 0;
}

int ArcDir::getDirTaggedStatus(int index) const
{
    DIRHDR *dir = dirHdr(index);
    return dir != nullptr ? dir->tagged : 0;
}

void ArcDir::setDirTaggedStatus(int index)
{
    if (DIRHDR *dir = dirHdr(index))
        dir->tagged = 1;
}

int ArcDir::getFirstDir()
{
    currDir_ = 0;
    return currDir_;
}

// Goes through the directories by their nextDir links, not by the tree, and gives DIR_END after
// the last one or when the cursor stands on no directory.
int ArcDir::getNextDir()
{
    DIRHDR *dir = dirHdr(currDir_);
    currDir_ = dir != nullptr ? dir->nextDir : DIR_END;
    return currDir_;
}

DIRHDR *ArcDir::cursorDir() const
{
    DIRHDR *dir = dirHdr(currDir_);
    return dir != nullptr ? dir : dirHdrList_[0];
}

DIRHDR *ArcDir::getFirstDirEntry(int index)
{
    DIRHDR *dir = dirHdr(index);
    dirPtr_ = dir != nullptr ? dir->firstSubdir : nullptr;
    return dirPtr_;
}

DIRHDR *ArcDir::getNextDirEntry()
{
    if (dirPtr_ != nullptr)
        dirPtr_ = dirPtr_->nextSibling;
    return dirPtr_;
}

// Returns 2 when the whole path names a directory, 1 when only its leading components do, and 0
// when not even the first does; index is the deepest directory found. With src/io in the tree,
// "src/io/x.cpp" gives 1 and the index of io. One leading slash is skipped, and an empty rest
// means the root, with result 2.
int ArcDir::matchPath(const char *path, int length, int &index) const
{
    index = 0;
    if (length > 0 && path[0] == '/') {
        path++;
        length--;
    }
    if (length <= 0)
        return 2;
    DIRHDR *dir = dirHdrList_[0];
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

void ArcDir::selectDir(DIRHDR *dir, int value)
{
    walkSubtree(dir, [value](DIRHDR *visited) {
        visited->tagged = value;
        setMembersTagged(visited, value);
    });
}

void ArcDir::selectDirNo(int index, int value)
{
    if (DIRHDR *dir = dirHdr(index))
        selectDir(dir, value);
}

// Sets the mark on the members and on the direct subdirectories, but neither on the directory
// itself nor on anything deeper.
void ArcDir::selectDirNoContents(int index, int value)
{
    DIRHDR *dir = dirHdr(index);
    if (dir == nullptr)
        return;
    setMembersTagged(dir, value);
    for (DIRHDR *subdir = dir->firstSubdir; subdir != nullptr; subdir = subdir->nextSibling)
        subdir->tagged = value;
}

// ---- Numbering for the writer

void ArcDir::fixEverything()
{
    writtenCount_ = 0;
    walkSubtree(dirHdrList_[0], [this](DIRHDR *dir) {
        writtenOrder_[writtenCount_] = dir->dirIndex;
        writtenNumber_[dir->dirIndex] = static_cast<uint16_t>(writtenCount_);
        writtenCount_++;
    });
}

void ArcDir::keepDirNumbers()
{
    writtenCount_ = 0;
    // The directories keep their own indices as numbers. The bound on writtenCount_ ends the loop
    // after as many steps as there are directories, even if the links did not end.
    for (DIRHDR *dir = dirHdrList_[0]; dir != nullptr && writtenCount_ <= lastEntry_; dir = dirHdr(dir->nextDir)) {
        writtenOrder_[writtenCount_++] = dir->dirIndex;
        writtenNumber_[dir->dirIndex] = dir->dirIndex;
    }
}

DIRHDR *ArcDir::getWrittenDir(int position) const
{
    return dirHdrList_[writtenOrder_[position]];
}

uint16_t ArcDir::getWrittenNumber(int index) const
{
    return dirHdr(index) != nullptr ? writtenNumber_[index] : 0;
}

// ---- The extent of the tree

void ArcDir::getArcdirState(FILEHDR *&fileHdr, int &index) const
{
    fileHdr = fileHdrCurrPtr;
    index = currEntry;
}

// Works from the highest index down. A parent has a lower index than its children, so it still
// exists when a child is unlinked from it. Members of the dropped directories must have been
// deleted before.
void ArcDir::releaseDirsAfter(int index)
{
    for (int slot = lastEntry_; slot > index; slot--) {
        DIRHDR *dir = dirHdrList_[slot];
        DIRHDR *parent = dirHdr(dir->parentIndex);
        if (parent != nullptr)
            unlinkSubdir(parent, dir);
        freeDirHeader(dir);
        dirHdrList_[slot] = nullptr;
    }
    lastEntry_ = index;
    currDirHdrListIndex_ = index + 1;
    dirHdrList_[index]->nextDir = DIR_END;
    // The offset becomes the largest end of the extra data of the directories that remain: data at
    // 100 with length 20 gives at least 120.
    dirDataOffset = 0;
    for (int slot = 0; slot <= index; slot++) {
        const DIRHDR *dir = dirHdrList_[slot];
        if (dir->auxDataLen != 0 && dir->auxDataOffset + dir->auxDataLen > dirDataOffset)
            dirDataOffset = dir->auxDataOffset + dir->auxDataLen;
    }
    if (currEntry > index)
        currEntry = index;
    if (currDir_ > index && currDir_ != DIR_END)
        currDir_ = index;
}

// Goes back to the given last member and directory; a null member empties the list. Members are
// deleted before directories, because deleteFileHeader looks up the member's directory.
void ArcDir::setArcdirState(FILEHDR *fileHdr, int index)
{
    FILEHDR *member = fileHdr != nullptr ? fileHdr->next : fileHdrStartPtr;
    // The list is cut here because deleteFileHeader does not touch it and would leave a link to
    // freed memory.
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
    fileDataOffset = fileHdr != nullptr ? fileHdr->dataOffset + fileHdr->dataLength + uint64_t{fileHdr->auxDataLen} : 0;
    if (dirHdr(index) != nullptr)
        releaseDirsAfter(index);
    doFixEverything = false;
}

// ---- Part sizes

void ArcDir::addPartSize(uint32_t position)
{
    PARTSIZE *part = allocate<PARTSIZE>();
    *part = PARTSIZE{nullptr, position};
    if (partSizeCurrPtr_ != nullptr)
        partSizeCurrPtr_->next = part;
    else
        partSizeStartPtr_ = part;
    partSizeCurrPtr_ = part;
}

// Counts the parts that end at or before the position. With ends 1000 and 2000, position 999 is in
// part 0, 1000 in part 1 and 2500 in part 2.
int ArcDir::getPartNumber(uint32_t position) const
{
    int number = 0;
    for (PARTSIZE *part = partSizeStartPtr_; part != nullptr; part = part->next) {
        if (part->endPosition <= position)
            number++;
    }
    return number;
}

// The value is the position where the part ends, not its length. The last part, and numbers beyond
// the list, use endPosition.
uint32_t ArcDir::getPartSize(int partNumber) const
{
    if (partNumber == lastPart)
        return endPosition;
    PARTSIZE *part = partSizeStartPtr_;
    for (int i = 0; i < partNumber && part != nullptr; i++)
        part = part->next;
    return part != nullptr ? part->endPosition : endPosition;
}

}  // namespace quirn
