#include "archive/ea.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"

namespace quirn {

namespace {

// The bytes of a TAG_OS2_EA record besides its name and value: flags,
// value length, the name's NUL and the CRC.
constexpr uint32_t GENERAL_RECORD_EXTRA = 6;

// The record an attribute travels in: the icon and the long name have
// records of their own when their flags are 0 and their type is the usual
// one.
uint16_t recordTag(const FEALIST &ea)
{
    if (ea.fEA != 0)
        return TAG_OS2_EA;
    uint16_t type = getEAType(ea.aValue);
    if (type == EAT_ICON && std::strcmp(ea.szName, EA_ICON_NAME) == 0)
        return TAG_ICON;
    if (type == EAT_ASCII && std::strcmp(ea.szName, EA_LONGNAME_NAME) == 0)
        return TAG_LONGNAME;
    return TAG_OS2_EA;
}

// Writes one attribute's record into stream (the output or the
// directory-data stream); returns its size.
template <class Stream, class Header>
int32_t storeOne(Stream &stream, Header header, const Crc16 &crc, const FEALIST &ea)
{
    uint16_t tag = recordTag(ea);
    uint32_t length = tag == TAG_OS2_EA ? ea.cbName + ea.cbValue + GENERAL_RECORD_EXTRA
                                        : ea.cbValue - 2u;
    int headerSize = header(tag, 0, length, length);
    stream.recordChecksumBegin();
    if (tag == TAG_OS2_EA) {
        uint16_t type;
        uint16_t dataLength;
        getEATypeSize(&ea, type, dataLength);
        stream.putByte(ea.fEA);
        stream.putWord(ea.cbValue);
        for (int i = 0; i <= ea.cbName; i++)
            stream.putByte(static_cast<uint8_t>(ea.szName[i]));
        stream.putWord(type);
        stream.putWord(dataLength);
    }
    const uint8_t *data = getEADataVal(&ea);
    for (int i = 0; i < ea.cbValue - EA_HEAD_SIZE; i++)
        stream.putByte(data[i]);
    stream.checksumEnd();
    stream.putWord(crc.value);
    return headerSize + static_cast<int32_t>(length);
}

// The bytes of a record before its CRC, read from memory. Reading never
// goes beyond them: past them every read gives -1.
struct RecordReader {
    const uint8_t *data;
    uint32_t left;

