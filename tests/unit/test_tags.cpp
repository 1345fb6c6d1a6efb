// Tag headers in their short and long forms, the reader's skipping, and the
// per-system attribute records.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "arcdir/tags.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/posix.h"
#include "testutil.h"

namespace quirn {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns just the bytes buildTag() reports as used, so a wrong size shows up as well as wrong
// contents.
Bytes header(uint16_t tagID, uint8_t storeType, uint32_t length, uint32_t uncompressed)
{
    uint8_t buffer[MAX_TAG_HEADER];
    int size = buildTag(buffer, tagID, storeType, length, uncompressed);
    return Bytes(buffer, buffer + size);
}

struct HeaderCase {
    uint16_t tagID;
    uint8_t storeType;
    uint32_t length;
    uint32_t uncompressed;
    Bytes expected;
};

TEST(TagHeader, ShortAndLongForms)
{
    // The short form is number * 64 + length in two bytes: tag 10 with 4 bytes is 644, or 0x0284.
    // In it 1027, 1024 and 1026 go as 14, 15 and 16. A length over 63, a storage type other than 0
    // or a tag without a short number such as 1029 forces the long form, where FF is followed by a
    // flag byte, the tag less 1024 and the lengths. The uncompressed length is written only when
    // the storage type is not 0.
    const HeaderCase cases[] = {
        {10, 0, 4, 4, {0x02, 0x84}},
        {12, 0, 4, 4, {0x03, 0x04}},
        {5, 0, 1, 1, {0x01, 0x41}},
        {1027, 0, 63, 63, {0x03, 0xBF}},
        {1027, 0, 64, 64, {0xFF, 0xC0, 0x03, 0x40}},
        {1024, 0, 10, 10, {0x03, 0xCA}},
        {1026, 0, 63, 63, {0x04, 0x3F}},
        {1026, 1, 10, 20, {0xFF, 0xC2, 0x02, 0x0A, 0x00, 0x14}},
        {1029, 0, 0, 0, {0xFF, 0xC0, 0x05, 0x00}},
        {1029, 0, 255, 255, {0xFF, 0xC0, 0x05, 0xFF}},
        {1028, 0, 300, 300, {0xFF, 0xD0, 0x04, 0x01, 0x2C}},
        {1028, 0, 70000, 70000, {0xFF, 0xF0, 0x04, 0x00, 0x01, 0x11, 0x70}},
        {1028, 2, 300, 70000, {0xFF, 0xE4, 0x04, 0x01, 0x2C, 0x00, 0x01, 0x11, 0x70}},
        {1028, 1, 300, 400, {0xFF, 0xD2, 0x04, 0x01, 0x2C, 0x01, 0x90}},
        {1535, 7, 70000, 80000,
         {0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x11, 0x70, 0x00, 0x01, 0x38, 0x80}},
    };
    // In the long form's flag byte the storage type is shifted left by one, and the lowest bit is
    // the ninth bit of the tag. Tag 1535 is 1024 + 0x1FF, so with type 7 and four-byte lengths the
    // flag byte is FF.
    for (const auto &c : cases)
        EXPECT_EQ(header(c.tagID, c.storeType, c.length, c.uncompressed), c.expected)
            << "tag " << c.tagID << " length " << c.length;
}

class TagStreams : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Only these two are closed here, as the input stream owns its descriptor. A test that
        // never opened one of them leaves it at -1.
        for (int fd : {out.fd(), dirStream.fd()}) {
            if (fd != -1)
                ::close(fd);
        }
    }
    int openFile(const std::string &name)
    {
        int fd = ::open(dir.file(name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        // EXPECT is used because a gtest ASSERT can only stand in a function that returns nothing.
        EXPECT_NE(fd, -1);
        return fd;
    }
    void openInput(const Bytes &bytes)
    {
        std::string contents(bytes.begin(), bytes.end());
        int fd = ::open(dir.write("in", contents).c_str(), O_RDONLY);
        ASSERT_NE(fd, -1);
        in.own(fd);
        in.reset();
    }
    Bytes fileBytes(const std::string &name)
    {
        std::string contents = test::readFile(dir.file(name));
        return Bytes(contents.begin(), contents.end());
    }
    // The bytes taken from the input buffer so far.
    int consumed() const { return in.filled() - in.available(); }

    test::TempDir dir;
    Crc16 crc;
    InStream in{crc};
    OutStream out{crc};
    DirStream dirStream{crc};
};

TEST_F(TagStreams, WritersReturnSizeAndWriteTheHeader)
{
    out.use(openFile("out"));
    out.reset();
    EXPECT_EQ(writeTag(out, 10, 0, 4, 4), 2);
    EXPECT_EQ(writeTag(out, 1028, 0, 70000, 70000), 7);
    // The header is still in the stream's buffer until this flush, so the file must not be read
    // earlier.
    out.flush();
    EXPECT_EQ(fileBytes("out"), (Bytes{0x02, 0x84, 0xFF, 0xF0, 0x04, 0x00, 0x01, 0x11, 0x70}));

    dirStream.use(openFile("dir"));
    // The directory stream gets the same encoding: 200 does not fit in six bits, so the long form
    // with a one-byte length is used, four bytes in all.
    EXPECT_EQ(writeDirTag(dirStream, 1029, 0, 200, 200), 4);
    dirStream.flush();
    EXPECT_EQ(fileBytes("dir"), (Bytes{0xFF, 0xC0, 0x05, 0xC8}));
}

TEST_F(TagStreams, ReadTagSkipsUnknownRecords)
{
    // An unknown short tag (100), the recovery record (skipped), an unknown
    // long tag (1100), then the access time.
    Bytes data = {0x19, 0x02, 0xAA, 0xBB,  // tag 100, 2 bytes
                  0x03, 0x81, 0xCC,        // tag 1027, 1 byte
                  0xFF, 0xC0, 0x4C, 0x01, 0xDD,
                  0x02, 0x84, 0x11, 0x22, 0x33, 0x44,
                  0x55};
    openInput(data);
    // The four records take 4 + 3 + 5 + 6 = 18 bytes. The 0x55 lies outside them and must stay
    // unread.
    int32_t remaining = 18;
    TAGINFO info{};
    EXPECT_EQ(readTag(in, remaining, info), TagClass::times);
    EXPECT_EQ(info.tagID, 10);
    EXPECT_EQ(info.tagLength, 4u);
    EXPECT_EQ(info.tagUncompLength, 4u);
    // The count already excludes the record's own four bytes although they are still in the
    // stream. The caller has to read or skip exactly tagLength bytes before asking for the next
    // tag.
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(in.getLong(), 0x11223344u);
    EXPECT_EQ(readTag(in, remaining, info), TagClass::none);
    EXPECT_EQ(in.getByte(), 0x55);
}

TEST_F(TagStreams, ReadTagLongFormWithStoreType)
{
    // The flag byte E2 means storage type 1, a two-byte length and a four-byte uncompressed
    // length, which makes the header 9 bytes. The 300 bytes of data can be absent because
    // readTag() leaves them to the caller.
    openInput({0xFF, 0xE2, 0x04, 0x01, 0x2C, 0x00, 0x02, 0x00, 0x00});
    int32_t remaining = 80000;
    TAGINFO info{};
    EXPECT_EQ(readTag(in, remaining, info), TagClass::extended);
    EXPECT_EQ(info.tagID, 1028);
    EXPECT_EQ(info.tagStoreType, 1);
    EXPECT_EQ(info.tagLength, 300u);
    EXPECT_EQ(info.tagUncompLength, 0x20000u);
    EXPECT_EQ(remaining, 80000 - 9 - 300);
}

TEST_F(TagStreams, RecordRunningPastTheEndStopsAtTheEnd)
{
    // Attribute data of 6 bytes: tag 10 claims 4 but only 3 remain after a
    // 1-byte unknown record; the reader must stop exactly after 6 bytes.
    openInput({0x19, 0x01, 0xAA, 0x02, 0x84, 0x11, 0x77});
    // The first record takes three bytes and the second header two, which leaves one byte where
    // four are claimed. That byte is skipped, so the stream stands on 0x77, and info is cleared so
    // that no caller acts on the broken tag.
    int32_t remaining = 6;
    TAGINFO info{};
    EXPECT_EQ(readTag(in, remaining, info), TagClass::none);
    EXPECT_EQ(info.tagID, TAG_INVALID);
    EXPECT_EQ(info.tagLength, 0u);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(in.getByte(), 0x77);
}

TEST_F(TagStreams, HeaderLongerThanTheAttributeData)
{
    openInput({0xFF, 0xF0, 0x04, 0x00, 0x00, 0x00, 0x01, 0x99});
    // This header needs seven bytes but only three belong to the attribute data. The count must
    // end at 0 and not go negative.
    int32_t remaining = 3;
    TAGINFO info{};
    EXPECT_EQ(readTag(in, remaining, info), TagClass::none);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(info.tagID, TAG_INVALID);
}

TEST_F(TagStreams, NothingLeftReadsNothing)
{
    openInput({0x02, 0x84});
    TAGINFO info{};
    // A negative count is treated like zero. Both rounds use the same stream, so nothing may be
    // consumed in either.
    for (int32_t remaining : {0, -5}) {
        EXPECT_EQ(readTag(in, remaining, info), TagClass::none);
        EXPECT_EQ(consumed(), 0);
    }
}

TEST(TagClass, Table)
{
    constexpr TagClass none = TagClass::none, attributes = TagClass::attributes, times = TagClass::times,
                       icons = TagClass::icons, extended = TagClass::extended;
    // Most rows sit at the edges of the ranges, such as 9 and 10 or 23 and 24, where an off-by-one
    // would show. 1027 has no class, which is why readTag() passes over it.
    const std::pair<uint16_t, TagClass> cases[] = {
        {0, attributes}, {3, none}, {9, attributes}, {10, times}, {13, times}, {14, none}, {16, none},
        {17, extended}, {23, extended}, {24, none}, {1023, none}, {1024, TagClass::unused}, {1025, icons},
        {1026, extended}, {1027, none}, {1029, extended}, {1030, extended}, {1031, icons}, {1032, none},
        {1039, none}, {1040, extended}, {1044, extended}, {TAG_MEMBER_CHECK, TagClass::memberCheck},
        {TAG_INVALID, none}};
    for (auto [tagID, tagClass] : cases)
        EXPECT_EQ(getTagClass(tagID), tagClass) << "tag " << tagID;
}

TEST_F(TagStreams, AttributeRecordsOfEachSystem)
{
    // The record's size depends on the system, from no bytes to two, so both the result and the
    // number of bytes taken are checked.
    struct Case {
        HostSystem system;
        Bytes data;
        uint8_t attributes;
        int consumed;
    };
    // For Unix the two bytes are the file mode, high byte first: 0x01A4 is octal 0644 and gives 0,
    // while 0x0124 is 0444, without write permission, and gives 1. A system number outside the
    // named ones takes no bytes and gives 0.
    const Case cases[] = {
        {HostSystem::msdos, {0x37}, 0x27, 1},
        {HostSystem::appleIIgs, {0x10}, 0x00, 1},
        {HostSystem::unixSystem, {0x01, 0xA4}, 0x00, 2},
        {HostSystem::unixSystem, {0x01, 0x24}, 0x01, 2},
        {HostSystem::amiga, {0xD2, 0x00}, 0x27, 2},
        {HostSystem::amiga, {0x00, 0x00}, 0x00, 2},
        {HostSystem::macintosh, {}, 0x00, 0},
        {HostSystem::archimedes, {0x08}, 0x01, 1},
        {HostSystem::os2, {0x14}, 0x00, 1},
        {HostSystem::os2, {0x00}, 0x21, 1},
        {HostSystem::atari, {0x00, 0x20}, 0x21, 2},
        {HostSystem::atari, {0x00, 0x02}, 0x00, 2},
        {HostSystem::prime, {0x02, 0x00}, 0x00, 2},
        {HostSystem::prime, {0x00, 0x00}, 0x01, 2},
        {static_cast<HostSystem>(10), {}, 0x00, 0},
    };
    for (const auto &c : cases) {
        Bytes data = c.data;
        // The extra byte gives the reader something to take by mistake, so reading one byte too
        // many changes consumed().
        data.push_back(0xEE);
        openInput(data);
        EXPECT_EQ(readAttributeData(in, c.system), c.attributes) << "system " << static_cast<int>(c.system);
        EXPECT_EQ(consumed(), c.consumed) << "system " << static_cast<int>(c.system);
        // Each round opens a new descriptor, so this one is released first.
        in.close();
    }
}

}  // namespace
}  // namespace quirn
