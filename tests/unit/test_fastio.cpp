// The buffered streams, their hooks, the CRC and the text translations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "crypt/mdc.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "io/sink.h"
#include "system/options.h"
#include "system/posix.h"
#include "testutil.h"

namespace quirn {
namespace {

// Checks the buffered input, output and directory streams by passing bytes through real files in a
// temporary directory and comparing what arrives. The BufferedStreams fixture holds the
// descriptors and one Streams object, whose streams sum into the same crc register, which is why a
// checksum needed later is copied first. A stream is pointed at a descriptor with use and then
// reset. Hooks such as intercept, translation, cipher, checksum and digest are switched on around
// a stretch of bytes, and output is flushed or its intercept reset before the file is read back.
// The expected checksums come from crcOf, which runs a fresh Crc16.
uint16_t crcOf(const std::string &text)
{
    Crc16 crc;
    crc.update(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
    return crc.value;
}

class BufferedStreams : public ::testing::Test {
protected:
    // A descriptor of -1 means there is nothing to close, so tests that never opened a file, or
    // already closed their output, pass through here unharmed.
    void TearDown() override
    {
        if (inFd != -1)
            ::close(inFd);
        if (outFd != -1)
            ::close(outFd);
    }
    // A failed ASSERT leaves only this helper, not the calling test. The reset after use drops
    // what the stream still held, so the next read comes from the new file.
    void openInput(const std::string &contents)
    {
        inFd = ::open(dir.write("in", contents).c_str(), O_RDONLY);
        ASSERT_NE(inFd, -1);
        in.use(inFd);
        in.reset();
    }
    void openOutput()
    {
        // O_TRUNC empties the file on each call, which lets the table-driven tests use the same
        // name again for one case after another.
        outFd = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_NE(outFd, -1);
        out.use(outFd);
        out.reset();
    }
    // Nothing is flushed here, so callers flush or reset the intercept first. Setting outFd to -1
    // keeps TearDown from closing the same descriptor twice.
    void closeOutput()
    {
        ::close(outFd);
        outFd = -1;
        out.use(-1);
    }
    std::string output() { return test::readFile(dir.file("out")); }
    // Writes bytes past the buffer, through the intercept.
    void writeOut(const std::string &bytes)
    {
        out.write(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<int>(bytes.size()));
    }
    // Writes bytes through the output stream with translation on.
    std::string translate(const std::string &bytes, uint16_t kinds, uint8_t lineEnd)
    {
        openOutput();
        out.setTranslation(kinds, lineEnd);
        for (unsigned char c : bytes)
            out.putByte(c);
        out.flush();
        // Translation is switched off before the file is read, so a CR held back at the very end
        // of the text has reached it: "c\rd\r" keeps its last CR.
        out.setTranslation(0, 0);
        closeOutput();
        return output();
    }

    test::TempDir dir;
    // Must be declared before in and out, which are references bound to its members during
    // construction.
    Streams streams;
    InStream &in = streams.in;
    OutStream &out = streams.out;
    int inFd = -1;
    int outFd = -1;
};

TEST(Crc16, CheckValues)
{
    // 0xBB3D is the published check value of CRC-16/ARC for these nine digits.
    EXPECT_EQ(crcOf("123456789"), 0xBB3D);
    EXPECT_EQ(crcOf("abc"), 0x9738);
    EXPECT_EQ(crcOf(""), 0);
}

// The register is taken eight bytes at a time: every length and every
// alignment of the data, and a register that runs on across calls, give
// the values of the plain byte-at-a-time table.
TEST(Crc16, EightAtATimeMatchesByteAtATime)
{
    // Reference table for the reflected polynomial 0xA001: each entry is the byte value after
    // eight shifts, with the polynomial mixed in whenever a 1 bit falls out.
    uint16_t table[256];
    for (int i = 0; i < 256; i++) {
        auto value = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; bit++)
            value = static_cast<uint16_t>((value & 1) ? (value >> 1) ^ 0xA001 : value >> 1);
        table[i] = value;
    }
    // The 16 spare bytes cover the offset: the largest offset, 15, with the largest length, 4095,
    // ends at index 4109, inside the 4112 bytes.
    std::vector<uint8_t> data(4096 + 16);
    // A fixed seed makes data, offsets and lengths the same in each run, so a failing round can be
    // repeated.
    uint32_t seed = 12345;
    for (uint8_t &byte : data) {
        seed = seed * 1103515245 + 12345;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    Crc16 crc;
    uint16_t expected = 0;
    for (int round = 0; round < 2000; round++) {
        seed = seed * 1103515245 + 12345;
        const int offset = static_cast<int>((seed >> 8) % 16);
        // The first 64 rounds take the lengths 0 to 63 in turn, which covers the empty update and
        // the short tails beside whole groups of eight; later rounds vary up to 4095.
        const int length = (round < 64) ? round : static_cast<int>((seed >> 12) % 4096);
        for (int i = 0; i < length; i++)
            expected = static_cast<uint16_t>((expected >> 8) ^ table[(expected ^ data[offset + i]) & 0xFF]);
        crc.update(data.data() + offset, length);
        ASSERT_EQ(crc.value, expected) << "round " << round << ", offset " << offset << ", length " << length;
        // Both registers must start afresh together. Between these resets the value runs on over
        // seven calls, so a register carried wrongly from one update to the next shows up.
        if (round % 7 == 0) {
            crc.reset();
            expected = 0;
        }
    }
}

TEST_F(BufferedStreams, FileOfExactlyOneBufferEndsWithMinusOne)
{
    std::string data(BUFFERSIZE, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 7);
    openInput(data);
    // Data bytes must come back unsigned to stay distinct from the end mark: byte 73 is 511 cut to
    // 0xFF and has to read as 255, not as -1.
    for (int i = 0; i < BUFFERSIZE; i++)
        ASSERT_EQ(in.getByte(), static_cast<uint8_t>(i * 7)) << i;
    EXPECT_EQ(in.getByte(), -1);
    EXPECT_EQ(in.getByte(), -1);
    // At the end of the file each missing byte reads as 0xFF, so a word or a long has no end mark
    // of its own that differs from valid data.
    EXPECT_EQ(in.getWord(), 0xFFFF);
    EXPECT_EQ(in.getLong(), 0xFFFFFFFFu);
}

TEST_F(BufferedStreams, BigEndianNumbers)
{
    // The explicit length fits the reads below: two bytes, then four, then a word for which only
    // 0x01 is left.
    openInput(std::string("\x12\x34\x89\xAB\xCD\xEF\x01", 7));
    EXPECT_EQ(in.getWord(), 0x1234);
    EXPECT_EQ(in.getLong(), 0x89ABCDEFu);
    EXPECT_EQ(in.getWord(), 0x01FF) << "the missing low byte reads as 0xFF";

    uint8_t buffer[4];
    mputLong(buffer, 0xA1B2C3D4);
    EXPECT_EQ(buffer[0], 0xA1);
    EXPECT_EQ(buffer[3], 0xD4);
    EXPECT_EQ(mgetLong(buffer), 0xA1B2C3D4u);
    mputWord(buffer, 0xBEEF);
    EXPECT_EQ(mgetWord(buffer), 0xBEEF);
}

TEST_F(BufferedStreams, SkipSeekWithinAndBeyondTheBuffer)
{
    std::string data(3 * BUFFERSIZE, '\0');
    // The value tells a byte's offset modulo 251, so landing in the wrong place gives a different
    // value unless the error is a multiple of 251.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i % 251);
    openInput(data);
    in.skipSeek(10);
    EXPECT_EQ(in.next() - in.data(), 10) << "a short skip moves only the index";
    // tell gives the position of the file, not of the reader: the first fill already took a whole
    // buffer, though only ten bytes have been passed.
    EXPECT_EQ(in.tell(), BUFFERSIZE) << "a short skip moves only the index";
    EXPECT_EQ(in.getByte(), 10);
    in.skipSeek(BUFFERSIZE + 100);
    EXPECT_EQ(in.next() - in.data(), BUFFERSIZE) << "a long skip forces a refill";
    EXPECT_EQ(in.available(), 0) << "a long skip forces a refill";
    // Ten bytes skipped and one read make 11, to which the long skip adds BUFFERSIZE + 100.
    EXPECT_EQ(in.getByte(), (11 + BUFFERSIZE + 100) % 251);
    // skip only adds to the pending count and skipToData carries it out. The expected offset below
    // therefore grows by the one byte just read and these 5.
    in.skip(5);
    in.skipToData();
    EXPECT_EQ(in.pendingSkip(), 0);
    EXPECT_EQ(in.getByte(), (11 + BUFFERSIZE + 100 + 1 + 5) % 251);
}

// Member lengths of a damaged directory add up past what an int holds:
// the pending skip keeps the true sum, and a skip or a logical position
// beyond the largest file offset is a file error, not a wrapped count.
// Positions and skips are 64 bits wide: an archive passes 2 GiB and 4 GiB,
// and a skip beyond the end of the file finds no more data there.
TEST_F(BufferedStreams, SkipsAndPositionsPastTwoAndFourGigabytes)
{
    openInput(std::string(100, 'x'));
    in.clearSkip();
    in.skip(2033087608u);
    in.skip(1684366704u);
    // The sum lies above INT32_MAX, 2147483647, and below 4 GiB, so a signed 32-bit count would
    // have wrapped here.
    EXPECT_EQ(in.pendingSkip(), 3717454312);
    auto run = test::runCaptured([this] { in.skipToData(); });
    EXPECT_EQ(run.exitLevel, -1);
    // Seeking past the end of the 100-byte file is no error in itself; the missing data shows only
    // at the read after the reset.
    EXPECT_EQ(in.tell(), 3717454312);
    in.reset();
    EXPECT_EQ(in.getByte(), -1);
    in.clearSkip();
    // seek takes a logical position, counted from behind the four magic bytes, and returns the
    // file offset: INT32_MAX - 1 plus 4 is INT32_MAX + 3.
    EXPECT_EQ(in.seek(INT32_MAX - 1, FILE_BEGIN), int64_t{INT32_MAX} + 3);
    EXPECT_EQ(in.seek(UINT32_MAX, FILE_BEGIN), int64_t{UINT32_MAX} + 4);
    EXPECT_EQ(in.seek(2, FILE_BEGIN), 6);
}

// An archive's stream never takes it past 4 GiB: the write that would is
// refused before it reaches the file. An archive added to counts from where
// its stream starts.
TEST_F(BufferedStreams, AnArchiveStopsAtFourGigabytes)
{
    openOutput();
    // Counting starts ten bytes below the limit, so the ten bytes that follow reach it exactly and
    // are still accepted; the one after them is refused.
    out.limitArchive(MAX_ARCHIVE_BYTES - 10);
    for (int i = 0; i < 10; i++)
        out.putByte('x');
    auto run = test::runCaptured([this] { out.flush(); });
    EXPECT_EQ(run.exitLevel, -1);
    out.putByte('y');
    run = test::runCaptured([this] { out.flush(); });
    EXPECT_EQ(run.exitLevel, 13);
    EXPECT_NE(run.output.find("Archive would grow past 4 GiB, the format's limit"), std::string::npos);
    // The refused byte left no trace in the file: the check comes before the write.
    EXPECT_EQ(output(), std::string(10, 'x'));
    // A file being extracted has no such limit.
    openOutput();
    out.reset();
    out.putByte('z');
    EXPECT_EQ(test::runCaptured([this] { out.flush(); }).exitLevel, -1);
}

TEST_F(BufferedStreams, LogicalPositionsSkipTheMagic)
{
    openInput("QRNXabcdef");
    // Logical position 0 is file offset 4, just behind the magic, and the call returns the file
    // offset.
    EXPECT_EQ(in.seek(0, 0), 4);
    in.reset();
    EXPECT_EQ(in.getByte(), 'a');
    EXPECT_EQ(in.seek(2, 0), 6);
    EXPECT_EQ(in.tell(), 6);

    openOutput();
    for (char c : std::string("QRNX"))
        out.putByte(c);
    // The four magic bytes are still in the buffer, so the position counts buffered bytes as well.
    // After the long and the flush it is 8 - 4 = 4.
    EXPECT_EQ(out.position(), 0);
    out.putLong(1);
    out.flush();
    EXPECT_EQ(out.position(), 4);
    EXPECT_EQ(out.buffered(), 0) << "all 8 bytes counted as written";
    EXPECT_EQ(output(), std::string("QRNX\0\0\0\x01", 8));
}

TEST_F(BufferedStreams, OutputChecksumOverStretchesAcrossBuffers)
{
    openOutput();
    // This byte and the 'y' further down lie outside the summed stretch. They would change the
    // checksum if its start or end slipped by one.
    out.putByte('x');
    out.checksumBegin(true);
    // More than two buffers, so the stream has to write in the middle of the stretch and carry the
    // sum across.
    std::string data(BUFFERSIZE * 2 + 77, '\0');
    for (size_t i = 0; i < data.size(); i++) {
        data[i] = static_cast<char>(i * 13);
        out.putByte(data[i]);
    }
    out.checksumEnd();
    uint16_t streamCrc = streams.crc.value;
    out.putByte('y');
    out.flush();
    EXPECT_EQ(streamCrc, crcOf(data));
    EXPECT_EQ(output(), "x" + data + "y");
}

TEST_F(BufferedStreams, InputChecksumIsTakenAsBytesArrive)
{
    std::string data(25000 + BUFFERSIZE, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 31);
    openInput(data);
    in.skipSeek(BUFFERSIZE - 5000);
    // 5000 bytes remain in the buffer; the other 15000 come with the next
    // refill, and the refill after it is not summed.
    in.checksumSetInput(20000, true);
    EXPECT_EQ(streams.crc.value, crcOf(data.substr(BUFFERSIZE - 5000, 5000)))
        << "the buffered bytes are summed at once";
    // The buffer is used up after 5000 reads; the one extra read is what triggers the refill.
    for (int i = 0; i < 5000 + 1; i++)
        in.getByte();
    EXPECT_EQ(streams.crc.value, crcOf(data.substr(BUFFERSIZE - 5000, 20000)))
        << "the rest is summed as the next refill brings it";
    for (int i = 5000 + 1; i < 20000 + 3000; i++)
        in.getByte();
    // Of the 23000 bytes read, 5000 came from the first buffer and BUFFERSIZE from the second, so
    // the rest is the index in the third.
    EXPECT_EQ(in.next() - in.data(), 20000 + 3000 - 5000 - BUFFERSIZE) << "a second refill came";
    EXPECT_EQ(streams.crc.value, crcOf(data.substr(BUFFERSIZE - 5000, 20000)))
        << "the checksum is off once its length is summed";
}

TEST_F(BufferedStreams, DirectoryDataStreamWithItsChecksum)
{
    // This descriptor is local and not known to TearDown, so the test closes it itself and
    // detaches the stream from it.
    int dirFD = ::open(dir.file("dir").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_NE(dirFD, -1);
    DirStream &data = streams.dir;
    data.use(dirFD);
    data.reset();
    std::string expected;
    data.checksumBegin(true);
    // Ten bytes more than the buffer holds make the stream write once inside the loop, while the
    // checksum is running.
    for (int i = 0; i < DIRBUFSIZE + 10; i++) {
        data.putByte(i & 0xFF);
        expected += static_cast<char>(i & 0xFF);
    }
    data.putWord(0x0102);
    data.putLong(0x03040506);
    expected += std::string("\x01\x02\x03\x04\x05\x06", 6);
    data.checksumEnd();
    // Taken before the flush: the sum must already include the bytes that are still buffered.
    uint16_t dirCrc = streams.crc.value;
    data.flush();
    ::close(dirFD);
    data.use(-1);
    EXPECT_EQ(test::readFile(dir.file("dir")), expected);
    EXPECT_EQ(dirCrc, crcOf(expected));
}

TEST_F(BufferedStreams, InterceptZeroWritesNothing)
{
    openOutput();
    const int32_t start = out.position();
    out.setIntercept(INTERCEPT_DISCARD);
    for (int i = 0; i < 3 * BUFFERSIZE; i++)
        out.putByte('z');
    // The flush has to come while the discard is still set; after the reset, whatever remained in
    // the buffer would go to the file.
    out.flush();
    out.resetIntercept();
    EXPECT_EQ(out.buffered(), 0);
    EXPECT_EQ(out.position(), start) << "nothing counted as written";
    EXPECT_EQ(output(), "");
}

TEST_F(BufferedStreams, AnsiTextKeepsOnlyColourSequences)
{
    // Each case is written in the pieces given, as one text.
    const struct {
        const char *what;
        // Each piece becomes one write, so the filter must keep its state between them: ESC[1;3 at
        // the end of one piece and 2m at the start of the next come out as ESC[1;32m. Literals are
        // split after some escapes, as in "\x07" "a", because the letter would otherwise be read
        // as another hex digit.
        std::vector<std::string> pieces;
        std::string expected;
    } cases[] = {
        {"a colour sequence split over two writes passes; a title, a cursor move and ESC 7 go whole",
         {"\x1b]2;x\x07" "a\x1b[1;3", std::string("2mb\x1b[Hc\x1b" "7d\x00" "e\r\n", 15)},
         "a\x1b[1;32mbcde\r\n"},
        {"a clipboard write ended by ST goes whole, over several writes",
         {"\x1b]52;c;ZXZp", "bA==\x1b", "\\after"}, "after"},
        {"DCS, SOS, PM and APC strings go whole",
         {"\x1bPq#0\x1b\\a\x1bX s \x1b\\b\x1b^p\x1b\\c\x1b_a\x1b\\d"}, "abcd"},
        {"CAN cuts a control string off", {"\x1b]0;t\x18x"}, "x"},
        {"an ESC in a string that is no ST starts a new sequence", {"\x1b]0;t\x1b[1mx"}, "\x1b[1mx"},
        {"sequences with intermediates go whole", {"\x1b(Bx\x1b#8y"}, "xy"},
        {"control sequences with private parameters or intermediates go whole",
         {"\x1b[?25lx\x1b[1 qy\x1b[>c"}, "xy"},
        {"a control byte cuts a control sequence off and shows", {"\x1b[1\nx"}, "\nx"},
        {"a colour sequence too long to be held goes whole", {"\x1b[" + std::string(40, '1') + "mx"}, "x"},
        {"ESC ESC starts the sequence afresh", {"\x1b\x1b[1mx"}, "\x1b[1mx"},
    };
    for (const auto &c : cases) {
        openOutput();
        out.setIntercept(INTERCEPT_ANSI);
        for (const std::string &piece : c.pieces)
            writeOut(piece);
        // This also ends the text, so a sequence left open in one case cannot reach into the next.
        out.resetIntercept();
        EXPECT_EQ(output(), c.expected) << c.what;
        closeOutput();
    }
}

// Whatever bytes a text holds, in pieces of any size, only colour
// sequences, line controls and valid UTF-8 without C1 controls reach the
// terminal.
TEST_F(BufferedStreams, AnsiTextOfAnyBytesIsHarmless)
{
    // The pieces are sequence introducers, terminators, parameters, raw C1 bytes and fragments of
    // UTF-8, so random joins often form whole, broken and nested sequences. The euro sign is split
    // into "\xe2\x82" and "\xac", valid only when the two are drawn in that order.
    const std::vector<std::string> pieces = {
        "\x1b", "[", "]", "P", "X", "^", "_", "\\", "\x07", "\x18", "\x1a", "0", "52", ";", "?", " ", "$", "m",
        "J", "q", "x", "\n", "\r", "\t", "\x9b", "\x9d", "\xc2", "\x9c", "\xc3\xa9", "\xe2\x82", "\xac",
        std::string(1, '\0'), "\x7f", "\xff"};
    std::mt19937 random(11);
    const std::regex colour("\x1b\\[[0-9;]*m");
    for (int round = 0; round < 50; round++) {
        std::string text;
        for (int i = 0; i < 400; i++)
            text += pieces[random() % pieces.size()];
        openOutput();
        out.setIntercept(INTERCEPT_ANSI);
        for (size_t at = 0; at < text.size();) {
            // Writes of 1 to 9 bytes, cut at whatever is left, split sequences and characters at
            // arbitrary points.
            const size_t piece = std::min<size_t>(1 + random() % 9, text.size() - at);
            writeOut(text.substr(at, piece));
            at += piece;
        }
        out.resetIntercept();
        // With the permitted colour sequences taken out, an ESC that is still there belongs to
        // something else and fails the check for bytes below 0x20.
        const std::string shown = std::regex_replace(output(), colour, "");
        closeOutput();
        for (size_t i = 0; i < shown.size(); i++) {
            const auto byte = static_cast<uint8_t>(shown[i]);
            ASSERT_TRUE(byte >= 0x20 || byte == '\n' || byte == '\r' || byte == '\t') << round << " at " << i;
            // In UTF-8, 0xC2 followed by 0x80 to 0x9F encodes the C1 controls U+0080 to U+009F,
            // which a terminal may obey like an ESC sequence.
            ASSERT_FALSE(byte == 0xC2 && i + 1 < shown.size() && static_cast<uint8_t>(shown[i + 1]) <= 0x9F)
                << round << " at " << i;
            // A continuation byte needs another byte of 0x80 or more before it, so a lone 0x9B
            // behind a plain letter fails.
            if (byte >= 0x80 && byte < 0xC0) {
                ASSERT_TRUE(i > 0 && static_cast<uint8_t>(shown[i - 1]) >= 0x80) << round << " at " << i;
            }
        }
    }
}

TEST_F(BufferedStreams, AnsiTextEndsAControlStringWithItsText)
{
    openOutput();
    out.setIntercept(INTERCEPT_ANSI);
    // The title string has no terminator. Without an end at the reset, the filter would swallow
    // "next" as part of it.
    writeOut("a\x1b]0;never ended");
    out.resetIntercept();
    out.setIntercept(INTERCEPT_ANSI);
    writeOut("next");
    out.resetIntercept();
    EXPECT_EQ(output(), "anext");
}

TEST_F(BufferedStreams, AnsiTextShowsC1ControlsAndBrokenUtf8AsQuestionMarks)
{
    // A sequence split over two writes still passes whole.
    openOutput();
    out.setIntercept(INTERCEPT_ANSI);
    writeOut("\xc3");
    // The raw 0x9B and its UTF-8 form 0xC2 0x9B each become one question mark, which leaves "2J"
    // as plain text. 0xE6 opens a three-byte character that the ESC cuts short, yet that ESC must
    // still start its colour sequence.
    writeOut("\xa9 \x9b" "2J \xc2\x9b" "2J \xe6\x1b[0m");
    out.resetIntercept();
    EXPECT_EQ(output(), "\xc3\xa9 ?2J ?2J ?\x1b[0m");
}

// Records what the viewer intercept hands on: the bytes of each text, and
// where each text ended.
class RecordingViewer final : public TextSink {
public:
    void write(const uint8_t *data, int count) override { texts.back().append(data, data + count); }
    // Opens a new entry for the next text, so after n texts the vector has n + 1 entries, the last
    // one empty.
    void endText() override { texts.emplace_back(); }
    // One empty string to begin with, so that back() is valid at the first write.
    std::vector<std::string> texts{1};
};

TEST_F(BufferedStreams, ViewerInterceptGetsEveryByteAndEachTextEndsAtTheReset)
{
    openOutput();
    RecordingViewer viewer;
    // Must come before the viewer intercept is chosen, which without a viewer ends in an internal
    // error, as the next test shows.
    out.setViewer(&viewer);
    const std::string longText(BUFFERSIZE + 10, 'w');
    out.setIntercept(INTERCEPT_VIEWER);
    for (char c : longText)
        out.putByte(static_cast<uint8_t>(c));
    out.resetIntercept();
    out.setIntercept(INTERCEPT_VIEWER);
    writeOut("second");
    out.resetIntercept();
    writeOut("to the file");
    out.flush();
    // The long text passes the buffer size and still counts as one, since only the reset ends a
    // text. The empty last entry shows that nothing written after the second reset came here.
    EXPECT_EQ(viewer.texts, (std::vector<std::string>{longText, "second", ""}));
    EXPECT_EQ(output(), "to the file");
}

TEST_F(BufferedStreams, ViewerInterceptWithoutAViewerIsAnInternalError)
{
    auto result = test::runCaptured([this] { out.setIntercept(INTERCEPT_VIEWER); });
    EXPECT_EQ(result.exitLevel, 1);
    EXPECT_NE(result.output.find("Internal error"), std::string::npos);
}

TEST_F(BufferedStreams, Translations)
{
    struct {
        // In the Prime cases the top bit comes off, so 0xC1 is A and 0x8A a line feed; 0x91 is
        // followed by a count of blanks, here 3, and a zero byte is dropped.
        std::string in;
        // A set of bits that can be combined: with EBCDIC and line ends together, 0x25 becomes a
        // line feed and 0xC1 an A.
        uint16_t kinds;
        // The byte that ends a line in the source; it comes out as LF. With 0x0D the CR itself is
        // the line end, so "a\r\nb" gives two line feeds.
        uint8_t lineEnd;
        std::string out;
    } cases[] = {
        // Line ends become LF, a CR right before one is dropped, Ctrl-Z
        // goes; any other CR stays.
        {"a\n\x1a", XLATE_EOL, 0x0A, "a\n"},
        {"a\r\nb\r\r\nc\rd\r", XLATE_EOL, 0x0A, "a\nb\r\nc\rd\r"},
        {"a\r\x1a\nb", XLATE_EOL, 0x0A, "a\nb"},
        {"a\rb\n", XLATE_EOL, 0x0D, "a\nb\n"},
        {"a\r\nb", XLATE_EOL, 0x0D, "a\n\nb"},
        {std::string("a\0b\r\0", 5), XLATE_EOL, 0x00, "a\nb\n"},
        {"\xC1\x8A\x91\x03\xC2", XLATE_PRIME, 0, "A\n   B"},
        {std::string("\xC1\x00\xC2", 3), XLATE_PRIME, 0, "AB"},
        {"\x40\xC1\xF0\x15", XLATE_EBCDIC, 0, "\x20\x41\x30\x85"},
        {"\xC1\x25\xC2", XLATE_EBCDIC | XLATE_EOL, 0x0A, "A\nB"},
        {"plain", XLATE_SMART, 0, "plain"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(translate(c.in, c.kinds, c.lineEnd), c.out);
    }
}

TEST_F(BufferedStreams, TranslationCarriesStateAcrossBuffers)
{
    // A blank count that arrives in the next buffer, and CRs held at the
    // end of one buffer until the next shows what follows them.
    std::string prime(BUFFERSIZE - 1, '\xC1');
    prime += "\x91\x02\xC2";
    std::string expected(BUFFERSIZE - 1, 'A');
    EXPECT_EQ(translate(prime, XLATE_PRIME, 0), expected + "  B");

    std::string crlf;
    std::string lf;
    while (crlf.size() < 3 * BUFFERSIZE) {
        crlf += "x\r\n";
        lf += "x\n";
    }
    EXPECT_EQ(translate(crlf, XLATE_EOL, 0x0A), lf);
    std::string crs(BUFFERSIZE, 'y');
    // The CR is the last byte of the buffer, where nothing shows yet whether a line feed follows.
    // It must stay both before the 'z' and at the end of the text.
    crs[BUFFERSIZE - 1] = '\r';
    EXPECT_EQ(translate(crs + "z", XLATE_EOL, 0x0A), crs + "z");
    EXPECT_EQ(translate(crs, XLATE_EOL, 0x0A), crs);
}

TEST_F(BufferedStreams, SavedInputStateComesBack)
{
    std::string data(BUFFERSIZE + 500, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i % 253);
    openInput(data);
    in.skipSeek(1234);
    in.saveState();
    int other = ::open(dir.write("other", "elsewhere").c_str(), O_RDONLY);
    ASSERT_NE(other, -1);
    in.use(other);
    in.reset();
    EXPECT_EQ(in.getByte(), 'e');
    ::close(other);
    in.restoreState();
    EXPECT_EQ(in.fd(), inFd);
    EXPECT_EQ(in.getByte(), 1234 % 253);
    // One byte past 1234 has been read, so the reader is at 1235 and this skip leads exactly to
    // offset BUFFERSIZE. That byte is not in the restored buffer and has to come from the file.
    in.skipSeek(BUFFERSIZE - 1235);
    EXPECT_EQ(in.getByte(), BUFFERSIZE % 253) << "the file position came back too";
}

TEST_F(BufferedStreams, EncryptionComesBeforeTheChecksumOnOutput)
{
    WorkBuffer work;
    Md5 md5{work};
    MdcCipher mdc{md5};
    // Both streams share one cipher object and therefore its running state, which is why initKey
    // is called again with the same password and initial vector before reading back.
    out.setCipher(&mdc);
    in.setCipher(&mdc);
    // The output CRC of an encrypted stretch covers the ciphertext; reading
    // it back, the CRC is taken before decryption.
    const uint8_t password[] = "a password", iv8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    mdc.initKey(password, 10, iv8);
    openOutput();
    std::string plain(BUFFERSIZE + 1000, '\0');
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<char>(i * 3);
    out.encryptBegin();
    out.checksumBegin(true);
    for (unsigned char c : plain)
        out.putByte(c);
    out.encryptEnd();
    out.checksumEnd();
    // Copied now, because reading the file back sums into the same register.
    uint16_t writtenCrc = streams.crc.value;
    out.flush();
    std::string cipher = output();
    // The cipher adds no padding: the stretch keeps its length, so positions in the plain and the
    // stored bytes agree.
    ASSERT_EQ(cipher.size(), plain.size());
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(writtenCrc, crcOf(cipher));

    mdc.initKey(password, 10, iv8);
    openInput(cipher);
    in.checksumSetInput(static_cast<int32_t>(cipher.size()), true);
    in.decryptInput(static_cast<int32_t>(cipher.size()), 0);
    std::string back;
    for (int c; (c = in.getByte()) != -1;)
        back += static_cast<char>(c);
    EXPECT_EQ(back, plain);
    EXPECT_EQ(streams.crc.value, crcOf(cipher)) << "the input CRC is taken before decryption";
}

class RecordingSink final : public ByteSink {
public:
    void write(const uint8_t *data, int count) override { bytes.append(reinterpret_cast<const char *>(data), count); }
    std::string bytes;
};

// A member's signature covers its bytes as stored: the output digest takes
// them once encrypted, also where the cipher runs on past the digest's end
// (an archive encrypted as a whole); the input digest takes them before
// decryption, also those the buffer held deciphered before it began.
TEST_F(BufferedStreams, DigestsTakeTheBytesAsStoredWhereverTheCipherRuns)
{
    WorkBuffer work;
    Md5 md5{work};
    MdcCipher mdc{md5};
    out.setCipher(&mdc);
    in.setCipher(&mdc);
    const uint8_t password[] = "a password", iv8[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    mdc.initKey(password, 10, iv8);
    openOutput();
    std::string plain(3 * BUFFERSIZE, '\0');
    // The added i / 300 shifts the pattern along the file, so bytes taken from the wrong place do
    // not match merely because the values repeat every 256.
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<char>(i * 7 + i / 300);
    const int start = 1000;
    const int length = BUFFERSIZE + 5000;
    RecordingSink written;
    out.encryptBegin();
    for (size_t i = 0; i < plain.size(); i++) {
        // Begin and end are called before the byte at their index is written, so the digest covers
        // offsets 1000 up to, but not including, 1000 + length.
        if (static_cast<int>(i) == start)
            out.digestBegin(written);
        if (static_cast<int>(i) == start + length)
            out.digestEnd();
        out.putByte(static_cast<unsigned char>(plain[i]));
    }
    out.encryptEnd();
    out.flush();
    const std::string stored = output();
    EXPECT_EQ(written.bytes, stored.substr(start, length));

    mdc.initKey(password, 10, iv8);
    openInput(stored);
    in.decryptInput(static_cast<int32_t>(stored.size()), 0);
    // These reads leave the rest of the buffer already deciphered when the digest begins, yet the
    // digest has to receive those bytes as stored.
    for (int i = 0; i < start; i++)
        EXPECT_EQ(in.getByte(), static_cast<unsigned char>(plain[static_cast<size_t>(i)]));
    RecordingSink read;
    in.digestSetInput(read, length);
    std::string back;
    for (int i = 0; i < length; i++)
        back += static_cast<char>(in.getByte());
    EXPECT_EQ(back, plain.substr(start, length));
    // True means that the full length passed through the digest.
    EXPECT_TRUE(in.digestEnd());
    EXPECT_EQ(read.bytes, stored.substr(start, length));

    // Bytes passed over by a seek never reach the digest.
    openInput(stored);
    RecordingSink broken;
    in.digestSetInput(broken, length);
    // The seek jumps over bytes the digest was set to take, so it ends incomplete and digestEnd
    // must report false.
    in.skipSeek(2 * BUFFERSIZE);
    in.getByte();
    EXPECT_FALSE(in.digestEnd());
}

// Reading on from a mark inside an enciphered stretch, across buffers, and
// coming back: the bytes after the mark come again deciphered in step, and
// as stored to a digest that starts behind the mark.
TEST_F(BufferedStreams, AMarkInAnEncipheredStretchComesBackInStep)
{
    WorkBuffer work;
    Md5 md5{work};
    MdcCipher mdc{md5};
    out.setCipher(&mdc);
    in.setCipher(&mdc);
    const uint8_t password[] = "a password", iv8[8] = {3, 1, 4, 1, 5, 9, 2, 6};
    mdc.initKey(password, 10, iv8);
    openOutput();
    std::string plain(3 * BUFFERSIZE, '\0');
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<char>(i * 5 + i / 700);
    out.encryptBegin();
    for (unsigned char c : plain)
        out.putByte(c);
    out.encryptEnd();
    out.flush();
    const std::string stored = output();

    mdc.initKey(password, 10, iv8);
    openInput(stored);
    in.decryptInput(static_cast<int32_t>(stored.size()), 0);
    // Leaves 100 bytes in the buffer behind the mark, so reading on soon needs a refill and the
    // way back has to restore an earlier buffer.
    const int at = BUFFERSIZE - 100;
    in.skipSeek(at);
    in.mark();
    in.skipSeek(BUFFERSIZE + 7);
    // Correct plain text here shows that the cipher kept in step over the skipped bytes, which
    // were never read one by one.
    EXPECT_EQ(in.getByte(), static_cast<unsigned char>(plain[static_cast<size_t>(at + BUFFERSIZE + 7)]));
    in.backToMark();
    RecordingSink digest;
    // The 300 bytes start at the mark, so the first 100 come from the restored buffer and the
    // other 200 from the following refill.
    in.digestSetInput(digest, 300);
    std::string back;
    for (int c; (c = in.getByte()) != -1;)
        back += static_cast<char>(c);
    EXPECT_EQ(back, plain.substr(at));
    EXPECT_TRUE(in.digestEnd());
    EXPECT_EQ(digest.bytes, stored.substr(at, 300));
}

}  // namespace
}  // namespace quirn