    int byte()
    {
        if (left == 0)
            return -1;
        --left;
        return *data++;
    }
    uint16_t word()
    {
        int high = byte();
        int low = byte();
        return static_cast<uint16_t>(((high & 0xFF) << 8) | (low & 0xFF));
    }
};

void readData(RecordReader &in, FEALIST &ea)
{
    uint8_t *data = getEADataVal(&ea);
    for (int i = 0; i < ea.cbValue - EA_HEAD_SIZE; i++)
        data[i] = static_cast<uint8_t>(in.byte());
}

// The icon or the long name from its own record: the record holds only the
// data.
FEALIST *readNamedEA(RecordReader &in, uint16_t tag)
{
    uint32_t dataLength = in.left;
    if (dataLength > static_cast<uint32_t>(MAX_EA_VALUE - EA_HEAD_SIZE))
        return nullptr;
    bool icon = tag == TAG_ICON;
    const char *name = icon ? EA_ICON_NAME : EA_LONGNAME_NAME;
    FEALIST *ea = newEA(name, static_cast<int>(std::strlen(name)), static_cast<int>(dataLength) + EA_HEAD_SIZE);
    if (ea == nullptr)
        return nullptr;
    setEATypeSize(ea, icon ? EAT_ICON : EAT_ASCII, static_cast<uint16_t>(dataLength));
    readData(in, *ea);
    return ea;
}

// Any attribute from a TAG_OS2_EA record; nullptr when its parts do not
// fill the record exactly, when its name has no end within the record or
// is too long, or when memory runs out.
FEALIST *readGeneralEA(RecordReader &in)
{
    int eaFlags = in.byte();
    uint16_t valueLength = in.word();
    char name[MAX_EA_NAME + 1];
    int nameLength = 0;
    for (;;) {
        int c = in.byte();
        if (c < 0)
            return nullptr;
        if (c == 0)
            break;
        if (nameLength == MAX_EA_NAME)
            return nullptr;
        name[nameLength++] = static_cast<char>(c);
    }
    if (valueLength < EA_HEAD_SIZE || in.left != valueLength)
        return nullptr;
    uint16_t type = in.word();
    uint16_t dataLength = in.word();
    FEALIST *ea = newEA(name, nameLength, valueLength);
    if (ea == nullptr)
        return nullptr;
    ea->fEA = static_cast<uint8_t>(eaFlags);
    setEATypeSize(ea, type, dataLength);
    readData(in, *ea);
    return ea;
}

bool isAttributeTag(uint16_t tag)
{
    return tag == TAG_ICON || tag == TAG_LONGNAME || tag == TAG_OS2_EA || tag == TAG_XATTR;
}

// A host attribute byte for byte: its name and NUL, its value, the CRC.
template <class Stream, class Header>
int32_t storeHostXattr(Stream &stream, Header header, const Crc16 &crc, const HostXattr &xattr)
{
    const uint32_t length = static_cast<uint32_t>(xattr.name.size() + xattr.value.size()) + 3;
    const int headerSize = header(TAG_XATTR, 0, length, length);
    stream.recordChecksumBegin();
    for (char c : xattr.name)
        stream.putByte(static_cast<uint8_t>(c));
    stream.putByte(0);
    for (uint8_t byte : xattr.value)
        stream.putByte(byte);
    stream.checksumEnd();
    stream.putWord(crc.value);
    return headerSize + static_cast<int32_t>(length);
}

// The host attribute of an attribute of the records' own kind.
void toHostXattr(const FEALIST &ea, HostXattr &out)
{
    out.name = std::string("user.") + ea.szName;
    out.value.assign(ea.aValue, ea.aValue + ea.cbValue);
}

template <class Stream, class Header>
int32_t storeAll(Stream &stream, Header header, const Crc16 &crc, const FEALIST *list,
                 const std::vector<HostXattr> &others)
{
    int32_t count = 0;
    for (const FEALIST *ea = list; ea != nullptr; ea = ea->next)
        count += storeOne(stream, header, crc, *ea);
    for (const HostXattr &xattr : others)
        count += storeHostXattr(stream, header, crc, xattr);
    return count;
}

}  // namespace

EaRecords::EaRecords(HostEAs &host, InStream &in, OutStream &out, DirStream &dir, Crc16 &crc, DirIO &dirIO)
    : host_(host), in_(in), out_(out), dir_(dir), crc_(crc), dirIO_(dirIO)
{
}

int32_t EaRecords::storeEAinfo(bool toData, const char *path, int fd)
{
    FEALIST *list = nullptr;
    if (!host_.readAll(path, fd, list, others_))
        return 0;
    const int32_t count =
        toData ? storeAll(out_, [this](uint16_t tag, uint8_t type, uint32_t length, uint32_t full) {
            return writeTag(out_, tag, type, length, full);
        }, crc_, list, others_)
               : storeAll(dir_, [this](uint16_t tag, uint8_t type, uint32_t length, uint32_t full) {
                     return dirIO_.addDirData(tag, type, length, full);
                 }, crc_, list, others_);
    Free_FEAList(list);
    others_.clear();
    return count;
}

namespace {

// A TAG_XATTR record's name (up to its NUL) and value; false when the name
// has no end or is empty.
bool readXattr(const std::vector<uint8_t> &record, HostXattr &out)
{
    const auto end = std::find(record.begin(), record.end(), uint8_t{0});
    if (end == record.end() || end == record.begin())
        return false;
    out.name.assign(record.begin(), end);
    out.value.assign(end + 1, record.end());
    return true;
}

// Earlier versions took the check of a member's record in an archive
// encrypted as a whole partly over the bytes as stored: those before the
// last end of the writer's 16 KB buffer that the record crosses, and over
// the bytes as written after it. at is the record's offset in the archive,
// where the writer's buffers began.
bool matchesEarlierCheck(int64_t at, const std::vector<uint8_t> &stored, const std::vector<uint8_t> &record,
                         uint16_t check)
{
    if (at < 0 || record.empty() || stored.size() != record.size() || stored == record)
        return false;
    const auto length = static_cast<int64_t>(record.size());
    const int64_t lastEnd = (at + length - 1) / BUFFERSIZE * BUFFERSIZE;
    if (lastEnd <= at)
        return false;
    const auto split = static_cast<int>(lastEnd - at);
    Crc16 crc;
    crc.update(stored.data(), split);
    crc.update(record.data() + split, static_cast<int>(length) - split);
    return crc.value == check;
}

}  // namespace

// The record's bytes before its check, into record_ as read and stored_ as
// they came from the file; false when the input ends before them.
bool EaRecords::readRecord(uint32_t length)
{
    record_.clear();
    stored_.clear();
    record_.reserve(length);
    in_.digestSetInput(storedSink_, length);
    for (uint32_t left = length; left > 0; --left) {
        const int c = in_.getByte();
        if (c < 0)
            break;
        record_.push_back(static_cast<uint8_t>(c));
    }
    in_.digestEnd();
    return record_.size() == length;
}

EaRecord EaRecords::readEAinfo(const TAGINFO &tag, HostXattr &out)
{
    if (tag.tagLength < 2 || tag.tagStoreType != 0 || !isAttributeTag(tag.tagID)) {
        in_.skipSeek(static_cast<int32_t>(tag.tagLength));
        return EaRecord::passedOver;
    }
    const uint32_t length = tag.tagLength - 2;
    if (length > MAX_ATTRIBUTE_RECORD) {
        in_.skipSeek(static_cast<int32_t>(tag.tagLength));
        return EaRecord::damaged;
    }
    const int64_t at = in_.archiveOffset();
    if (!readRecord(length))
        return EaRecord::damaged;
    const int high = in_.getByte();
    const int low = in_.getByte();
    if (high < 0 || low < 0)
        return EaRecord::damaged;
    const auto check = static_cast<uint16_t>((high << 8) | low);
    Crc16 crc;
    crc.update(record_.data(), static_cast<int>(length));
    if (crc.value != check && !matchesEarlierCheck(at, stored_, record_, check))
        return EaRecord::damaged;
    bool good;
    if (tag.tagID == TAG_XATTR) {
        good = readXattr(record_, out);
        if (good && !isKeptXattr(out.name.c_str()))
            return EaRecord::passedOver;
    } else {
        RecordReader in{record_.data(), length};
        FEALIST *ea = tag.tagID == TAG_OS2_EA ? readGeneralEA(in) : readNamedEA(in, tag.tagID);
        good = ea != nullptr;
        if (good)
            toHostXattr(*ea, out);
        Free_FEAList(ea);
    }
    return good ? EaRecord::taken : EaRecord::damaged;
}

}  // namespace quirn
