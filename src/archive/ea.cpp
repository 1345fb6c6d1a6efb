#include "archive/ea.h"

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
    stream.checksumBegin(true);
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

// The bytes of a record before its CRC, read through the input stream.
// Reading never goes beyond them; past them, or past the end of the input,
// every read gives -1.
struct RecordReader {
    InStream &in;
    uint32_t left;
    bool ended;

    int byte()
    {
        if (left == 0 || ended)
            return -1;
        --left;
        int value = in.getByte();
        if (value < 0)
            ended = true;
        return value;
    }
    uint16_t word()
    {
        int high = byte();
        int low = byte();
        return static_cast<uint16_t>(((high & 0xFF) << 8) | (low & 0xFF));
    }
    void skipRest()
    {
        while (left > 0 && !ended)
            byte();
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
    stream.checksumBegin(true);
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

// A TAG_XATTR record's name (up to its NUL) and value, of length bytes
// before the CRC; false when the name has no end or is empty.
bool EaRecords::readXattr(uint32_t length, HostXattr &out)
{
    out.name.clear();
    out.value.clear();
    uint32_t left = length;
    bool ended = false;
    while (left > 0) {
        const int c = in_.getByte();
        --left;
        if (c <= 0) {
            ended = c == 0;
            break;
        }
        out.name.push_back(static_cast<char>(c));
    }
    out.value.reserve(left);
    for (; left > 0; --left)
        out.value.push_back(static_cast<uint8_t>(in_.getByte()));
    return ended && !out.name.empty();
}

bool EaRecords::readEAinfo(const TAGINFO &tag, HostXattr &out)
{
    if (tag.tagLength < 2 || tag.tagStoreType != 0 || !isAttributeTag(tag.tagID)) {
        in_.skipSeek(static_cast<int32_t>(tag.tagLength));
        return false;
    }
    in_.checksumSetInput(static_cast<int32_t>(tag.tagLength - 2), true);
    bool good;
    if (tag.tagID == TAG_XATTR) {
        good = readXattr(tag.tagLength - 2, out) && isKeptXattr(out.name.c_str());
    } else {
        RecordReader in{in_, tag.tagLength - 2, false};
        FEALIST *ea = tag.tagID == TAG_OS2_EA ? readGeneralEA(in) : readNamedEA(in, tag.tagID);
        in.skipRest();
        good = ea != nullptr && !in.ended;
        if (good)
            toHostXattr(*ea, out);
        Free_FEAList(ea);
    }
    const uint16_t computed = crc_.value;
    const uint16_t stored = in_.getWord();
    return good && stored == computed;
}

}  // namespace quirn
