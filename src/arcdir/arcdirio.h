// Reading the archive directory from the end of the archive file into the
// tree in memory, and writing a changed archive's directory-data area,
// directory, archive information and trailer behind its data; the
// directory-data file ("$$2") that holds the directories' attribute records
// meanwhile.
#pragma once

#include <cstdint>
#include <vector>

#include "arcdir/archivestate.h"
#include "io/console.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/options.h"

namespace quirn {

class ArcDir;
struct FILEHDR;

// Archive information and trailer: 10 bytes of information, the flags byte
// and the magic.
constexpr int TRAILER_SIZE = 15;
constexpr int ARCHIVE_INFO_SIZE = 10;
// In the last part of a multipart archive, the bit of the last data part's
// number that says the part table sits on a disk of its own.
constexpr uint16_t SEPARATE_TAIL = 0x8000;
// Most EOF padding (0x1A bytes) accepted behind the magic.
constexpr int MAX_EOF_PADDING = 1024;

// archiveFlags.
constexpr uint8_t ARCH_MULTIPART_PART = 0x01;
constexpr uint8_t ARCH_MULTIPART_LAST = 0x02;
constexpr uint8_t ARCH_SIGNED = 0x04;
constexpr uint8_t ARCH_ENCRYPTED = 0x08;
constexpr uint8_t ARCH_UNIT_COMPRESSED = 0x10;
constexpr uint8_t ARCH_VERSION = 0xE0;
constexpr uint8_t ARCH_VERSION_CURRENT = 0x60;

// The fields of the archive information and trailer last read, or about to
// be written. dirCRC is also the part number of a part other than the last
// and the signature length of a signed archive.
struct ARCHIVEINFO {
    uint16_t dirCount;
    uint16_t fileCount;
    uint32_t dirLength;
    uint16_t dirCRC;
    uint8_t archiveFlags;
    uint8_t magic[QUIRN_ID_SIZE];
};

// The reader and writer of the directory of the archive open in the archive
// state. It reads through the input stream, writes through the output
// stream, keeps the directories' attribute records in the directory-data
// file through the directory-data stream, and asks on the console whether
// to go on with a damaged directory. What the trailer says about the archive
// (unit compression, encryption as a whole, parts) goes into the facts of
// the archive state; the options say what the command may do with such an
// archive.
class DirIO {
public:
    DirIO(ArcDir &tree, const Options &options, ArchiveState &archive, InStream &in, OutStream &out,
          DirStream &dirStream, Crc16 &crc, Console &console);
    DirIO(const DirIO &) = delete;
    DirIO &operator=(const DirIO &) = delete;

    // A fresh tree for the next archive; directory data not yet written out
    // of the directory-data stream is dropped.
    void reset();

    // Reading. readArcDir reads the whole directory of the archive open as
    // the input; forChange (the command will change the archive): the
    // directory-data area is set aside in its temporary file.
    // getArchiveInfo reads the counts, the length and the check value of
    // the directory, and with wholeTrailer the flags and the magic behind
    // them.
    void readArcTrailer();
    void readArcDir(bool forChange);
    void getArchiveInfo(bool wholeTrailer);
    void readDirHeaders(int count);
    void readFileHeaders(int count);
    void readDirNames();
    void readFileNames();
    void saveDirData();

    // Writing, into the output stream. The header and name writers return
    // the bytes written.
    void writeArcDir();
    void writeDirData();
    int writeDirHeaders();
    int writeFileHeaders();
    int writeFileHeader(const FILEHDR *fileHdr);
    int writeDirNames();
    int writeFileNames();
    void writeArchiveInfo();
    void writeArchiveTrailer();

    // Puts an archive that members were being added to in place back as it
    // was read: the old directory and trailer are written again at its old
    // end of data (oldArcEnd), the file is cut there and flushed to the
    // disk; it stays open.
    void restoreArchiveDirectory();

    // The directory-data file: created when it is not open yet (its name is
    // the archive's with "$$2" for the last three characters), closed and
    // deleted once the archive is finished. While it is open the
    // directory-data stream writes into it.
    void openDirDataFile();
    void closeDirDataFile();
    // The saved security data of a signed archive being added to ("$$3"),
    // no longer needed once the archive is written.
    void closeSecDataFile();
    // Starts an attribute record of the current directory (the tree's
    // currEntry) in the directory-data stream; returns the size of its tag
    // header, the caller writes length bytes of data.
    int addDirData(uint16_t tagID, uint8_t storeType, uint32_t length, uint32_t uncompressedLength);
    // Positions the input at the attribute records of the directory at the
    // tree's directory cursor.
    void movetoDirData();

    ARCHIVEINFO archiveInfo{};
    // Bytes at the end of the archive file outside the 15-byte trailer
    // layout: EOF padding that could not be cut off.
    int32_t paddingSize = 0;
    // The length of the encryption information block that starts the data
    // area of an archive encrypted as a whole, for its pseudo-member.
    int32_t cryptFileDataLength = 0;

private:
    void seekInput(int64_t offset);
    void findLastPart();
    void loadPartTable();
    int64_t seekPartsDirectory();
    void addWritingFlags();
    void writeDirectory(bool signs);
    void buildTail(std::vector<uint8_t> &tail, uint32_t end, bool ownDisk);
    void writeMultipartEnd();
    void readTrailerAt(int64_t offset);
    int32_t findEofPadding(int64_t fileEnd);
    void cutEofPadding(int64_t fileEnd, int32_t padding);
    void readArchiveSignature();
    void saveSecData(uint16_t packetLength);
    void putBackSecData();
    void writeArchiveSignature();
    void checkUnitCompression(uint8_t archiveFlags);
    void checkEncryption(uint8_t archiveFlags);
    void checkVersion(uint8_t archiveFlags);
    int64_t seekDirectory();
    uint32_t readSized(int width);
    void putSized(uint32_t value, int width);
    void copyToDirFile(uint64_t length);
    void copyDirRecords(uint64_t offset, uint32_t length);
    int putName(const char *name, bool wide);
    int putFileHeader(const FILEHDR *fileHdr, uint16_t dirIndex);
    int putPseudoMember();
    uint64_t getDescribedLength() const;
    void deleteEmptyArchive();

    ArcDir &tree_;
    const Options &options_;
    ArchiveState &archive_;
    InStream &in_;
    OutStream &out_;
    DirStream &dirStream_;
    Crc16 &crc_;
    Console &console_;
    // Blocks on their way between the archive, the directory-data file and
    // the output.
    HostBuffer copyBuffer_;
    // The stretch of the directory-data file held in copyBuffer_.
    int64_t heldStart_ = -1;
    int32_t heldLength_ = 0;
};

}  // namespace quirn
