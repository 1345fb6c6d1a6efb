// Extended attributes as host extended attributes "user.NAME", and as the
// tagged records that carry them in an archive: TAG_ICON and TAG_LONGNAME
// hold only the data of ".ICON" and ".LONGNAME", TAG_OS2_EA any attribute
// whole. Every record ends in the CRC-16 of the bytes before it.
#include "system/ea.h"

#include <cstring>

#include "arcdir/arcdir.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/posix.h"

namespace quirn {

namespace {

constexpr char HOST_PREFIX[] = "user.";
constexpr size_t HOST_PREFIX_LENGTH = sizeof HOST_PREFIX - 1;
constexpr size_t MAX_EA_NAME = 255;
constexpr size_t MAX_EA_VALUE = 0xFFFF;

constexpr char ICON_NAME[] = ".ICON";
constexpr char LONGNAME_NAME[] = ".LONGNAME";
constexpr char TYPE_NAME[] = ".TYPE";

// The names of a path's host attributes, and one value; the host lists at
// most 64 KiB of names, and a value longer than MAX_EA_VALUE is no
// attribute.
char hostNames[65536 + 1];
uint8_t hostValue[MAX_EA_VALUE + 1];

// The bytes of a TAG_OS2_EA record besides its name and value: flags,
// value length, the name's NUL and the CRC.
constexpr uint32_t GENERAL_RECORD_EXTRA = 6;

// A node with room for its name and value in the same block; nullptr when
// memory runs out.
FEALIST *newNode(const char *name, size_t nameLength, size_t valueLength)
{
    auto *block = static_cast<uint8_t *>(hmalloc(sizeof(FEALIST) + nameLength + 1 + valueLength));
    if (block == nullptr)
        return nullptr;
    auto *ea = reinterpret_cast<FEALIST *>(block);
    ea->fEA = 0;
    ea->cbName = static_cast<uint8_t>(nameLength);
    ea->cbValue = static_cast<uint16_t>(valueLength);
    ea->szName = reinterpret_cast<char *>(block + sizeof(FEALIST));
    std::memcpy(ea->szName, name, nameLength);
    ea->szName[nameLength] = '\0';
    ea->aValue = block + sizeof(FEALIST) + nameLength + 1;
    ea->next = nullptr;
    return ea;
}

// The host name of an attribute; false when it does not fit.
bool hostName(const char *name, char (&out)[HOST_PREFIX_LENGTH + MAX_EA_NAME + 1])
{
    size_t length = std::strlen(name);
    if (length > MAX_EA_NAME)
        return false;
    std::memcpy(out, HOST_PREFIX, HOST_PREFIX_LENGTH);
    std::memcpy(out + HOST_PREFIX_LENGTH, name, length + 1);
    return true;
}

// The node of one host attribute, nullptr when it is no attribute of ours
// or stands for none (then ok stays true) or memory runs out (ok false).
FEALIST *queryOne(const char *path, const char *host, bool &ok)
{
    ok = true;
    if (std::strncmp(host, HOST_PREFIX, HOST_PREFIX_LENGTH) != 0)
        return nullptr;
    const char *name = host + HOST_PREFIX_LENGTH;
    size_t nameLength = std::strlen(name);
    if (nameLength == 0 || nameLength > MAX_EA_NAME)
        return nullptr;
    int valueLength = hgetxattr(path, host, hostValue, sizeof hostValue);
    if (valueLength < EA_HEAD_SIZE || static_cast<size_t>(valueLength) > MAX_EA_VALUE)
        return nullptr;
    FEALIST *ea = newNode(name, nameLength, static_cast<size_t>(valueLength));
    if (ea == nullptr) {
        ok = false;
        return nullptr;
    }
    std::memcpy(ea->aValue, hostValue, static_cast<size_t>(valueLength));
    return ea;
}

// Where the records of storeEAinfo go: the member's data in the output
// stream, or the current directory's data.
struct RecordSink {
    int (*header)(uint16_t tagID, uint8_t storeType, uint32_t length, uint32_t uncompressedLength);
    void (*putByte)(int byte);
    void (*putWord)(uint16_t value);
    void (*checksumStart)(bool reset);
    void (*checksumStop)();
};

const RecordSink MEMBER_DATA = {writeTag, fputByte, fputWord, checksumBegin, checksumEnd};
const RecordSink DIRECTORY_DATA = {addDirData, fputDirByte, fputDirWord, checksumDirBegin,
                                   checksumDirEnd};

// The record an attribute travels in: the icon and the long name have
// records of their own when their flags are 0 and their type is the usual
// one.
uint16_t recordTag(const FEALIST &ea)
{
    if (ea.fEA != 0)
        return TAG_OS2_EA;
    uint16_t type = getEAType(ea.aValue);
    if (type == EAT_ICON && std::strcmp(ea.szName, ICON_NAME) == 0)
        return TAG_ICON;
    if (type == EAT_ASCII && std::strcmp(ea.szName, LONGNAME_NAME) == 0)
        return TAG_LONGNAME;
    return TAG_OS2_EA;
}

// Writes one attribute's record; returns its size.
int32_t storeOne(const RecordSink &sink, const FEALIST &ea)
{
    uint16_t tag = recordTag(ea);
    uint32_t length = tag == TAG_OS2_EA ? ea.cbName + ea.cbValue + GENERAL_RECORD_EXTRA
                                        : ea.cbValue - 2u;
    int headerSize = sink.header(tag, 0, length, length);
    sink.checksumStart(true);
    if (tag == TAG_OS2_EA) {
        uint16_t type;
        uint16_t dataLength;
        getEATypeSize(&ea, type, dataLength);
        sink.putByte(ea.fEA);
        sink.putWord(ea.cbValue);
        for (int i = 0; i <= ea.cbName; i++)
            sink.putByte(static_cast<uint8_t>(ea.szName[i]));
        sink.putWord(type);
        sink.putWord(dataLength);
    }
    const uint8_t *data = getEADataVal(&ea);
    for (int i = 0; i < ea.cbValue - EA_HEAD_SIZE; i++)
        sink.putByte(data[i]);
    sink.checksumStop();
    sink.putWord(crc16);
    return headerSize + static_cast<int32_t>(length);
}

// The bytes of a record before its CRC, read through the input stream.
// Reading never goes beyond them; past them, or past the end of the input,
// every read gives -1.
struct RecordReader {
    uint32_t left;
    bool ended;

