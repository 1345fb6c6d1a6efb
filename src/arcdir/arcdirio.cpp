#include "arcdir/arcdirio.h"

#include <cstdio>
#include <cstring>

#include "archive/prompt.h"
#include "front/cli.h"
#include "system/error.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/posix.h"

namespace quirn {

ARCHIVEINFO archiveInfo{};
int32_t paddingSize = 0;

namespace {

const char UPGRADE_WARNING[] = "Please upgrade to a non-prototype QUIRN release";
const char VERSION_WARNING[] = "Orlan has been messing with the filekludge again";

constexpr uint8_t EOF_PAD = 0x1A;
// Bytes looked at for EOF padding: the magic and the most padding accepted.
constexpr int PADDING_WINDOW = QUIRN_ID_SIZE + MAX_EOF_PADDING;
// The archive-information bytes covered by the directory CRC.
constexpr int INFO_CRC_BYTES = 8;

bool isCommand(const char *letters)
{
    return choice != 0 && std::strchr(letters, choice) != nullptr;
}

void seekInput(int32_t offset)
{
    if (hlseek(_inFD, offset, FILE_BEGIN) == -1)
        fileError();
}

void markInputUsedUp()
{
    _inByteCount = _inBytesRead = BUFFERSIZE;
}

void readTrailerAt(int32_t offset)
{
    seekInput(offset);
    resetFastIn();
    getArchiveInfo(1);
}

// The number of 0x1A bytes behind the magic at the end of the file, or -1
// when the bytes before them are not the magic or there are too many.
int32_t findEofPadding(int32_t fileEnd)
{
    int32_t window = fileEnd < PADDING_WINDOW ? fileEnd : PADDING_WINDOW;
    seekInput(fileEnd - window);
    resetFastIn();
    int end = _inBytesRead;
    int start = end;
    while (start > QUIRN_ID_SIZE && _inBuffer[start - 1] == EOF_PAD)
        start--;
    if (start < QUIRN_ID_SIZE || std::memcmp(_inBuffer + start - QUIRN_ID_SIZE, QUIRN_ID, QUIRN_ID_SIZE) != 0)
        return -1;
    return end - start;
}

// Cuts the padding off; an archive that may not be changed keeps it, and
// it is passed over by its size.
void cutEofPadding(int32_t fileEnd, int32_t padding)
{
    seekInput(fileEnd - padding);
    if (htruncate(_inFD) == 0)
        std::printf(warn00, static_cast<unsigned>(padding));
    else
        paddingSize = padding;
}

void checkUnitCompression(uint8_t archiveFlags)
{
    if (archiveFlags & ARCH_UNIT_COMPRESSED) {
        if (isCommand("ADFRU") || (flags & FLAG_MOVE))
            error(err39);
        flags |= FLAG_UNIT_COMPRESS;
    } else {
        flags &= static_cast<uint16_t>(~FLAG_UNIT_COMPRESS);
    }
}

void checkEncryption(uint8_t archiveFlags)
{
    if (archiveFlags & ARCH_ENCRYPTED) {
        if (isCommand("ADFU") || (flags & FLAG_MOVE))
            error(err37);
        notBuilt("Encrypted archives");
    }
    if (cryptFlags & (CRYPT_PUBKEY_ALL | CRYPT_PASSWORD_ALL)) {
        if (!isCommand("PTXV"))
            error(err38);
        cryptFlags = CRYPT_PASSWORD_FILES;
    }
}

void checkVersion(uint8_t archiveFlags)
{
    uint8_t version = archiveFlags & ARCH_VERSION;
    if (version == 0)
        idiotBox(UPGRADE_WARNING);
    else if (version != ARCH_VERSION_CURRENT)
        idiotBox(VERSION_WARNING);
}

// Positions the input at the start of the directory and returns that file
// offset.
int32_t seekDirectory()
{
    int32_t fileEnd = hlseek(_inFD, 0, FILE_END);
    if (fileEnd == -1)
        fileError();
    int64_t start = static_cast<int64_t>(fileEnd) - paddingSize - archiveInfo.dirLength - TRAILER_SIZE;
    if (static_cast<int32_t>(archiveInfo.dirLength) < 0 || start <= QUIRN_ID_SIZE - 1)
        error(err10);
    seekInput(static_cast<int32_t>(start));
    return static_cast<int32_t>(start);
}

uint32_t readSized(int width)
{
    switch (width) {
    case 1:
        return static_cast<uint32_t>(fgetByte() & 0xFF);
    case 2:
        return fgetWord();
    default:
        return fgetLong();
    }
}

// Widths of the index and attribute-data length of the size classes.
constexpr int INDEX_WIDTH[4] = {0, 1, 1, 2};
constexpr int AUXLEN_WIDTH[4] = {0, 1, 2, 4};

void putSized(uint32_t value, int width)
{
    switch (width) {
    case 0:
        break;
    case 1:
        fputByte(static_cast<int>(value & 0xFF));
        break;
    case 2:
        fputWord(static_cast<uint16_t>(value));
        break;
    default:
        fputLong(value);
        break;
    }
}

// Copies length bytes from the archive's input position into the
// directory-data file.
void copyToDirFile(uint32_t length)
{
    while (length > 0) {
        int count = length < BUFFERSIZE ? static_cast<int>(length) : BUFFERSIZE;
        int got = vread(mrglBuffer, count);
        if (got <= 0)
            fileError();
        int written = hwrite(dirFileFD, mrglBuffer, got);
        if (written == -1)
            fileError();
        if (written < got)
            error(err02);
        length -= static_cast<uint32_t>(got);
    }
}

// The stretch of the directory-data file held in the input buffer.
struct {
    int32_t start;
    int32_t length;
} heldData;

// Copies one directory's records from the directory-data file to the output,
// reading the file only where the input buffer does not already hold them.
void copyDirRecords(uint32_t offset, uint32_t length)
{
    while (length > 0) {
        int64_t inBuffer = static_cast<int64_t>(offset) - heldData.start;
        if (heldData.start < 0 || inBuffer < 0 || inBuffer >= heldData.length) {
            if (hlseek(dirFileFD, static_cast<int32_t>(offset), FILE_BEGIN) == -1)
                fileError();
            heldData.length = hread(dirFileFD, _inBuffer, BUFFERSIZE);
            if (heldData.length <= 0)
                fileError();
            heldData.start = static_cast<int32_t>(offset);
            inBuffer = 0;
        }
        int64_t available = heldData.length - inBuffer;
        uint32_t count = length < available ? length : static_cast<uint32_t>(available);
        for (uint32_t i = 0; i < count; i++)
            fputByte(_inBuffer[inBuffer + i]);
        offset += count;
        length -= count;
    }
}

int putName(const char *name, bool wide)
{
    int bytes = 0;
    if (wide) {
        const auto *units = reinterpret_cast<const uint16_t *>(name);
        do {
            fputWord(units[bytes / 2]);
            bytes += 2;
        } while (units[bytes / 2 - 1] != 0);
    } else {
        do {
            fputByte(static_cast<unsigned char>(name[bytes]));
        } while (name[bytes++] != 0);
    }
    return bytes;
}

int putFileHeader(const FILEHDR *fileHdr, uint16_t dirIndex)
{
    int sizeClass = getSizeClass(dirIndex, fileHdr->auxDataLen);
    auto hdrFlags = static_cast<uint16_t>((fileHdr->hdrFlags & 0x0FFF) | (sizeClass << 12));
    if (fileHdr->fileLen > 0xFFFF)
        hdrFlags |= HDR_LONG_FILELEN;
    if (fileHdr->dataLength > 0xFFFF)
        hdrFlags |= HDR_LONG_DATALEN;
    fputWord(hdrFlags);
    putSized(dirIndex, INDEX_WIDTH[sizeClass]);
    putSized(fileHdr->auxDataLen, AUXLEN_WIDTH[sizeClass]);
    fputLong(fileHdr->fileTime);
    int lengthsSize = (hdrFlags & HDR_LONG_FILELEN) ? 4 : 2;
    putSized(fileHdr->fileLen, lengthsSize);
    int dataSize = (hdrFlags & HDR_LONG_DATALEN) ? 4 : 2;
    putSized(fileHdr->dataLength, dataSize);
    int size = 2 + INDEX_WIDTH[sizeClass] + AUXLEN_WIDTH[sizeClass] + 4 + lengthsSize + dataSize;
    if (hdrFlags & HDR_FILETYPE) {
        fputWord(fileHdr->fileType);
        size += 2;
    }
    if (hdrFlags & HDR_EXTRAINFO) {
        uint8_t extraByte = fileHdr->extraInfo != nullptr ? fileHdr->extraInfo[0] : 0;
        fputByte(extraByte);
        size++;
        if (extraByte & EXTRA_LINKID) {
            fputWord(fileHdr->linkID);
            size += 2;
        }
        for (int i = 1; i <= (extraByte & EXTRA_COUNT); i++)
            fputByte(fileHdr->extraInfo[i]);
        size += extraByte & EXTRA_COUNT;
    }
    return size;
}

// The bytes of member and directory data that the directory accounts for,
// counted without wrapping.
uint64_t getDescribedLength()
{
    uint64_t length = 0;
    for (const FILEHDR *member = fileHdrStartPtr; member != nullptr; member = member->next)
        length += static_cast<uint64_t>(member->dataLength) + member->auxDataLen;
    for (int index = 1; index <= lastEntry; index++)
        length += dirHdrList[index]->auxDataLen;
    return length;
}

void deleteEmptyArchive()
{
    if (errorFD == -1)
        return;
    errorFD = -1;
    hunlink(errorFileName);
}

}  // namespace

void getArchiveInfo(int full)
{
    archiveInfo.dirCount = fgetWord();
    archiveInfo.fileCount = fgetWord();
    archiveInfo.dirLength = fgetLong();
    archiveInfo.dirCRC = fgetWord();
    if (!full)
        return;
    archiveInfo.archiveFlags = static_cast<uint8_t>(fgetByte());
    for (uint8_t &byte : archiveInfo.magic)
        byte = static_cast<uint8_t>(fgetByte());
}

void readArcTrailer()
{
    paddingSize = 0;
    int32_t fileEnd = hlseek(_inFD, 0, FILE_END);
    if (fileEnd < TRAILER_SIZE)
        error(err19);
    readTrailerAt(fileEnd - TRAILER_SIZE);
    if (std::memcmp(archiveInfo.magic, QUIRN_ID, QUIRN_ID_SIZE) == 0)
        return;
    if (archiveInfo.magic[QUIRN_ID_SIZE - 1] != EOF_PAD)
        error(err19);
    int32_t padding = findEofPadding(fileEnd);
    if (padding < 0 || fileEnd - padding < TRAILER_SIZE)
        error(err19);
    cutEofPadding(fileEnd, padding);
    readTrailerAt(fileEnd - padding - TRAILER_SIZE);
}

void readArcDir(int flag)
{
    readArcTrailer();
    uint8_t archiveFlags = archiveInfo.archiveFlags;
    if (archiveFlags & (ARCH_MULTIPART_PART | ARCH_MULTIPART_LAST))
        notBuilt("Multipart archives");
    checkUnitCompression(archiveFlags);
    if (archiveFlags & ARCH_SIGNED)
        notBuilt("Signed archives");
    checkEncryption(archiveFlags);
    checkVersion(archiveFlags);
    int32_t dirStart = seekDirectory();

    arcdirCorrupted = false;
    resetFastIn();
    checksumSetInput(static_cast<int32_t>(archiveInfo.dirLength) + INFO_CRC_BYTES, true);
    ARCHIVEINFO trailer = archiveInfo;
    readDirHeaders(trailer.dirCount);
    readFileHeaders(trailer.fileCount);
    readDirNames();
    readFileNames();
    getArchiveInfo(0);
    uint16_t computedCRC = crc16;
    doChecksumIn = false;
    checksumLength = 0;

    // The directory must end where the archive information begins, and the
    // data it describes must end where the directory begins.
    if (archiveInfo.dirCount != trailer.dirCount || archiveInfo.fileCount != trailer.fileCount ||
        archiveInfo.dirLength != trailer.dirLength || archiveInfo.dirCRC != trailer.dirCRC)
        arcdirCorrupted = true;
    if (getDescribedLength() > static_cast<uint64_t>(dirStart - QUIRN_ID_SIZE))
        arcdirCorrupted = true;
    archiveInfo = trailer;
    if (computedCRC != trailer.dirCRC || arcdirCorrupted)
        idiotBox((cryptFlags & CRYPT_PASSWORD_ALL) ? mesg05 : mesg04);

    // A moving extraction is followed by a pass that rewrites the archive.
    if ((flag || (flags & FLAG_MOVE)) && dirDataOffset != 0)
        saveDirData();
    if (!(flags & FLAG_OVERWRITE_ARCHIVE) || isCommand("XTP")) {
        vlseek(0, FILE_BEGIN);
        markInputUsedUp();
    }
}

void readDirHeaders(int count)
{
    int first = lastEntry + 1;
    for (int i = 0; i < count; i++) {
        int dirHdrFlags = fgetByte();
        if (dirHdrFlags < 0) {
            arcdirCorrupted = true;
            break;
        }
        DIRHDR *dir = appendDirHeader();
        currEntry = dir->dirIndex;
        dir->dirHdrFlags = static_cast<uint8_t>(dirHdrFlags);
        int sizeClass = (dirHdrFlags & DIRHDR_SIZECLASS) >> 6;
        if (sizeClass != 0) {
            dir->parentIndex = static_cast<uint16_t>(readSized(INDEX_WIDTH[sizeClass]));
            dir->auxDataLen = readSized(AUXLEN_WIDTH[sizeClass]);
        }
        dir->dirTime = fgetLong();
        dir->dirType = (dirHdrFlags & DIRHDR_DIRTYPE) ? fgetWord() : 0;
        dir->linkID = (dirHdrFlags & DIRHDR_LINKID) ? fgetWord() : 0;
        dirDataOffset += dir->auxDataLen;
    }
    for (int index = first; index <= lastEntry; index++)
        addDirHdrToList(dirHdrList[index]);
}

void readFileHeaders(int count)
{
    for (int i = 0; i < count; i++) {
        FILEHEADER header{};
        header.hdrFlags = fgetWord();
        if (header.hdrFlags == 0xFFFF) {
            arcdirCorrupted = true;
            break;
        }
        int sizeClass = (header.hdrFlags & HDR_SIZECLASS) >> 12;
        if (sizeClass != 0) {
            header.dirIndex = static_cast<uint16_t>(readSized(INDEX_WIDTH[sizeClass]));
            header.auxDataLen = readSized(AUXLEN_WIDTH[sizeClass]);
        }
        header.fileTime = fgetLong();
        header.fileLen = readSized((header.hdrFlags & HDR_LONG_FILELEN) ? 4 : 2);
        header.dataLength = readSized((header.hdrFlags & HDR_LONG_DATALEN) ? 4 : 2);
        uint16_t fileType = (header.hdrFlags & HDR_FILETYPE) ? fgetWord() : 0;
        uint8_t extraByte = (header.hdrFlags & HDR_EXTRAINFO) ? static_cast<uint8_t>(fgetByte()) : 0;
        uint16_t linkID = (extraByte & EXTRA_LINKID) ? fgetWord() : 0;
        addFileHeader(header, fileType, extraByte, linkID);
        for (int j = 1; j <= (extraByte & EXTRA_COUNT); j++)
            fileHdrCurrPtr->extraInfo[j] = static_cast<uint8_t>(fgetByte());
    }
}

void readDirNames()
{
    for (int index = dirHdrList[0]->nextDir; index != DIR_END; index = dirHdrList[index]->nextDir) {
        DIRHDR *dir = dirHdrList[index];
        bool wide = hasWideName(dir);
        int length = readScratchName(wide, wide ? MAX_DIRNAME_UNITS : MAX_DIRNAME_CHARS);
        if (length < 0) {
            arcdirCorrupted = true;
            return;
        }
        if (!wide && (sysSpecFlags & SYS_LOWERCASE))
            lowerScratchName(false, length);
        setDirName(dir, mrglBuffer, (length + 1) * (wide ? 2 : 1));
    }
}

void readFileNames()
{
    FILEHDR *last = nullptr;
    bool reading = true;
    for (FILEHDR *member = fileHdrStartPtr; member != nullptr; member = member->next) {
        last = member;
        if (!reading)
            continue;
        // A name that cannot be read leaves the stream at an unknown place:
        // the members after it keep empty names.
        bool corruptedBefore = arcdirCorrupted;
        arcdirCorrupted = false;
        fileHdrCurrPtr = member;
        addFileName(member->dirIndex, member->fileType, nullptr);
        reading = !arcdirCorrupted;
        arcdirCorrupted = arcdirCorrupted || corruptedBefore;
    }
    fileHdrCurrPtr = last;
}

void saveDirData()
{
    openDirDataFile();
    if (vlseek(static_cast<int32_t>(fileDataOffset), FILE_BEGIN) == -1)
        fileError();
    copyToDirFile(dirDataOffset);
    markInputUsedUp();
}

void writeDirData()
{
    flushDirBuffer();
    if (dirDataOffset != 0) {
        if (dirFileFD == -1)
            error(err04);
        heldData.start = -1;
        heldData.length = 0;
        // The root's records have no header to find them by: they stay out.
        for (int position = 1; position < getWrittenDirCount(); position++) {
            DIRHDR *dir = getWrittenDir(position);
            copyDirRecords(dir->auxDataOffset, dir->auxDataLen);
        }
        markInputUsedUp();
        // The file stays until the archive is finished: a failure after
        // this point rolls the archive back with the same records, and the
        // freshen pass of an update writes them again. Records added later
        // go to its end.
        if (hlseek(dirFileFD, 0, FILE_END) == -1)
            fileError();
    }
}

int writeDirHeaders()
{
    int bytes = 0;
    archiveInfo.dirCount = 0;
    for (int position = 1; position < getWrittenDirCount(); position++) {
        const DIRHDR *dir = getWrittenDir(position);
        uint16_t parent = getWrittenNumber(dir->parentIndex);
        int sizeClass = getSizeClass(parent, dir->auxDataLen);
        auto dirHdrFlags = static_cast<uint8_t>((dir->dirHdrFlags & ~DIRHDR_SIZECLASS) | (sizeClass << 6));
        fputByte(dirHdrFlags);
        putSized(parent, INDEX_WIDTH[sizeClass]);
        putSized(dir->auxDataLen, AUXLEN_WIDTH[sizeClass]);
        fputLong(dir->dirTime);
        bytes += 1 + INDEX_WIDTH[sizeClass] + AUXLEN_WIDTH[sizeClass] + 4;
        if (dirHdrFlags & DIRHDR_DIRTYPE) {
            fputWord(dir->dirType);
            bytes += 2;
        }
        if (dirHdrFlags & DIRHDR_LINKID) {
            fputWord(dir->linkID);
            bytes += 2;
        }
        archiveInfo.dirCount++;
    }
    return bytes;
}

int writeFileHeader(const FILEHDR *fileHdr)
{
    return putFileHeader(fileHdr, fileHdr->dirIndex);
}

int writeFileHeaders()
{
    int bytes = 0;
    archiveInfo.fileCount = 0;
    for (const FILEHDR *member = fileHdrStartPtr; member != nullptr; member = member->next) {
        bytes += putFileHeader(member, getWrittenNumber(member->dirIndex));
        archiveInfo.fileCount++;
    }
    return bytes;
}

int writeDirNames()
{
    int bytes = 0;
    for (int position = 1; position < getWrittenDirCount(); position++) {
        const DIRHDR *dir = getWrittenDir(position);
        bytes += putName(dir->dirName, hasWideName(dir));
    }
    return bytes;
}

int writeFileNames()
{
    int bytes = 0;
    for (const FILEHDR *member = fileHdrStartPtr; member != nullptr; member = member->next)
        bytes += putName(member->memberName, hasWideName(member));
    return bytes;
}

void writeArchiveInfo()
{
    fputWord(archiveInfo.dirCount);
    fputWord(archiveInfo.fileCount);
    fputLong(archiveInfo.dirLength);
    checksumEnd();
    archiveInfo.dirCRC = crc16;
    fputWord(archiveInfo.dirCRC);
}

void writeArchiveTrailer()
{
    if (flags & FLAG_UNIT_COMPRESS)
        archiveInfo.archiveFlags |= ARCH_UNIT_COMPRESSED;
    fputByte(archiveInfo.archiveFlags);
    for (int i = 0; i < QUIRN_ID_SIZE; i++)
        fputByte(QUIRN_ID[i]);
}

void writeArcDir()
{
    if (cryptFlags & (CRYPT_PUBKEY_ALL | CRYPT_PASSWORD_ALL))
        notBuilt("Encrypted archives");
    if (cryptFlags & SIGN_ARCHIVE)
        notBuilt("Signed archives");
    if ((flags & FLAG_MULTIPART) || (multipartFlags & MULTIPART_WRITE))
        notBuilt("Multipart archives");
    if (doFixEverything)
        fixEverything();
    else
        keepDirNumbers();
    writeDirData();

    archiveInfo.archiveFlags = 0;
    checksumBegin(true);
    uint32_t dirLength = static_cast<uint32_t>(writeDirHeaders());
    dirLength += static_cast<uint32_t>(writeFileHeaders());
    dirLength += static_cast<uint32_t>(writeDirNames());
    dirLength += static_cast<uint32_t>(writeFileNames());
    archiveInfo.dirLength = dirLength;
    archiveInfo.archiveFlags |= ARCH_VERSION_CURRENT;
    writeArchiveInfo();
    writeArchiveTrailer();
    flushBuffer();

    // An archive is never left without members and directories.
    if (archiveInfo.dirCount == 0 && archiveInfo.fileCount == 0)
        deleteEmptyArchive();
}

void restoreArchiveDirectory()
{
    _outFD = archiveFD;
    if (hlseek(archiveFD, oldArcEnd + QUIRN_ID_SIZE, FILE_BEGIN) == -1)
        fileError();
    setArcdirState(oldHdrlistEnd, oldDirEnd);
    resetFastOut();
    writeArcDir();
    if (secFileFD != -1)
        notBuilt("Signed archives");
    if (htruncate(archiveFD) != 0)
        fileError();
    hclose(archiveFD);
}

}  // namespace quirn
