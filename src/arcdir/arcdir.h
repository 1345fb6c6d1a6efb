// The directory of the open archive in memory: one FILEHDR per member, one
// DIRHDR per directory, a name table that finds a member by name, directory
// and type, and the part sizes of a multipart archive. The reader fills it,
// the archive operations add, select and delete entries, the lister walks
// it, and the writer puts it back on disk.
#pragma once

#include <cstdint>

#include "io/fastio.h"
#include "system/options.h"

namespace quirn {

// Room of the directory table: the root and the 65,535 directories that the
// archive's 16-bit directory count holds.
constexpr int MAX_DIRS = 0x10000;
// File headers an archive holds (its 16-bit file count), the pseudo-member
// of an archive encrypted as a whole included.
constexpr int MAX_FILE_HEADERS = 0xFFFF;
// Deepest nesting below a directory that the subtree walks follow.
constexpr int MAX_DIR_LEVELS = 50;
// Buckets of the name table.
constexpr int HASH_SIZE = 4096;
// End of the archive-wide directory list: no directory's index.
constexpr int DIR_END = -1;
// Suffix of the directory-data temporary file.
constexpr char DIRTEMP_EXT[] = "$$2";
constexpr char SECTEMP_EXT[] = "$$3";

// Longest names read from an archive: bytes and 16-bit units of a member's
// name, and of a directory's name.
constexpr int MAX_NAME_CHARS = 8191;
constexpr int MAX_NAME_UNITS = 4095;
constexpr int MAX_DIRNAME_CHARS = 8193;
constexpr int MAX_DIRNAME_UNITS = 4097;

// hdrFlags of a member.
constexpr uint16_t HDR_SYSTEM = 0x003F;
constexpr uint16_t HDR_METHOD = 0x01C0;
constexpr uint16_t HDR_TEXT = 0x0200;
constexpr uint16_t HDR_EXTRAINFO = 0x0400;
constexpr uint16_t HDR_FILETYPE = 0x0800;
constexpr uint16_t HDR_SIZECLASS = 0x3000;
constexpr uint16_t HDR_LONG_DATALEN = 0x4000;
constexpr uint16_t HDR_LONG_FILELEN = 0x8000;

// The system that made a member, by the code in the HDR_SYSTEM bits; codes
// from SYSTEM_COUNT up belong to no system known here.
enum class HostSystem : uint8_t { msdos, unixSystem, amiga, macintosh, archimedes, os2, appleIIgs, atari, vms, prime };
constexpr int SYSTEM_COUNT = 10;

constexpr HostSystem systemOf(uint16_t hdrFlags)
{
    return static_cast<HostSystem>(hdrFlags & HDR_SYSTEM);
}

// The extra-info byte.
constexpr uint8_t EXTRA_SIGNED = 0x80;
constexpr uint8_t EXTRA_ENCRYPTED = 0x40;
constexpr uint8_t EXTRA_LINKID = 0x20;
constexpr uint8_t EXTRA_WIDENAME = 0x10;
constexpr uint8_t EXTRA_COUNT = 0x0F;

// dirHdrFlags of a directory.
constexpr uint8_t DIRHDR_SIZECLASS = 0xC0;
constexpr uint8_t DIRHDR_DIRTYPE = 0x20;
constexpr uint8_t DIRHDR_LINKID = 0x10;
constexpr uint8_t DIRHDR_WIDENAME = 0x08;

// Whether a member or a directory is selected for the pass; a member that a
// moving extraction wrote whole is marked extracted, for the pass that
// deletes it.
enum class Selection : int32_t { none, selected, extracted };

// The file header proper: the block of values that the reader, the adding
// code and ArcDir::addFileHeader pass between them.
struct FILEHEADER {
    uint32_t fileTime;    // seconds since 1970-01-01 00:00:00
    uint32_t fileLen;     // uncompressed length
    uint32_t dataLength;  // length of the stored data
    uint32_t auxDataLen;  // length of the tagged attribute data behind it
    uint16_t dirIndex;    // the member's directory, 0 for the root
    uint16_t hdrFlags;
};

// One member. A name in 16-bit units (EXTRA_WIDENAME) is kept as an array of
// uint16_t ending in a 0 unit, reached through memberName.
struct FILEHDR : FILEHEADER {
    FILEHDR *next;       // archive-wide list, in the order of the data
    FILEHDR *nextFile;   // the member list of its directory
    FILEHDR *prevFile;
    char *memberName;    // shared with the name table
    uint8_t *extraInfo;  // null, or the extra-info byte and its extra bytes
    uint64_t dataOffset; // logical position of the data
    uint16_t fileType;   // the type word: a FileType, or one unknown here
    uint16_t linkID;
    Selection tagged;
};

// One directory.
struct DIRHDR {
    uint16_t dirIndex;  // its slot in dirHdrList
    int32_t nextDir;    // archive-wide directory list, DIR_END at the end
    DIRHDR *nextSibling;
    DIRHDR *prevSibling;
    uint32_t dirTime;
    uint32_t auxDataLen;
    uint16_t parentIndex;
    uint8_t dirHdrFlags;
    char *dirName;  // empty for the root; 16-bit units with DIRHDR_WIDENAME
    uint64_t auxDataOffset;  // within the directory-data area
    FILEHDR *firstMember;
    FILEHDR *lastMember;
    DIRHDR *firstSubdir;
    DIRHDR *lastSubdir;
    uint16_t dirType;
    uint16_t linkID;
    Selection tagged;
};

// One entry of the name table.
struct NAMEENTRY {
    char *name;  // owned here; the member points to the same string
    uint16_t dirIndex;
    uint16_t type;
    bool wide;   // the name is in 16-bit units
    NAMEENTRY *next;     // the next entry of its bucket
    NAMEENTRY *entered;  // the entry made before this one, in any bucket
    uint16_t bucket;
};

// The logical end position of one finished part.
struct PARTSIZE {
    PARTSIZE *next;
    uint32_t endPosition;
};

// Whether a member's or a directory's name is kept in 16-bit units.
bool hasWideName(const FILEHDR *fileHdr);
bool hasWideName(const DIRHDR *dirHdr);
// Size class 0 to 3 of the index and attribute-data length fields of a
// header: 0 both absent, 1 u8 and u8, 2 u8 and u16, 3 u16 and u32.
int getSizeClass(uint32_t index, uint32_t auxDataLen);
// The bytes the header takes in the directory.
int computeHeaderSize(const FILEHEADER &header, uint8_t extraByte);
void selectFile(FILEHDR *fileHdr, Selection value);

// Bytes of the scratch name: the longest directory name in 16-bit units and
// its 0 unit.
constexpr int NAME_BUFSIZE = (MAX_DIRNAME_UNITS + 1) * 2;

// The directory tree of the open archive. Names that the reader finds in
// the archive come from the input stream; with SYS_LOWERCASE the letters of
// byte names are folded to lower case.
class ArcDir {
public:
    ArcDir(const Options &options, InStream &in);
    ~ArcDir();
    ArcDir(const ArcDir &) = delete;
    ArcDir &operator=(const ArcDir &) = delete;