    int byte()
    {
        if (left == 0 || ended)
            return -1;
        --left;
        int value = fgetByte();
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
    if (dataLength > MAX_EA_VALUE - EA_HEAD_SIZE)
        return nullptr;
    bool icon = tag == TAG_ICON;
    const char *name = icon ? ICON_NAME : LONGNAME_NAME;
    FEALIST *ea = newNode(name, std::strlen(name), dataLength + EA_HEAD_SIZE);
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
    size_t nameLength = 0;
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
    FEALIST *ea = newNode(name, nameLength, valueLength);
    if (ea == nullptr)
        return nullptr;
    ea->fEA = static_cast<uint8_t>(eaFlags);
    setEATypeSize(ea, type, dataLength);
    readData(in, *ea);
    return ea;
}

bool isAttributeTag(uint16_t tag)
{
    return tag == TAG_ICON || tag == TAG_LONGNAME || tag == TAG_OS2_EA;
}

// Whether path names a directory.
bool isDirectory(const char *path)
{
    FILEINFO info;
    int found = findFirst(path, FILE_DIRECTORY | FILE_HIDDEN | FILE_SYSTEM, &info);
    findEnd(&info);
    return found != 0 && (info.fAttr & FILE_DIRECTORY) != 0;
}

int setLongName(const char *path, const char *name)
{
    return setEA(path, EAT_ASCII, LONGNAME_NAME, reinterpret_cast<const uint8_t *>(name),
                 static_cast<int>(std::strlen(name)));
}

}  // namespace

FEALIST *QueryEAs(const char *path)
{
    int length = hlistxattr(path, hostNames, sizeof hostNames - 1);
    if (length <= 0)
        return nullptr;
    hostNames[length] = '\0';
    FEALIST *list = nullptr;
    FEALIST **tail = &list;
    for (const char *host = hostNames; host < hostNames + length; host += std::strlen(host) + 1) {
        bool ok;
        FEALIST *ea = queryOne(path, host, ok);
        if (!ok) {
            Free_FEAList(list);
            return nullptr;
        }
        if (ea != nullptr) {
            *tail = ea;
            tail = &ea->next;
        }
    }
    return list;
}

int WriteEAs(const char *path, const FEALIST *list)
{
    for (const FEALIST *ea = list; ea != nullptr; ea = ea->next) {
        char host[HOST_PREFIX_LENGTH + MAX_EA_NAME + 1];
        if (!hostName(ea->szName, host) || hsetxattr(path, host, ea->aValue, ea->cbValue) != 0)
            return 0;
    }
    return 1;
}

void Free_FEAList(FEALIST *list)
{
    while (list != nullptr) {
        FEALIST *next = list->next;
        hfree(list);
        list = next;
    }
}

uint16_t getEAType(const uint8_t *value)
{
    return static_cast<uint16_t>(value[0] | value[1] << 8);
}

void getEATypeSize(const FEALIST *ea, uint16_t &type, uint16_t &length)
{
    type = getEAType(ea->aValue);
    length = static_cast<uint16_t>(ea->aValue[2] | ea->aValue[3] << 8);
}

void setEATypeSize(FEALIST *ea, uint16_t type, uint16_t length)
{
    ea->aValue[0] = static_cast<uint8_t>(type);
    ea->aValue[1] = static_cast<uint8_t>(type >> 8);
    ea->aValue[2] = static_cast<uint8_t>(length);
    ea->aValue[3] = static_cast<uint8_t>(length >> 8);
}

uint8_t *getEADataVal(const FEALIST *ea)
{
    return ea->aValue + EA_HEAD_SIZE;
}

int getEALength(const FEALIST *ea)
{
    return ea->cbName + ea->cbValue + 9;
}

int32_t storeEAinfo(int toData, const char *path, int32_t, int)
{
    const RecordSink &sink = toData != 0 ? MEMBER_DATA : DIRECTORY_DATA;
    FEALIST *list = QueryEAs(path);
    int32_t count = 0;
    for (const FEALIST *ea = list; ea != nullptr; ea = ea->next)
        count += storeOne(sink, *ea);
    Free_FEAList(list);
    return count;
}

void setEAinfo(const char *path, const TAGINFO &tag, int)
{
    if (tag.tagLength < 2 || tag.tagStoreType != 0 || !isAttributeTag(tag.tagID)) {
        skipSeek(static_cast<int32_t>(tag.tagLength));
        return;
    }
    checksumSetInput(static_cast<int32_t>(tag.tagLength - 2), true);
    RecordReader in{tag.tagLength - 2, false};
    FEALIST *ea = tag.tagID == TAG_OS2_EA ? readGeneralEA(in) : readNamedEA(in, tag.tagID);
    in.skipRest();
    uint16_t computed = crc16;
    uint16_t stored = fgetWord();
    if (ea != nullptr && !in.ended && stored == computed)
        WriteEAs(path, ea);
    Free_FEAList(ea);
}

int copyExtraInfo(const char *from, const char *to)
{
    FEALIST *list = QueryEAs(from);
    int result = WriteEAs(to, list);
    Free_FEAList(list);
    return result;
}

int setEA(const char *path, uint16_t type, const char *name, const uint8_t *data, int length)
{
    size_t nameLength = std::strlen(name);
    if (length < 0 || static_cast<size_t>(length) > MAX_EA_VALUE - EA_HEAD_SIZE
        || nameLength > MAX_EA_NAME)
        return 0;
    FEALIST *ea = newNode(name, nameLength, static_cast<size_t>(length) + EA_HEAD_SIZE);
    if (ea == nullptr)
        return 0;
    setEATypeSize(ea, type, static_cast<uint16_t>(length));
    if (length > 0)
        std::memcpy(getEADataVal(ea), data, static_cast<size_t>(length));
    int result = WriteEAs(path, ea);
    Free_FEAList(ea);
    return result;
}

int setExtraInfo(const char *archivePath)
{
    return setEA(archivePath, EAT_ASCII, TYPE_NAME, reinterpret_cast<const uint8_t *>(EA_QUIRN_ARCH_TYPE),
                 static_cast<int>(sizeof EA_QUIRN_ARCH_TYPE - 1));
}

int addLongName(const char *path, const char *name)
{
    int fd = hopen(path, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYREADWRITE);
    if (fd == -1) {
        if (!isDirectory(path))
            return -1;
        setLongName(path, name);
        return 0;
    }
    setLongName(path, name);
    return hclose(fd);
}

}  // namespace quirn
