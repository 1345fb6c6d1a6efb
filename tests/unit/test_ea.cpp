// Extended attributes: their records in member and directory data, read
// back onto files, damaged records, the type, long-name and copied
// attributes, and file systems that refuse them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "arcdir/arcdir.h"
#include "archive/ea.h"
#include "arcdir/tags.h"
#include "front/runobjects.h"
#include "io/fastio.h"
#include "system/ea.h"
#include "testutil.h"

namespace quirn {
namespace {

using Bytes = std::vector<uint8_t>;
using Attributes = std::map<std::string, std::string>;

// CRC-16/ARC, bit by bit.
uint16_t crcOf(const Bytes &data)
{
    uint16_t crc = 0;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

Bytes withCrc(Bytes content)
{
    uint16_t crc = crcOf(content);
    content.push_back(static_cast<uint8_t>(crc >> 8));
    content.push_back(static_cast<uint8_t>(crc));
    return content;
}

Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// A value as the host keeps it: type and data length least significant byte
// first, then the data.
std::string hostValue(uint16_t type, const std::string &data)
{
    std::string value;
    value += static_cast<char>(type & 0xFF);
    value += static_cast<char>(type >> 8);
    value += static_cast<char>(data.size() & 0xFF);
    value += static_cast<char>(data.size() >> 8);
    return value + data;
}

void setHost(const std::string &path, const std::string &name, const std::string &value)
{
    ASSERT_EQ(::setxattr(path.c_str(), ("user." + name).c_str(), value.data(), value.size(), 0), 0) << name;
}

// Every "user." attribute of a path, by its name without the prefix.
Attributes hostAttributes(const std::string &path)
{
    Attributes result;
    char names[65536];
    ssize_t length = ::listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        std::string name = names + at;
        if (name.rfind("user.", 0) != 0)
            continue;
        char value[65536];
        ssize_t size = ::getxattr(path.c_str(), name.c_str(), value, sizeof value);
        result[name.substr(5)] = std::string(value, static_cast<size_t>(size < 0 ? 0 : size));
    }
    return result;
}

// Paths where the host refuses user attributes: a pseudo file (not
// supported) and a device (not permitted).
const char *const REFUSING_PATHS[] = {"/proc/self/status", "/dev/null"};

class ExtendedAttributes : public ::testing::Test {
protected:
    void SetUp() override
    {
        objects->dirIO.reset();
        std::string probe = dir.write("probe", "");
        if (::setxattr(probe.c_str(), "user.probe", "1234", 4, 0) != 0)
            GTEST_SKIP() << "the temporary file system keeps no user attributes";
    }
    void TearDown() override
    {
        for (int fd : {streams.in.fd(), streams.out.fd(), objects->archive.dirFile.fd})
            if (fd != -1)
                ::close(fd);
        streams.in.use(-1);
        streams.out.use(-1);
        streams.dir.use(-1);
        objects->archive.dirFile.fd = -1;
        objects->tree.release();
    }

    // The records storeEAinfo writes for path into member data, and its
    // result.
    Bytes storeToData(const std::string &path, int32_t &count)
    {
        std::string out = dir.file("out");
        const int fd = ::open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_NE(fd, -1);
        streams.out.use(fd);
        streams.out.reset();
        count = eaRecords.storeEAinfo(true, path.c_str());
        streams.out.flush();
        ::close(fd);
        streams.out.use(-1);
        return bytesOf(test::readFile(out));
    }

    // Reads attribute records followed by one byte that is not theirs,
    // setting the host attribute of each good one onto path; returns the
    // byte that follows the records.
    int restore(const Bytes &records, const std::string &path)
    {
        std::string contents(records.begin(), records.end());
        contents += '\x55';
        const int fd = ::open(dir.write("in", contents).c_str(), O_RDONLY);
        EXPECT_NE(fd, -1);
        streams.in.use(fd);
        streams.in.reset();
        int32_t remaining = static_cast<int32_t>(records.size());
        TAGINFO tag{};
        for (TagClass tagClass; (tagClass = readTag(streams.in, remaining, tag)) != TagClass::none;) {
            HostXattr xattr;
            if ((tagClass == TagClass::icons || tagClass == TagClass::extended) && tag.tagID != TAG_SIGNATURE) {
                if (eaRecords.readEAinfo(tag, xattr) == EaRecord::taken)
                    ::setxattr(path.c_str(), xattr.name.c_str(), xattr.value.data(), xattr.value.size(), 0);
            } else
                streams.in.skipSeek(static_cast<int32_t>(tag.tagLength));
        }
        int next = streams.in.getByte();
        ::close(fd);
        streams.in.use(-1);
        return next;
    }

