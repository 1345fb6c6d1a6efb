// Reading and writing the archive directory: the exact layout, round trips,
// damaged archives, the checks on the trailer's flags, the directory-data
// file and the roll-back of a failed addition.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "arcdir/archivestate.h"
#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "arcdir/tags.h"
#include "crypt/crypt.h"
#include "front/recovery.h"
#include "io/console.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/error.h"
#include "system/options.h"
#include "testutil.h"

namespace quirn {
namespace {

// Big-endian byte strings.
struct Bytes {
    std::string s;
    // Keeps the low eight bits and drops the rest, which lets u16 and u32 pass values down without
    // masking each byte themselves. Returning the object allows a whole record to be chained in
    // one expression.
    Bytes &u8(unsigned value)
    {
        s += static_cast<char>(value & 0xFF);
        return *this;
    }
    Bytes &u16(unsigned value) { return u8(value >> 8).u8(value); }
    // The high half goes out first: 65536 becomes 00 01 00 00 and 70000 becomes 00 01 11 70.
    Bytes &u32(uint32_t value) { return u16(value >> 16).u16(value & 0xFFFF); }
    // Names in the directory end with a zero byte, so even an empty name takes one byte.
    Bytes &str(const std::string &text)
    {
        s += text;
        s += '\0';
        return *this;
    }
};

// The member data the tests put into archives.
std::string fillerData(uint32_t length)
{
    // Byte i is i * 7 modulo 256, so fillerData(5) is 0, 7, 14, 21, 28. A shorter filler is always
    // the beginning of a longer one, which lets a test rebuild the member data from its total
    // length alone.
    std::string data(length, '\0');
    for (uint32_t i = 0; i < length; i++)
        data[i] = static_cast<char>(i * 7);
    return data;
}

uint16_t crcOf(const std::string &bytes)
{
    Crc16 crc;
    crc.update(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(bytes.size()));
    return crc.value;
}

// A whole single-file archive around the given areas.
std::string makeArchive(const std::string &areas, const std::string &directory, uint16_t dirCount,
                        uint16_t fileCount, uint8_t archiveFlags = 0x60)
{
    // The trailer takes 15 bytes: two counts of 2 bytes, the directory length of 4, the CRC of 2,
    // the flags byte and the 4-byte magic. Tests that patch a trailer rely on these offsets: the
    // length starts at byte 4, the CRC at byte 8 and the flags byte is the fifth from the end.
    Bytes info;
    info.u16(dirCount).u16(fileCount).u32(static_cast<uint32_t>(directory.size()));
    // The CRC covers the directory and the first eight trailer bytes. It is computed before it is
    // appended, so it does not cover itself, nor the flags byte behind it. A directory with
    // senseless contents therefore still carries a matching CRC, and a test can change the flags
    // byte alone.
    info.u16(crcOf(directory + info.s));
    return "QRNX" + areas + directory + info.s + static_cast<char>(archiveFlags) + "QRNX";
}

// The fixture shares its name with the class it tests. Inside this unnamed namespace plain DirIO
// means the fixture, and the tested class has to be written quirn::DirIO, as the io member does.
class DirIO : public ::testing::Test {
protected:
    void SetUp() override
    {
        archive.choice = 'V';
        path = dir.file("TEST.qrn");
        std::strcpy(archive.fileName, path.c_str());
    }
    void TearDown() override
    {
        // Goes first, because archive.fd may hold the same descriptor as inputFd. closeInput
        // clears that copy, and the loop below then closes just what is still open.
        closeInput();
        for (int *fd : {&archive.fd, &archive.dirFile.fd, &archive.errorFile.fd}) {
            if (*fd != -1)
                ::close(*fd);
            *fd = -1;
        }
    }
    void closeInput()
    {
        // One descriptor can be known to the input stream, the output stream and the archive state
        // at once. It is closed once here and then forgotten wherever it is held; inputFd is
        // cleared last because the comparisons need its old value.
        if (inputFd != -1)
            ::close(inputFd);
        if (streams.out.fd() == inputFd)
            streams.out.use(-1);
        if (archive.fd == inputFd)
            archive.fd = -1;
        streams.in.use(-1);
        inputFd = -1;
    }

    int addDir(const char *name, int parent, uint32_t time = 1000)
    {
        // addDirName puts the new directory under the current one, so the parent has to be made
        // current first. The index returned is the one to pass as parent or dirIndex later on.
        tree.setArchiveCwd(parent);
        tree.addDirName(name, time);
        return tree.currEntry;
    }
    void addDirRecord(int index, uint16_t tagID, const std::string &data)
    {
        // The record belongs to the directory that is current when addDirData runs. The tag header
        // is written first and the raw bytes must follow at once; both lengths are equal because
        // the data is passed as it is.
        tree.setArchiveCwd(index);
        io.addDirData(tagID, 0, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(data.size()));
        for (unsigned char c : data)
            streams.dir.putByte(c);
    }
    FILEHDR *addMember(const char *name, int dirIndex, uint32_t length, uint16_t hdrFlags = 5,
                       uint16_t fileType = 0, uint8_t extraByte = 0, uint16_t linkID = 0,
                       uint32_t auxDataLen = 0)
    {
        // The name is added before the header, and the header then becomes fileHdrCurrPtr. The
        // unpacked length is set to length + 1 so that a mix-up of the two length fields shows: a
        // member of 3 data bytes claims 4 bytes unpacked.
        tree.addFileName(static_cast<uint16_t>(dirIndex), fileType, name);
        FILEHEADER header{123456789, length + 1, length, auxDataLen, static_cast<uint16_t>(dirIndex),
                          hdrFlags};
        tree.addFileHeader(header, fileType, extraByte, linkID);
        return tree.fileHdrCurrPtr;
    }

