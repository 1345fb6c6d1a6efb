// Reading the archive directory from the end of the archive file into the
// tree in memory, and writing a changed archive's directory-data area,
// directory, archive information and trailer behind its data.
#pragma once

#include <cstdint>

#include "arcdir/arcdir.h"

namespace quirn {

// The magic at the start and at the end of every archive file.
constexpr char QUIRN_ID[] = "QRNX";
constexpr int QUIRN_ID_SIZE = 4;

// Archive information and trailer: 10 bytes of information, the flags byte
// and the magic.
constexpr int TRAILER_SIZE = 15;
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

extern ARCHIVEINFO archiveInfo;
// Bytes at the end of the archive file outside the 15-byte trailer layout:
// EOF padding that could not be cut off.
extern int32_t paddingSize;

// Reading. readArcDir reads the whole directory of the archive open as
// _inFD; with the flag set (the command will change the archive) the
// directory-data area is set aside in its temporary file.
void readArcTrailer();
void readArcDir(int flag);
void getArchiveInfo(int full);
void readDirHeaders(int count);
void readFileHeaders(int count);
void readDirNames();
void readFileNames();
void saveDirData();

// Writing, into the output stream. The header and name writers return the
// bytes written.
void writeArcDir();
void writeDirData();
int writeDirHeaders();
int writeFileHeaders();
int writeFileHeader(const FILEHDR *fileHdr);
int writeDirNames();
int writeFileNames();
void writeArchiveInfo();
void writeArchiveTrailer();

// Puts an archive that members were being added to in place back as it was
// read: the old directory and trailer are written again at its old end of
// data (oldArcEnd), the file is cut there and closed.
void restoreArchiveDirectory();

}  // namespace quirn