    // Empties the tree for the next archive: only the root is left.
    void reset();
    // Releases members, directories, names and part sizes, the root
    // included, until the next reset (was endArcDir).
    void release();

    // Members.
    void addFileHeader(const FILEHEADER &header, uint16_t fileType, uint8_t extraByte, uint16_t linkID);
    // Sets a member's extra-info byte; a member without an extra-info block
    // gets one when the byte is not 0.
    void setExtraByte(FILEHDR *member, uint8_t extraByte);
    void deleteFileHeader(FILEHDR *fileHdr);
    // The members in the tree.
    int memberCount() const { return memberCount_; }
    // Returns true when the name is already there for that directory and
    // type, else enters it and returns false. A null name is read from the input
    // stream for the member fileHdrCurrPtr; such a name is always given to
    // the member.
    bool addFileName(uint16_t dirIndex, uint16_t fileType, const char *name);
    void deleteLastFileName();
    // The name the last addFileName entered, which addFileHeader gives the
    // next new member; a member recorded later than its name was entered
    // has its name put back for it.
    char *enteredName() const { return fileNamePtr_; }
    void setEnteredName(char *name) { fileNamePtr_ = name; }
    // Walk the members of one directory; currFileEntry is where the walk is.
    FILEHDR *getFirstFileEntry(int dirIndex);
    FILEHDR *getNextFileEntry();
    FILEHDR *currFileEntry() const { return filePtr_; }
    void sortFiles(int dirIndex);
    uint64_t getCoprDataLength() const { return fileDataOffset; }

    // Directories. dirHdr is null for an index that names no directory.
    DIRHDR *dirHdr(int index) const;
    int lastEntry() const { return lastEntry_; }
    void addDirName(const char *name, uint32_t time);
    void setArchiveCwd(int index);
    void popDir();
    int getParent(int index) const;
    const char *getDirName(int index) const;
    uint32_t getDirTime(int index) const;
    void setDirTime(int index, uint32_t time);
    uint32_t getDirAuxDatalen(int index) const;
    bool getDirTaggedStatus(int index) const;
    void setDirTaggedStatus(int index);
    // Walk the archive-wide directory list; DIR_END after the last.
    // cursorDir is the directory the walk is at, the root once it is over.
    int getFirstDir();
    int getNextDir();
    DIRHDR *cursorDir() const;
    DIRHDR *getFirstDirEntry(int index);
    DIRHDR *getNextDirEntry();
    // How much of a path names directories of the tree: the whole path
    // (index is its directory), only a leading part (index is the deepest
    // one found), or not even the first component. Components are compared
    // exactly, case included.
    enum class PathMatch { none, leading, whole };
    PathMatch matchPath(const char *path, int length, int &index) const;
    void selectDir(DIRHDR *dirHdr, Selection value);
    void selectDirNo(int index, Selection value);
    void selectDirNoContents(int index, Selection value);

