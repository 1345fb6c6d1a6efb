// Stored data: the bytes with their CRC-16 behind them, the text test, and
// copying a stored member back out without reading past its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>

#include "archive/store.h"
#include "io/console.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "testutil.h"

namespace quirn {
namespace {

std::string randomBytes(size_t count)
{
    // The generator is seeded the same way on each call, so runs are repeatable and a shorter
    // string is the beginning of a longer one.
    std::mt19937 generator(7);
    std::string bytes(count, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

std::string withCrc(const std::string &data)
{
    // The expected value comes from the reference in the test helpers and not from the Crc16
    // object the streams use. The high byte goes first.
    uint16_t crc = test::referenceCrc(data);
    return data + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF);
}

// Both streams work on the one crc member, which is therefore declared before them. Storing and
// unstoring in turn has to start the sum afresh.
class Stored : public ::testing::Test {
protected:
    void TearDown() override
    {
        in.close();
        closeOutput();
    }
    void openInput(const std::string &contents)
    {
        const int fd = ::open(dir.write("in", contents).c_str(), O_RDONLY);
        ASSERT_NE(fd, -1);
        // The stream takes the descriptor over here, so in.close() is enough to release it. The
        // output's descriptor stays with the fixture.
        in.own(fd);
    }
    void openOutput()
    {
        // The previous output is closed before the same file is truncated and reused. reset()
        // follows use() so that the buffer starts empty on the new descriptor.
        closeOutput();
        const int fd = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_NE(fd, -1);
        out.use(fd);
        out.reset();
    }
    void closeOutput()
    {
        if (out.fd() != -1)
            ::close(out.fd());
        // Setting -1 makes a second call harmless, which TearDown and openOutput() rely on.
        out.use(-1);
    }
    std::string output() { return test::readFile(dir.file("out")); }

    test::TempDir dir;
    Crc16 crc;
    Options options;
    Console console{options};
    InStream in{crc};
    OutStream out{crc};
};

struct StoreCase {
    const char *label;
    std::string data;
    int prefix;  // bytes already in the output buffer
    int isText;
};

TEST_F(Stored, StoreAndUnstoreRoundTrip)
{
    // The verdict needs 48 text bytes among the first 50. text47 has 47 and then three control
    // bytes, and text48 has 48 and then two. The 20 bytes behind them do not count, for they would
    // tip each case the other way.
    const std::string text47 = std::string(47, 'a') + "\x01\x02\x03" + std::string(20, 'b');
    const std::string text48 = std::string(48, 'a') + "\x01\x02" + std::string(20, '\x03');
    const StoreCase cases[] = {
        {"empty", "", 0, 0},
        {"short text is not text below 48 bytes", "hello\r\n\tworld", 0, 0},
        {"47 text bytes of the first 50", text47, 0, 0},
        {"48 text bytes of the first 50", text48, 0, 1},
        {"text test across a full buffer", text48, 16380, 1},
        {"several buffers", randomBytes(40000), 10000, 0},
    };
    for (const StoreCase &c : cases) {
        SCOPED_TRACE(c.label);
        openInput(c.data);
        openOutput();
        // The prefix fills part of the output buffer before storing, so the member starts in
        // mid-buffer. These bytes must not enter the returned length or the CRC.
        const std::string prefix(c.prefix, 'P');
        for (char p : prefix)
            out.putByte(p);
        int isText = -1;
        int64_t length = 0;
        test::RunResult run = test::runCaptured([&] {
            length = store(in, out, crc, &console, static_cast<int64_t>(c.data.size()), isText);
            out.flush();
        });
        ASSERT_EQ(run.exitLevel, -1);
        // The length includes the two CRC bytes, even for an empty member.
        EXPECT_EQ(length, static_cast<int64_t>(c.data.size()) + 2);
        EXPECT_EQ(isText, c.isText);
        // One O is printed for each full 4096 bytes: 40000 bytes give nine, and the short cases
        // none.
        EXPECT_EQ(run.output, std::string(c.data.size() / 4096, 'O'));
        const std::string stored = withCrc(c.data);
        EXPECT_EQ(output(), prefix + stored);

        // The member back, followed by a byte of the next member.
        openInput(stored + "N");
        in.reset();
        openOutput();
        bool result = false;
        // There is no flush after this call, yet the file is compared next, so unstore() must
        // write out its own buffer. After store() the flush is the caller's job.
        run = test::runCaptured([&] { result = unstore(in, out, crc, &console, static_cast<uint32_t>(length)); });
        ASSERT_EQ(run.exitLevel, -1);
        EXPECT_TRUE(result);
        EXPECT_EQ(output(), c.data);
        // The reader must stop right behind the CRC, where the next member begins.
        EXPECT_EQ(in.getByte(), 'N');
    }
}

// A file that grew after its length was taken is kept at that length, as a
// packed member is.
TEST_F(Stored, StoringStopsAtTheLengthGiven)
{
    const std::string data = randomBytes(40000);
    openInput(data);
    openOutput();
    int isText = -1;
    int64_t length = 0;
    test::RunResult run = test::runCaptured([&] {
        // Half the file is asked for. The length and the CRC must cover those 20000 bytes only,
        // and a null console means no progress marks.
        length = store(in, out, crc, nullptr, 20000, isText);
        out.flush();
    });
    ASSERT_EQ(run.exitLevel, -1);
    EXPECT_EQ(length, 20002);
    EXPECT_EQ(output(), withCrc(data.substr(0, 20000)));
}

struct DamageCase {
    const char *label;
    std::string input;
    uint32_t length;
    std::string written;
    int next;  // the byte the input stands on afterwards, -1 at its end
};

TEST_F(Stored, DamagedMembersFailTheCheckAndStopAtTheirEnd)
{
    const std::string data = randomBytes(20000);
    // One data bit is changed in the first string and one bit of the CRC's low byte in the second,
    // so either side of the comparison can cause the failure.
    std::string flipped = withCrc(data);
    flipped[12345] ^= 0x10;
    std::string badCrc = withCrc(data);
    badCrc[data.size() + 1] ^= 0x01;
    // Data is written before the check can fail, so whatever was read still appears in the output.
    // A single leftover CRC byte is not taken for data, and a length of 1 consumes that byte and
    // writes nothing. The two huge lengths would be negative as signed 32-bit values. They must
    // still copy the 41 bytes present and stop at the end of the input.
    const DamageCase cases[] = {
        {"a flipped data byte", flipped + "N", 20002, flipped.substr(0, 20000), 'N'},
        {"a wrong check value", badCrc + "N", 20002, data, 'N'},
        {"data ending early", data.substr(0, 5000), 20002, data.substr(0, 5000), -1},
        {"check value cut off", data + "\x01", 20002, data, -1},
        {"too short for a check value", "AN", 1, "", 'N'},
        {"a length of 4 GB in a short archive", data.substr(0, 41), 0xFFFFFFF0u, data.substr(0, 41), -1},
        {"a length past 2 GB in a short archive", data.substr(0, 41), 0x80000001u, data.substr(0, 41), -1},
    };
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.label);
        openInput(c.input);
        in.reset();
        openOutput();
        // Starting from true ensures that the false comes from unstore().
        bool result = true;
        test::RunResult run = test::runCaptured([&] { result = unstore(in, out, crc, nullptr, c.length); });
        ASSERT_EQ(run.exitLevel, -1);
        EXPECT_FALSE(result);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(output(), c.written);
        EXPECT_EQ(in.getByte(), c.next);
    }
}

}  // namespace
}  // namespace quirn
