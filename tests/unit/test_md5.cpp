// MD5 with its replaceable constant table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypt/crypt.h"
#include "io/console.h"
#include "crypt/md5.h"
#include "system/options.h"

namespace quirn {
namespace {

// Checks MD5 through the Md5 object that a Security owns, comparing digests as lowercase hex. The
// fixture brackets each test with initCrypt(0) and endCrypt(), and its md5() helper takes a fresh
// context through init, update and finish. The constant table lives in the shared hash object, not
// in the context, so a table installed by a test stays in force for its later calls. One test goes
// below that interface and repeats the block steps by hand with transform().
std::string hex(const uint8_t *bytes, int length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < length; i++) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

class MD5 : public ::testing::Test {
protected:
    void SetUp() override { security.initCrypt(0); }
    void TearDown() override { security.endCrypt(); }

    std::string md5(const std::string &message)
    {
        MD5Context context;
        hash.init(context);
        hash.update(context, reinterpret_cast<const uint8_t *>(message.data()),
                    static_cast<unsigned>(message.size()));
        hash.finish(context);
        return hex(context.digest, MD5_DIGEST_BYTES);
    }

    // Members are built in this order: console needs options, security needs both, and hash refers
    // into security.
    Options options;
    Console console{options};
    Security security{options, console};
    Md5 &hash = security.md5();
};

TEST_F(MD5, ReproducesTheRfcSuite)
{
    const struct {
        const char *message;
        const char *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The 62-character case leaves no room for the 0x80 byte and the 8 length bytes in its block,
    // so padding spills into a second one; the 80-character case fills a block with data first.
    for (const auto &c : cases)
        EXPECT_EQ(md5(c.message), c.digest) << '"' << c.message << '"';
}

TEST_F(MD5, FeedingInPiecesEqualsOneCall)
{
    std::string message(1000, 0);
    for (size_t i = 0; i < message.size(); i++)
        message[i] = static_cast<char>(i * 7 + 3);
    MD5Context context;
    hash.init(context);
    // Piece sizes run 1, 4, 13, 40, 24, 73 and so on, at offsets 0, 1, 5, 18, 58, 82. The offset
    // advances by the old size before the next size is worked out.
    for (size_t at = 0, piece = 1; at < message.size(); at += piece, piece = piece * 3 % 97 + 1) {
        size_t n = std::min(piece, message.size() - at);
        hash.update(context, reinterpret_cast<const uint8_t *>(message.data() + at),
                    static_cast<unsigned>(n));
    }
    hash.finish(context);
    EXPECT_EQ(hex(context.digest, 16), md5(message));
}

TEST(LongReverse, TurnsEachWordRound)
{
    uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
    longReverse(bytes, 8);
    const uint8_t expected[] = {4, 3, 2, 1, 8, 7, 6, 5};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 8));
}

TEST_F(MD5, KeyConstantsAreReadBigEndianAndSurviveAHash)
{
    uint8_t source[MD5_CONST_BYTES];
    for (int i = 0; i < MD5_CONST_BYTES; i++)
        source[i] = static_cast<uint8_t>(i * 13 + 1);
    // Read big-endian, bytes 0, 0, 0, 1 give 1; read little-endian they would give 16777216.
    source[0] = source[1] = source[2] = 0;
    source[3] = 1;
    hash.setConstants(source);
    EXPECT_EQ(hash.constants()[0], 1u);
    EXPECT_FALSE(hash.isStandard());
    uint32_t installed[64];
    std::memcpy(installed, hash.constants(), sizeof installed);

    // Digests stay standard although another table is installed, and that table must be back in
    // place afterwards.
    EXPECT_EQ(md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(0, std::memcmp(hash.constants(), installed, sizeof installed));
    EXPECT_FALSE(hash.isStandard());
    EXPECT_EQ(md5("a"), "0cc175b9c0f1b6a831c399e269772661");
}

// A finished context goes on from its finished state: the block left in it
// (16 bytes, 0x80, 39 zeros) is completed by the first 8 new bytes, and the
// second finish pads the last 8 and counts 576 bits.
TEST_F(MD5, FinishedContextContinues)
{
    uint8_t first[16], more[16];
    for (int i = 0; i < 16; i++) {
        first[i] = static_cast<uint8_t>('a' + i);
        more[i] = static_cast<uint8_t>('A' + i);
    }
    MD5Context context;
    hash.init(context);
    hash.update(context, first, 16);
    hash.finish(context);
    EXPECT_EQ(hex(context.digest, 16), md5("abcdefghijklmnop"));
    // Finishing counts the padding too: 16 + 40 bytes are 448 bits, and 16 more bytes make 576.
    EXPECT_EQ(context.bits[0], 448u);

    uint32_t state[4];
    std::memcpy(state, context.state, sizeof state);
    uint8_t block[64] = {};
    std::memcpy(block, first, 16);
    block[16] = 0x80;
    std::memcpy(block + 56, more, 8);
    uint32_t words[16];
    // Words are little-endian. The cast keeps a top byte of 0x80 or more from being shifted into
    // the sign bit of an int.
    auto load = [&](const uint8_t *b) {
        for (int i = 0; i < 16; i++)
            words[i] = b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 |
                       static_cast<uint32_t>(b[4 * i + 3]) << 24;
    };
    // Calling transform() directly bypasses init and finish, so the standard table is installed
    // explicitly.
    hash.setStandardConstants();
    load(block);
    hash.transform(state, words);
    std::memset(block, 0, sizeof block);
    std::memcpy(block, more + 8, 8);
    block[8] = 0x80;
    load(block);
    words[14] = 576;
    words[15] = 0;
    hash.transform(state, words);

    hash.update(context, more, 16);
    hash.finish(context);
    EXPECT_EQ(0, std::memcmp(context.state, state, sizeof state));
}

}  // namespace
}  // namespace quirn
