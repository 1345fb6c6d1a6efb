// Extended attributes as host extended attributes "user.NAME".
#include "system/ea.h"

#include <cstring>

#include "system/entry.h"
#include "system/posix.h"

namespace quirn {

namespace {

// Reads, builds and sets attributes that the host keeps under a "user." prefix. Reading starts
// with list(), which fills names_; readAll() walks that buffer, loads one value at a time into
// value_ and passes it to the node list or to the raw list. Both buffers are reused, so a value
// must be copied out before the next read, as queryOne() and readAll() do. Writing goes the other
// way: newEA() makes a node, WriteEAs() puts the prefix before its name and sets it, and
// Free_FEAList() releases it.
constexpr char HOST_PREFIX[] = "user.";
constexpr size_t HOST_PREFIX_LENGTH = sizeof HOST_PREFIX - 1;
constexpr int HOST_NAMES_SIZE = 65536;

constexpr char TYPE_NAME[] = ".TYPE";

using HostNameBuffer = char[HOST_PREFIX_LENGTH + MAX_EA_NAME + 1];

// The host name of an attribute; false when it does not fit.
bool hostName(const char *name, HostNameBuffer &out)
{
    size_t length = std::strlen(name);
    // The buffer has 5 + 255 + 1 = 261 bytes, so a name of 255 characters just fits with its NUL.
    if (length > static_cast<size_t>(MAX_EA_NAME))
        return false;
    std::memcpy(out, HOST_PREFIX, HOST_PREFIX_LENGTH);
    std::memcpy(out + HOST_PREFIX_LENGTH, name, length + 1);
    return true;
}

}  // namespace

// The byte past HOST_NAMES_SIZE is for the NUL that list() puts behind a completely full buffer.
HostEAs::HostEAs() : names_(new char[HOST_NAMES_SIZE + 1]) {}

namespace {

constexpr char ACL_ACCESS[] = "system.posix_acl_access";
constexpr char ACL_DEFAULT[] = "system.posix_acl_default";

// A value in the layout of an attribute: its type word, then its length
// word, which counts the data behind the two.
bool hasAttributeLayout(const uint8_t *value, int length)
{
    // The length is tested first, because bytes 2 and 3 exist only in a long enough value. FD FF
    // 03 00 61 62 63 passes: the length word is 3 and 7 - 4 = 3.
    return length >= EA_HEAD_SIZE && length <= MAX_EA_VALUE &&
           (value[2] | value[3] << 8) == length - EA_HEAD_SIZE;
}

}  // namespace

bool isKeptXattr(const char *name)
{
    return std::strncmp(name, HOST_PREFIX, HOST_PREFIX_LENGTH) == 0 || std::strcmp(name, ACL_ACCESS) == 0 ||
           std::strcmp(name, ACL_DEFAULT) == 0;
}

// The names of the attributes into names_, their total length; 0 for none.
int HostEAs::list(const char *path, int fd)
{
    const int length = fd != -1 ? hflistxattr(fd, names_.get(), HOST_NAMES_SIZE)
                                : hlistxattr(path, names_.get(), HOST_NAMES_SIZE);
    // A failed listing ends like an empty one: the loop in readAll() then makes no pass.
    if (length <= 0)
        return 0;
    names_[length] = '\0';
    return length;
}

// The value of one attribute into value_, its length; -1 when it cannot be
// read.
int HostEAs::value(const char *path, int fd, const char *host)
{
    const int size = fd != -1 ? hfgetxattr(fd, host, nullptr, 0) : hgetxattr(path, host, nullptr, 0);
    if (size < 0)
        return -1;
    // The spare byte keeps the size of the second call above 0, since size 0 would ask for the
    // length again. value_ is therefore longer than the value, whose true length is the one
    // returned.
    value_.resize(static_cast<size_t>(size) + 1);
    return fd != -1 ? hfgetxattr(fd, host, value_.data(), size + 1) : hgetxattr(path, host, value_.data(), size + 1);
}

// The node of one host attribute whose value is in value_, nullptr when it
// is no attribute of this kind (then ok stays true) or memory runs out (ok
// false).
FEALIST *HostEAs::queryOne(const char *host, int valueLength, bool &ok)
{
    ok = true;
    if (std::strncmp(host, HOST_PREFIX, HOST_PREFIX_LENGTH) != 0)
        return nullptr;
    const char *name = host + HOST_PREFIX_LENGTH;
    size_t nameLength = std::strlen(name);
    if (nameLength == 0 || nameLength > static_cast<size_t>(MAX_EA_NAME) ||
        !hasAttributeLayout(value_.data(), valueLength))
        return nullptr;
    // The checks above keep the name within 255 and the value within 65535, the most that cbName
    // and cbValue can hold.
    FEALIST *ea = newEA(name, static_cast<int>(nameLength), valueLength);
    if (ea == nullptr) {
        ok = false;
        return nullptr;
    }
    std::memcpy(ea->aValue, value_.data(), static_cast<size_t>(valueLength));
    return ea;
}

bool HostEAs::readAll(const char *path, int fd, FEALIST *&eas, std::vector<HostXattr> &others)
{
    eas = nullptr;
    others.clear();
    const int length = list(path, fd);
    // tail points at the link to fill next, first eas and then the next field of the last node, so
    // the host's order is kept without walking the list.
    FEALIST **tail = &eas;
    const char *names = names_.get();
    // Names lie end to end, each with its NUL. "user.a" and "user.bc" give length 7 + 8 = 15: they
    // start at 0 and 7, and the step to 15 ends the loop.
    for (const char *host = names; host < names + length; host += std::strlen(host) + 1) {
        if (!isKeptXattr(host))
            continue;
        const int valueLength = value(path, fd, host);
        if (valueLength < 0)
            continue;
        bool ok;
        FEALIST *ea = queryOne(host, valueLength, ok);
        if (!ok) {
            Free_FEAList(eas);
            eas = nullptr;
            others.clear();
            return false;
        }
        if (ea != nullptr) {
            *tail = ea;
            tail = &ea->next;
        } else {
            // Only valueLength bytes are taken, as value_ also holds the spare byte from value().
            others.push_back(HostXattr{host, std::vector<uint8_t>(value_.begin(), value_.begin() + valueLength)});
        }
    }
    return true;
}

FEALIST *HostEAs::QueryEAs(const char *path)
{
    FEALIST *eas;
    std::vector<HostXattr> others;
    return readAll(path, -1, eas, others) ? eas : nullptr;
}

bool HostEAs::copyExtraInfo(const char *from, const char *to)
{
    // Only what QueryEAs() lists is carried over; ACLs and "user." values in another layout are
    // not.
    FEALIST *list = QueryEAs(from);
    const bool result = WriteEAs(to, list);
    Free_FEAList(list);
    return result;
}

FEALIST *newEA(const char *name, int nameLength, int valueLength)
{
    const auto nameSize = static_cast<size_t>(nameLength);
    // One block holds the node, the name with its NUL and the value, in that order, so a single
    // hfree() releases them together.
    auto *block = static_cast<uint8_t *>(hmalloc(sizeof(FEALIST) + nameSize + 1 + static_cast<size_t>(valueLength)));
    if (block == nullptr)
        return nullptr;
    auto *ea = reinterpret_cast<FEALIST *>(block);
    ea->fEA = 0;
    ea->cbName = static_cast<uint8_t>(nameLength);
    ea->cbValue = static_cast<uint16_t>(valueLength);
    ea->szName = reinterpret_cast<char *>(block + sizeof(FEALIST));
    std::memcpy(ea->szName, name, nameSize);
    ea->szName[nameSize] = '\0';
    // The value starts right behind the name, possibly at an odd address, so its words must be
    // read and written byte by byte.
    ea->aValue = block + sizeof(FEALIST) + nameSize + 1;
    ea->next = nullptr;
    return ea;
}

bool WriteEAs(const char *path, const FEALIST *list)
{
    for (const FEALIST *ea = list; ea != nullptr; ea = ea->next) {
        HostNameBuffer host;
        // Attributes set before a failure stay set.
        if (!hostName(ea->szName, host) || hsetxattr(path, host, ea->aValue, ea->cbValue) != 0)
            return false;
    }
    return true;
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

bool setEA(const char *path, uint16_t type, const char *name, const uint8_t *data, int length)
{
    size_t nameLength = std::strlen(name);
    // The data may have 65531 bytes at most, so that with its head it still fits the 16 bits of
    // cbValue.
    if (length < 0 || length > MAX_EA_VALUE - EA_HEAD_SIZE || nameLength > static_cast<size_t>(MAX_EA_NAME))
        return false;
    FEALIST *ea = newEA(name, static_cast<int>(nameLength), length + EA_HEAD_SIZE);
    if (ea == nullptr)
        return false;
    setEATypeSize(ea, type, static_cast<uint16_t>(length));
    if (length > 0)
        std::memcpy(getEADataVal(ea), data, static_cast<size_t>(length));
    const bool result = WriteEAs(path, ea);
    Free_FEAList(ea);
    return result;
}

bool setExtraInfo(const char *archivePath)
{
    // The NUL is not stored: 13 characters of text make a value of 17 bytes.
    return setEA(archivePath, EAT_ASCII, TYPE_NAME, reinterpret_cast<const uint8_t *>(EA_QUIRN_ARCH_TYPE),
                 static_cast<int>(sizeof EA_QUIRN_ARCH_TYPE - 1));
}

bool addLongNameTo(int fd, const char *name)
{
    const auto length = std::strlen(name);
    if (length > static_cast<size_t>(MAX_EA_VALUE - EA_HEAD_SIZE))
        return false;
    std::vector<uint8_t> value(EA_HEAD_SIZE + length);
    value[0] = static_cast<uint8_t>(EAT_ASCII);
    value[1] = static_cast<uint8_t>(EAT_ASCII >> 8);
    // A name of 300 characters (0x012C) gives the bytes 2C 01.
    value[2] = static_cast<uint8_t>(length);
    value[3] = static_cast<uint8_t>(length >> 8);
    std::memcpy(value.data() + EA_HEAD_SIZE, name, length);
    HostNameBuffer host;
    // The result needs no test, as this constant name is far shorter than MAX_EA_NAME.
    hostName(EA_LONGNAME_NAME, host);
    return hfsetxattr(fd, host, value.data(), static_cast<int>(value.size())) == 0;
}

}  // namespace quirn
