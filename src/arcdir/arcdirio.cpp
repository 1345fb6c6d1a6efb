#include "arcdir/arcdirio.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "arcdir/arcdir.h"
#include "arcdir/tags.h"
#include "system/error.h"
#include "system/posix.h"

namespace quirn {

namespace {

const char UPGRADE_WARNING[] = "Please upgrade to a non-prototype QUIRN release";
const char VERSION_WARNING[] = "Orlan has been messing with the filekludge again";

constexpr uint8_t EOF_PAD = 0x1A;
// Bytes looked at for EOF padding: the magic and the most padding accepted.
constexpr int PADDING_WINDOW = QUIRN_ID_SIZE + MAX_EOF_PADDING;
// The archive-information bytes covered by the directory CRC.
constexpr int INFO_CRC_BYTES = 8;
// The width of the progress message while a multipart directory is read.
constexpr int PROGRESS_WIDTH = 60;

// Widths of the index and attribute-data length of the size classes.
constexpr int INDEX_WIDTH[4] = {0, 1, 1, 2};
constexpr int AUXLEN_WIDTH[4] = {0, 1, 2, 4};

}  // namespace

DirIO::DirIO(ArcDir &tree, const Options &options, ArchiveState &archive, InStream &in, OutStream &out,
             DirStream &dirStream, Crc16 &crc, Console &console)
    : tree_(tree),
      options_(options),
      archive_(archive),
      in_(in),
      out_(out),
      dirStream_(dirStream),
      crc_(crc),
      console_(console),
      copyBuffer_(BUFFERSIZE)
{
}

void DirIO::reset()
{
    tree_.reset();
    dirStream_.reset();
    cryptFileDataLength = 0;
    in_.endParts();
}

// ---- Reading

void DirIO::seekInput(int64_t offset)
{
    if (hlseek(in_.fd(), offset, FILE_BEGIN) == -1)
        fileError();
}

void DirIO::readTrailerAt(int64_t offset)
{
    seekInput(offset);
    in_.reset();
    getArchiveInfo(true);
}

// The number of 0x1A bytes behind the magic at the end of the file, or -1
// when the bytes before them are not the magic or there are too many.
int32_t DirIO::findEofPadding(int64_t fileEnd)
{
    const int64_t window = fileEnd < PADDING_WINDOW ? fileEnd : PADDING_WINDOW;
    seekInput(fileEnd - window);
    in_.reset();
    const uint8_t *bytes = in_.data();
    int end = in_.filled();
    int start = end;
    while (start > QUIRN_ID_SIZE && bytes[start - 1] == EOF_PAD)
        start--;
    if (start < QUIRN_ID_SIZE || std::memcmp(bytes + start - QUIRN_ID_SIZE, QUIRN_ID, QUIRN_ID_SIZE) != 0)
        return -1;
    return end - start;
}

// Cuts the padding off; an archive that may not be changed keeps it, and
// it is passed over by its size.
void DirIO::cutEofPadding(int64_t fileEnd, int32_t padding)
{
    seekInput(fileEnd - padding);
    if (htruncate(in_.fd()) == 0)
        console_.warn(warn00TruncatedPadding, static_cast<unsigned>(padding));
    else
        paddingSize = padding;
}

// The signature behind the archive information covers the archive from
// logical 0 to the end of the information; the commands that read members
// check it before the directory is used.
void DirIO::readArchiveSignature()
{
    const char command = archive_.choice;
    const bool checks = command == 'X' || command == 'T' || command == 'P';
    const uint16_t packetLength = archiveInfo.dirCRC;
    const int64_t fileEnd = hlseek(in_.fd(), 0, FILE_END);
    if (fileEnd == -1)
        fileError();
    const int64_t infoStart = fileEnd - paddingSize - packetLength - 2 - TRAILER_SIZE;
    if (infoStart < QUIRN_ID_SIZE)
        error(err10ArchiveDirectoryCorrupted);
    seekInput(infoStart);
    in_.reset();
    getArchiveInfo(false);
    if (checks) {
        std::vector<uint8_t> packet(packetLength);
        int32_t got = 0;
        for (int c; got < packetLength && (c = in_.getByte()) >= 0; got++)
            packet[static_cast<size_t>(got)] = static_cast<uint8_t>(c);
        console_.print(mesg02VerifyingAuthenticity);
        console_.put('\n');
        const int64_t signedLength = infoStart - QUIRN_ID_SIZE + ARCHIVE_INFO_SIZE;
        // Going on after a failed check still ends the run with exit level 1.
        if (!in_.encryption().checkSignature(packet.data(), got, in_.fd(), 0, signedLength)) {
            archive_.lostCount++;
            console_.idiotBox(mesg01ArchiveFailsAuthenticity);
        }
        console_.put('\n');
        // A moving extraction deletes what it extracted afterwards.
        if (options_.flags & FLAG_MOVE)
            console_.idiotBox(mesg03AuthenticationDestroyed);
    } else if (command != 'V') {
        // A change leaves the archive unsigned (or signed anew with -L).
        console_.idiotBox(mesg03AuthenticationDestroyed);
        if (command == 'A')
            saveSecData(packetLength);
    }
    paddingSize += packetLength + 2;
}

void DirIO::checkUnitCompression(uint8_t archiveFlags)
{
    archive_.facts.unitCompressed = (archiveFlags & ARCH_UNIT_COMPRESSED) != 0;
    if (archive_.facts.unitCompressed && (changesArchive(commandInfo(archive_.choice)) || (options_.flags & FLAG_MOVE)))
        error(err39CannotChangeUnitCompressedArchive);
}

// An archive encrypted as a whole is only read: a change would rewrite its
// one enciphered stretch (replacing a member too, which would leave the
// members behind it undecipherable). One that is not is read as it is
// whatever -C asked for, but not changed with encryption of the whole.
void DirIO::checkEncryption(uint8_t archiveFlags)
{
    const bool changing = archive_.choice != 0 && std::strchr("ADFRU", archive_.choice) != nullptr;
    const bool encrypted = (archiveFlags & ARCH_ENCRYPTED) != 0;
    if (encrypted && (changing || (options_.flags & FLAG_MOVE)))
        error(err37CannotChangeEncryptedArchive);
    if (!encrypted && archive_.facts.encryptedWhole && !commandInfo(archive_.choice).unpacks)
        error(err38CannotChangeUnencryptedArchive);
    archive_.facts.encryptedWhole = encrypted;
    archive_.wipes = archive_.wipes || encrypted;
}

void DirIO::checkVersion(uint8_t archiveFlags)
{
    uint8_t version = archiveFlags & ARCH_VERSION;
    if (version == 0)
        console_.idiotBox(UPGRADE_WARNING);
    else if (version != ARCH_VERSION_CURRENT)
        console_.idiotBox(VERSION_WARNING);
}

// Positions the input at the start of the directory and returns that file
// offset.
int64_t DirIO::seekDirectory()
{
    const int64_t fileEnd = hlseek(in_.fd(), 0, FILE_END);
    if (fileEnd == -1)
        fileError();
    const int64_t start = fileEnd - paddingSize - archiveInfo.dirLength - TRAILER_SIZE;
    if (start <= QUIRN_ID_SIZE - 1)
        error(err10ArchiveDirectoryCorrupted);
    seekInput(start);
    return start;
}

uint32_t DirIO::readSized(int width)
{
    switch (width) {
    case 1:
        return static_cast<uint32_t>(in_.getByte() & 0xFF);
    case 2:
        return in_.getWord();
    default:
        return in_.getLong();
    }
}

// The bytes of member and directory data that the directory accounts for,
// counted without wrapping.
uint64_t DirIO::getDescribedLength() const
{
    uint64_t length = 0;
    for (const FILEHDR *member = tree_.fileHdrStartPtr; member != nullptr; member = member->next)
        length += static_cast<uint64_t>(member->dataLength) + member->auxDataLen;
    for (int index = 1; index <= tree_.lastEntry(); index++)
        length += tree_.dirHdr(index)->auxDataLen;
    return length;
}

void DirIO::getArchiveInfo(bool wholeTrailer)
{
    archiveInfo.dirCount = in_.getWord();
    archiveInfo.fileCount = in_.getWord();
    archiveInfo.dirLength = in_.getLong();
    archiveInfo.dirCRC = in_.getWord();
    if (!wholeTrailer)
        return;
    archiveInfo.archiveFlags = static_cast<uint8_t>(in_.getByte());
    for (uint8_t &byte : archiveInfo.magic)
        byte = static_cast<uint8_t>(in_.getByte());
}

void DirIO::readArcTrailer()
{
    paddingSize = 0;
    const int64_t fileEnd = hlseek(in_.fd(), 0, FILE_END);
    if (fileEnd < TRAILER_SIZE)
        error(err19NotAnArchive);
    readTrailerAt(fileEnd - TRAILER_SIZE);
    if (std::memcmp(archiveInfo.magic, QUIRN_ID, QUIRN_ID_SIZE) == 0)
        return;
    if (archiveInfo.magic[QUIRN_ID_SIZE - 1] != EOF_PAD)
        error(err19NotAnArchive);
    int32_t padding = findEofPadding(fileEnd);
    if (padding < 0 || fileEnd - padding < TRAILER_SIZE)
        error(err19NotAnArchive);
    cutEofPadding(fileEnd, padding);
    readTrailerAt(fileEnd - padding - TRAILER_SIZE);
}

// Asks for the disk with the last part for as long as the disk offered
// holds another part.
void DirIO::findLastPart()
{
    while ((archiveInfo.archiveFlags & ARCH_MULTIPART_PART) && !(archiveInfo.archiveFlags & ARCH_MULTIPART_LAST)) {
        hclose(archive_.fd);
        archive_.fd = -1;
        console_.multipartWait(Console::DISK_NOT_LAST | Console::DISK_LAST, archiveInfo.dirCRC);
        int fd = hopen(archive_.fileName, OPEN_FLAGS_RANDOMSEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY);
        if (fd == -1) {
            stopAtHostLimit();
            error(err03CannotOpenArchive, archive_.fileName);
        }
        archive_.fd = fd;
        in_.use(fd);
        readArcTrailer();
    }
}

// The last part ends with the part table, the number of the last data part
// (0x8000: the table sits on a disk of its own), the end of the contents and
// the table's CRC in the places of the archive information. The input then
// runs on across the parts, and the archive information is read from the
// end of the contents.
void DirIO::loadPartTable()
{
    archive_.facts.multipart = true;
    const ARCHIVEINFO tail = archiveInfo;
    const int parts = tail.fileCount & ~SEPARATE_TAIL;
    const int64_t fileEnd = hlseek(in_.fd(), 0, FILE_END);
    if (fileEnd == -1)
        fileError();
    const int64_t tableStart = fileEnd - paddingSize - TRAILER_SIZE - 4 * parts;
    if (tableStart < QUIRN_ID_SIZE || tail.dirLength < ARCHIVE_INFO_SIZE)
        error(err10ArchiveDirectoryCorrupted);
    seekInput(tableStart);
    in_.reset();
    in_.checksumSetInput(4 * parts + INFO_CRC_BYTES, true);
    uint32_t previous = 0;
    for (int part = 0; part < parts; part++) {
        const uint32_t end = in_.getLong();
        // Every part holds contents, and the last data part ends the archive.
        if (end <= previous || end >= tail.dirLength)
            error(err10ArchiveDirectoryCorrupted);
        tree_.addPartSize(end);
        previous = end;
    }
    getArchiveInfo(false);
    const uint16_t computedCRC = crc_.value;
    in_.checksumOff();
    // Going on after a damaged directory ends the run with exit level 1.
    if (computedCRC != tail.dirCRC) {
        archive_.lostCount++;
        console_.idiotBox(mesg04ArchiveDirectoryCorrupted);
    }
    tree_.lastPart = parts;
    tree_.endPosition = tail.dirLength;
    tree_.separateTail = (tail.fileCount & SEPARATE_TAIL) != 0;
    in_.startParts(tree_.separateTail ? -1 : parts, tail.dirLength);
    paddingSize = 0;
    if (in_.seek(static_cast<int64_t>(tail.dirLength) - ARCHIVE_INFO_SIZE, FILE_BEGIN) == -1)
        error(err10ArchiveDirectoryCorrupted);
    in_.reset();
    getArchiveInfo(false);
    archiveInfo.archiveFlags = tail.archiveFlags;
}

// The directory ends where the archive information begins, at the end of
// the contents; returns its logical start.
int64_t DirIO::seekPartsDirectory()
{
    const int64_t start = static_cast<int64_t>(tree_.endPosition) - ARCHIVE_INFO_SIZE - archiveInfo.dirLength;
    if (start < 0)
        error(err10ArchiveDirectoryCorrupted);
    in_.seek(start, FILE_BEGIN);
    return start;
}

void DirIO::readArcDir(bool forChange)
{
    readArcTrailer();
    uint8_t archiveFlags = archiveInfo.archiveFlags;
    const bool multipart = (archiveFlags & (ARCH_MULTIPART_PART | ARCH_MULTIPART_LAST)) != 0;
    if (multipart) {
        // A multipart archive is written once and not changed.
        if (changesArchive(commandInfo(archive_.choice)) || (options_.flags & FLAG_MOVE))
            error(err36CannotChangeMultipartArchive);
        findLastPart();
        loadPartTable();
        archiveFlags = archiveInfo.archiveFlags;
    }
    checkUnitCompression(archiveFlags);
    if (archiveFlags & ARCH_SIGNED) {
        if (multipart)
            notBuilt("Signed multipart archives");
        readArchiveSignature();
    }
    checkEncryption(archiveFlags);
    checkVersion(archiveFlags);
    const int64_t dataEnd = multipart ? seekPartsDirectory() : seekDirectory() - QUIRN_ID_SIZE;
    const bool showProgress = multipart && !(options_.flags & FLAG_STEALTH);
    if (showProgress) {
        console_.print(mesg06ProcessingDirectory);
        console_.flush();
    }

    tree_.arcdirCorrupted = false;
    in_.reset();
    const int64_t dirLength = archiveInfo.dirLength;
    if (archiveInfo.archiveFlags & ARCH_ENCRYPTED) {
        // The check starts behind the encryption information block and
        // covers the directory as stored.
        in_.preemptCryptChecksum(dirLength + INFO_CRC_BYTES);
        int32_t infoLength;
        if (!in_.cryptSetInput(dirLength, infoLength))
            error(err45CannotProcessEncryptedArchive);
    } else {
        in_.checksumSetInput(dirLength + INFO_CRC_BYTES, true);
    }
    ARCHIVEINFO trailer = archiveInfo;
    readDirHeaders(trailer.dirCount);
    readFileHeaders(trailer.fileCount);
    readDirNames();
    readFileNames();
    getArchiveInfo(false);
    uint16_t computedCRC = crc_.value;
    in_.checksumOff();

    // The directory must end where the archive information begins, and the
    // data it describes must end where the directory begins.
    if (archiveInfo.dirCount != trailer.dirCount || archiveInfo.fileCount != trailer.fileCount ||
        archiveInfo.dirLength != trailer.dirLength || archiveInfo.dirCRC != trailer.dirCRC)
        tree_.arcdirCorrupted = true;
    if (getDescribedLength() > static_cast<uint64_t>(dataEnd))
        tree_.arcdirCorrupted = true;
    if (showProgress)
        console_.blankLine(PROGRESS_WIDTH);
    archiveInfo = trailer;
    // A directory enciphered under a password that does not decipher is
    // most likely one deciphered with the wrong password.
    const bool password = archive_.facts.encryptedWhole && in_.encryption().keyedByPassword();
    if (computedCRC != trailer.dirCRC || tree_.arcdirCorrupted) {
        archive_.lostCount++;
        console_.idiotBox(password ? mesg05DirectoryCorruptedPassword : mesg04ArchiveDirectoryCorrupted);
    }

    // A moving extraction is followed by a pass that rewrites the archive.
    if ((forChange || (options_.flags & FLAG_MOVE)) && tree_.dirDataOffset != 0)
        saveDirData();
    if (!(options_.flags & FLAG_OVERWRITE_ARCHIVE) || commandInfo(archive_.choice).decodesMembers) {
        in_.seek(0, FILE_BEGIN);
        in_.drop();
    }
}

void DirIO::readDirHeaders(int count)
{
    int first = tree_.lastEntry() + 1;
    for (int i = 0; i < count; i++) {
        int dirHdrFlags = in_.getByte();
        if (dirHdrFlags < 0) {
            tree_.arcdirCorrupted = true;
            break;
        }
        DIRHDR *dir = tree_.appendDirHeader();
        tree_.currEntry = dir->dirIndex;
        dir->dirHdrFlags = static_cast<uint8_t>(dirHdrFlags);
        int sizeClass = (dirHdrFlags & DIRHDR_SIZECLASS) >> 6;
        if (sizeClass != 0) {
            dir->parentIndex = static_cast<uint16_t>(readSized(INDEX_WIDTH[sizeClass]));
            dir->auxDataLen = readSized(AUXLEN_WIDTH[sizeClass]);
        }
        dir->dirTime = in_.getLong();
        dir->dirType = (dirHdrFlags & DIRHDR_DIRTYPE) ? in_.getWord() : 0;
        dir->linkID = (dirHdrFlags & DIRHDR_LINKID) ? in_.getWord() : 0;
        tree_.dirDataOffset += dir->auxDataLen;
    }
    for (int index = first; index <= tree_.lastEntry(); index++)
        tree_.addDirHdrToList(tree_.dirHdr(index));
}

void DirIO::readFileHeaders(int count)
{
    for (int i = 0; i < count; i++) {
        FILEHEADER header{};
        header.hdrFlags = in_.getWord();
        if (header.hdrFlags == 0xFFFF) {
            tree_.arcdirCorrupted = true;
            break;
        }
        int sizeClass = (header.hdrFlags & HDR_SIZECLASS) >> 12;
        if (sizeClass != 0) {
            header.dirIndex = static_cast<uint16_t>(readSized(INDEX_WIDTH[sizeClass]));
            header.auxDataLen = readSized(AUXLEN_WIDTH[sizeClass]);
        }
        header.fileTime = in_.getLong();
        header.fileLen = readSized((header.hdrFlags & HDR_LONG_FILELEN) ? 4 : 2);
        header.dataLength = readSized((header.hdrFlags & HDR_LONG_DATALEN) ? 4 : 2);
        uint16_t fileType = (header.hdrFlags & HDR_FILETYPE) ? in_.getWord() : 0;
        uint8_t extraByte = (header.hdrFlags & HDR_EXTRAINFO) ? static_cast<uint8_t>(in_.getByte()) : 0;
        uint16_t linkID = (extraByte & EXTRA_LINKID) ? in_.getWord() : 0;
        tree_.addFileHeader(header, fileType, extraByte, linkID);
        for (int j = 1; j <= (extraByte & EXTRA_COUNT); j++)
            tree_.fileHdrCurrPtr->extraInfo[j] = static_cast<uint8_t>(in_.getByte());
    }
}

void DirIO::readDirNames()
{
    for (int index = tree_.dirHdr(0)->nextDir; index != DIR_END; index = tree_.dirHdr(index)->nextDir) {
        DIRHDR *dir = tree_.dirHdr(index);
        bool wide = hasWideName(dir);
        int length = tree_.readScratchName(wide, wide ? MAX_DIRNAME_UNITS : MAX_DIRNAME_CHARS);
        if (length < 0) {
            tree_.arcdirCorrupted = true;
            return;
        }
        if (!wide && (options_.sysSpecFlags & SYS_LOWERCASE))
            tree_.lowerScratchName(false, length);
        tree_.setDirName(dir, tree_.scratchName(), (length + 1) * (wide ? 2 : 1));
    }
}

void DirIO::readFileNames()
{
    FILEHDR *last = nullptr;
    bool reading = true;
    for (FILEHDR *member = tree_.fileHdrStartPtr; member != nullptr; member = member->next) {
        last = member;
        if (!reading)
            continue;
        // A name that cannot be read leaves the stream at an unknown place:
        // the members after it keep empty names.
        bool corruptedBefore = tree_.arcdirCorrupted;
        tree_.arcdirCorrupted = false;
        tree_.fileHdrCurrPtr = member;
        tree_.addFileName(member->dirIndex, member->fileType, nullptr);
        reading = !tree_.arcdirCorrupted;
        tree_.arcdirCorrupted = tree_.arcdirCorrupted || corruptedBefore;
    }
    tree_.fileHdrCurrPtr = last;
}

// ---- The security data of a signed archive

// The signature, its length, the flags and the magic behind the archive
// information just read go to the "$$3" file, so that an addition that
// fails can put them back behind the restored directory.
void DirIO::saveSecData(uint16_t packetLength)
{
    TempFile &file = archive_.secFile;
    tempFileName(archive_.fileName, SECTEMP_EXT, file.name);
    const int fd = hcreat(file.name, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
    if (fd == -1) {
        stopAtHostLimit();
        error(err04CannotOpenTempFile);
    }
    file.fd = fd;
    std::vector<uint8_t> bytes(static_cast<size_t>(packetLength) + 2 + TRAILER_SIZE - ARCHIVE_INFO_SIZE);
    for (uint8_t &byte : bytes)
        byte = static_cast<uint8_t>(in_.getByte());
    if (hwrite(fd, bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        fileError();
}

void DirIO::closeSecDataFile()
{
    TempFile &file = archive_.secFile;
    if (file.fd == -1)
        return;
    hclose(file.fd);
    file.fd = -1;
    hunlink(file.name);
}

// The restored directory ends with a plain trailer: the saved security
// data takes its place.
void DirIO::putBackSecData()
{
    const int fd = archive_.secFile.fd;
    // A packet and its frame: a few hundred bytes.
    const int64_t end = hlseek(fd, 0, FILE_END);
    if (end <= 0 || end > MAX_SIGNATURE_PACKET + TRAILER_SIZE || hlseek(fd, 0, FILE_BEGIN) != 0)
        fileError();
    const int size = static_cast<int>(end);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (hread(fd, bytes.data(), size) != size)
        fileError();
    if (hlseek(archive_.fd, -(TRAILER_SIZE - ARCHIVE_INFO_SIZE), FILE_CURRENT) == -1 ||
        hwrite(archive_.fd, bytes.data(), size) != size)
        fileError();
}

// ---- The directory-data file

void DirIO::openDirDataFile()
{
    TempFile &file = archive_.dirFile;
    if (file.fd != -1)
        return;
    int fd;
    if (archive_.standardStream) {
        // An archive on a standard stream lies in no directory: its
        // records wait in a scratch file without a name.
        file.name[0] = '\0';
        fd = hcreateScratch();
    } else {
        tempFileName(archive_.fileName, DIRTEMP_EXT, file.name);
        fd = hcreat(file.name, OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_READWRITE);
    }
    if (fd == -1) {
        stopAtHostLimit();
        error(err04CannotOpenTempFile);
    }
    file.fd = fd;
    dirStream_.use(fd);
}

void DirIO::closeDirDataFile()
{
    TempFile &file = archive_.dirFile;
    if (file.fd == -1)
        return;
    hclose(file.fd);
    file.fd = -1;
    dirStream_.use(-1);
    if (file.name[0] != '\0')
        hunlink(file.name);
}

int DirIO::addDirData(uint16_t tagID, uint8_t storeType, uint32_t length, uint32_t uncompressedLength)
{
    openDirDataFile();
    int size = writeDirTag(dirStream_, tagID, storeType, length, uncompressedLength);
    DIRHDR *dir = tree_.dirHdr(tree_.currEntry);
    if (dir == nullptr)
        dir = tree_.dirHdr(0);
    // A directory's records start where the area ended when its first one
    // was written; the records of one directory are written together.
    if (dir->auxDataLen == 0)
        dir->auxDataOffset = tree_.dirDataOffset;
    // The records go into the archive: neither a directory's records nor
    // the whole area may pass what an archive holds.
    const uint64_t record = static_cast<uint64_t>(size) + length;
    if (dir->auxDataLen + record > UINT32_MAX || tree_.dirDataOffset + record > MAX_ARCHIVE_BYTES)
        error(err53ArchivePast4GiB);
    dir->auxDataLen += static_cast<uint32_t>(record);
    tree_.dirDataOffset += record;
    return size;
}

void DirIO::movetoDirData()
{
    if (archive_.facts.encryptedWhole) {
        // The area is one enciphered stretch behind its own information
        // block. That block's length is its own: a block for public keys
        // is as long as its random key's number, which may be a byte
        // shorter or longer than the data area's.
        if (in_.seek(static_cast<int64_t>(tree_.fileDataOffset), FILE_BEGIN) == -1)
            fileError();
        in_.reset();
        int32_t infoLength;
        if (!in_.cryptSetInputData(static_cast<int64_t>(tree_.dirDataOffset), infoLength))
            error(err45CannotProcessEncryptedArchive);
        in_.skipSeek(tree_.cursorDir()->auxDataOffset);
        return;
    }
    in_.seek(static_cast<int64_t>(tree_.fileDataOffset + tree_.cursorDir()->auxDataOffset), FILE_BEGIN);
    in_.reset();
}

// Copies length bytes from the archive's input position into the
// directory-data file.
void DirIO::copyToDirFile(uint64_t length)
{
    uint8_t *block = copyBuffer_.data();
    while (length > 0) {
        int count = length < BUFFERSIZE ? static_cast<int>(length) : BUFFERSIZE;
        int got = in_.read(block, count);
        if (got <= 0)
            fileError();
        int written = hwrite(archive_.dirFile.fd, block, got);
        if (written == -1)
            fileError();
        if (written < got)
            error(err02OutOfDiskSpace);
        length -= static_cast<uint64_t>(got);
    }
}

void DirIO::saveDirData()
{
    openDirDataFile();
    if (in_.seek(static_cast<int64_t>(tree_.fileDataOffset), FILE_BEGIN) == -1)
        fileError();
    copyToDirFile(tree_.dirDataOffset);
    // The copy read past the input buffer.
    in_.drop();
}

// Copies one directory's records from the directory-data file to the output,
// reading the file only where the stretch held does not already hold them.
void DirIO::copyDirRecords(uint64_t offset, uint32_t length)
{
    const uint8_t *held = copyBuffer_.data();
    int fd = archive_.dirFile.fd;
    while (length > 0) {
        int64_t inBuffer = static_cast<int64_t>(offset) - heldStart_;
        if (heldStart_ < 0 || inBuffer < 0 || inBuffer >= heldLength_) {
            if (hlseek(fd, static_cast<int64_t>(offset), FILE_BEGIN) == -1)
                fileError();
            heldLength_ = hread(fd, copyBuffer_.data(), BUFFERSIZE);
            if (heldLength_ <= 0)
                fileError();
            heldStart_ = static_cast<int64_t>(offset);
            inBuffer = 0;
        }
        int64_t available = heldLength_ - inBuffer;
        uint32_t count = length < available ? length : static_cast<uint32_t>(available);
        for (uint32_t i = 0; i < count; i++)
            out_.putByte(held[inBuffer + i]);
        offset += count;
        length -= count;
    }
}

// ---- Writing

void DirIO::putSized(uint32_t value, int width)
{
    switch (width) {
    case 0:
        break;
    case 1:
        out_.putByte(static_cast<int>(value & 0xFF));
        break;
    case 2:
        out_.putWord(static_cast<uint16_t>(value));
        break;
    default:
        out_.putLong(value);
        break;
    }
}

int DirIO::putName(const char *name, bool wide)
{
    int bytes = 0;
    if (wide) {
        const auto *units = reinterpret_cast<const uint16_t *>(name);
        do {
            out_.putWord(units[bytes / 2]);
            bytes += 2;
        } while (units[bytes / 2 - 1] != 0);
    } else {
        do {
            out_.putByte(static_cast<unsigned char>(name[bytes]));
        } while (name[bytes++] != 0);
    }
    return bytes;
}

int DirIO::putFileHeader(const FILEHDR *fileHdr, uint16_t dirIndex)
{
    int sizeClass = getSizeClass(dirIndex, fileHdr->auxDataLen);
    auto hdrFlags = static_cast<uint16_t>((fileHdr->hdrFlags & 0x0FFF) | (sizeClass << 12));
    if (fileHdr->fileLen > 0xFFFF)
        hdrFlags |= HDR_LONG_FILELEN;
    if (fileHdr->dataLength > 0xFFFF)
        hdrFlags |= HDR_LONG_DATALEN;
    out_.putWord(hdrFlags);
    putSized(dirIndex, INDEX_WIDTH[sizeClass]);
    putSized(fileHdr->auxDataLen, AUXLEN_WIDTH[sizeClass]);
    out_.putLong(fileHdr->fileTime);
    int lengthsSize = (hdrFlags & HDR_LONG_FILELEN) ? 4 : 2;
    putSized(fileHdr->fileLen, lengthsSize);
    int dataSize = (hdrFlags & HDR_LONG_DATALEN) ? 4 : 2;
    putSized(fileHdr->dataLength, dataSize);
    int size = 2 + INDEX_WIDTH[sizeClass] + AUXLEN_WIDTH[sizeClass] + 4 + lengthsSize + dataSize;
    if (hdrFlags & HDR_FILETYPE) {
        out_.putWord(fileHdr->fileType);
        size += 2;
    }
    if (hdrFlags & HDR_EXTRAINFO) {
        uint8_t extraByte = fileHdr->extraInfo != nullptr ? fileHdr->extraInfo[0] : 0;
        out_.putByte(extraByte);
        size++;
        if (extraByte & EXTRA_LINKID) {
            out_.putWord(fileHdr->linkID);
            size += 2;
        }
        for (int i = 1; i <= (extraByte & EXTRA_COUNT); i++)
            out_.putByte(fileHdr->extraInfo[i]);
        size += extraByte & EXTRA_COUNT;
    }
    return size;
}

void DirIO::deleteEmptyArchive()
{
    TempFile &file = archive_.errorFile;
    if (file.fd == -1)
        return;
    file.fd = -1;
    hunlink(file.name);
}

void DirIO::writeDirData()
{
    dirStream_.flush();
    if (tree_.dirDataOffset != 0) {
        if (archive_.dirFile.fd == -1)
            error(err04CannotOpenTempFile);
        heldStart_ = -1;
        heldLength_ = 0;
        const bool encrypt = archive_.facts.encryptedWhole;
        if (encrypt)
            out_.cryptBegin(!(options_.cryptFlags & CRYPT_SECOND_KEY));
        // The root's records have no header to find them by: they stay out.
        for (int position = 1; position < tree_.getWrittenDirCount(); position++) {
            DIRHDR *dir = tree_.getWrittenDir(position);
            copyDirRecords(dir->auxDataOffset, dir->auxDataLen);
        }
        if (encrypt)
            out_.cryptEnd();
        // The file stays until the archive is finished: a failure after
        // this point rolls the archive back with the same records, and the
        // freshen pass of an update writes them again. Records added later
        // go to its end.
        if (hlseek(archive_.dirFile.fd, 0, FILE_END) == -1)
            fileError();
    }
}

int DirIO::writeDirHeaders()
{
    int bytes = 0;
    archiveInfo.dirCount = 0;
    for (int position = 1; position < tree_.getWrittenDirCount(); position++) {
        const DIRHDR *dir = tree_.getWrittenDir(position);
        uint16_t parent = tree_.getWrittenNumber(dir->parentIndex);
        int sizeClass = getSizeClass(parent, dir->auxDataLen);
        auto dirHdrFlags = static_cast<uint8_t>((dir->dirHdrFlags & ~DIRHDR_SIZECLASS) | (sizeClass << 6));
        out_.putByte(dirHdrFlags);
        putSized(parent, INDEX_WIDTH[sizeClass]);
        putSized(dir->auxDataLen, AUXLEN_WIDTH[sizeClass]);
        out_.putLong(dir->dirTime);
        bytes += 1 + INDEX_WIDTH[sizeClass] + AUXLEN_WIDTH[sizeClass] + 4;
        if (dirHdrFlags & DIRHDR_DIRTYPE) {
            out_.putWord(dir->dirType);
            bytes += 2;
        }
        if (dirHdrFlags & DIRHDR_LINKID) {
            out_.putWord(dir->linkID);
            bytes += 2;
        }
        archiveInfo.dirCount++;
    }
    return bytes;
}

int DirIO::writeFileHeader(const FILEHDR *fileHdr)
{
    return putFileHeader(fileHdr, fileHdr->dirIndex);
}

// The member that stands for the data area's encryption information block:
// random time and length, the block's length as its data, type 1.
// A block for many recipients longer than 65,535 bytes takes the long
// form of the data length, as any member does.
int DirIO::putPseudoMember()
{
    EncryptionInfo &random = out_.encryption();
    const bool longBlock = cryptFileDataLength > 0xFFFF;
    out_.putWord(static_cast<uint16_t>(HDR_FILETYPE | (longBlock ? HDR_LONG_DATALEN : 0)));
    out_.putLong(random.getStrongRandomLong());
    out_.putWord(random.getStrongRandomWord());
    putSized(static_cast<uint32_t>(cryptFileDataLength), longBlock ? 4 : 2);
    out_.putWord(typeWord(FileType::cryptInfo));
    archiveInfo.fileCount++;
    return longBlock ? 14 : 12;
}

int DirIO::writeFileHeaders()
{
    int bytes = 0;
    archiveInfo.fileCount = 0;
    if (archive_.facts.encryptedWhole)
        bytes += putPseudoMember();
    for (const FILEHDR *member = tree_.fileHdrStartPtr; member != nullptr; member = member->next) {
        bytes += putFileHeader(member, tree_.getWrittenNumber(member->dirIndex));
        archiveInfo.fileCount++;
    }
    return bytes;
}

int DirIO::writeDirNames()
{
    int bytes = 0;
    for (int position = 1; position < tree_.getWrittenDirCount(); position++) {
        const DIRHDR *dir = tree_.getWrittenDir(position);
        bytes += putName(dir->dirName, hasWideName(dir));
    }
    return bytes;
}

int DirIO::writeFileNames()
{
    int bytes = 0;
    if (archive_.facts.encryptedWhole)
        bytes += putName("", false);
    for (const FILEHDR *member = tree_.fileHdrStartPtr; member != nullptr; member = member->next)
        bytes += putName(member->memberName, hasWideName(member));
    return bytes;
}

void DirIO::writeArchiveInfo()
{
    out_.putWord(archiveInfo.dirCount);
    out_.putWord(archiveInfo.fileCount);
    out_.putLong(archiveInfo.dirLength);
    out_.checksumEnd();
    archiveInfo.dirCRC = crc_.value;
    out_.putWord(archiveInfo.dirCRC);
}

// The signature over the archive from logical 0 to the end of the archive
// information, and its length; the signed bytes are read back from the
// file.
void DirIO::writeArchiveSignature()
{
    out_.flush();
    // The file's own position: an archive added to in place is written from
    // the end of its old data on.
    const int64_t end = htell(out_.fd());
    if (end < QUIRN_ID_SIZE)
        fileError();
    uint8_t packet[MAX_SIGNATURE_PACKET];
    const int32_t packetLength = out_.encryption().createSignature(packet, out_.fd(), 0, end - QUIRN_ID_SIZE);
    for (int i = 0; i < packetLength; i++)
        out_.putByte(packet[i]);
    out_.putWord(static_cast<uint16_t>(packetLength));
    archiveInfo.archiveFlags |= ARCH_SIGNED;
}

// The bits of the trailer's flags byte that tell a reader how the archive
// was written: one compression unit, encrypted as a whole. Every ending has
// them, the multipart ones and the one of a multipart archive that fitted
// on its first disk included.
void DirIO::addWritingFlags()
{
    if (archive_.facts.unitCompressed)
        archiveInfo.archiveFlags |= ARCH_UNIT_COMPRESSED;
    if (archive_.facts.encryptedWhole)
        archiveInfo.archiveFlags |= ARCH_ENCRYPTED;
}

void DirIO::writeArchiveTrailer()
{
    addWritingFlags();
    out_.putByte(archiveInfo.archiveFlags);
    for (int i = 0; i < QUIRN_ID_SIZE; i++)
        out_.putByte(QUIRN_ID[i]);
}

// The end of a multipart archive behind the padding that leaves room for a
// part trailer (none on a disk of its own): the end of each part but the
// last, a zero word, the number of the last data part, the end of the
// contents, their CRC, the flags and the magic.
void DirIO::buildTail(std::vector<uint8_t> &tail, uint32_t end, bool ownDisk)
{
    const int parts = out_.partNumber();
    tree_.lastPart = parts;
    tree_.endPosition = end;
    tail.assign(ownDisk ? 0 : PART_TRAILER_SIZE, 0);
    const size_t tableStart = tail.size();
    auto putWord = [&tail](uint16_t value) {
        tail.push_back(static_cast<uint8_t>(value >> 8));
        tail.push_back(static_cast<uint8_t>(value));
    };
    auto putLong = [&putWord](uint32_t value) {
        putWord(static_cast<uint16_t>(value >> 16));
        putWord(static_cast<uint16_t>(value));
    };
    for (int part = 0; part < parts; part++)
        putLong(tree_.getPartSize(part));
    putWord(0);
    putWord(static_cast<uint16_t>(parts | (ownDisk ? SEPARATE_TAIL : 0)));
    putLong(end);
    crc_.reset();
    crc_.update(tail.data() + tableStart, static_cast<int>(tail.size() - tableStart));
    putWord(crc_.value);
    tail.push_back(archiveInfo.archiveFlags);
    tail.insert(tail.end(), QUIRN_ID, QUIRN_ID + QUIRN_ID_SIZE);
}

// The archive information is buffered. An archive that fitted on its first
// disk with its trailer is an ordinary archive. Otherwise the tail lands
// whole on one disk: behind the padding on the disk where the contents end
// when it fits there; else, when the padding did fit, the part ends with its
// trailer in the padding's place and the tail goes onto a disk of its own;
// else the part is closed like any full part and the tail is tried on the
// next disk.
void DirIO::writeMultipartEnd()
{
    out_.flush();
    const auto end = static_cast<uint32_t>(out_.position());
    addWritingFlags();
    if (out_.partNumber() == 0) {
        uint8_t trailer[1 + QUIRN_ID_SIZE] = {archiveInfo.archiveFlags};
        std::memcpy(trailer + 1, QUIRN_ID, QUIRN_ID_SIZE);
        if (out_.writeWhole(trailer, sizeof trailer) == static_cast<int>(sizeof trailer)) {
            out_.endLastPart();
            archive_.facts.multipart = false;
            return;
        }
    }
    archiveInfo.archiveFlags |= ARCH_MULTIPART_LAST;
    std::vector<uint8_t> tail;
    for (;;) {
        buildTail(tail, end, false);
        const int landed = out_.writeWhole(tail.data(), static_cast<int>(tail.size()));
        if (landed == static_cast<int>(tail.size()))
            break;
        if (landed >= PART_TRAILER_SIZE) {
            buildTail(tail, end, true);
            out_.tailOnOwnDisk(tail.data(), static_cast<int>(tail.size()));
            break;
        }
        out_.changePartForTail();
    }
    out_.endLastPart();
}

void DirIO::writeArcDir()
{
    writeDirectory((options_.cryptFlags & SIGN_ARCHIVE) != 0);
}

void DirIO::writeDirectory(bool signs)
{
    // The counts are 16 bits wide: a directory they cannot describe is never
    // written.
    if (tree_.memberCount() + (archive_.facts.encryptedWhole ? 1 : 0) > MAX_FILE_HEADERS)
        error(err51TooManyFiles);
    if (tree_.doFixEverything)
        tree_.fixEverything();
    else
        tree_.keepDirNumbers();
    writeDirData();

    archiveInfo.archiveFlags = 0;
    // The directory of an archive encrypted as a whole is enciphered under
    // the main key, behind its own information block; the check covers it
    // as stored.
    const bool encrypt = archive_.facts.encryptedWhole;
    uint32_t dirLength = encrypt ? static_cast<uint32_t>(out_.cryptBegin(true)) : 0;
    out_.checksumBegin(true);
    dirLength += static_cast<uint32_t>(writeDirHeaders());
    dirLength += static_cast<uint32_t>(writeFileHeaders());
    dirLength += static_cast<uint32_t>(writeDirNames());
    dirLength += static_cast<uint32_t>(writeFileNames());
    if (encrypt)
        out_.cryptEnd();
    archiveInfo.dirLength = dirLength;
    archiveInfo.archiveFlags |= ARCH_VERSION_CURRENT;
    writeArchiveInfo();
    if (options_.multipartFlags & MULTIPART_WRITE) {
        writeMultipartEnd();
    } else {
        if (signs)
            writeArchiveSignature();
        writeArchiveTrailer();
        out_.flush();
        // An archive changed in place can end up shorter than it was (its
        // signature dropped): nothing of the old end stays behind.
        if (!archive_.standardStream && htruncate(out_.fd()) != 0)
            fileError();
    }

    // An archive is never left without members and directories.
    if (archiveInfo.dirCount == 0 && archiveInfo.fileCount == 0)
        deleteEmptyArchive();
}

void DirIO::restoreArchiveDirectory()
{
    out_.use(archive_.fd);
    if (hlseek(archive_.fd, archive_.oldArcEnd + QUIRN_ID_SIZE, FILE_BEGIN) == -1)
        fileError();
    tree_.setArcdirState(tree_.oldHdrlistEnd, tree_.oldDirEnd);
    dirStream_.reset();
    out_.reset();
    // The old directory goes back as it was: not signed anew (the keys are
    // gone by now), but with its old signature if it had one.
    const bool signedBefore = archive_.secFile.fd != -1;
    writeDirectory(false);
    if (signedBefore)
        putBackSecData();
    if (htruncate(archive_.fd) != 0 || hsync(archive_.fd) != 0)
        fileError();
}

}  // namespace quirn