    // Writes the tree in memory as the archive file (filler member data)
    // and returns the file's bytes, empty when the writer deleted it.
    std::string writeArchive(const std::string &target = "")
    {
        // Writes magic and filler itself and leaves the directory and trailer to writeArcDir. The
        // tree must be complete by then, as fileDataOffset decides how much filler goes in front
        // of the directory.
        std::string file = target.empty() ? path : target;
        int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_NE(fd, -1);
        streams.out.use(fd);
        // The writer has to know the output file by descriptor and name to be able to delete it,
        // which it does when the tree is empty.
        archive.errorFile.fd = fd;
        std::strcpy(archive.errorFile.name, file.c_str());
        // A fresh output stream; directory data already buffered stays.
        streams.out.reset();
        for (char c : std::string("QRNX") + fillerData(tree.fileDataOffset))
            streams.out.putByte(static_cast<unsigned char>(c));
        // The directory-data file lives until the archive is finished.
        auto result = test::runCaptured([this] {
            io.writeArcDir();
            io.closeDirDataFile();
        });
        // Exit level -1 stands for code that ran to its end without leaving through the error
        // exit; the tests expect it wherever an operation should succeed.
        EXPECT_EQ(result.exitLevel, -1) << result.output;
        ::close(fd);
        streams.out.use(-1);
        archive.errorFile.fd = -1;
        // The file is looked up by name, because the writer may have removed it. An empty result
        // thus means that there is no archive.
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0 ? test::readFile(file) : std::string();
    }
    void putFile(const std::string &bytes) { dir.write("TEST.qrn", bytes); }
    // Reads the archive file's directory into a fresh tree.
    test::RunResult readBack(bool forChange = false, const std::string &keys = "", int openFlags = O_RDWR)
    {
        // Closing comes before the reset and the new opening, so no stream keeps a descriptor of
        // the previous round. With O_RDWR the reader is able to cut the file;
        // ReadOnlyArchiveKeepsItsPadding passes O_RDONLY to prevent that.
        closeInput();
        io.reset();
        inputFd = ::open(path.c_str(), openFlags);
        EXPECT_NE(inputFd, -1);
        streams.in.use(inputFd);
        // Supplies the answers to the reader's questions and has to stay alive until the captured
        // call is done. With forChange set, the directory data is also copied to TEST.$$2, which
        // several tests inspect.
        test::StdinKeys answers(keys);
        return test::runCaptured([this, forChange] { io.readArcDir(forChange); });
    }

    static std::string showName(const char *name, bool wide)
    {
        if (!wide)
            return name;
        // A wide name is printed as its 16-bit units in hexadecimal, so 0x64 0x444 gives [64 444].
        // This keeps it apart from a plain name in the tree description.
        std::ostringstream out;
        out << "[" << std::hex;
        // Looking one unit ahead for the blank stays within the name, since the current unit is
        // not the terminator and at least that one follows.
        for (const auto *unit = reinterpret_cast<const uint16_t *>(name); *unit != 0; unit++)
            out << *unit << (unit[1] != 0 ? " " : "");
        out << "]";
        return out.str();
    }
    std::string dirPath(int index)
    {
        std::string result;
        // Climbs from the directory to the root and puts each name in front, so the root itself
        // gives an empty string. The loop ends only if the parents lead to 0; an entry that were
        // its own parent would keep it running.
        for (; index != 0; index = tree.getParent(index)) {
            std::string component(1, '/');
            component += showName(tree.getDirName(index), hasWideName(tree.dirHdr(index)));
            result.insert(0, component);
        }
        return result;
    }
    // The tree by paths, so that it compares equal across renumbering.
    std::string describe()
    {
        // Directory indices may change when the archive is written and read, so the lines carry
        // paths and are sorted. The mask 0x3F leaves out the upper two header bits, which describe
        // the record's form and not the directory: 0x79 is shown as f57.
        std::vector<std::string> dirs;
        for (int index = tree.getFirstDir(); index != DIR_END; index = tree.getNextDir()) {
            const DIRHDR *d = tree.dirHdr(index);
            std::ostringstream line;
            line << "D " << dirPath(index) << " t" << d->dirTime << " a" << d->auxDataLen << " f"
                 << (d->dirHdrFlags & 0x3F) << " y" << d->dirType << " l" << d->linkID << "\n";
            dirs.push_back(line.str());
        }
        std::sort(dirs.begin(), dirs.end());
        std::ostringstream out;
        for (const auto &line : dirs)
            out << line;
        // Members are listed in chain order without sorting, so a changed member order makes two
        // descriptions differ. The mask 0x0FFF drops the four bits that choose field widths:
        // 0x1E05 is shown as h3589.
        for (const FILEHDR *m = tree.fileHdrStartPtr; m != nullptr; m = m->next) {
            out << "F " << dirPath(m->dirIndex) << "/" << showName(m->memberName, hasWideName(m))
                << " t" << m->fileTime << " n" << m->fileLen << " d" << m->dataLength << " a"
                << m->auxDataLen << " h" << (m->hdrFlags & 0x0FFF) << " y" << m->fileType << " o"
                << m->dataOffset << " l" << m->linkID;
            // The low bits of the first byte count the bytes behind it. The loop runs up to and
            // including that count because it prints the first byte too: 0x32 with two bytes
            // behind it gives x50 x238 x255.
            if (m->extraInfo != nullptr)
                for (int i = 0; i <= (m->extraInfo[0] & EXTRA_COUNT); i++)
                    out << " x" << int(m->extraInfo[i]);
            out << "\n";
        }
        return out.str();
    }
    bool exists(const std::string &name)
    {
        struct stat info {};
        return ::stat(dir.file(name).c_str(), &info) == 0;
    }

