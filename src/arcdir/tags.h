// Tagged attribute records: everything kept about a file or directory beyond
// its name, lengths, time and data. A record is a compact tag header naming
// its kind and length, followed by its data; records of unknown kinds are
// skipped by their length, so archives from other systems stay readable.
#pragma once

#include <cstdint>

#include "arcdir/arcdir.h"
#include "io/fastio.h"

namespace quirn {

// Tag numbers written or read by this system. Tags 0 to 9 are the file
// attributes of the system with that code.
// The UNIX attribute record: the u16 mode, file type and permission bits.
constexpr uint16_t TAG_UNIX_MODE = 1;
constexpr uint32_t UNIX_MODE_BYTES = 2;
// The set-user-ID and set-group-ID bits of a mode.
constexpr int UNIX_SETID_BITS = 06000;
constexpr uint16_t TAG_ACCESS_TIME = 10;
constexpr uint16_t TAG_CREATION_TIME = 12;
constexpr uint16_t TAG_ICON = 1025;
constexpr uint16_t TAG_LONGNAME = 1026;
constexpr uint16_t TAG_RECOVERY = 1027;
constexpr uint16_t TAG_OS2_EA = 1028;
constexpr uint16_t TAG_SIGNATURE = 1029;
// The member check of -E: the u32 CRC-32 of a packed member's original
// bytes.
constexpr uint16_t TAG_MEMBER_CHECK = 1045;
constexpr uint32_t MEMBER_CHECK_BYTES = 4;
// The record whole: its tag header takes the long form of 4 bytes.
constexpr uint32_t MEMBER_CHECK_RECORD = 4 + MEMBER_CHECK_BYTES;
// The records of the Linux host, which other systems skip: the owner (u32
// uid, u32 gid, the user name and the group name, each ending in a NUL),
// the exact times (i64 seconds and u32 nanoseconds of the modification
// time, then of the access time), the first path of a hard-linked file
// (its name inside the archive, '/'-separated, no NUL), a device's numbers
// (u32 major, u32 minor), and an extended attribute kept byte for byte (its
// full name and a NUL, its value, the CRC-16 of both).
constexpr uint16_t TAG_OWNER = 1040;
constexpr uint16_t TAG_EXACT_TIMES = 1041;
constexpr uint16_t TAG_HARD_LINK = 1042;
constexpr uint16_t TAG_DEVICE = 1043;
constexpr uint16_t TAG_XATTR = 1044;
constexpr uint32_t EXACT_TIMES_BYTES = 24;
constexpr uint32_t DEVICE_BYTES = 8;

// tagID of a header whose length runs past the attribute data.
constexpr uint16_t TAG_INVALID = 0xFFFF;

// Longest tag header: 2 + 1 + 4 + 4 bytes.
constexpr int MAX_TAG_HEADER = 11;

// What readTag found.
struct TAGINFO {
    uint32_t tagLength;        // bytes of data that follow the header
    uint32_t tagUncompLength;  // their length once unpacked
    uint16_t tagID;            // TAG_INVALID for a header that ran past the end
    uint8_t tagStoreType;      // 0: stored as it is
};

// Builds the header for a record into header (MAX_TAG_HEADER bytes) and
// returns its size. Tags below 1024 take only lengths of at most 63; tags
// above 1535 cannot be written.
int buildTag(uint8_t *header, uint16_t tagID, uint8_t storeType, uint32_t length,
             uint32_t uncompressedLength);

// Writes a tag header into the output stream and returns its size; the
// caller then writes length bytes of data.
int writeTag(OutStream &out, uint16_t tagID, uint8_t storeType, uint32_t length, uint32_t uncompressedLength);

// The same into the directory-data stream.
int writeDirTag(DirStream &dir, uint16_t tagID, uint8_t storeType, uint32_t length, uint32_t uncompressedLength);

// The classes of records: file attributes; a kind this system does not
// use; time stamps; icons; extended attributes, long names, signatures and
// the records of the Linux host; the member check. none: a record that is
// skipped.
enum class TagClass { none, attributes, unused, times, icons, extended, memberCheck };

// Reads tag headers from the input stream, skipping records of unknown
// kinds, until a known one is met (its class is returned) or the attribute
// data is used up (TagClass::none). remaining counts the attribute-data
// bytes not yet read. After any other result the caller reads or skips
// exactly tagLength bytes before calling again.
TagClass readTag(InStream &in, int32_t &remaining, TAGINFO &tagInfo);

// The class readTag gives a tag number; none for records it skips.
TagClass getTagClass(uint16_t tagID);

// Reads the data of a file-attribute record written by the given system
// from the input stream and returns the host attribute byte it stands for.
uint8_t readAttributeData(InStream &in, HostSystem system);

}  // namespace quirn