    test::TempDir dir;
    // The tags and the directory data go through the run's streams: the
    // records do too.
    std::unique_ptr<RunObjects> objects = std::make_unique<RunObjects>();
    Streams &streams = objects->streams;
    HostEAs &host = objects->hostEAs;
    EaRecords &eaRecords = objects->ea;
};

TEST_F(ExtendedAttributes, FileWithoutAttributesStoresNothing)
{
    std::string file = dir.write("plain", "data");
    int32_t count = -1;
    EXPECT_TRUE(storeToData(file, count).empty());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(host.QueryEAs(file.c_str()), nullptr);
}

TEST_F(ExtendedAttributes, RecordLayouts)
{
    struct Case {
        const char *name;
        std::string value;
        Bytes expected;
    };
    const Case cases[] = {
        // The long name: only its data, in a short tag 16 header.
        {".LONGNAME", hostValue(EAT_ASCII, "abc"), concat({0x04, 0x05}, withCrc(bytesOf("abc")))},
        // The icon: only its data, tag 1025 always long.
        {".ICON", hostValue(EAT_ICON, "\x01\x02"), concat({0xFF, 0xC0, 0x01, 0x04}, withCrc({1, 2}))},
        // Any other attribute whole.
        {"KEY", std::string("\xFD\xFF\x02\x00", 4) + "hi",
         concat({0xFF, 0xC0, 0x04, 15},
                withCrc({0x00, 0x00, 0x06, 'K', 'E', 'Y', 0x00, 0xFF, 0xFD, 0x00, 0x02, 'h', 'i'}))},
        // A value whose length word does not count its data, and one
        // shorter than the head, are no attributes of that kind: they are
        // kept byte for byte with their full names.
        {"KEY", std::string("\xFD\xFF\x07\x00", 4) + "hi",
         concat({0xFF, 0xC0, 0x14, 17}, withCrc(concat(bytesOf(std::string("user.KEY", 9)),
                                                        bytesOf(std::string("\xFD\xFF\x07\x00hi", 6)))))},
        {"ab", "", concat({0xFF, 0xC0, 0x14, 10}, withCrc(bytesOf(std::string("user.ab", 8))))},
        // Near misses of the icon and the long name are general records.
        {".ICON", hostValue(EAT_ASCII, "x"),
         concat({0xFF, 0xC0, 0x04, 16},
                withCrc({0x00, 0x00, 0x05, '.', 'I', 'C', 'O', 'N', 0x00, 0xFF, 0xFD, 0x00, 0x01, 'x'}))},
        {".ICO", hostValue(EAT_ICON, ""),
         concat({0xFF, 0xC0, 0x04, 14},
                withCrc({0x00, 0x00, 0x04, '.', 'I', 'C', 'O', 0x00, 0xFF, 0xF9, 0x00, 0x00}))},
        {".LONGNAMES", hostValue(EAT_ASCII, ""),
         concat({0xFF, 0xC0, 0x04, 20},
                withCrc({0x00, 0x00, 0x04, '.', 'L', 'O', 'N', 'G', 'N', 'A', 'M', 'E', 'S', 0x00, 0xFF, 0xFD,
                         0x00, 0x00}))},
    };
    int index = 0;
    for (const Case &c : cases) {
        std::string file = dir.write("file" + std::to_string(index++), "");
        setHost(file, c.name, c.value);
        int32_t count = 0;
        Bytes records = storeToData(file, count);
        EXPECT_EQ(records, c.expected) << c.name;
        EXPECT_EQ(count, static_cast<int32_t>(records.size())) << c.name;
    }
}

TEST_F(ExtendedAttributes, RoundTripThroughMemberData)
{
    std::string source = dir.write("source", "data");
    const Attributes stored = {
        {".LONGNAME", hostValue(EAT_ASCII, "A long name with spaces")},
        {".ICON", hostValue(EAT_ICON, std::string(300, '\x7F'))},
        {".SUBJECT", hostValue(EAT_ASCII, "")},
        {"APP.DATA", std::string("\x34\x12\x46\x00", 4) + std::string(70, '\0')},
        // Values in no attribute's layout come back byte for byte.
        {"raw", std::string("\x34\x12\xFF\xFF", 4) + std::string(70, '\1')},
        {"tiny", "ab"},
        {"empty", ""},
    };
    for (const auto &[name, value] : stored)
        setHost(source, name, value);
    int32_t count = 0;
    Bytes records = storeToData(source, count);
    EXPECT_EQ(count, static_cast<int32_t>(records.size()));

    std::string target = dir.write("target", "data");
    EXPECT_EQ(restore(records, target), 0x55);
    EXPECT_EQ(hostAttributes(target), stored);
}

TEST_F(ExtendedAttributes, RoundTripThroughDirectoryData)
{
    std::string source = dir.file("sub");
    ASSERT_EQ(::mkdir(source.c_str(), 0755), 0);
    setHost(source, ".LONGNAME", hostValue(EAT_ASCII, "Sub directory"));
    int32_t memberCount = 0;
    Bytes expected = storeToData(source, memberCount);

    ArchiveState &archive = objects->archive;
    std::strcpy(archive.fileName, dir.file("TEST.qrn").c_str());
    objects->tree.addDirName("SUB", 0);
    int32_t count = eaRecords.storeEAinfo(false, source.c_str());
    streams.dir.flush();
    EXPECT_EQ(count, memberCount);
    EXPECT_EQ(objects->tree.getDirAuxDatalen(objects->tree.currEntry), static_cast<uint32_t>(count));
    EXPECT_EQ(bytesOf(test::readFile(archive.dirFile.name)), expected);
}

TEST_F(ExtendedAttributes, RecordsFromOtherSystemsKeepTheirTypes)
{
    std::string file = dir.write("file", "");
    // An icon with flags 0x80 and a text type travels as a general record
    // and comes back with its own type; the host keeps no flags. A long name
    // from its own record gets the text type and its length.
    Bytes records = concat(concat({0xFF, 0xC0, 0x04, 16},
                                  withCrc({0x80, 0x00, 0x05, '.', 'I', 'C', 'O', 'N', 0x00, 0xFF, 0xFD, 0x00,
                                           0x01, 'x'})),
                           concat({0x04, 0x06}, withCrc(bytesOf("name"))));
    EXPECT_EQ(restore(records, file), 0x55);
    EXPECT_EQ(hostAttributes(file), (Attributes{{".ICON", hostValue(EAT_ASCII, "x")},
                                                {".LONGNAME", hostValue(EAT_ASCII, "name")}}));
}

TEST_F(ExtendedAttributes, DamagedRecordsSetNothing)
{
    const Bytes good = withCrc({0x00, 0x00, 0x06, 'K', 'E', 'Y', 0x00, 0xFF, 0xFD, 0x00, 0x02, 'h', 'i'});
    Bytes flipped = good;
    flipped[11] ^= 0x01;
    Bytes badCrc = good;
    badCrc.back() ^= 0x01;
    const Bytes cases[] = {
        concat({0xFF, 0xC0, 0x04, 15}, flipped),
        concat({0xFF, 0xC0, 0x04, 15}, badCrc),
        concat({0x04, 0x05}, {'a', 'b', 'c', 0x00, 0x00}),
        // A name without its end within the record.
        concat({0xFF, 0xC0, 0x04, 8}, withCrc({0x00, 0x00, 0x06, 'K', 'E', 'Y'})),
        // A value length that does not fit the record, longer and shorter.
        concat({0xFF, 0xC0, 0x04, 15},
               withCrc({0x00, 0x00, 0x07, 'K', 'E', 'Y', 0x00, 0xFF, 0xFD, 0x00, 0x02, 'h', 'i'})),
        concat({0xFF, 0xC0, 0x04, 15},
               withCrc({0x00, 0x00, 0x05, 'K', 'E', 'Y', 0x00, 0xFF, 0xFD, 0x00, 0x02, 'h', 'i'})),
        // A value shorter than its head.
        concat({0xFF, 0xC0, 0x04, 12}, withCrc({0x00, 0x00, 0x03, 'K', 'E', 'Y', 0x00, 0xFF, 0xFD, 0x00})),
        // Records too short for their CRC.
        {0x04, 0x01, 0x00},
        {0xFF, 0xC0, 0x01, 0x00},
        // A record whose data is stored in a form this system does not
        // write.
        concat({0xFF, 0xC2, 0x02, 5, 0x00, 5}, withCrc(bytesOf("abc"))),
    };
    for (const Bytes &records : cases) {
        std::string file = dir.write("file", "");
        EXPECT_EQ(restore(records, file), 0x55) << records.size();
        EXPECT_TRUE(hostAttributes(file).empty()) << records.size();
    }
    // The good record next to a damaged one still counts.
    std::string file = dir.write("file", "");
    EXPECT_EQ(restore(concat(concat({0xFF, 0xC0, 0x04, 15}, flipped), concat({0xFF, 0xC0, 0x04, 15}, good)),
                      file),
              0x55);
    EXPECT_EQ(hostAttributes(file), (Attributes{{"KEY", hostValue(EAT_ASCII, "hi")}}));
}

TEST_F(ExtendedAttributes, ArchiveType)
{
    std::string archive = dir.write("ARCHIVE.qrn", "QRNX");
    // Names are used as written: another case names no file.
    EXPECT_FALSE(setExtraInfo(dir.file("ARCHIVE.QRN").c_str()));
    EXPECT_EQ(hostAttributes(archive), Attributes{});
    EXPECT_TRUE(setExtraInfo(archive.c_str()));
    EXPECT_EQ(hostAttributes(archive), (Attributes{{".TYPE", hostValue(EAT_ASCII, "Quirn Archive")}}));
}

TEST_F(ExtendedAttributes, LongNamesOfOpenFilesAndDirectories)
{
    std::string file = dir.write("SHORT.TXT", "text");
    std::string sub = dir.file("SUBDIR");
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    const struct {
        std::string path;
        int flags;
        const char *name;
    } cases[] = {{file, O_RDONLY, "A rather long name.text"}, {sub, O_RDONLY | O_DIRECTORY, "Sub directory"}};
    for (const auto &c : cases) {
        const int fd = ::open(c.path.c_str(), c.flags);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(addLongNameTo(fd, c.name), 1);
        ::close(fd);
        EXPECT_EQ(hostAttributes(c.path), (Attributes{{".LONGNAME", hostValue(EAT_ASCII, c.name)}})) << c.path;
    }
    EXPECT_EQ(addLongNameTo(-1, "name"), 0);
}

TEST_F(ExtendedAttributes, CopyToNewArchive)
{
    std::string from = dir.write("OLD.qrn", "");
    std::string to = dir.write("OLD.$$1", "");
    const Attributes kept = {{".TYPE", hostValue(EAT_ASCII, "Quirn Archive")},
                             {".COMMENTS", hostValue(EAT_ASCII, "backup")}};
    for (const auto &[name, value] : kept)
        setHost(from, name, value);
    EXPECT_TRUE(host.copyExtraInfo(from.c_str(), to.c_str()));
    EXPECT_EQ(hostAttributes(to), kept);
    // Nothing to copy is no failure.
    std::string empty = dir.write("EMPTY", "");
    EXPECT_TRUE(host.copyExtraInfo(empty.c_str(), to.c_str()));
}

TEST_F(ExtendedAttributes, RefusingFileSystemsDropThemSilently)
{
    std::string source = dir.write("source", "");
    setHost(source, ".LONGNAME", hostValue(EAT_ASCII, "name"));
    int32_t count = 0;
    Bytes records = storeToData(source, count);
    for (const char *path : REFUSING_PATHS) {
        EXPECT_EQ(host.QueryEAs(path), nullptr) << path;
        int32_t none = -1;
        EXPECT_TRUE(storeToData(path, none).empty()) << path;
        EXPECT_EQ(none, 0);
        EXPECT_EQ(restore(records, path), 0x55) << path;
        EXPECT_FALSE(setExtraInfo(path)) << path;
        EXPECT_FALSE(host.copyExtraInfo(source.c_str(), path)) << path;
    }
    auto result = test::runCaptured([&] { restore(records, REFUSING_PATHS[0]); });
    EXPECT_EQ(result.exitLevel, -1);
    EXPECT_EQ(result.output, "");
}

}  // namespace
}  // namespace quirn