    // A small archive: a directory and two members.
    std::string makeSmallArchive()
    {
        // The members hold 20 + 30 = 50 data bytes. DamagedArchives has that 50 in its calculation
        // of the directory length, so both must change together.
        int sub = addDir("sub", 0);
        addMember("one", 0, 20);
        addMember("two", sub, 30);
        return writeArchive();
    }

    test::TempDir dir;
    std::string path;
    // The members below are built in this order and hold references to the earlier ones: the
    // console to the options, the tree to the options and the input stream, io to nearly
    // everything. Moving io up would hand it objects that do not exist yet.
    Options options;
    ArchiveState archive;
    Streams streams;
    Console console{options};
    ArcDir tree{options, streams.in};
    quirn::DirIO io{tree, options, archive, streams.in, streams.out, streams.dir, streams.crc, console};
    // The descriptor readBack opened, or -1 when no input is open.
    int inputFd = -1;
};

// Checks how the header picks the narrowest form that holds its values. Flag 0x8000 widens the
// unpacked length to 4 bytes and 0x4000 the data length. The bits 0x3000 choose the directory
// index and attribute length: 0 leaves both out, 1 gives a byte each, 2 a byte and a word, 3 a
// word and 4 bytes.
TEST_F(DirIO, FileHeaderSizeClasses)
{
    struct Case {
        FILEHEADER header;
        uint16_t fileType;
        uint8_t extraByte;
        std::string expected;
    };
    // Four different bytes, so that a wrong byte order in the time cannot go unnoticed.
    const uint32_t t = 0x01020304;
    // The cases sit on the limits: 65535 still fits a word and 65536 does not, directory 255 fits
    // a byte and 256 does not. The last case comes with stale width bits 0x3000 although index and
    // attribute length are 0, and the header must be written as 0x0C05. Its second extra byte is
    // not set by the test and has to come out as zero.
    const Case cases[] = {
        {{t, 65535, 10, 0, 0, 5}, 0, 0, Bytes().u16(0x0005).u32(t).u16(65535).u16(10).s},
        {{t, 65536, 10, 0, 0, 5}, 0, 0, Bytes().u16(0x8005).u32(t).u32(65536).u16(10).s},
        {{t, 10, 65536, 0, 0, 5}, 0, 0, Bytes().u16(0x4005).u32(t).u16(10).u32(65536).s},
        {{t, 10, 10, 200, 255, 5}, 0, 0, Bytes().u16(0x1005).u8(255).u8(200).u32(t).u16(10).u16(10).s},
        {{t, 10, 10, 200, 256, 5}, 0, 0,
         Bytes().u16(0x3005).u16(256).u32(200).u32(t).u16(10).u16(10).s},
        {{t, 10, 10, 300, 3, 5}, 0, 0, Bytes().u16(0x2005).u8(3).u16(300).u32(t).u16(10).u16(10).s},
        {{t, 10, 10, 70000, 0, 5}, 0, 0,
         Bytes().u16(0x3005).u16(0).u32(70000).u32(t).u16(10).u16(10).s},
        {{t, 10, 10, 0, 1, 5}, 0, 0, Bytes().u16(0x1005).u8(1).u8(0).u32(t).u16(10).u16(10).s},
        {{t, 10, 10, 0, 0, 0x3C05 | HDR_FILETYPE | HDR_EXTRAINFO}, 2, EXTRA_LINKID | 2,
         Bytes().u16(0x0C05).u32(t).u16(10).u16(10).u16(2).u8(0x22).u16(0x4242).u8(0xAB).u8(0).s},
    };
    for (const auto &c : cases) {
        io.reset();
        tree.addFileHeader(c.header, c.fileType, c.extraByte, 0x4242);
        if (tree.fileHdrCurrPtr->extraInfo != nullptr && (c.extraByte & EXTRA_COUNT) != 0)
            tree.fileHdrCurrPtr->extraInfo[1] = 0xAB;
        // Set again after adding, so that the index under test is written whatever addFileHeader
        // made of it. No directory 255 or 256 was added to this tree.
        tree.fileHdrCurrPtr->dirIndex = c.header.dirIndex;
        int fd = ::open(dir.file("header").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        streams.out.use(fd);
        streams.out.reset();
        int size = io.writeFileHeader(tree.fileHdrCurrPtr);
        streams.out.flush();
        ::close(fd);
        streams.out.use(-1);
        std::string written = test::readFile(dir.file("header"));
        EXPECT_EQ(written, c.expected) << "fileLen " << c.header.fileLen << " dir " << c.header.dirIndex;
        EXPECT_EQ(size, static_cast<int>(written.size()));
        // Three sizes must agree: the bytes in the file, the writer's return value and
        // computeHeaderSize. The first case has 2 + 4 + 2 + 2 = 10 bytes, the one with directory
        // 256 has 2 + 2 + 4 + 4 + 2 + 2 = 16.
        EXPECT_EQ(size, computeHeaderSize(c.header, c.extraByte));
    }
}

TEST_F(DirIO, WrittenLayoutByteForByte)
{
    int sub = addDir("d", 0, 0x11111111);
    addMember("a", 0, 3);
    addMember("b", sub, 2);
    archive.facts.unitCompressed = true;
    std::string written = writeArchive();

    Bytes directory;
    // A directory directly under the root and without attribute data needs neither parent nor
    // length, so its record is the flags byte and the time. The root gets no record and is not
    // counted.
    directory.u8(0x00).u32(0x11111111);
    directory.u16(0x0005).u32(123456789).u16(4).u16(3);
    directory.u16(0x1005).u8(1).u8(0).u32(123456789).u16(3).u16(2);
    // Names come after all records, directories first and then members, each group in record
    // order.
    directory.str("d").str("a").str("b");
    // The trailer flags are 0x70 and not the usual 0x60 because unitCompressed was set above. The
    // filler is the 3 + 2 data bytes of the two members.
    EXPECT_EQ(written, makeArchive(fillerData(5), directory.s, 1, 2, 0x70));
}

TEST_F(DirIO, EmptyArchiveIsDeleted)
{
    EXPECT_EQ(writeArchive(), "");
    EXPECT_FALSE(exists("TEST.qrn"));
    EXPECT_EQ(archive.errorFile.fd, -1);
}

TEST_F(DirIO, WrittenDirectoryReadsBackAsTheSameTree)
{
    int alpha = addDir("alpha", 0, 1);
    int beta = addDir("beta", 0, 2);
    int gamma = addDir("gamma", alpha, 3);  // made after beta, written before it
    int delta = addDir("delta", gamma, 4);
    int last = beta;
    // These bring the tree to 304 directories, so that directory numbers no longer fit one byte
    // and the wide header form is used for the member in the last one.
    for (int i = 0; i < 300; i++) {
        char name[8];
        std::snprintf(name, sizeof name, "d%03d", i);
        last = addDir(name, beta, 100 + i);
    }
    addDirRecord(alpha, TAG_OS2_EA, "abc");
    addDirRecord(delta, TAG_LONGNAME, std::string(300, 'L'));
    tree.dirHdr(gamma)->dirType = 0x1234;
    tree.dirHdr(gamma)->dirHdrFlags = DIRHDR_DIRTYPE | 0x05;

    addMember("readme", 0, 50);
    // The same name in the same directory with another file type, which must stay a separate
    // member.
    addMember("readme", 0, 60, 5 | HDR_FILETYPE, 2);
    addMember("big", gamma, 65536, 0x0045);
    tree.fileHdrCurrPtr->fileLen = 70000;
    addMember("text", delta, 10, 5 | HDR_TEXT, 0, 0, 0, 200);
    FILEHDR *linked = addMember("linked", delta, 4, 5 | HDR_EXTRAINFO, 0,
                                EXTRA_ENCRYPTED | EXTRA_LINKID | 2, 0x4242);
    linked->extraInfo[1] = 0xAB;
    linked->extraInfo[2] = 0xCD;
    addMember("deep", last, 7, 5, 0, 0, 0, 1000);
    addMember("empty", beta, 0);

    // Taken before writing, because readBack throws this tree away.
    std::string before = describe();
    std::string written = writeArchive();
    ASSERT_FALSE(written.empty());
    EXPECT_FALSE(exists("TEST.$$2"));

    auto result = readBack(true);
    EXPECT_EQ(result.exitLevel, -1) << result.output;
    EXPECT_EQ(result.output, "");
    EXPECT_FALSE(tree.arcdirCorrupted);
    EXPECT_EQ(describe(), before);
    // The expected string is split in front of abc because those letters are hexadecimal digits
    // and would be swallowed by the escape \x03. Its length is 4 + 3 + 5 = 12. The 300-byte record
    // needs the tag form with a two-byte length, 0x012C.
    EXPECT_EQ(test::readFile(dir.file("TEST.$$2")),
              std::string("\xFF\xC0\x04\x03" "abc" "\xFF\xD0\x02\x01\x2C", 12) + std::string(300, 'L'));
    // After reading, a parent has a smaller index than its children. Here gamma was made after
    // beta, so the writer has to arrange the directories itself.
    for (int index = 1; index <= tree.lastEntry(); index++)
        EXPECT_LT(tree.getParent(index), index);

    closeInput();
    // The tree just read is written over the same file, which is why the input is closed first.
    // Equal bytes show that the order chosen by the first writing is kept by the second.
    EXPECT_EQ(writeArchive(), written);
    EXPECT_FALSE(exists("TEST.$$2"));
}

// An archive as another system may write it: names in 16-bit units, type and
// link words, extra bytes, flag bits this system does not set.
TEST_F(DirIO, ForeignArchiveReadsAndWritesBackUnchanged)
{
    // The upper ten bits of 0x0284 are the tag, 10, and the lower six the length, 4. With the two
    // header bytes the record takes 6 bytes, which is the attribute length the first directory
    // claims.
    std::string records = Bytes().u16(0x0284).u32(0x11223344).s;
    Bytes directory;
    directory.u8(0x79).u8(0).u8(6).u32(0x01020304).u16(7).u16(9);
    directory.u8(0x42).u8(1).u8(0).u32(5);
    // The member lies in directory 2 and has type 3. The byte 0x32 announces two extra bytes and a
    // link number, and the link 0x0101 is written in front of the extra bytes.
    directory.u16(0x1E05).u8(2).u8(0).u32(77).u16(4).u16(4).u16(3).u8(0x32).u16(0x0101).u8(0xEE).u8(0xFF);
    directory.u16(0x0041).u32(88).u16(0x100).u16(6);
    // A wide name is stored in 16-bit units and ends with a whole zero unit, while the plain name
    // behind it ends with one zero byte. The reader must choose by the header flags or lose its
    // place in the names.
    directory.u16(0x64).u16(0x444).u16(0).str("sub");
    directory.u16(0x78).u16(0x2603).u16(0).str("plain");
    std::string archive = makeArchive(fillerData(10) + records, directory.s, 2, 2);
    putFile(archive);

    auto result = readBack(true);
    EXPECT_EQ(result.exitLevel, -1) << result.output;
    EXPECT_FALSE(tree.arcdirCorrupted);
    EXPECT_EQ(describe(),
              "D  t0 a0 f0 y0 l0\n"
              "D /[64 444] t16909060 a6 f57 y7 l9\n"
              "D /[64 444]/sub t5 a0 f2 y0 l0\n"
              "F /[64 444]/sub/[78 2603] t77 n4 d4 a0 h3589 y3 o0 l257 x50 x238 x255\n"
              "F /plain t88 n256 d6 a0 h65 y0 o4 l0\n");
    closeInput();
    EXPECT_EQ(writeArchive(), archive);
}

TEST_F(DirIO, DamagedArchives)
{
    std::string good = makeSmallArchive();
    ASSERT_FALSE(good.empty());
    // Offset of the trailer, from which the damaged variants are patched.
    const size_t info = good.size() - TRAILER_SIZE;
    auto withDirLength = [&](uint32_t length) {
        std::string bytes = good;
        bytes.replace(info + 4, 4, Bytes().u32(length).s);
        return bytes;
    };
    auto withByte = [&](size_t at, uint8_t value) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(value);
        return bytes;
    };
    // The directory length as stored: the whole file without the trailer, the 4-byte magic and the
    // 50 bytes of member data. One case adds 51 to it, which moves the directory's start from
    // offset 54 back to 3, the last byte of the magic.
    uint32_t dirLength = static_cast<uint32_t>(good.size()) - TRAILER_SIZE - 4 - 50;
    struct Case {
        const char *what;
        std::string bytes;
        std::string keys;
        int exitLevel;
        const char *output;
    };
    // A file without the right ending gives exit level 104 and an impossible directory length
    // gives 11. Wrong CRCs and odd versions lead to a question: 9 follows a no, -1 a yes. With the
    // keys "xy" the x is passed over. The byte at info - 3 is the w of the last name, so the
    // directory still parses and the CRC alone betrays it.
    const Case cases[] = {
        {"last byte cut", good.substr(0, good.size() - 1), "", 104, "Not an QUIRN archive"},
        {"cut in the middle", good.substr(0, good.size() / 2), "", 104, "Not an QUIRN archive"},
        {"14 bytes", good.substr(0, 14), "", 104, "Not an QUIRN archive"},
        {"1025 bytes of padding", good + std::string(1025, '\x1A'), "", 104, "Not an QUIRN archive"},
        {"padding after no magic", good.substr(0, good.size() - 1) + std::string(10, '\x1A'), "", 104,
         "Not an QUIRN archive"},
        {"negative directory length", withDirLength(0x80000000u), "", 11, "Archive directory corrupted"},
        {"directory longer than the file", withDirLength(static_cast<uint32_t>(good.size())), "", 11,
         "Archive directory corrupted"},
        {"directory starting inside the magic", withDirLength(dirLength + 51), "", 11,
         "Archive directory corrupted"},
        {"flipped CRC, yes", withByte(info + 9, static_cast<uint8_t>(good[info + 9] ^ 1)), "xy", -1,
         "Warning: Archive directory corrupted. Continue [y/n] Y\n\n"},
        {"flipped CRC, no", withByte(info + 9, static_cast<uint8_t>(good[info + 9] ^ 1)), "n", 9,
         "Warning: Archive directory corrupted. Continue [y/n] N\n"},
        {"flipped directory byte", withByte(info - 3, 'X'), "y", -1, "Archive directory corrupted"},
        {"prototype version", withByte(good.size() - 5, 0x00), "y", -1,
         "Warning: Please upgrade to a non-prototype QUIRN release. Continue [y/n] "},
        {"prototype version, no", withByte(good.size() - 5, 0x00), "n", 9, "Please upgrade"},
        {"unknown version", withByte(good.size() - 5, 0x20), "y", -1,
         "Warning: Orlan has been messing with the filekludge again. Continue [y/n] "},
    };
    for (const auto &c : cases) {
        putFile(c.bytes);
        auto result = readBack(false, c.keys);
        EXPECT_EQ(result.exitLevel, c.exitLevel) << c.what << ": " << result.output;
        EXPECT_NE(result.output.find(c.output), std::string::npos) << c.what << ": " << result.output;
    }
}

TEST_F(DirIO, EofPaddingIsCutOff)
{
    std::string good = makeSmallArchive();
    std::string tree = describe();
    // Runs from a single byte to the longest padding the reader accepts; DamagedArchives has 1025
    // bytes refused.
    for (int padding : {1, 300, MAX_EOF_PADDING}) {
        putFile(good + std::string(static_cast<size_t>(padding), '\x1A'));
        auto result = readBack(false);
        EXPECT_EQ(result.exitLevel, -1) << result.output;
        EXPECT_EQ(result.output, "Warning: Truncated " + std::to_string(padding) + " bytes of EOF padding\n");
        EXPECT_EQ(io.paddingSize, 0);
        EXPECT_EQ(describe(), tree);
        // The descriptor is writable, so the padding is cut from the file itself and paddingSize
        // is back at 0.
        EXPECT_EQ(test::readFile(path), good);
    }
}

TEST_F(DirIO, ReadOnlyArchiveKeepsItsPadding)
{
    std::string good = makeSmallArchive();
    std::string tree = describe();
    std::string padded = good + std::string(300, '\x1A');
    putFile(padded);
    auto result = readBack(false, "", O_RDONLY);
    EXPECT_EQ(result.exitLevel, -1) << result.output;
    EXPECT_EQ(result.output, "");
    // The file could not be cut, so the padding stays counted: the trailer has to be looked for
    // 300 bytes before the end of the file. No warning appears, as nothing was truncated.
    EXPECT_EQ(io.paddingSize, 300);
    EXPECT_EQ(describe(), tree);
    EXPECT_EQ(test::readFile(path), padded);
}

TEST_F(DirIO, TrailerFlagsAndCommands)
{
    std::string good = makeSmallArchive();
    // One byte is enough, since the trailer's CRC does not cover the flags.
    auto withFlags = [&](uint8_t archiveFlags) {
        std::string bytes = good;
        bytes[bytes.size() - 5] = static_cast<char>(archiveFlags);
        return bytes;
    };
    // The reader records what the trailer says in the archive state and
    // leaves the user's flags alone, except that an encrypted archive makes
    // the run one that decrypts. A directory without its encryption
    // information block cannot be read.
    Security security(options, console);
    streams.in.setCipher(&security.cipher());
    streams.in.setEncryption(&security);
    security.initCrypt('V');
    // What the trailer says goes into the archive's facts; the options stay
    // as they were given.
    struct Case {
        const char *what;
        uint8_t archiveFlags;
        char command;
        uint16_t flags;
        uint16_t cryptFlags;
        bool unitBefore;
        int exitLevel;
        bool unitAfter;
        bool encryptedAfter;
    };
    // Exit level 201 refuses a command that would change such an archive, including an extraction
    // with FLAG_MOVE. Level 205 is reached by commands that just read an archive marked encrypted,
    // as these files have no encryption information block. The bits seen here are 0x10 for unit
    // compression, 0x08 for encryption, and 0x01 and 0x02 for multipart archives.
    const Case cases[] = {
        {"unit-compressed, list", 0x70, 'V', 0, 0, false, -1, true, false},
        {"unit-compressed, add", 0x70, 'A', 0, 0, false, 201, true, false},
        {"unit-compressed, delete", 0x70, 'D', 0, 0, false, 201, true, false},
        {"unit-compressed, moving extraction", 0x70, 'X', FLAG_MOVE, 0, false, 201, true, false},
        {"plain clears unit compression", 0x60, 'X', FLAG_UNIT_COMPRESS, 0, true, -1, false, false},
        {"encrypted, add", 0x68, 'A', 0, 0, false, 201, false, false},
        {"encrypted, replace", 0x68, 'R', 0, 0, false, 201, false, false},
        {"encrypted, moving extraction", 0x68, 'X', FLAG_MOVE, 0, false, 201, false, false},
        {"encrypted, list", 0x68, 'V', 0, 0, false, 205, false, true},
        {"encrypted, members encrypted", 0x68, 'T', 0, CRYPT_PASSWORD_FILES, false, 205, false, true},
        {"encrypted, public key", 0x68, 'X', 0, CRYPT_PUBKEY_ALL, false, 205, false, true},
        {"multipart part, delete", 0x01 | 0x60, 'D', 0, 0, false, 201, false, false},
        {"multipart last part, add", 0x02 | 0x60, 'A', 0, 0, false, 201, false, false},
        {"multipart last part, moving extraction", 0x02 | 0x60, 'X', FLAG_MOVE, 0, false, 201, false, false},
        {"whole-archive password, extract", 0x60, 'X', 0, CRYPT_PASSWORD_ALL, false, -1, false, false},
        {"whole-archive key, list", 0x60, 'V', 0, CRYPT_PUBKEY_ALL | SIGN_FILES, false, -1, false, false},
        {"whole-archive password, delete", 0x60, 'D', 0, CRYPT_PASSWORD_ALL, false, 201, false, true},
    };
    for (const auto &c : cases) {
        putFile(withFlags(c.archiveFlags));
        archive.choice = c.command;
        options.flags = c.flags;
        options.cryptFlags = c.cryptFlags;
        // Reading changes the facts and the wipe mark, so each case starts from what its own
        // options give. Otherwise an encrypted case would leave its marks to the next one.
        archive.facts = ArchiveFacts::of(options);
        archive.facts.unitCompressed = c.unitBefore;
        archive.wipes = false;
        auto result = readBack(false);
        EXPECT_EQ(result.exitLevel, c.exitLevel) << c.what << ": " << result.output;
        EXPECT_EQ(options.flags, c.flags) << c.what;
        EXPECT_EQ(options.cryptFlags, c.cryptFlags) << c.what;
        EXPECT_EQ(archive.facts.unitCompressed, c.unitAfter) << c.what;
        EXPECT_EQ(archive.facts.encryptedWhole, c.encryptedAfter) << c.what;
        // An archive encrypted as a whole that is read makes the run wipe.
        EXPECT_EQ(archive.wipes, c.encryptedAfter && c.exitLevel != 201) << c.what;
    }
}

TEST_F(DirIO, RepairsOfABadDirectory)
{
    // Directory 1 claims parent 1 (itself), directory 2 parent 9, the member
    // directory 5; all land in the root.
    Bytes directory;
    // Flag 0x40 adds a parent byte and an attribute-length byte in front of the time. The CRC
    // matches this directory, so the corruption has to be noticed from the indices themselves.
    directory.u8(0x40).u8(1).u8(0).u32(1);
    directory.u8(0x40).u8(9).u8(0).u32(2);
    directory.u16(0x1005).u8(5).u8(0).u32(3).u16(1).u16(1);
    directory.str("a").str("b").str("m");
    putFile(makeArchive(fillerData(1), directory.s, 2, 1));
    auto result = readBack(false, "y");
    EXPECT_EQ(result.exitLevel, -1) << result.output;
    EXPECT_TRUE(tree.arcdirCorrupted);
    EXPECT_NE(result.output.find("Archive directory corrupted"), std::string::npos);
    EXPECT_EQ(describe(), "D  t0 a0 f0 y0 l0\nD /a t1 a0 f0 y0 l0\nD /b t2 a0 f0 y0 l0\n"
                          "F /m t3 n1 d1 a0 h5 y0 o0 l0\n");
}

TEST_F(DirIO, DataClaimingMoreRoomThanThereIsIsCorruption)
{
    // The first directory claims 100 data bytes where 10 exist. The second adds up to 0xFFFFFFFF +
    // 11, which is 10 in 32 bits and would look exactly right; the sum has to be checked without
    // letting it wrap.
    Bytes tooLong, wrapping;
    tooLong.u16(0x0005).u32(3).u16(100).u16(100).str("m");
    // Lengths that wrap around to exactly the data there is.
    wrapping.u16(0xC005).u32(3).u32(0xFFFFFFFF).u32(0xFFFFFFFF).u16(0x0005).u32(3).u16(11).u16(11);
    wrapping.str("m").str("n");
    const std::pair<std::string, uint16_t> cases[] = {{tooLong.s, 1}, {wrapping.s, 2}};
    for (const auto &[directory, fileCount] : cases) {
        putFile(makeArchive(fillerData(10), directory, 0, fileCount));
        auto result = readBack(false, "y");
        EXPECT_EQ(result.exitLevel, -1);
        EXPECT_TRUE(tree.arcdirCorrupted);
        EXPECT_NE(result.output.find("Archive directory corrupted"), std::string::npos);
    }
}

TEST_F(DirIO, GarbageDirectoriesNeverCrash)
{
    // A sound directory to damage, besides directories of random bytes.
    int a = addDir("a", 0);
    int b = addDir("b", a);
    addDir("c", 0);
    addMember("one", 0, 30);
    addMember("two", a, 20, 5 | HDR_EXTRAINFO, 0, EXTRA_LINKID | 1, 7);
    addMember("three", b, 10, 5 | HDR_FILETYPE, 2);
    const uint32_t dataLength = tree.fileDataOffset;
    std::string sound = writeArchive();
    // No directory has a data record here, so the directory starts right behind the member data,
    // and its length is what remains without trailer, magic and data.
    const size_t soundLength = sound.size() - TRAILER_SIZE - 4 - dataLength;
    const std::string soundDirectory = sound.substr(4 + dataLength, soundLength);

    // A fixed seed gives the same 400 directories on every run, so a round number in a failure
    // message can be reproduced.
    std::mt19937 random(20240611);
    std::string writtenPath = dir.file("REWRITE.qrn");
    int rewritten = 0;
    for (int round = 0; round < 400; round++) {
        std::string directory;
        uint16_t dirCount = 3, fileCount = 3;
        // Even rounds overwrite one to four bytes of the sound directory. Odd rounds use random
        // bytes with many zeros among them, so that names come to an end, and counts that are
        // mostly below 20 but sometimes as large as 16 bits allow.
        if (round % 2 == 0) {
            directory = soundDirectory;
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; flips--)
                directory[random() % directory.size()] = static_cast<char>(random());
        } else {
            directory.assign(random() % 200, '\0');
            for (char &c : directory)
                c = static_cast<char>(random() % 4 == 0 ? 0 : random());
            dirCount = static_cast<uint16_t>(random() % 3 == 0 ? random() : random() % 20);
            fileCount = static_cast<uint16_t>(random() % 3 == 0 ? random() : random() % 20);
        }
        // makeArchive computes a CRC over the damaged bytes, so the damage reaches the code that
        // parses records and names and is not caught at the door.
        putFile(makeArchive(fillerData(dataLength), directory, dirCount, fileCount));
        // Enough yes answers for the questions a damaged directory raises, so that reading goes on
        // as far as it can.
        auto result = readBack(false, std::string(8, 'y'));
        ASSERT_TRUE(result.exitLevel == -1 || result.exitLevel == 2) << round << ": " << result.output;
        uint64_t described = 0;
        // Summed in 64 bits, since a few damaged lengths near 4 GB would wrap a 32-bit sum to a
        // small number and get past the limit below.
        for (const FILEHDR *m = tree.fileHdrStartPtr; m != nullptr; m = m->next)
            described += static_cast<uint64_t>(m->dataLength) + m->auxDataLen;
        // writeArchive writes a filler byte for each byte claimed, hence the limit. Trees with
        // directory data are left out because there are no records to write for them.
        if (result.exitLevel != -1 || described > 100000 || tree.dirDataOffset != 0)
            continue;
        // Whatever was loaded is written as a sound archive.
        closeInput();
        if (writeArchive(writtenPath).empty())
            continue;
        rewritten++;
        std::string tree = describe();
        // readBack opens whatever path names, so it points to the rewritten file for one call and
        // back afterwards. The second reading must ask nothing and give the same tree.
        path = writtenPath;
        auto again = readBack(false);
        path = dir.file("TEST.qrn");
        EXPECT_EQ(again.exitLevel, -1) << round << ": " << again.output;
        EXPECT_EQ(again.output, "") << round;
        EXPECT_EQ(describe(), tree) << round;
    }
    // Makes sure that the rewriting part really ran in a fair share of the rounds and was not
    // skipped each time.
    EXPECT_GT(rewritten, 50);
}

TEST_F(DirIO, RestoreAfterAFailedAddition)
{
    int keep = addDir("keep", 0);
    addDirRecord(keep, TAG_OS2_EA, "attributes");
    addMember("first", 0, 100);
    addMember("second", keep, 20);
    std::string original = writeArchive();

    archive.choice = 'A';
    closeInput();
    io.reset();
    archive.fd = ::open(path.c_str(), O_RDWR);
    ASSERT_NE(archive.fd, -1);
    // Reading and writing share one descriptor, and with it one file position, so the position is
    // set by lseek before the new data is written.
    streams.in.use(archive.fd);
    streams.out.use(archive.fd);
    {
        test::StdinKeys none("");
        ASSERT_EQ(test::runCaptured([this] { io.readArcDir(true); }).exitLevel, -1);
    }
    // The offset just behind the last member's data, counted without the magic: 100 + 20 = 120
    // here. This and the two list ends saved next mark what belongs to the old archive, and must
    // be taken before anything is added.
    archive.oldArcEnd = static_cast<int32_t>(tree.fileHdrCurrPtr->dataOffset + tree.fileHdrCurrPtr->dataLength +
                                             tree.fileHdrCurrPtr->auxDataLen);
    tree.getArcdirState(tree.oldHdrlistEnd, tree.oldDirEnd);

    // New members and a new directory written over the old directory.
    ASSERT_NE(::lseek(archive.fd, archive.oldArcEnd + 4, SEEK_SET), -1);
    streams.out.reset();
    int added = addDir("added", keep);
    addDirRecord(added, TAG_LONGNAME, "long name");
    addMember("third", added, 5000);
    for (int i = 0; i < 5000; i++)
        streams.out.putByte(i);
    streams.out.flush();
    // If the file were still unchanged at this point, the comparison at the end would prove
    // nothing.
    ASSERT_NE(test::readFile(path), original);

    // As the error routine does: the roll-back, then the temporary files go.
    auto result = test::runCaptured([this] {
        io.restoreArchiveDirectory();
        archive.fd = -1;
        Security security(options, console);
        Destination destination;
        Recovery(archive, streams.dir, io, security, destination, console).closeFiles();
    });
    EXPECT_EQ(result.exitLevel, -1) << result.output;
    streams.in.use(-1);
    streams.out.use(-1);
    // Equality also covers the length: the file had grown by the new member's 5000 bytes and has
    // to shrink back to its old end.
    EXPECT_EQ(test::readFile(path), original);
    EXPECT_FALSE(exists("TEST.$$2"));
}

TEST_F(DirIO, DirectoryDataFileIsCreatedExclusively)
{
    int sub = addDir("sub", 0);
    addDirRecord(sub, TAG_OS2_EA, "xyz");
    addMember("m", sub, 4);
    writeArchive();
    // A stale file of that name is replaced, not appended to.
    dir.write("TEST.$$2", "stale contents");
    auto result = readBack(true);
    EXPECT_EQ(result.exitLevel, -1) << result.output;
    // Four bytes of tag header and the three of data. No split of the literal is needed here,
    // because x is not a hexadecimal digit and ends the escape.
    EXPECT_EQ(test::readFile(dir.file("TEST.$$2")), std::string("\xFF\xC0\x04\x03xyz", 7));
}

}  // namespace
}  // namespace quirn
