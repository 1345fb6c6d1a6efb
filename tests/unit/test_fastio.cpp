// The buffered streams, their hooks, the CRC and the text translations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "crypt/mdc.h"
#include "front/cli.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/posix.h"
#include "testutil.h"

namespace quirn {
namespace {

class Streams : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::installTestExitHandler();
        initFastIO();
        flags = 0;
        xlateFlags = 0;
        multipartFlags = 0;
        outputIntercept = 1;
    }
    void TearDown() override
    {
        if (_inFD != -1)
            ::close(_inFD);
        if (_outFD != -1)
            ::close(_outFD);
        _inFD = _outFD = -1;
        flags = 0;
    }
    void openInput(const std::string &contents)
    {
        _inFD = ::open(dir.write("in", contents).c_str(), O_RDONLY);
        ASSERT_NE(_inFD, -1);
        resetFastIn();
    }
    void openOutput()
    {
        _outFD = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_NE(_outFD, -1);
        resetFastOut();
    }
    std::string output() { return test::readFile(dir.file("out")); }
    // Writes bytes through the output stream with translation on.
    std::string translate(const std::string &bytes, uint16_t kinds, uint8_t lineEnd)
    {
        openOutput();
        theStreams().out.setTranslation(kinds, lineEnd);
        for (unsigned char c : bytes)
            fputByte(c);
        flushBuffer();
        theStreams().out.setTranslation(0, 0);
        ::close(_outFD);
        _outFD = -1;
        return output();
    }

    test::TempDir dir;
};

uint16_t crcOf(const std::string &text)
{
    crc16 = 0;
    crc16buffer(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
    return crc16;
}

TEST(Crc16, CheckValues)
{
    initCRC16();
    EXPECT_EQ(crcOf("123456789"), 0xBB3D);
    EXPECT_EQ(crcOf("abc"), 0x9738);
    EXPECT_EQ(crcOf(""), 0);
}

TEST_F(Streams, FileOfExactlyOneBufferEndsWithMinusOne)
{
    std::string data(BUFFERSIZE, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 7);
    openInput(data);
    for (int i = 0; i < BUFFERSIZE; i++)
        ASSERT_EQ(fgetByte(), static_cast<uint8_t>(i * 7)) << i;
    EXPECT_EQ(fgetByte(), -1);
    EXPECT_EQ(fgetByte(), -1);
    EXPECT_EQ(fgetWord(), 0xFFFF);
    EXPECT_EQ(fgetLong(), 0xFFFFFFFFu);
}

TEST_F(Streams, BigEndianNumbers)
{
    openInput(std::string("\x12\x34\x89\xAB\xCD\xEF\x01", 7));
    EXPECT_EQ(fgetWord(), 0x1234);
    EXPECT_EQ(fgetLong(), 0x89ABCDEFu);
    EXPECT_EQ(fgetWord(), 0x01FF) << "the missing low byte reads as 0xFF";

    uint8_t buffer[4];
    mputLong(buffer, 0xA1B2C3D4);
    EXPECT_EQ(buffer[0], 0xA1);
    EXPECT_EQ(buffer[3], 0xD4);
    EXPECT_EQ(mgetLong(buffer), 0xA1B2C3D4u);
    mputWord(buffer, 0xBEEF);
    EXPECT_EQ(mgetWord(buffer), 0xBEEF);
}

TEST_F(Streams, SkipSeekWithinAndBeyondTheBuffer)
{
    std::string data(3 * BUFFERSIZE, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i % 251);
    openInput(data);
    skipSeek(10);
    EXPECT_EQ(_inByteCount, 10) << "a short skip moves only the index";
    EXPECT_EQ(fgetByte(), 10);
    skipSeek(BUFFERSIZE + 100);
    EXPECT_EQ(_inByteCount, BUFFERSIZE) << "a long skip forces a refill";
    EXPECT_EQ(fgetByte(), (11 + BUFFERSIZE + 100) % 251);
    skipDist = 5;
    skipToData();
    EXPECT_EQ(skipDist, 0);
    EXPECT_EQ(fgetByte(), (11 + BUFFERSIZE + 100 + 1 + 5) % 251);
}

// Member lengths of a damaged directory add up past what an int holds:
// the pending skip keeps the true sum, and a skip or a logical position
// beyond the largest file offset is a file error, not a wrapped count.
TEST_F(Streams, SkipsAndPositionsBeyondTheLargestOffset)
{
    openInput(std::string(100, 'x'));
    skipDist = 0;
    skipDist += 2033087608u;
    skipDist += 1684366704u;
    EXPECT_EQ(skipDist, 3717454312);
    auto run = test::runCaptured(skipToData);
    EXPECT_EQ(run.exitLevel, 10);
    skipDist = 0;
    EXPECT_EQ(vlseek(INT32_MAX - 1, FILE_BEGIN), -1);
    EXPECT_EQ(vlseek(INT32_MAX - 4, FILE_BEGIN), INT32_MAX);
    EXPECT_EQ(vlseek(2, FILE_BEGIN), 6);
}

TEST_F(Streams, LogicalPositionsSkipTheMagic)
{
    openInput("QRNXabcdef");
    EXPECT_EQ(vlseek(0, 0), 4);
    resetFastIn();
    EXPECT_EQ(fgetByte(), 'a');
    EXPECT_EQ(vlseek(2, 0), 6);
    EXPECT_EQ(vtell(), 6);

    openOutput();
    for (char c : std::string("QRNX"))
        fputByte(c);
    EXPECT_EQ(getCurrPosition(), 0);
    fputLong(1);
    flushBuffer();
    EXPECT_EQ(getCurrPosition(), 4);
    EXPECT_EQ(currLength, 8);
}

TEST_F(Streams, OutputChecksumOverStretchesAcrossBuffers)
{
    openOutput();
    fputByte('x');
    checksumBegin(true);
    std::string data(BUFFERSIZE * 2 + 77, '\0');
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<char>(i * 13);
        fputByte(data[i]);
    }
    checksumEnd();
    uint16_t streamCrc = crc16;
    fputByte('y');
    flushBuffer();
    EXPECT_EQ(streamCrc, crcOf(data));
    EXPECT_EQ(output(), "x" + data + "y");
}

