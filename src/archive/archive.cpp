#include "archive/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "archive/prompt.h"
#include "archive/store.h"
#include "archive/tags.h"
#include "compress/legacy.h"
#include "system/error.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/ea.h"
#include "system/filesys.h"
#include "system/posix.h"

namespace quirn {

char fileName[PATH_BUFSIZE];
char filePath[PATH_BUFSIZE];
char oldFileName[PATH_BUFSIZE];
int fileNameChanged = 0;
int createOnWrite = 0;

namespace {

constexpr uint16_t METHOD_STORED = 0x0000;
constexpr uint16_t METHOD_PACKED = 0x0040;
// Methods from this value on are not known here.
constexpr uint16_t METHOD_UNKNOWN = 0x0080;

// Widths of the progress-line prefixes "Adding" and "Extracting", and what
// " <name> as" adds beyond the name.
constexpr int ADDING_WIDTH = 6;
constexpr int EXTRACTING_WIDTH = 10;
constexpr int AS_WIDTH = 4;

// The recovery record: four marker bytes, the header, the name and its 0
// byte, a CRC-16.
constexpr uint8_t RECOVERY_MARKER = 0xFE;
constexpr int RECOVERY_MARKER_BYTES = 4;
constexpr int RECOVERY_FIXED_BYTES = RECOVERY_MARKER_BYTES + 1 + 2;

// Numbered names of the smart overwrite option: ".000" to ".999", placed at
// most this far into the name and into the path.
constexpr int SUFFIX_NAME_LIMIT = 251;
constexpr int SUFFIX_PATH_LIMIT = 255;
constexpr int LAST_SUFFIX = 999;
constexpr int SUFFIX_BYTES = 5;

// Data bytes of the attribute record of each system (0 MSDOS to 9 Prime);
// -1 for a system whose record is not an attribute record.
constexpr int SYSTEM_COUNT = 10;
constexpr int ATTRIBUTE_BYTES[SYSTEM_COUNT] = {1, 2, 2, -1, 1, 1, 1, 2, 1, 2};

char shown[PATH_BUFSIZE];

void copyPath(char *to, const char *from)
{
    std::snprintf(to, PATH_BUFSIZE, "%s", from);
}

// ---- Adding

void refuseUnbuiltAdding()
{
    if (cryptFlags & (CRYPT_PUBKEY_FILES | CRYPT_PASSWORD_FILES | CRYPT_PUBKEY_ALL | CRYPT_PASSWORD_ALL))
        notBuilt("Adding encrypted members");
    if (cryptFlags & SIGN_FILES)
        notBuilt("Adding signed members");
}

void showAddingLine(const FILEINFO *info)
{
    if (!(flags & FLAG_STEALTH))
        std::fputs(mesg27, stdout);
    printFileName(info->fName, ADDING_WIDTH, info->fSize, 1);
}

// Takes the packed bytes of a file back off the end of the output file and
// puts the file's input back at its start, so that it can be stored.
void discardPacked(int32_t packed, const FILEINFO *info, int handle)
{
    if (!(flags & FLAG_STEALTH)) {
        std::putchar('\r');
        showAddingLine(info);
    }
    flushBuffer();
    if (hlseek(_outFD, -packed, FILE_CURRENT) == -1 || htruncate(_outFD) != 0)
        fileError();
    currLength -= packed;
    if (hlseek(handle, 0, FILE_BEGIN) == -1)
        fileError();
}

// Writes the file's data, packed or stored; returns its length in the
// archive and sets the method and the text flag.
int32_t writeFileData(const FILEINFO *info, int handle, uint16_t &method, int &isText)
{
    method = METHOD_STORED;
    isText = 0;
    if (info->fSize == 0)
        return 0;
    if (info->fSize <= MAX_STORED_LENGTH || (flags & FLAG_STORE_ONLY))
        return store(isText);
    const int32_t packed = pack(isText, info->fSize);
    firstFile = 0;
    method = METHOD_PACKED;
    if (packed < info->fSize || (flags & (FLAG_MULTIPART | FLAG_UNIT_COMPRESS)))
        return packed;
    discardPacked(packed, info, handle);
    method = METHOD_STORED;
    return store(isText);
}

uint32_t writeTimeRecord(uint16_t tagID, int32_t time)
{
    if (time == 0)
        return 0;
    const int size = writeTag(tagID, 0, 4, 4);
    fputLong(static_cast<uint32_t>(time));
    return static_cast<uint32_t>(size) + 4;
}

int getRecoveryTagSize(int32_t recordLength)
{
    uint8_t header[MAX_TAG_HEADER];
    const auto length = static_cast<uint32_t>(recordLength);
    return buildTag(header, TAG_RECOVERY, 0, length, length);
}

// The recovery record's length for a member with this header, whose
// attribute data so far is header.auxDataLen. The record counts in the
// attribute-data length and so in the header's size class: the length is
// taken where the two agree.
int32_t getRecoveryLength(FILEHEADER header, uint8_t extraByte, const char *name)
{
    const uint32_t before = header.auxDataLen;
    const auto nameLength = static_cast<int32_t>(std::strlen(name));
    int32_t record = 0;
    int tag = 0;
    for (;;) {
        header.auxDataLen = before + static_cast<uint32_t>(record + tag);
        const int32_t nextRecord = computeHeaderSize(header, extraByte) + nameLength + RECOVERY_FIXED_BYTES;
        const int nextTag = getRecoveryTagSize(nextRecord);
        if (nextRecord == record && nextTag == tag)
            return record;
        record = nextRecord;
        tag = nextTag;
    }
}

void writeRecoveryRecord(int32_t recordLength, const char *name)
{
    const auto length = static_cast<uint32_t>(recordLength);
    writeTag(TAG_RECOVERY, 0, length, length);
    for (int i = 0; i < RECOVERY_MARKER_BYTES; ++i)
        fputByte(RECOVERY_MARKER);
    checksumBegin(true);
    writeFileHeader(fileHdrCurrPtr);
    for (const char *c = name;; ++c) {
        fputByte(static_cast<uint8_t>(*c));
        if (*c == '\0')
            break;
    }
    checksumEnd();
    fputWord(crc16);
}

// The extra-info byte a replaced member keeps: its name form, link and
// extra bytes stay; the new data is neither signed nor encrypted.
uint8_t getKeptExtraByte()
{
    if (!overWriteEntry || fileHdrCurrPtr->extraInfo == nullptr)
        return 0;
    return static_cast<uint8_t>(fileHdrCurrPtr->extraInfo[0] & ~(EXTRA_SIGNED | EXTRA_ENCRYPTED));
}

void recordMember(const FILEHEADER &header, uint16_t fileType, uint8_t extraByte)
{
    if (overWriteEntry) {
        FILEHDR *member = fileHdrCurrPtr;
        static_cast<FILEHEADER &>(*member) = header;
        if (member->extraInfo != nullptr)
            member->extraInfo[0] = extraByte;
    } else {
        addFileHeader(header, fileType, extraByte, 0);
    }
    fileHdrCurrPtr->tagged = 1;
}

// ---- Extracting

bool fileExists(const char *path)
{
    const int fd = hopen(path, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE);
    if (fd == -1)
        return false;
    hclose(fd);
    return true;
}

// The member's own name, narrowed to bytes when it is held in 16-bit units.
void copyMemberName(const FILEHDR *member, char *to)
{
    int i = 0;
    if (hasWideName(member)) {
        const auto *units = reinterpret_cast<const uint16_t *>(member->memberName);
        for (; units[i] != 0 && i < MAX_PATH; ++i)
            to[i] = units[i] < 0x100 ? static_cast<char>(units[i]) : '?';
    } else {
        for (; member->memberName[i] != '\0' && i < MAX_PATH; ++i)
            to[i] = member->memberName[i];
    }
    to[i] = '\0';
}

// Gives the member a numbered name, NAME.000 to NAME.999, the first one
// free; false when all are taken.
bool makeNumberedName()
{
    const int pathNameStart = findFilenameStart(filePath);
    const char *name = filePath + pathNameStart;
    const char *dot = std::strchr(name, '.');
    int position = dot != nullptr ? static_cast<int>(dot - name) : static_cast<int>(std::strlen(name));
    position = std::min(position, SUFFIX_NAME_LIMIT);
    if (pathNameStart + position > SUFFIX_PATH_LIMIT)
        error(err11, showable(filePath, shown));
    char *pathSuffix = filePath + pathNameStart + position;
    for (int number = 0; number <= LAST_SUFFIX; ++number) {
        std::snprintf(pathSuffix, SUFFIX_BYTES, ".%03d", number);
        if (!fileExists(filePath)) {
            // The shown name ends in the same name as the path, so the
            // suffix goes to the same place of it.
            const int nameAt = std::min(findFilenameStart(fileName) + position, PATH_BUFSIZE - SUFFIX_BYTES);
            std::snprintf(fileName + nameAt, SUFFIX_BYTES, "%s", pathSuffix);
            fileNameChanged = 1;
            return true;
        }
    }
    std::printf(mesg18, showable(fileName, shown));
    return false;
}

// Asks for new names until one is free.
void askNewName()
{
    while (fileExists(filePath)) {
        getFileName(fileName);
        const int nameStart = findFilenameStart(filePath);
        const int room = MAX_PATH - nameStart;
        const bool tooLong = static_cast<int>(std::strlen(fileName)) > room;
        if (tooLong)
            fileName[room] = '\0';
        std::strcpy(filePath + nameStart, fileName);
        if (tooLong)
            std::printf(mesg20, showable(filePath, shown));
    }
    fileNameChanged = 1;
}

// Decides by the overwrite options and questions whether the member goes
// to filePath (or to another name); false to skip it.
bool chooseOutputName()
{
    if (!fileExists(filePath))
        return !((flags & FLAG_INTERACTIVE) && confirmSkip(mesg22, fileName, 0));
    if (overwriteFlags & OVERWRITE_ALL)
        return true;
    if (overwriteFlags & OVERWRITE_NONE) {
        std::printf(mesg18, showable(fileName, shown));
        return false;
    }
    if (overwriteFlags & OVERWRITE_SMART)
        return makeNumberedName();
    if (overwriteFlags & OVERWRITE_PROMPT) {
        askNewName();
        return true;
    }
    return !confirmSkip(filePath, mesg21, 1);
}

// Sets up where the member's data goes; false when it is to be skipped.
bool prepareOutput(const FILEHDR *member)
{
    if (choice == 'X') {
        copyPath(filePath, buildExternalPath(member));
        fileNameChanged = isTruncated();
        if (!chooseOutputName())
            return false;
        createOnWrite = 1;
        if (fileNameChanged)
            copyMemberName(member, oldFileName);
        copyPath(errorFileName, filePath);
        return true;
    }
    if ((flags & FLAG_INTERACTIVE) && confirmSkip(choice == 'T' ? mesg24 : mesg23, fileName, 0))
        return false;
    _outFD = 1;
    if (choice == 'T')
        setOutputIntercept(0);
    return true;
}

// Smart translation: line ends and Prime text by the system that made a
// text member; nothing for other members.
void chooseTranslation(uint16_t info, uint16_t &kinds, uint8_t &lineEnd)
{
    kinds = 0;
    if (!(info & HDR_TEXT))
        return;
    switch (info & HDR_SYSTEM) {
    case 1:
    case 2:
    case 4:
        kinds = XLATE_EOL;
        lineEnd = '\n';
        break;
    case 3:
        kinds = XLATE_EOL;
        lineEnd = '\r';
        break;
    case 9:
        kinds = XLATE_PRIME;
        break;
    default:
        break;
    }
}

// The translation of the member's output: the options', or with smart
// translation the one its system needs.
void setUpTranslation(uint16_t info)
{
    uint16_t kinds = 0;
    uint8_t lineEnd = theOptions().xlateLineEnd;
    if (flags & FLAG_XLATE) {
        kinds = xlateFlags;
        if (xlateFlags & XLATE_SMART)
            chooseTranslation(info, kinds, lineEnd);
    }
    theStreams().out.setTranslation(kinds, lineEnd);
}

int skipData(int32_t length, int show)
{
    if (show)
        std::printf(mesg17, showable(fileName, shown));
    // length is the member's data length as read, passed on as an int.
    skipDist += static_cast<uint32_t>(length);
    return EXTRACT_SKIPPED;
}

void showExtractingLine(int32_t uncompressedLength)
{
    int width = EXTRACTING_WIDTH;
    if (!(flags & FLAG_STEALTH)) {
        std::fputs(mesg13, stdout);
        if (fileNameChanged) {
            std::printf(mesg14, showable(oldFileName, shown));
            width += static_cast<int>(std::strlen(oldFileName)) + AS_WIDTH;
        }
    }
    printFileName(fileName, width, uncompressedLength, choice != 'P');
}

int decode(uint16_t info, int32_t length, int32_t uncompressedLength)
{
    std::fflush(stdout);
    if ((info & HDR_METHOD) == METHOD_PACKED) {
        const int result = unpack((info & HDR_TEXT) ? 1 : 0, length, uncompressedLength);
        firstFile = 0;
        return result;
    }
    if (length == 0)
        return EXTRACT_OK;
    return unstore(length);
}

// The file just written is closed; a failure to close it loses its data,
// so it is deleted like any file whose writing failed.
void closeOutput()
{
    if (hclose(_outFD) == -1)
        fileError();
    errorFD = -1;
    _outFD = -1;
}

int decodeMember(uint16_t info, uint8_t extra, int32_t length, int32_t uncompressedLength, int show)
{
    if (extra & EXTRA_ENCRYPTED) {
        if (!(flags & FLAG_CRYPT)) {
            if (show)
                std::fputs(mesg10, stdout);
            return skipData(length, show);
        }
        notBuilt("Extracting encrypted members");
    }
    setUpTranslation(info);
    if ((info & HDR_METHOD) >= METHOD_UNKNOWN) {
        if (show)
            std::fputs(mesg16, stdout);
        return skipData(length, show);
    }
    bool created = false;
    if (show) {
        if (createOnWrite) {
            const int fd = hcreat(filePath, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE);
            if (fd == -1) {
                std::fputs(mesg12, stdout);
                return skipData(length, show);
            }
            errorFD = _outFD = fd;
            createOnWrite = 0;
            created = true;
        }
        showExtractingLine(uncompressedLength);
    }
    if (choice == 'P' || !show)
        flags |= FLAG_STEALTH;
    const int result = decode(info, length, uncompressedLength);
    if (created)
        closeOutput();
    return result;
}

// Puts the input at a logical position with an empty buffer.
void positionInput(uint32_t position)
{
    if (vlseek(static_cast<int32_t>(position), FILE_BEGIN) == -1)
        fileError();
    _inBytesRead = BUFFERSIZE;
    _inByteCount = BUFFERSIZE;
    skipDist = 0;
}

// Reads the member's attribute records: attributes, the access and
// creation times and extended attributes go to the file; records of other
// kinds, and records whose length is not that of their kind, are passed
// over by their length.
void restoreAttributes(uint32_t auxDataLen)
{
    auto remaining = static_cast<int32_t>(auxDataLen);
    TAGINFO tag;
    while (int tagClass = readTag(remaining, tag)) {
        if (tagClass == 1 && tag.tagID < SYSTEM_COUNT && static_cast<int64_t>(tag.tagLength) == ATTRIBUTE_BYTES[tag.tagID]) {
            hchmod(filePath, readAttributeData(tag.tagID) & 0xFF);
        } else if (tagClass == 3 && tag.tagID == TAG_ACCESS_TIME && tag.tagLength == 4) {
            setAccessTime(filePath, static_cast<int32_t>(fgetLong()));
        } else if (tagClass == 3 && tag.tagID == TAG_CREATION_TIME && tag.tagLength == 4) {
            setCreationTime(filePath, static_cast<int32_t>(fgetLong()));
        } else if (tag.tagID == TAG_ICON || tag.tagID == TAG_LONGNAME || tag.tagID == TAG_OS2_EA) {
            setEAinfo(filePath, tag, archiveFD);
        } else {
            skipSeek(static_cast<int32_t>(tag.tagLength));
        }
    }
}

// The time and, with attributes, the attribute records of a member written
// to disk. The decoder of a damaged member may have stopped short of its
// end, so its records are sought first.
void restoreFileDetails(const FILEHDR *member, int result)
{
    if (!(flags & FLAG_TOUCH))
        setFileTime(filePath, static_cast<int32_t>(member->fileTime));
    if (!(flags & FLAG_ATTRIBUTES)) {
        skipDist += member->auxDataLen;
        return;
    }
    if (result == EXTRACT_DAMAGED)
        positionInput(member->dataOffset + member->dataLength);
    restoreAttributes(member->auxDataLen);
}

void skipMember(const FILEHDR *member)
{
    skipDist += static_cast<int64_t>(member->dataLength) + member->auxDataLen;
}

}  // namespace

void addData(const char *path, const FILEINFO *info, int dirIndex, int handle)
{
    refuseUnbuiltAdding();
    archiveChanged = 1;
    showAddingLine(info);

    FILEHEADER header{};
    header.fileTime = static_cast<uint32_t>(info->fTime);
    header.fileLen = static_cast<uint32_t>(info->fSize);
    header.dirIndex = static_cast<uint16_t>(dirIndex);
    uint16_t method;
    int isText;
    const int32_t dataLength = writeFileData(info, handle, method, isText);
    header.dataLength = static_cast<uint32_t>(dataLength);
    if (method == METHOD_STORED && dataLength > 0)
        header.fileLen = static_cast<uint32_t>(dataLength - STORED_CRC_BYTES);

    const uint16_t fileType = (flags & FLAG_ARCH_COMMENT) ? commentType : 0;
    if (flags & FLAG_ATTRIBUTES) {
        header.auxDataLen += writeTimeRecord(TAG_ACCESS_TIME, info->accessTime);
        header.auxDataLen += writeTimeRecord(TAG_CREATION_TIME, info->createTime);
        header.auxDataLen += static_cast<uint32_t>(storeEAinfo(1, path, info->eaSize, archiveFD));
    }

    const uint8_t extraByte = getKeptExtraByte();
    header.hdrFlags = static_cast<uint16_t>(SYSTEM_CODE | method);
    if (isText)
        header.hdrFlags |= HDR_TEXT;
    if (overWriteEntry ? fileHdrCurrPtr->extraInfo != nullptr : extraByte != 0)
        header.hdrFlags |= HDR_EXTRAINFO;
    if (flags & FLAG_ARCH_COMMENT)
        header.hdrFlags |= HDR_FILETYPE;

    int32_t recoveryLength = 0;
    if (flags & FLAG_ERROR_RECOVER) {
        recoveryLength = getRecoveryLength(header, extraByte, info->fName);
        header.auxDataLen += static_cast<uint32_t>(recoveryLength + getRecoveryTagSize(recoveryLength));
    }
    recordMember(header, fileType, extraByte);
    if (flags & FLAG_ERROR_RECOVER)
        writeRecoveryRecord(recoveryLength, info->fName);
    if (!(flags & FLAG_STEALTH))
        std::putchar('\n');
}

void moveData(int32_t length)
{
    while (length > 0) {
        const int room = BUFFERSIZE - _outByteCount;
        if (room == 0) {
            handOnOutput();
            continue;
        }
        const int wanted = static_cast<int>(std::min<int32_t>(room, length));
        const int got = vread(_outBuffer + _outByteCount, wanted);
        if (got < wanted)
            fileError();
        _outByteCount += got;
        length -= got;
    }
}

int extractData(uint16_t info, uint8_t extra, int32_t length, int32_t uncompressedLength, int show)
{
    const uint16_t savedFlags = flags;
    const int result = decodeMember(info, extra, length, uncompressedLength, show);
    theStreams().out.setTranslation(0, 0);
    flags = savedFlags;
    createOnWrite = 0;
    return result;
}

int retrieveData(FILEHDR *member)
{
    archiveChanged = 1;
    fileNameChanged = 0;
    copyPath(fileName, buildInternalPath(member));
    const uint8_t extra = member->extraInfo != nullptr ? member->extraInfo[0] : 0;
    if ((extra & EXTRA_SIGNED) && choice != 'P')
        notBuilt("Checking the signatures of members");
    if (!prepareOutput(member)) {
        if (flags & FLAG_UNIT_COMPRESS)
            decodeInStep(member);
        else
            skipMember(member);
        return 0;
    }

    const int result = extractData(member->hdrFlags, extra, static_cast<int32_t>(member->dataLength),
                                   static_cast<int32_t>(member->fileLen), 1);
    if (result == EXTRACT_DAMAGED)
        std::fputs(warn02, stdout);
    const uint32_t auxDataLen = member->auxDataLen;
    switch (choice) {
    case 'T':
        if (result == EXTRACT_OK)
            std::fputs(mesg25, stdout);
        resetOutputIntercept();
        skipDist += auxDataLen;
        break;
    case 'X':
        if (result == EXTRACT_SKIPPED) {
            skipDist += auxDataLen;
            std::putchar('\n');
            return 0;
        }
        restoreFileDetails(member, result);
        if (isTruncated())
            addLongName(filePath, oldFileName);
        break;
    default:
        std::fputs(mesg26, stdout);
        std::fflush(stdout);
        hgetch();
        skipDist += auxDataLen;
        break;
    }
    if (result == EXTRACT_DAMAGED && member->next != nullptr)
        positionInput(member->next->dataOffset);
    if (!(flags & FLAG_STEALTH))
        std::putchar('\n');
    return result == EXTRACT_OK ? 1 : 0;
}

void decodeInStep(FILEHDR *member)
{
    char command = choice;
    bool interactive = (flags & FLAG_INTERACTIVE) != 0;
    choice = 'T';
    flags &= static_cast<uint16_t>(~FLAG_INTERACTIVE);
    retrieveData(member);
    choice = command;
    if (interactive)
        flags |= FLAG_INTERACTIVE;
}

}  // namespace quirn
