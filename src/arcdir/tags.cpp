/*
 * Converts tagged attribute records between their header bytes and TAGINFO, and decides which
 * records a reader gets to see. Writing goes through buildTag, which picks a 2-byte short header
 * or a long one of 4 to 11 bytes; writeTag and writeDirTag only send its bytes to different
 * streams. Reading goes through readTag, which parses headers, passes over records that
 * getTagClass does not know and keeps the count of attribute bytes left. The layout is coded once
 * for each direction, so a change to buildTag needs its counterpart in readTagHeader and
 * readLongHeader. No state is kept between calls except the stream position and the caller's
 * remaining count.
 */
#include "arcdir/tags.h"

#include "system/posix.h"

namespace quirn {

namespace {

// The first u16 of a long header has bits 15 to 6 set.
constexpr uint16_t LONG_TAG = 0xFFC0;
constexpr uint16_t FIRST_LONG_TAG = 1024;

// Length classes of a long header.
constexpr uint8_t CLASS_BYTE = 0x00;
constexpr uint8_t CLASS_WORD = 0x10;
// The length is a u16 but the unpacked length a u32, for data that only exceeds 0xFFFF bytes once
// unpacked.
constexpr uint8_t CLASS_WORD_LONG = 0x20;
constexpr uint8_t CLASS_LONG = 0x30;

// Short-form numbers of the long tags that fit a short header.
uint16_t getShortNumber(uint16_t tagID)
{
    // A short header has ten bits for the number, too few for 1024 and up, so three long tags
    // borrow 14, 15 and 16. getLongTagID must stay the exact inverse; a short header with one of
    // these numbers always reads back as the long tag.
    switch (tagID) {
    case 1024:
        return 15;
    case 1026:
        return 16;
    case 1027:
        return 14;
    default:
        return tagID;
    }
}

uint16_t getLongTagID(uint16_t shortNumber)
{
    switch (shortNumber) {
    case 14:
        return 1027;
    case 15:
        return 1024;
    case 16:
        return 1026;
    default:
        return shortNumber;
    }
}

bool fitsShortForm(uint16_t tagID, uint8_t storeType, uint32_t length)
{
    // Neither storeType nor length is looked at here: a short header has no place for a store
    // type, and a length above 63 would spill into the number bits.
    if (tagID < FIRST_LONG_TAG)
        return true;
    return storeType == 0 && length <= 63 && (tagID == 1024 || tagID == 1026 || tagID == 1027);
}

uint8_t getLengthClass(uint32_t length, uint32_t uncompressedLength)
{
    if (length <= 0xFF)
        return CLASS_BYTE;
    if (length > 0xFFFF)
        return CLASS_LONG;
    return uncompressedLength > 0xFFFF ? CLASS_WORD_LONG : CLASS_WORD;
}

int putWord(uint8_t *to, uint32_t value)
{
    mputWord(to, static_cast<uint16_t>(value));
    return 2;
}

int putLong(uint8_t *to, uint32_t value)
{
    mputLong(to, value);
    return 4;
}

// Reads the rest of a long header after its first u16; returns the bytes
// read.
int readLongHeader(InStream &in, uint16_t first, TAGINFO &tagInfo)
{
    // The tag number is 9 bits above 1024: bit 0 of the first u16 is its top bit and this byte the
    // rest, which gives 1024 to 1535.
    tagInfo.tagID = static_cast<uint16_t>((((first & 1) << 8) | (in.getByte() & 0xFF)) + FIRST_LONG_TAG);
    tagInfo.tagStoreType = static_cast<uint8_t>((first & 0x0E) >> 1);
    int size = 3;
    uint8_t lengthClass = first & 0x30;
    switch (lengthClass) {
    case CLASS_BYTE:
        tagInfo.tagLength = static_cast<uint32_t>(in.getByte() & 0xFF);
        size += 1;
        break;
    case CLASS_LONG:
        tagInfo.tagLength = in.getLong();
        size += 4;
        break;
    // Both word classes land here; they differ only in the width of the unpacked length below.
    default:
        tagInfo.tagLength = in.getWord();
        size += 2;
        break;
    }
    tagInfo.tagUncompLength = tagInfo.tagLength;
    // The unpacked length is in the header only when the store type is not 0; otherwise it equals
    // the length just read.
    if (tagInfo.tagStoreType != 0) {
        if (lengthClass == CLASS_BYTE || lengthClass == CLASS_WORD) {
            tagInfo.tagUncompLength = in.getWord();
            size += 2;
        } else {
            tagInfo.tagUncompLength = in.getLong();
            size += 4;
        }
    }
    return size;
}

// Reads one tag header; returns its size.
int readTagHeader(InStream &in, TAGINFO &tagInfo)
{
    uint16_t first = in.getWord();
    // Short numbers up to 1022 stay below this bound: 1022 with length 63 gives 0xFFBF.
    if (first >= LONG_TAG)
        return readLongHeader(in, first, tagInfo);
    tagInfo.tagID = getLongTagID(static_cast<uint16_t>(first >> 6));
    tagInfo.tagStoreType = 0;
    tagInfo.tagLength = tagInfo.tagUncompLength = first & 0x3F;
    return 2;
}

}  // namespace

int buildTag(uint8_t *header, uint16_t tagID, uint8_t storeType, uint32_t length,
             uint32_t uncompressedLength)
{
    // For example, tag 1026 with 10 bytes becomes 16 << 6 | 10 = 0x040A, which readTagHeader
    // splits back into 16, so 1026, and 10.
    if (fitsShortForm(tagID, storeType, length))
        return putWord(header, static_cast<uint32_t>(getShortNumber(tagID) << 6) | length);

    uint8_t lengthClass = getLengthClass(length, uncompressedLength);
    uint16_t number = static_cast<uint16_t>(tagID - FIRST_LONG_TAG);
    // For example, tag 1045 with 4 bytes stored as they are gives 0xFFC0, then 0x15 for 1045 -
    // 1024 = 21, then the length byte 4: a header of 4 bytes.
    int size = putWord(header, LONG_TAG | lengthClass | (storeType << 1) | (number >> 8));
    header[size++] = static_cast<uint8_t>(number & 0xFF);
    if (lengthClass == CLASS_BYTE)
        header[size++] = static_cast<uint8_t>(length);
    else if (lengthClass == CLASS_LONG)
        size += putLong(header + size, length);
    else
        size += putWord(header + size, length);
    if (storeType != 0) {
        if (lengthClass == CLASS_BYTE || lengthClass == CLASS_WORD)
            size += putWord(header + size, uncompressedLength);
        else
            size += putLong(header + size, uncompressedLength);
    }
    return size;
}

int writeTag(OutStream &out, uint16_t tagID, uint8_t storeType, uint32_t length, uint32_t uncompressedLength)
{
    uint8_t header[MAX_TAG_HEADER];
    int size = buildTag(header, tagID, storeType, length, uncompressedLength);
    for (int i = 0; i < size; i++)
        out.putByte(header[i]);
    return size;
}

int writeDirTag(DirStream &dir, uint16_t tagID, uint8_t storeType, uint32_t length, uint32_t uncompressedLength)
{
    uint8_t header[MAX_TAG_HEADER];
    int size = buildTag(header, tagID, storeType, length, uncompressedLength);
    for (int i = 0; i < size; i++)
        dir.putByte(header[i]);
    return size;
}

TagClass getTagClass(uint16_t tagID)
{
    switch (tagID) {
    case 0: case 1: case 2: case 4: case 5: case 6: case 7: case 8: case 9:
        return TagClass::attributes;
    case 10: case 11: case 12: case 13:
        return TagClass::times;
    case 17: case 18: case 19: case 20: case 21: case 22: case 23:
    case 1026: case 1028: case 1029: case 1030:
    case 1040: case 1041: case 1042: case 1043: case 1044:
        return TagClass::extended;
    case 1024:
        return TagClass::unused;
    case 1025: case 1031:
        return TagClass::icons;
    case TAG_MEMBER_CHECK:
        return TagClass::memberCheck;
    default:
        // The recovery record, 1027, ends up here too, so readTag passes over it like an unknown
        // kind.
        return TagClass::none;
    }
}

TagClass readTag(InStream &in, int32_t &remaining, TAGINFO &tagInfo)
{
    TagClass tagClass = TagClass::none;
    while (remaining > 0 && tagClass == TagClass::none) {
        // Worked in 64 bits because a length can be any u32, which would overflow the signed
        // 32-bit count.
        int64_t left = static_cast<int64_t>(remaining) - readTagHeader(in, tagInfo);
        if (left - static_cast<int64_t>(tagInfo.tagLength) < 0) {
            // The record runs past the attribute data: skip to its end.
            tagInfo.tagID = TAG_INVALID;
            // With 10 bytes remaining, a 2-byte header and a length of 20, left is 8 and those 8
            // are skipped. When the header alone used up or overran the data, nothing is left to
            // skip.
            if (left > 0)
                in.skipSeek(static_cast<int32_t>(left));
            tagInfo.tagLength = tagInfo.tagUncompLength = 0;
            remaining = 0;
            return TagClass::none;
        }
        // A known record's data is counted off here, before the caller has read it, so the caller
        // must not subtract it again. The check above keeps the result at 0 or more.
        remaining = static_cast<int32_t>(left - tagInfo.tagLength);
        tagClass = getTagClass(tagInfo.tagID);
        if (tagClass == TagClass::none)
            in.skipSeek(static_cast<int32_t>(tagInfo.tagLength));
    }
    return tagClass;
}

uint8_t readAttributeData(InStream &in, HostSystem system)
{
    uint8_t attributes = 0;
    // Each system's case reads one byte or one u16, and the input moves by just that much. Some
    // systems set a bit to allow writing, others to forbid it, hence the opposite tests.
    switch (system) {
    case HostSystem::msdos:
    case HostSystem::appleIIgs:
    case HostSystem::vms:
        return static_cast<uint8_t>(in.getByte() & ~FILE_DIRECTORY & 0xFF);
    case HostSystem::unixSystem:
        // Bit 0x0080 is the owner's write permission: mode 0644 gives 0, mode 0444 gives
        // FILE_READONLY.
        return (in.getWord() & 0x0080) ? 0 : FILE_READONLY;
    case HostSystem::amiga: {
        uint16_t word = in.getWord();
        if (word & 0x0200)
            attributes |= FILE_ARCHIVED;
        if (word & 0x1000)
            attributes |= FILE_SYSTEM;
        if (word & 0x4000)
            attributes |= FILE_HIDDEN;
        if (word & 0x8000)
            attributes |= FILE_READONLY;
        return attributes;
    }
    case HostSystem::archimedes:
        return (in.getByte() & 0x08) ? FILE_READONLY : 0;
    case HostSystem::os2: {
        int byte = in.getByte();
        if (!(byte & 0x04))
            attributes |= FILE_READONLY;
        if (!(byte & 0x10))
            attributes |= FILE_ARCHIVED;
        return attributes;
    }
    case HostSystem::atari: {
        uint16_t word = in.getWord();
        if (!(word & 0x0002))
            attributes |= FILE_READONLY;
        if (word & 0x0020)
            attributes |= FILE_ARCHIVED;
        return attributes;
    }
    case HostSystem::prime:
        return (in.getWord() & 0x0200) ? 0 : FILE_READONLY;
    default:
        // Nothing is read for other systems, so the record's data is still in the input.
        return 0;
    }
}

}  // namespace quirn