TEST_F(Streams, InputChecksumIsTakenAsBytesArrive)
{
    std::string data(25000 + BUFFERSIZE, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 31);
    openInput(data);
    skipSeek(BUFFERSIZE - 5000);
    // 5000 bytes remain in the buffer; the other 15000 come with the next
    // two refills.
    checksumSetInput(20000, true);
    EXPECT_TRUE(doChecksumIn);
    for (int i = 0; i < 20000 + 3000; i++)
        fgetByte();
    EXPECT_FALSE(doChecksumIn);
    EXPECT_EQ(crc16, crcOf(data.substr(BUFFERSIZE - 5000, 20000)));
}

TEST_F(Streams, DirectoryDataStreamWithItsChecksum)
{
    int dirFD = ::open(dir.file("dir").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(dirFD, -1);
    theStreams().dir.use(dirFD);
    resetFastOut();
    std::string expected;
    checksumDirBegin(true);
    for (int i = 0; i < DIRBUFSIZE + 10; i++) {
        fputDirByte(i & 0xFF);
        expected += static_cast<char>(i & 0xFF);
    }
    fputDirWord(0x0102);
    fputDirLong(0x03040506);
    expected += std::string("\x01\x02\x03\x04\x05\x06", 6);
    checksumDirEnd();
    uint16_t dirCrc = crc16;
    flushDirBuffer();
    ::close(dirFD);
    theStreams().dir.use(-1);
    EXPECT_EQ(test::readFile(dir.file("dir")), expected);
    EXPECT_EQ(dirCrc, crcOf(expected));
}

TEST_F(Streams, InterceptZeroWritesNothing)
{
    openOutput();
    setOutputIntercept(0);
    for (int i = 0; i < 3 * BUFFERSIZE; i++)
        fputByte('z');
    flushBuffer();
    resetOutputIntercept();
    EXPECT_EQ(currLength, 0);
    EXPECT_EQ(output(), "");
}

TEST_F(Streams, AnsiTextKeepsOnlyColourSequences)
{
    // The sequence that sets a colour is split over two writes.
    openOutput();
    setOutputIntercept(INTERCEPT_ANSI);
    const std::string first = "\x1b]2;x\x07" "a\x1b[1;3";
    const std::string second("2mb\x1b[Hc\x1b" "7d\x00" "e\r\n", 15);
    vwrite(reinterpret_cast<const uint8_t *>(first.data()), static_cast<int>(first.size()));
    vwrite(reinterpret_cast<const uint8_t *>(second.data()), static_cast<int>(second.size()));
    resetOutputIntercept();
    EXPECT_EQ(output(), "2;xa\x1b[1;32mbcde\r\n");
}

TEST_F(Streams, AnsiTextShowsC1ControlsAndBrokenUtf8AsQuestionMarks)
{
    // A sequence split over two writes still passes whole.
    openOutput();
    setOutputIntercept(INTERCEPT_ANSI);
    const std::string first = "\xc3";
    const std::string second = "\xa9 \x9b" "2J \xc2\x9b" "2J \xe6\x1b[0m";
    vwrite(reinterpret_cast<const uint8_t *>(first.data()), static_cast<int>(first.size()));
    vwrite(reinterpret_cast<const uint8_t *>(second.data()), static_cast<int>(second.size()));
    resetOutputIntercept();
    EXPECT_EQ(output(), "\xc3\xa9 ?2J ?2J ?\x1b[0m");
}

TEST_F(Streams, InterceptForTheViewerFailsLoudlyUntilItExists)
{
    auto result = test::runCaptured([] { setOutputIntercept(2); });
    EXPECT_EQ(result.exitLevel, 1);
    EXPECT_NE(result.output.find("not available"), std::string::npos);
}

TEST_F(Streams, Translations)
{
    struct {
        std::string in;
        uint16_t kinds;
        uint8_t lineEnd;
        std::string out;
    } cases[] = {
        {"a\n\x1a", XLATE_EOL, 0x0A, "a\r\n"},
        {"a\rb\n", XLATE_EOL, 0x0D, "a\r\nb\n"},
        {"\xC1\x8A\x91\x03\xC2", XLATE_PRIME, 0, "A\r\n   B"},
        {std::string("\xC1\x00\xC2", 3), XLATE_PRIME, 0, "AB"},
        {"\x40\xC1\xF0\x15", XLATE_EBCDIC, 0, "\x20\x41\x30\x85"},
        {"\xC1\x25\xC2", XLATE_EBCDIC | XLATE_EOL, 0x0A, "A\r\nB"},
        {"plain", XLATE_SMART, 0, "plain"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(translate(c.in, c.kinds, c.lineEnd), c.out);
    }
}

TEST_F(Streams, TranslationCarriesStateAcrossBuffers)
{
    // A blank count that arrives in the next buffer, and line ends that
    // double the output past a buffer's size.
    std::string prime(BUFFERSIZE - 1, '\xC1');
    prime += "\x91\x02\xC2";
    std::string expected(BUFFERSIZE - 1, 'A');
    EXPECT_EQ(translate(prime, XLATE_PRIME, 0), expected + "  B");

    std::string lines(BUFFERSIZE + 9, '\n');
    std::string crlf;
    for (size_t i = 0; i < lines.size(); i++)
        crlf += "\r\n";
    EXPECT_EQ(translate(lines, XLATE_EOL, 0x0A), crlf);
}

TEST_F(Streams, SavedInputStateComesBack)
{
    std::string data(BUFFERSIZE + 500, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i % 253);
    openInput(data);
    skipSeek(1234);
    saveInputState();
    int archive = _inFD;
    _inFD = ::open(dir.write("other", "elsewhere").c_str(), O_RDONLY);
    resetFastIn();
    EXPECT_EQ(fgetByte(), 'e');
    ::close(_inFD);
    restoreInputState();
    EXPECT_EQ(_inFD, archive);
    EXPECT_EQ(fgetByte(), 1234 % 253);
    skipSeek(BUFFERSIZE - 1235);
    EXPECT_EQ(fgetByte(), BUFFERSIZE % 253) << "the file position came back too";
}

TEST_F(Streams, EncryptionComesBeforeTheChecksumOnOutput)
{
    WorkBuffer work;
    Md5 md5{work};
    MdcCipher mdc{md5};
    theStreams().out.setCipher(&mdc);
    theStreams().in.setCipher(&mdc);
    // The output CRC of an encrypted stretch covers the ciphertext; reading
    // it back, the CRC is taken before decryption.
    const uint8_t password[] = "a password", iv8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    mdc.initKey(password, 10, iv8);
    openOutput();
    std::string plain(BUFFERSIZE + 1000, '\0');
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<char>(i * 3);
    encryptOutputBegin();
    checksumBegin(true);
    for (unsigned char c : plain)
        fputByte(c);
    encryptOutputEnd();
    checksumEnd();
    uint16_t writtenCrc = crc16;
    flushBuffer();
    std::string cipher = output();
    ASSERT_EQ(cipher.size(), plain.size());
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(writtenCrc, crcOf(cipher));

    mdc.initKey(password, 10, iv8);
    openInput(cipher);
    checksumSetInput(static_cast<int32_t>(cipher.size()), true);
    decryptInput(static_cast<int32_t>(cipher.size()), 0);
    std::string back;
    for (int c; (c = fgetByte()) != -1;)
        back += static_cast<char>(c);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(crc16, crcOf(cipher)) << "the input CRC is taken before decryption";
    theStreams().out.setCipher(nullptr);
    theStreams().in.setCipher(nullptr);
}

}  // namespace
}  // namespace quirn