    // Numbering for the writer: with doFixEverything, fixEverything numbers
    // the directories in pre-order so that every parent is written before
    // its children; keepDirNumbers keeps the numbers as they were read. Both
    // leave the tree as it is; the writer takes the order and numbers from
    // getWrittenDir and getWrittenNumber.
    void fixEverything();
    void keepDirNumbers();
    int getWrittenDirCount() const { return writtenCount_; }
    DIRHDR *getWrittenDir(int position) const;
    uint16_t getWrittenNumber(int index) const;

    // The extent of the tree (its last member and last directory), and the
    // tree cut back to such an extent.
    void getArcdirState(FILEHDR *&fileHdr, int &index) const;
    void setArcdirState(FILEHDR *fileHdr, int index);

    // Used by the directory reader: a new DIRHDR at the end of the directory
    // list (not yet linked into its parent), its name, and the link into the
    // parent's subdirectory list with the repair of a bad parent.
    DIRHDR *appendDirHeader();
    void setDirName(DIRHDR *dirHdr, const void *name, int bytes);
    void addDirHdrToList(DIRHDR *dirHdr);

    // Reads a name from the input stream into the scratch name: bytes, or
    // big-endian 16-bit units with wide, kept as uint16_t; returns its
    // length, or -1 when it holds more than limit characters or the input
    // ends inside it.
    int readScratchName(bool wide, int limit);
    // Turns the letters A to Z of the scratch name into a to z.
    void lowerScratchName(bool wide, int length);
    const uint8_t *scratchName() const { return nameBuffer_.data(); }

    // Part sizes.
    void addPartSize(uint32_t position);
    int getPartNumber(uint32_t position) const;
    uint32_t getPartSize(int partNumber) const;

    // The directory table itself, MAX_DIRS slots.
    DIRHDR **dirTable() const { return dirHdrList_; }

    // The archive-wide member list, in the order of the data, and the
    // member added or read last.
    FILEHDR *fileHdrStartPtr = nullptr;
    FILEHDR *fileHdrCurrPtr = nullptr;
    // The directory new members and directories go into.
    int currEntry = 0;
    // The logical end of the member data, and the length of the
    // directory-data area: sums of 32-bit lengths, kept without wrapping.
    uint64_t fileDataOffset = 0;
    uint64_t dirDataOffset = 0;
    // The tree had to be repaired as it was read or built.
    bool arcdirCorrupted = false;
    // The writer numbers the directories anew (fixEverything).
    bool doFixEverything = true;
    // The extent of the tree before this run's additions, for the roll-back
    // of a failed addition.
    FILEHDR *oldHdrlistEnd = nullptr;
    int oldDirEnd = 0;
    // The last part of a multipart archive, the logical end of the archive
    // contents, and whether the part table sits on a disk of its own behind
    // the last part.
    int lastPart = 0;
    uint32_t endPosition = 0;
    bool separateTail = false;

private:
    void freeHdrLists();
    void freeNameTable();
    void freeName(char *name);
    void freeDirHeader(DIRHDR *dirHdr);
    FILEHDR *getLastMember() const;
    void releaseDirsAfter(int index);
    uint16_t *scratchUnits() const;
    int copyGivenName(const char *name);
    int hashScratchName(bool wide, uint16_t dirIndex, uint16_t fileType) const;
    bool findScratchName(int bucket, bool wide, uint16_t dirIndex, uint16_t fileType) const;
    void enterScratchName(int bucket, bool wide, int length, uint16_t dirIndex, uint16_t fileType);

    const Options &options_;
    InStream &in_;
    DIRHDR **dirHdrList_;
    NAMEENTRY **hashTable_;
    // The entry made last: the entries are freed through their order of
    // entry, not by walking every bucket.
    NAMEENTRY *lastEntered_ = nullptr;
    // Order and numbers under which the directories are written: the slots
    // in writing order, and each slot's number.
    uint16_t *writtenOrder_;
    uint16_t *writtenNumber_;
    int writtenCount_ = 0;
    // The name being entered or read.
    HostBuffer nameBuffer_;
    // The name of members and directories that have none (yet); long
    // enough to read as an empty name in 16-bit units too.
    char emptyName_[2] = {0, 0};
    PARTSIZE *partSizeStartPtr_ = nullptr;
    PARTSIZE *partSizeCurrPtr_ = nullptr;
    int lastEntry_ = 0;
    int memberCount_ = 0;
    int currDir_ = 0;
    int currDirHdrListIndex_ = 1;
    FILEHDR *filePtr_ = nullptr;
    DIRHDR *dirPtr_ = nullptr;
    // The most recent addFileName, for deleteLastFileName.
    char *fileNamePtr_ = nullptr;
    NAMEENTRY *nameTablePtr_ = nullptr;
    int oldHashValue_ = 0;
};

}  // namespace quirn
