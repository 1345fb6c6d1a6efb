#include "archive/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "arcdir/archivestate.h"
#include "arcdir/tags.h"
#include "archive/ea.h"
#include "archive/kinds.h"
#include "archive/packpool.h"
#include "archive/paths.h"
#include "archive/store.h"
#include "archive/unpackpool.h"
#include "compress/compressor.h"
#include "io/console.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/ea.h"
#include "system/entry.h"
#include "system/error.h"
#include "system/filesys.h"
#include "system/posix.h"
#include "system/workerhost.h"

namespace quirn {

namespace {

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

void copyPath(char *to, const char *from)
{
    std::snprintf(to, PATH_BUFSIZE, "%s", from);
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

// A member's attribute data read from the archive's file at its offset,
// without moving the file's position.
class RecordsAt final : public ByteSource {
public:
    RecordsAt(int fd, int64_t offset, uint32_t length) : fd_(fd), offset_(offset), left_(length) {}

    int read(uint8_t *data, int count) override
    {
        const int wanted = static_cast<int>(std::min<int64_t>(count, left_));
        const int got = wanted > 0 ? workerReadAt(fd_, data, wanted, offset_) : 0;
        if (got <= 0)
            return 0;
        offset_ += got;
        left_ -= got;
        return got;
    }

private:
    int fd_;
    int64_t offset_;
    int64_t left_;
};

// Something the member would replace stands at name in dir: anything but a
// directory, which is never replaced.
bool existsAt(int dir, const char *name)
{
    const uint16_t kind = hkindAt(dir, name);
    return kind != 0 && kind != MODE_DIRECTORY;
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

// Smart translation: what a text member of the system that made it needs
// to become Linux text; nothing for other members. UNIX, Amiga and
// Archimedes text has LF line ends already; Macintosh text ends its lines
// with CR; Prime text is Prime text; every other system writes CR LF.
void chooseTranslation(uint16_t info, uint16_t &kinds, uint8_t &lineEnd)
{
    kinds = 0;
    if (!(info & HDR_TEXT))
        return;
    switch (systemOf(info)) {
    case HostSystem::unixSystem:
    case HostSystem::amiga:
    case HostSystem::archimedes:
        break;
    case HostSystem::macintosh:
        kinds = XLATE_EOL;
        lineEnd = '\r';
        break;
    case HostSystem::prime:
        kinds = XLATE_PRIME;
        break;
    default:
        kinds = XLATE_EOL;
        lineEnd = '\n';
        break;
    }
}

}  // namespace

Archiver::Archiver(const Options &options, ArchiveState &archive, const Parts &parts)
    : options_(options), archive_(archive), tree_(parts.tree), dirIO_(parts.dirIO), paths_(parts.paths),
      ea_(parts.ea), kinds_(parts.kinds), destination_(parts.destination), compressor_(parts.compressor),
      in_(parts.in), out_(parts.out), crc_(parts.crc), console_(parts.console), peek_(peekCrc_)
{
}

Archiver::~Archiver() = default;

// ---- Adding

// The signature record of a member signed on its own, over its data just
// written (behind its own security packets, which are not signed): made
// from the digest of the data as it went to the output. Returns the
// record's length.
uint32_t Archiver::writeSignatureRecord()
{
    out_.digestEnd();
    uint8_t packet[MAX_SIGNATURE_PACKET];
    const int32_t packetLength = out_.encryption().signDigest(packet);
    const int headerLength = writeTag(out_, TAG_SIGNATURE, 0, static_cast<uint32_t>(packetLength),
                                      static_cast<uint32_t>(packetLength));
    for (int i = 0; i < packetLength; i++)
        out_.putByte(packet[i]);
    return static_cast<uint32_t>(headerLength + packetLength);
}

void Archiver::showAddingLine(const FILEINFO *info)
{
    if (!(options_.flags & FLAG_STEALTH))
        console_.print(mesg27Adding);
    console_.printFileName(info->fName, ADDING_WIDTH, info->fSize, true);
}

// Takes the packed bytes of a file back off the end of the output file and
// puts the file back at its start, so that it can be stored.
void Archiver::discardPacked(int64_t packed, const FILEINFO *info, InStream &file)
{
    if (!(options_.flags & FLAG_STEALTH) && console_.showsProgress()) {
        console_.put('\r');
        showAddingLine(info);
    }
    out_.discardWritten(packed);
    if (hlseek(file.fd(), 0, FILE_BEGIN) == -1)
        fileError();
    // The signature covers the data stored in their place.
    if (options_.cryptFlags & SIGN_FILES)
        out_.digestBegin(out_.encryption().startDigest());
}

// A member packed aside for an archive written to a stream, with the
// archive's own encoder: its code bytes kept in memory, or a large one's in
// a scratch file without a name, as a worker keeps them. Those of a large
// member of an encrypted archive, which never go to a file in the clear,
// are only counted; that member is packed again in place.
class Archiver::Aside final : public ByteSink {
public:
    explicit Aside(bool wipes) : wipes_(wipes)
    {
        out_.setSink(this);
        out_.setIntercept(INTERCEPT_SINK);
        out_.setWipe(wipes);
    }
    ~Aside() { release(); }
    Aside(const Aside &) = delete;
    Aside &operator=(const Aside &) = delete;

    // Packs the file (its member check into check, unless nullptr) and
    // leaves it at its start; the code bytes, or nullptr when they were
    // only counted or found no scratch file. length() is their count.
    const PackedData *pack(Encoder &encoder, InStream &file, const FILEINFO *info, bool keep, Crc32 *check)
    {
        release();
        keeping_ = keep;
        if (keep && info->fSize > PACKED_IN_MEMORY) {
            packed_.scratch = hcreateScratch();
            keeping_ = packed_.scratch != -1;
        } else if (keep) {
            packed_.bytes.reserve(static_cast<size_t>(info->fSize) + info->fSize / 16 + 1024);
        }
        out_.reset();
        encoder.setProgress(nullptr);
        file.takeCrc32(check, info->fSize);
        packed_.length = encoder.pack(file, out_, info->fSize, packed_.isText, true);
        file.takeCrc32(nullptr, 0);
        out_.flush();
        packed_.streamBytes = encoder.streamBytesCoded();
        packed_.crc32 = check != nullptr ? check->value : 0;
        if (hlseek(file.fd(), 0, FILE_BEGIN) == -1)
            fileError();
        return keeping_ ? &packed_ : nullptr;
    }
    int64_t length() const { return packed_.length; }

    // The code bytes go (overwritten first in a run that encrypts).
    void release()
    {
        if (packed_.scratch != -1)
            hrelease(packed_.scratch);
        packed_.scratch = -1;
        if (wipes_)
            std::fill(packed_.bytes.begin(), packed_.bytes.end(), 0);
        std::vector<uint8_t>().swap(packed_.bytes);
    }

private:
    void write(const uint8_t *data, int count) override
    {
        if (!keeping_)
            return;
        if (packed_.scratch == -1) {
            packed_.bytes.insert(packed_.bytes.end(), data, data + count);
            return;
        }
        const int written = hwrite(packed_.scratch, data, count);
        if (written == -1)
            fileError();
        if (written < count)
            error(err02OutOfDiskSpace);
    }

    const bool wipes_;
    Crc16 crc_;
    OutStream out_{crc_};
    PackedData packed_;
    bool keeping_ = false;
};

// The code bytes of a member of an archive written to a stream, before
// any of them go out: a worker's, or packed aside; length is their count.
// The file is left at its start, to be read again.
const PackedData *Archiver::packAside(const FILEINFO *info, InStream &file, const PackedData *ready, int64_t &length)
{
    if (ready != nullptr) {
        if (hlseek(file.fd(), 0, FILE_BEGIN) == -1)
            fileError();
        length = ready->length;
        return ready;
    }
    if (!aside_)
        aside_ = std::make_unique<Aside>(archive_.wipes);
    const bool keep = info->fSize <= PACKED_IN_MEMORY || !(options_.cryptFlags & CRYPT_ANY);
    const bool check = (options_.flags & FLAG_ERROR_RECOVER) != 0;
    const PackedData *packed = aside_->pack(compressor_.encoder(), file, info, keep, check ? &memberCheck_ : nullptr);
    length = aside_->length();
    return packed;
}

// Writes the file's data, packed (here, or by a worker when ready holds its
// code bytes) or stored; returns its length in the archive and sets the
// method and the text flag.
int64_t Archiver::writeFileData(const FILEINFO *info, InStream &file, const PackedData *ready, uint16_t &method,
                                int &isText)
{
    method = METHOD_STORED;
    isText = 0;
    if (info->fSize == 0)
        return 0;
    const bool quiet = (options_.flags & FLAG_STEALTH) != 0 || !console_.showsProgress();
    Console *const marks = quiet ? nullptr : &console_;
    if (info->fSize <= MAX_STORED_LENGTH || (options_.flags & FLAG_STORE_ONLY))
        return store(file, out_, crc_, marks, info->fSize, isText);
    // The cipher state is kept where the packed data begins, so that the
    // file can be stored in its place.
    const bool encrypting = (options_.cryptFlags & CRYPT_ANY) != 0;
    // Packed data no shorter than the file is stored in its place, except
    // in a multipart or unit-compressed archive.
    const bool mayStore = !archive_.facts.multipart && !archive_.facts.unitCompressed;
    if (encrypting) {
        out_.encryptPending();
        out_.encryption().saveCryptState();
    }
    // Written to a stream, the member that would be stored after its
    // packing is stored without it.
    if (archive_.standardStream && mayStore) {
        int64_t length = 0;
        ready = packAside(info, file, ready, length);
        if (length >= info->fSize)
            return store(file, out_, crc_, marks, info->fSize, isText);
    }
    int64_t packed;
    if (ready != nullptr) {
        packed = ready->writeTo(out_, marks, isText);
        memberCheck_.value = ready->crc32;
        if (aside_)
            aside_->release();
    } else {
        Encoder &encoder = compressor_.encoder();
        encoder.setProgress(marks);
        const bool check = (options_.flags & FLAG_ERROR_RECOVER) != 0;
        file.takeCrc32(check ? &memberCheck_ : nullptr, info->fSize);
        packed = encoder.pack(file, out_, info->fSize, isText, mayStore);
        file.takeCrc32(nullptr, 0);
    }
    method = METHOD_PACKED;
    if (packed < info->fSize || !mayStore)
        return packed;
    discardPacked(packed, info, file);
    if (encrypting)
        out_.encryption().restoreCryptState();
    method = METHOD_STORED;
    return store(file, out_, crc_, marks, info->fSize, isText);
}

uint32_t Archiver::writeTimeRecord(uint16_t tagID, int32_t time)
{
    if (time == 0)
        return 0;
    const int size = writeTag(out_, tagID, 0, 4, 4);
    out_.putLong(static_cast<uint32_t>(time));
    return static_cast<uint32_t>(size) + 4;
}

uint32_t Archiver::writeModeRecord(uint16_t mode)
{
    const int size = writeTag(out_, TAG_UNIX_MODE, 0, UNIX_MODE_BYTES, UNIX_MODE_BYTES);
    out_.putWord(mode);
    return static_cast<uint32_t>(size) + UNIX_MODE_BYTES;
}

uint32_t Archiver::writeMemberCheck()
{
    const int size = writeTag(out_, TAG_MEMBER_CHECK, 0, MEMBER_CHECK_BYTES, MEMBER_CHECK_BYTES);
    out_.putLong(memberCheck_.value);
    return static_cast<uint32_t>(size) + MEMBER_CHECK_BYTES;
}

void Archiver::writeRecoveryRecord(int32_t recordLength, const char *name)
{
    const auto length = static_cast<uint32_t>(recordLength);
    writeTag(out_, TAG_RECOVERY, 0, length, length);
    for (int i = 0; i < RECOVERY_MARKER_BYTES; ++i)
        out_.putByte(RECOVERY_MARKER);
    out_.recordChecksumBegin();
    dirIO_.writeFileHeader(tree_.fileHdrCurrPtr);
    for (const char *c = name;; ++c) {
        out_.putByte(static_cast<uint8_t>(*c));
        if (*c == '\0')
            break;
    }
    out_.checksumEnd();
    out_.putWord(crc_.value);
}

// The extra-info byte a replaced member keeps: its name form, link and
// extra bytes stay; the new data is neither signed nor encrypted.
uint8_t Archiver::getKeptExtraByte() const
{
    if (!archive_.overWriteEntry || tree_.fileHdrCurrPtr->extraInfo == nullptr)
        return 0;
    return static_cast<uint8_t>(tree_.fileHdrCurrPtr->extraInfo[0] & ~(EXTRA_SIGNED | EXTRA_ENCRYPTED));
}

void Archiver::recordMember(const FILEHEADER &header, uint16_t fileType, uint8_t extraByte)
{
    if (archive_.overWriteEntry) {
        FILEHDR *member = tree_.fileHdrCurrPtr;
        static_cast<FILEHEADER &>(*member) = header;
        tree_.setExtraByte(member, extraByte);
    } else {
        tree_.addFileHeader(header, fileType, extraByte, 0);
    }
    tree_.fileHdrCurrPtr->tagged = Selection::selected;
}

void Archiver::addData(const char *path, const FILEINFO *info, int dirIndex, InStream &file,
                       const std::string &firstPath)
{
    addMember(path, info, dirIndex, file, nullptr, firstPath, false);
}

// The tree's current member and entered name are the job's while it is
// recorded; the current member of a pass that replaces members is the
// pass's own again afterwards, as is the entered name.
void Archiver::addPacked(const PackJob &job, InStream &file)
{
    FILEHDR *const current = tree_.fileHdrCurrPtr;
    char *const entered = tree_.enteredName();
    if (job.target != nullptr)
        tree_.fileHdrCurrPtr = job.target;
    tree_.setEnteredName(job.name);
    const bool packed = job.byWorker && !job.inPlace;
    addMember(job.path.c_str(), &job.info, job.dirIndex, file, packed ? &job.packed : nullptr, job.firstPath,
              packed && job.lineShown);
    if (job.target != nullptr)
        tree_.fileHdrCurrPtr = current;
    tree_.setEnteredName(entered);
}

// A new member needs a file header of its own, and an archive encrypted as a
// whole gives one to its pseudo-member: the run ends before the archive
// holds more than its file count can say.
void Archiver::checkRoomForMember() const
{
    const int pseudo = archive_.facts.encryptedWhole ? 1 : 0;
    if (!archive_.overWriteEntry && tree_.memberCount() + pseudo >= MAX_FILE_HEADERS)
        error(err51TooManyFiles);
}

void Archiver::addMember(const char *path, const FILEINFO *info, int dirIndex, InStream &file,
                         const PackedData *ready, const std::string &firstPath, bool lineShown)
{
    checkRoomForMember();
    archive_.archiveChanged = true;
    if (!lineShown)
        showAddingLine(info);

    // The walk leaves out a file too large for the format.
    if (info->fSize > static_cast<int64_t>(UINT32_MAX) - STORED_CRC_BYTES)
        error(err53ArchivePast4GiB);
    FILEHEADER header{};
    header.fileTime = static_cast<uint32_t>(info->fTime);
    header.fileLen = static_cast<uint32_t>(info->fSize);
    header.dirIndex = static_cast<uint16_t>(dirIndex);
    uint16_t method;
    int isText;
    // A member encrypted on its own starts with its encryption information
    // block, counted in its data length.
    const bool ownCrypt = (options_.cryptFlags & (CRYPT_PUBKEY_FILES | CRYPT_PASSWORD_FILES)) != 0;
    const int32_t infoLength = ownCrypt ? out_.cryptBegin(true) : 0;
    const bool signs = (options_.cryptFlags & SIGN_FILES) != 0;
    if (signs)
        out_.digestBegin(out_.encryption().startDigest());
    const int64_t dataLength = writeFileData(info, file, ready, method, isText);
    if (ownCrypt)
        out_.cryptEnd();
    // The file was measured against the format before it was taken; its
    // data never ends up longer than its 32-bit length field.
    if (dataLength + infoLength > UINT32_MAX)
        error(err53ArchivePast4GiB);
    header.dataLength = static_cast<uint32_t>(dataLength + infoLength);
    if (method == METHOD_STORED && dataLength > 0)
        header.fileLen = static_cast<uint32_t>(dataLength - STORED_CRC_BYTES);
    if (signs)
        header.auxDataLen += writeSignatureRecord();
    // -E: a packed member carries the CRC-32 of its original bytes, first
    // among its records after the signature, where a reader finds it at
    // once.
    const bool recovery = (options_.flags & FLAG_ERROR_RECOVER) != 0;
    if (recovery && method == METHOD_PACKED)
        header.auxDataLen += writeMemberCheck();

    const uint16_t fileType = (options_.flags & FLAG_ARCH_COMMENT) ? typeWord(options_.commentType) : 0;
    // A link, a FIFO or a device is marked by its UNIX attribute record,
    // whatever the options; the extended attributes of a regular file are
    // read through its handle.
    const bool attributes = (options_.flags & FLAG_ATTRIBUTES) != 0;
    if (attributes) {
        header.auxDataLen += writeTimeRecord(TAG_ACCESS_TIME, info->accessTime);
        header.auxDataLen += writeTimeRecord(TAG_CREATION_TIME, info->createTime);
    }
    if (attributes || isSpecialKind(info->mode))
        header.auxDataLen += writeModeRecord(info->mode);
    if (attributes && !isSpecialKind(info->mode))
        header.auxDataLen += static_cast<uint32_t>(ea_.storeEAinfo(true, path, file.fd()));
    header.auxDataLen += kinds_.writeMemberRecords(*info, firstPath);

    const uint8_t extraByte =
        static_cast<uint8_t>(getKeptExtraByte() | (ownCrypt ? EXTRA_ENCRYPTED : 0) | (signs ? EXTRA_SIGNED : 0));
    header.hdrFlags = static_cast<uint16_t>(SYSTEM_CODE | method);
    if (isText)
        header.hdrFlags |= HDR_TEXT;
    if (extraByte != 0 || (archive_.overWriteEntry && tree_.fileHdrCurrPtr->extraInfo != nullptr))
        header.hdrFlags |= HDR_EXTRAINFO;
    if (options_.flags & FLAG_ARCH_COMMENT)
        header.hdrFlags |= HDR_FILETYPE;

    int32_t recoveryLength = 0;
    if (recovery) {
        recoveryLength = getRecoveryLength(header, extraByte, info->fName);
        header.auxDataLen += static_cast<uint32_t>(recoveryLength + getRecoveryTagSize(recoveryLength));
    }
    recordMember(header, fileType, extraByte);
    if (recovery)
        writeRecoveryRecord(recoveryLength, info->fName);
    if (!(options_.flags & FLAG_STEALTH))
        console_.put('\n');
}

void Archiver::moveData(int64_t length)
{
    while (length > 0) {
        const int room = out_.room();
        if (room == 0) {
            out_.handOn();
            continue;
        }
        const int wanted = static_cast<int>(std::min<int64_t>(room, length));
        const int got = in_.read(out_.tail(), wanted);
        if (got < wanted)
            fileError();
        out_.commit(got);
        length -= got;
    }
}

// ---- Extracting

// Gives the member a numbered name, NAME.000 to NAME.999, the first one
// free; false when all are taken.
bool Archiver::makeNumberedName()
{
    const int pathNameStart = findFilenameStart(filePath_);
    const char *name = filePath_ + pathNameStart;
    const char *dot = std::strchr(name, '.');
    int position = dot != nullptr ? static_cast<int>(dot - name) : static_cast<int>(std::strlen(name));
    position = std::min(position, SUFFIX_NAME_LIMIT);
    if (pathNameStart + position > SUFFIX_PATH_LIMIT)
        error(err11PathTooLong, showable(filePath_, shown_));
    char *pathSuffix = filePath_ + pathNameStart + position;
    for (int number = 0; number <= LAST_SUFFIX; ++number) {
        std::snprintf(pathSuffix, SUFFIX_BYTES, ".%03d", number);
        if (!existsAt(outDir_, outName())) {
            // The shown name ends in the same name as the path, so the
            // suffix goes to the same place of it.
            const int nameAt = std::min(findFilenameStart(fileName_) + position, PATH_BUFSIZE - SUFFIX_BYTES);
            std::snprintf(fileName_ + nameAt, SUFFIX_BYTES, "%s", pathSuffix);
            fileNameChanged_ = true;
            return true;
        }
    }
    console_.warn(mesg18WontOverwrite, showable(fileName_, shown_));
    return false;
}

// Asks for new names until one is free.
void Archiver::askNewName()
{
    while (existsAt(outDir_, outName())) {
        console_.getFileName(fileName_);
        const int nameStart = findFilenameStart(filePath_);
        const int room = MAX_PATH - nameStart;
        const bool tooLong = static_cast<int>(std::strlen(fileName_)) > room;
        if (tooLong)
            fileName_[room] = '\0';
        std::strcpy(filePath_ + nameStart, fileName_);
        if (tooLong)
            console_.warn(mesg20PathStartTooLong, showable(filePath_, shown_));
    }
    fileNameChanged_ = true;
}

// Decides by the overwrite options and questions whether the member goes
// to filePath (or to another name); false to skip it. With ask set, a file
// that does not exist yet is asked about too.
bool Archiver::chooseOutputName(bool ask)
{
    if (!existsAt(outDir_, outName()))
        return !(ask && console_.confirmSkip(mesg22Extract, fileName_, false));
    if (console_.overwritesAll())
        return true;
    if (options_.overwriteFlags & OVERWRITE_NONE) {
        console_.warn(mesg18WontOverwrite, showable(fileName_, shown_));
        return false;
    }
    if (options_.overwriteFlags & OVERWRITE_SMART)
        return makeNumberedName();
    if (options_.overwriteFlags & OVERWRITE_PROMPT) {
        askNewName();
        return true;
    }
    return !console_.confirmSkip(filePath_, mesg21AlreadyExistsOverwrite, true);
}

// Nothing is written through a link below the destination, nor where a
// file stands in place of one of the member's directories; a way that could
// not be looked at is named for what stopped the look. The member is lost.
void Archiver::refuseOutput(Way way)
{
    switch (way) {
    case Way::link:
        console_.warn(warn10ThroughSymbolicLink, showable(fileName_, shown_));
        break;
    case Way::notDirectory: {
        char directory[PATH_BUFSIZE];
        copyPath(directory, filePath_);
        char *slash = std::strrchr(directory, '/');
        if (slash != nullptr)
            *slash = '\0';
        console_.warn(warn09DirectoryConflictsWithFile, showable(directory, shown_));
        break;
    }
    default:
        stopAtHostLimit();
        console_.warn(warn07CannotOpenDataFile, showable(fileName_, shown_));
        break;
    }
    archive_.lostCount++;
}

// Sets up where the member's data goes for the command; false when it is to
// be skipped. With ask set the user is asked first.
bool Archiver::prepareOutput(const FILEHDR *member, char command, bool ask)
{
    if (command == 'X') {
        copyPath(filePath_, paths_.buildExternalPath(member));
        fileNameChanged_ = paths_.isTruncated() != 0;
        const Way way = destination_.reach(filePath_, paths_.baseLength());
        if (way != Way::clear) {
            refuseOutput(way);
            return false;
        }
        outDir_ = destination_.dir();
        if (!chooseOutputName(ask))
            return false;
        createOnWrite_ = true;
        if (fileNameChanged_)
            copyMemberName(member, oldFileName_);
        copyPath(archive_.errorFile.name, outName());
        archive_.extractDir = outDir_;
        return true;
    }
    if (ask && console_.confirmSkip(command == 'T' ? mesg24Test : mesg23Display, fileName_, false))
        return false;
    out_.use(1);
    // What P shows on a terminal passes the console filter, as a comment in
    // the listing does; into a pipe or a file it goes as it is.
    if (command == 'T')
        out_.setIntercept(INTERCEPT_DISCARD);
    else if (isTerminalOutput())
        out_.setIntercept(INTERCEPT_ANSI);
    return true;
}

// The translation the options ask for.
uint16_t Archiver::requestedTranslation() const
{
    return options_.translation.kinds;
}

// The translation of the member's output: the one requested, or with smart
// translation the one its system needs.
void Archiver::setUpTranslation(uint16_t info, uint16_t requested)
{
    uint16_t kinds = requested;
    uint8_t lineEnd = options_.translation.lineEnd;
    if (requested & XLATE_SMART)
        chooseTranslation(info, kinds, lineEnd);
    out_.setTranslation(kinds, lineEnd);
}

ExtractResult Archiver::skipData(int64_t length, bool show)
{
    if (show)
        console_.warn(mesg17SkippingName, showable(fileName_, shown_));
    in_.skip(length);
    return ExtractResult::skipped;
}

void Archiver::showExtractingLine(int64_t uncompressedLength, bool dots)
{
    int width = EXTRACTING_WIDTH;
    if (!(options_.flags & FLAG_STEALTH)) {
        console_.print(mesg13Extracting);
        if (fileNameChanged_) {
            console_.print(mesg14NameAs, showable(oldFileName_, shown_));
            width += static_cast<int>(std::strlen(oldFileName_)) + AS_WIDTH;
        }
    }
    console_.printFileName(fileName_, width, uncompressedLength, dots);
}

bool Archiver::unpackMember(uint16_t info, int64_t length, int64_t uncompressedLength, bool quiet)
{
    Decoder &decoder = compressor_.decoder();
    decoder.setProgress(!quiet && !(options_.flags & FLAG_STEALTH) ? &console_ : nullptr);
    return decoder.unpack(in_, out_, (info & HDR_TEXT) != 0, length, uncompressedLength) != 0;
}

ExtractResult Archiver::decode(uint16_t info, int64_t length, int64_t uncompressedLength, bool quiet)
{
    console_.flush();
    if ((info & HDR_METHOD) == METHOD_PACKED)
        return decodedResult(unpackMember(info, length, uncompressedLength, quiet));
    return decodedResult(unstoreMember(in_, out_, crc_, quiet ? nullptr : &console_, length, uncompressedLength));
}

// The file just written is closed; a failure to close it loses its data,
// so it is deleted like any file whose writing failed.
void Archiver::closeOutput()
{
    if (hclose(out_.fd()) == -1)
        fileError();
    archive_.errorFile.fd = -1;
    out_.use(-1);
}

ExtractResult Archiver::decodeMember(uint16_t info, uint8_t extra, int64_t length, int64_t uncompressedLength,
                           const Decoding &decoding)
{
    const bool show = decoding.show;
    if (extra & EXTRA_ENCRYPTED) {
        // Without -C only the members of an archive encrypted as a whole
        // are deciphered.
        if (!(options_.flags & FLAG_CRYPT) && !archive_.facts.encryptedWhole) {
            if (show)
                console_.warn(mesg10DataEncrypted);
            return skipData(length, show);
        }
        int32_t infoLength;
        if (!in_.cryptSetInput(length, infoLength)) {
            if (show)
                console_.warn(mesg11CannotProcessEncryption);
            // Without a block length the member's end is not known.
            if (infoLength == 0) {
                skipData(0, show);
                return ExtractResult::unreadable;
            }
            return skipData(length - infoLength, show);
        }
        length -= infoLength;
    }
    if (decoding.digest)
        in_.digestSetInput(in_.encryption().startDigest(), length);
    setUpTranslation(info, decoding.translation);
    if ((info & HDR_METHOD) >= METHOD_UNKNOWN) {
        if (show)
            console_.warn(mesg16UnknownMethod);
        return skipData(length, show);
    }
    if (show) {
        if (createOnWrite_) {
            // An existing file is replaced, never written into: the member
            // goes to a file beside it, which takes its name once complete.
            const int fd = hcreateReplacementAt(outDir_, outName(), OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE,
                                                archive_.asideName, PATH_BUFSIZE);
            if (fd == -1) {
                stopAtHostLimit();
                console_.warn(mesg12CannotOpenDataFile);
                return skipData(length, show);
            }
            if (archive_.asideName[0] != '\0')
                copyPath(archive_.errorFile.name, archive_.asideName);
            archive_.errorFile.fd = fd;
            out_.use(fd);
            createOnWrite_ = false;
        }
        showExtractingLine(uncompressedLength, !decoding.toScreen);
    }
    // A file created here stays open until its details are set.
    const bool quiet = !show || decoding.toScreen || (options_.flags & FLAG_STEALTH) || !console_.showsProgress();
    return decode(info, length, uncompressedLength, quiet);
}

ExtractResult Archiver::extractData(uint16_t info, uint8_t extra, int64_t length, int64_t uncompressedLength,
                                    const Decoding &decoding)
{
    const ExtractResult result = decodeMember(info, extra, length, uncompressedLength, decoding);
    out_.setTranslation(0, 0);
    createOnWrite_ = false;
    return result;
}

// Puts the input at a logical position, the pending skip dropped. The data
// of an archive encrypted as a whole is one enciphered stretch, in which a
// seek would lose the cipher's step: there the input moves within it.
void Archiver::positionInput(uint64_t position)
{
    in_.clearSkip();
    if (archive_.facts.encryptedWhole && in_.moveInStretch(static_cast<int64_t>(position)))
        return;
    if (in_.seek(static_cast<int64_t>(position), FILE_BEGIN) == -1)
        fileError();
    in_.drop();
}

const char *Archiver::outName() const
{
    return filePath_ + findFilenameStart(filePath_);
}

const char *Archiver::writtenName() const
{
    return archive_.asideName[0] != '\0' ? archive_.asideName : outName();
}

// A member written beside the file it replaces takes its name, its details
// set: the old file is there, as it was, until this one step.
void Archiver::putInPlace()
{
    if (archive_.asideName[0] == '\0')
        return;
    if (hreplaceAt(outDir_, archive_.asideName, outName()) != 0)
        fileError();
    archive_.asideName[0] = '\0';
}

// The member's content file is let go: closed, and removed when it was made
// beside the entry it was to replace. keepAtName: the one made under the
// member's own name stays, to be replaced in one step.
void Archiver::dropContent(bool keepAtName)
{
    hrelease(out_.fd());
    out_.use(-1);
    archive_.errorFile.fd = -1;
    if (archive_.asideName[0] != '\0') {
        hunlinkAt(outDir_, archive_.asideName);
        archive_.asideName[0] = '\0';
    } else if (!keepAtName) {
        hunlinkAt(outDir_, outName());
    }
}

// The member whose name inside the archive is name ('/'-separated from the
// root); nullptr when there is none.
const FILEHDR *Archiver::memberNamed(const std::string &name) const
{
    const size_t slash = name.rfind('/');
    int dir = 0;
    if (slash != std::string::npos && tree_.matchPath(name.c_str(), static_cast<int>(slash), dir) != ArcDir::PathMatch::whole)
        return nullptr;
    const char *leaf = name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    for (const FILEHDR *member = tree_.dirHdr(dir)->firstMember; member != nullptr; member = member->nextFile)
        if (!hasWideName(member) && std::strcmp(member->memberName, leaf) == 0)
            return member;
    return nullptr;
}

// A later name of a hard-linked file, whose first path was extracted in
// this run and is still the file it made: the member becomes a link to it,
// its own content passed over. False when that cannot be (the content is
// then kept).
bool Archiver::linkToFirst(const FILEHDR *member, const EntryDetails &details)
{
    const FILEHDR *first = memberNamed(details.hardLink);
    const auto made = first != nullptr ? extracted_.find(first) : extracted_.end();
    if (made == extracted_.end())
        return false;
    char firstPath[PATH_BUFSIZE];
    copyPath(firstPath, paths_.buildExternalPath(first));
    uint64_t fileSystem;
    uint64_t inode;
    if (linkSource_.reach(firstPath, paths_.baseLength()) != Way::clear ||
        !hidentityAt(linkSource_.dir(), linkSource_.name(), fileSystem, inode) ||
        made->second != std::make_pair(fileSystem, inode))
        return false;
    MadeEntry link;
    link.linkDir = linkSource_.dir();
    link.linkName = linkSource_.name();
    char aside[PATH_BUFSIZE];
    if (hmakeEntryAt(outDir_, outName(), link, aside, PATH_BUFSIZE) != 0)
        return false;
    dropContent(true);
    if (hreplaceAt(outDir_, aside, outName()) != 0)
        fileError();
    extracted_[member] = made->second;
    return true;
}

// A symbolic link (its target the member's content), a FIFO or a device in
// place of the content file; a kind that cannot be made here is warned
// about and the member counts as lost.
void Archiver::makeSpecial(const FILEHDR *member, const EntryDetails &details)
{
    MadeEntry entry;
    entry.mode = static_cast<uint16_t>(details.mode);
    entry.deviceMajor = details.deviceMajor;
    entry.deviceMinor = details.deviceMinor;
    bool valid = !isDeviceKind(entry.mode) || details.hasDevice;
    if (details.kind() == MODE_LINK) {
        char target[MAX_LINK_TARGET + 1];
        const int32_t length = static_cast<int32_t>(member->fileLen);
        valid = length > 0 && length <= MAX_LINK_TARGET && hlseek(out_.fd(), 0, FILE_BEGIN) == 0 &&
                hread(out_.fd(), target, length) == length && std::memchr(target, 0, static_cast<size_t>(length)) == nullptr;
        if (valid)
            entry.target.assign(target, static_cast<size_t>(length));
    }
    dropContent(true);
    if (!valid || hmakeEntryAt(outDir_, outName(), entry, archive_.asideName, PATH_BUFSIZE) != 0) {
        stopAtHostLimit();
        hunlinkAt(outDir_, outName());
        console_.put('\n');
        console_.warn(warn14CannotMake, showable(fileName_, shown_));
        archive_.lostCount++;
        return;
    }
    kinds_.apply(details, MadeTarget{-1, outDir_, archive_.asideName, details.kind(), fileName_}, member->fileTime,
                 false);
    putInPlace();
}

// The member's file, written, gets its details and its name.
void Archiver::finishFile(const FILEHDR *member, const EntryDetails &details, bool truncated)
{
    const int fd = out_.fd();
    kinds_.apply(details, MadeTarget{fd, outDir_, writtenName(), MODE_REGULAR, fileName_}, member->fileTime, false);
    if (truncated)
        addLongNameTo(fd, oldFileName_);
    uint64_t fileSystem;
    uint64_t inode;
    if (hidentityAt(outDir_, writtenName(), fileSystem, inode))
        extracted_[member] = std::make_pair(fileSystem, inode);
    closeOutput();
    putInPlace();
}

// What the records of a member written to disk make of it: a file with its
// details, a link to a file extracted before, or another kind. The decoder
// of a damaged member may have stopped short of its end, so its records are
// sought first.
void Archiver::placeMember(const FILEHDR *member, ExtractResult result, uint32_t auxDataLen, bool truncated)
{
    if (result == ExtractResult::damaged)
        positionInput(member->dataOffset + member->dataLength);
    EntryDetails details;
    kinds_.read(auxDataLen, details, fileName_);
    const uint16_t kind = details.kind();
    if (kind == MODE_LINK || kind == MODE_FIFO || isDeviceKind(kind))
        makeSpecial(member, details);
    else if (details.hardLink.empty() || !linkToFirst(member, details))
        finishFile(member, details, truncated);
    archive_.extractDir = -1;
}

void Archiver::skipMember(const FILEHDR *member)
{
    in_.skip(static_cast<int64_t>(member->dataLength) + member->auxDataLen);
}

// The member for command X, T or P; ask: the user is asked first.
void Archiver::retrieve(FILEHDR *member, char command, bool ask)
{
    archive_.archiveChanged = true;
    if (handOver(member, command, ask))
        return;
    finishInFlight();
    retrieveHere(member, command, ask);
}

// The member taken one by one, its input at its data.
void Archiver::retrieveHere(FILEHDR *member, char command, bool ask)
{
    fileNameChanged_ = false;
    archive_.extractDir = -1;
    copyPath(fileName_, paths_.buildInternalPath(member));
    const uint8_t extra = member->extraInfo != nullptr ? member->extraInfo[0] : 0;
    if (!prepareOutput(member, command, ask)) {
        if (archive_.facts.unitCompressed)
            decodeInStep(member);
        else
            skipMember(member);
        return;
    }

    const Decoding decoding{true, command == 'P', requestedTranslation(), (extra & EXTRA_SIGNED) && command != 'P'};
    checking_ = takesMemberCheck(member, command);
    out_.takeCrc32(checking_ ? &memberCheck_ : nullptr);
    const ExtractResult result = extractData(member->hdrFlags, extra, member->dataLength, member->fileLen, decoding);
    out_.takeCrc32(nullptr);
    finishRetrieved(member, command, result, paths_.isTruncated());
}

// A packed member may carry a member check (-E): X and T then take the
// CRC-32 of its bytes as they are decoded. The record stands first among the
// member's records, or behind its signature; where the archive is one plain
// file it is looked for there before the member is decoded, so that members
// without one cost nothing. Elsewhere every packed member with room for one
// is checked for it afterwards.
bool Archiver::takesMemberCheck(const FILEHDR *member, char command)
{
    if (command == 'P' || (member->hdrFlags & HDR_METHOD) != METHOD_PACKED ||
        member->auxDataLen < MEMBER_CHECK_RECORD)
        return false;
    if (archive_.facts.multipart || archive_.facts.encryptedWhole)
        return true;
    RecordsAt source(in_.fd(), static_cast<int64_t>(member->dataOffset + member->dataLength) + QUIRN_ID_SIZE,
                     member->auxDataLen);
    peek_.setSource(&source);
    peek_.reset();
    auto remaining = static_cast<int32_t>(std::min<uint32_t>(member->auxDataLen, INT32_MAX));
    TAGINFO tag;
    bool found = false;
    while (readTag(peek_, remaining, tag) != TagClass::none) {
        found = tag.tagID == TAG_MEMBER_CHECK;
        if (tag.tagID != TAG_SIGNATURE || static_cast<int64_t>(tag.tagLength) > peek_.available())
            break;
        peek_.skipSeek(tag.tagLength);
    }
    peek_.setSource(nullptr);
    return found;
}

// The member check, where the member carries one: the CRC-32 of the bytes
// just decoded against the one stored; a mismatch is damage. The input
// stands at the member's attribute data and is put back there: within the
// input's buffer when the records are all in it, so that a multipart
// archive does not go back to the part before. In an archive encrypted as
// a whole a seek would lose the cipher's step: records that run past the
// buffer are read on from a mark that keeps it, and the input comes back
// to the mark.
ExtractResult Archiver::checkMemberData(const FILEHDR *member, ExtractResult result)
{
    if (!checking_ || result != ExtractResult::ok)
        return result;
    const bool buffered = in_.available() >= static_cast<int64_t>(member->auxDataLen);
    const bool marked = archive_.facts.encryptedWhole && !buffered;
    if (marked)
        in_.mark();
    auto remaining = static_cast<int32_t>(std::min<uint32_t>(member->auxDataLen, INT32_MAX));
    TAGINFO tag;
    bool matches = true;
    for (TagClass tagClass; (tagClass = readTag(in_, remaining, tag)) != TagClass::none;) {
        if (tagClass == TagClass::memberCheck && tag.tagID == TAG_MEMBER_CHECK && tag.tagLength == MEMBER_CHECK_BYTES)
            matches = in_.getLong() == memberCheck_.value && matches;
        else
            in_.skipSeek(tag.tagLength);
    }
    const uint64_t end = member->dataOffset + member->dataLength;
    if (marked)
        in_.backToMark();
    if (marked || (buffered && in_.moveInStretch(static_cast<int64_t>(end))))
        in_.clearSkip();
    else
        positionInput(end);
    return matches ? result : ExtractResult::damaged;
}

// The messages, the signature check and the attributes of a member that
// was decoded (or skipped) with the input behind its data; truncated: its
// name on disk was shortened.
void Archiver::finishRetrieved(FILEHDR *member, char command, ExtractResult result, bool truncated)
{
    result = checkMemberData(member, result);
    checking_ = false;
    const uint8_t extra = member->extraInfo != nullptr ? member->extraInfo[0] : 0;
    const bool digested = in_.digestEnd();
    if (result == ExtractResult::damaged)
        console_.warn(warn02FileMayBeCorrupt);
    // A member not decoded whole is lost: damaged, or skipped here because
    // of an error (its encryption information unreadable among them).
    if (result != ExtractResult::ok)
        archive_.lostCount++;
    uint32_t auxDataLen = member->auxDataLen;
    if (command == 'T' && result == ExtractResult::ok)
        console_.print(mesg25TestedOk);
    const bool signatureChecked = (extra & EXTRA_SIGNED) && command != 'P' && result == ExtractResult::ok;
    if (signatureChecked)
        auxDataLen -= checkMemberSignature(member, digested);
    switch (command) {
    case 'T':
        out_.resetIntercept();
        in_.skip(auxDataLen);
        break;
    case 'X':
        if (result == ExtractResult::skipped || result == ExtractResult::unreadable) {
            in_.skip(auxDataLen);
            if (result == ExtractResult::unreadable && member->next != nullptr)
                positionInput(member->next->dataOffset);
            console_.put('\n');
            return;
        }
        placeMember(member, result, auxDataLen, truncated);
        break;
    default:
        out_.resetIntercept();
        // Into a pipe or a file the members follow each other unasked;
        // standard input that held the archive has no keys to give.
        if (isTerminalOutput() && !archive_.standardStream) {
            console_.warn(mesg26HitAKey);
            console_.waitForKey();
        }
        in_.skip(auxDataLen);
        break;
    }
    if ((result == ExtractResult::damaged || result == ExtractResult::unreadable) && member->next != nullptr)
        positionInput(member->next->dataOffset);
    if (!signatureChecked && !(options_.flags & FLAG_STEALTH))
        console_.put('\n');
    if (result == ExtractResult::ok && command == 'X' && (options_.flags & FLAG_MOVE))
        member->tagged = Selection::extracted;
}

// ---- Extracting on the workers

// Made at the first member handed over. Memory that holds no worker leaves
// the members to be taken one by one.
UnpackTurns &Archiver::turns()
{
    if (!turns_) {
        const UnpackTurns::Parts parts{paths_, destination_, in_};
        turns_ = std::make_unique<UnpackTurns>(
            workers_, archive_.wipes, parts,
            [this](const PendingMember &pending, const UnpackOutcome &outcome) { takeTurn(pending, outcome); });
        if (!turns_->ready())
            workers_ = 1;
    }
    return *turns_;
}

// A member goes to the workers when nothing of its decoding talks to the
// user or could come out differently from a run on one thread: X or T
// without questions and without the progress marks that a terminal shows
// while a member decodes, in an archive of members packed one by one and read
// from one file whose bytes are not enciphered as a whole, and a member
// neither encrypted nor signed, of a known method, not translated.
bool Archiver::poolable(const FILEHDR *member, char command, bool ask) const
{
    const uint8_t extra = member->extraInfo != nullptr ? member->extraInfo[0] : 0;
    return pooling_ && workers_ > 1 && (command == 'X' || command == 'T') && !ask && !archive_.facts.unitCompressed &&
           !archive_.facts.multipart && !archive_.facts.encryptedWhole &&
           !(extra & (EXTRA_ENCRYPTED | EXTRA_SIGNED)) && (member->hdrFlags & HDR_METHOD) < METHOD_UNKNOWN &&
           requestedTranslation() == 0 && (!console_.showsProgress() || (options_.flags & FLAG_STEALTH));
}

// Hands the member to the workers when it may go there (see poolable and
// UnpackTurns::handOver); whatever else the member meets is met one by one
// after the members before it.
bool Archiver::handOver(FILEHDR *member, char command, bool ask)
{
    if (workers_ == 0)
        workers_ = options_.workers;
    return poolable(member, command, ask) && turns().handOver(member, command, takesMemberCheck(member, command));
}

// A member with the workers at its turn: what retrieve would have shown and
// done around its decoding, with the input where it would have been, and
// put back after.
void Archiver::takeTurn(const PendingMember &pending, const UnpackOutcome &outcome)
{
    if (outcome.failure == UnpackFailure::notMade) {
        takeInPlace(pending);
        return;
    }
    FILEHDR *member = pending.member;
    copyPath(fileName_, pending.fileName.c_str());
    fileNameChanged_ = pending.truncated;
    if (pending.command == 'X') {
        copyPath(filePath_, pending.filePath.c_str());
        oldFileName_[0] = '\0';
        if (pending.truncated)
            copyMemberName(member, oldFileName_);
        outDir_ = turnDir_ = pending.dirFd;
        copyPath(archive_.errorFile.name, outName());
        archive_.extractDir = outDir_;
        archive_.errorFile.fd = outcome.fd;
        out_.use(outcome.fd);
    } else {
        out_.use(1);
    }
    showExtractingLine(member->fileLen, true);
    console_.flush();
    if (outcome.thrown)
        std::rethrow_exception(outcome.thrown);
    switch (outcome.failure) {
    case UnpackPool::Failure::read:
    case UnpackPool::Failure::write:
        fileError();
    case UnpackPool::Failure::full:
        error(err02OutOfDiskSpace);
    case UnpackPool::Failure::none:
    case UnpackPool::Failure::notMade:
        break;
    }
    out_.setTranslation(0, 0);
    createOnWrite_ = false;

    // X reads the member's records, where it has any.
    const int64_t skip = in_.pendingSkip();
    checking_ = pending.check;
    memberCheck_.value = outcome.crc32;
    const ExtractResult result = decodedResult(outcome.intact);
    const bool moves = result == ExtractResult::damaged || checking_ ||
                       (pending.command == 'X' && member->auxDataLen > 0);
    if (moves) {
        in_.saveState();
        positionInput(static_cast<uint64_t>(pending.start + member->dataLength));
    }
    finishRetrieved(member, pending.command, result, pending.truncated);
    releaseTurnDir();
    if (moves)
        in_.restoreState();
    in_.clearSkip();
    in_.skip(skip);
}

// A member whose worker found its name taken, at its turn: taken one by
// one from its data, with the input put back after.
void Archiver::takeInPlace(const PendingMember &pending)
{
    hrelease(pending.dirFd);
    const int64_t skip = in_.pendingSkip();
    in_.saveState();
    positionInput(static_cast<uint64_t>(pending.start));
    retrieveHere(pending.member, pending.command, false);
    in_.restoreState();
    in_.clearSkip();
    in_.skip(skip);
}

void Archiver::startPending()
{
    pooling_ = true;
    extracted_.clear();
    // A pass reaches its destination afresh: the tree may have changed
    // since the last one, and the base path may stand for another place.
    linkSource_.close();
    destination_.close();
}

void Archiver::finishInFlight()
{
    if (turns_)
        turns_->finishAll();
}

void Archiver::finishPending()
{
    finishInFlight();
    pooling_ = false;
    linkSource_.close();
}

// The directory handle of a member of the workers at its turn goes with
// it; when the turn ends in a failure, the member's file goes first.
void Archiver::releaseTurnDir()
{
    if (turnDir_ == -1)
        return;
    if (archive_.extractDir == turnDir_) {
        if (archive_.errorFile.fd != -1) {
            hrelease(archive_.errorFile.fd);
            archive_.errorFile.fd = -1;
            hunlinkAt(turnDir_, archive_.errorFile.name);
        }
        archive_.extractDir = -1;
    }
    hrelease(turnDir_);
    turnDir_ = outDir_ = -1;
}

void Archiver::abandonPending()
{
    pooling_ = false;
    releaseTurnDir();
    linkSource_.close();
    if (turns_)
        turns_->abandon();
}

// The signature record that starts the attribute data of a signed member
// that decoded correctly: the digest of the member's data as it was read
// (behind its own security packets, which are not signed; digested: all of
// it) is checked against it, and a failed check counts the member as lost.
// Returns the attribute bytes read.
uint32_t Archiver::checkMemberSignature(const FILEHDR *member, bool digested)
{
    console_.put('\n');
    auto remaining = static_cast<int32_t>(member->auxDataLen);
    TAGINFO tag;
    std::vector<uint8_t> packet;
    // readTag counts the record's data off remaining with its header; the
    // data itself is read or passed over here.
    const TagClass tagClass = readTag(in_, remaining, tag);
    if (tagClass != TagClass::none && tag.tagID == TAG_SIGNATURE && tag.tagLength <= MAX_SIGNATURE_PACKET) {
        packet.resize(tag.tagLength);
        for (uint8_t &byte : packet)
            byte = static_cast<uint8_t>(in_.getByte());
    } else if (tagClass != TagClass::none) {
        in_.skipSeek(static_cast<int32_t>(tag.tagLength));
    }
    if (!in_.encryption().checkDigest(packet.data(), static_cast<int32_t>(packet.size()), digested))
        archive_.lostCount++;
    return member->auxDataLen - static_cast<uint32_t>(remaining);
}

void Archiver::retrieveData(FILEHDR *member)
{
    retrieve(member, archive_.choice, console_.asksEachItem());
}

void Archiver::decodeInStep(FILEHDR *member)
{
    retrieve(member, 'T', false);
}

}  // namespace quirn
