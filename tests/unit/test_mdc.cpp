// The MDC cipher in cipher feedback mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crypt/crypt.h"
#include "io/console.h"
#include "crypt/md5.h"
#include "crypt/mdc.h"
#include "system/options.h"

namespace quirn {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the MDC cipher that a Security owns, together with the MD5 constant table that keying
// replaces. Tests key the cipher with initKey, run data through it in place, and compare either
// the bytes or a KeyState copy of the key material. Position, IV and key persist between calls, so
// a test that needs a known starting point keys again first. The hash and the cipher share the
// constant table, which is why several tests look at both.
const uint8_t PASSWORD[] = "correct horse";
const uint8_t IV_A[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const uint8_t IV_B[8] = {1, 2, 3, 4, 5, 6, 7, 9};

// Comparing whole structs with memcmp needs a layout without padding, which holds while
// MDC_BLOCKSIZE is a multiple of 4.
struct KeyState {
    uint8_t iv[MDC_BLOCKSIZE];
    uint32_t auxKey[16];
    uint32_t constants[64];
};


Bytes plaintext(int length)
{
    Bytes data(length);
    for (int i = 0; i < length; i++)
        data[i] = static_cast<uint8_t>(i * 31 + 7);
    return data;
}

class MDC : public ::testing::Test {
protected:
    void SetUp() override { security.initCrypt(0); }
    void TearDown() override { security.endCrypt(); }

    using Direction = void (MdcCipher::*)(uint8_t *, int);

    // Runs the cipher over data in pieces of the given sizes, cycling through
    // them, from a freshly keyed state.
    Bytes run(Direction direction, Bytes data, const std::vector<int> &pieces)
    {
        // Keying again puts the stream back at its start; the - 1 drops the terminating zero,
        // leaving 13 key bytes.
        mdc.initKey(PASSWORD, sizeof PASSWORD - 1, IV_A);
        size_t at = 0;
        for (size_t i = 0; at < data.size(); i++) {
            // The last piece is cut to what is left: {51} over 100 bytes gives 51 and 49. A zero
            // piece does not advance, so the list needs at least one positive size or the loop
            // would not end.
            int n = std::min<int>(pieces[i % pieces.size()], static_cast<int>(data.size() - at));
            (mdc.*direction)(data.data() + at, n);
            at += n;
        }
        return data;
    }

    KeyState keyState()
    {
        KeyState state;
        std::memcpy(state.iv, mdc.iv(), sizeof state.iv);
        std::memcpy(state.auxKey, mdc.auxKey(), sizeof state.auxKey);
        std::memcpy(state.constants, security.md5().constants(), sizeof state.constants);
        return state;
    }

    Options options;
    Console console{options};
    Security security{options, console};
    MdcCipher &mdc = security.cipher();
};

TEST_F(MDC, AnySplitGivesTheSameBytes)
{
    const Bytes plain = plaintext(100);
    const Bytes whole = run(&MdcCipher::encrypt, plain, {100});
    // Without this, a cipher that left its data alone would pass the split checks below.
    EXPECT_NE(whole, plain);
    const std::vector<std::vector<int>> splits = {
        {1}, {15}, {16}, {17}, {51}, {1, 15, 16, 17, 51}, {51, 17, 16, 15, 1}, {0, 3, 0, 29}};
    for (const auto &split : splits) {
        EXPECT_EQ(run(&MdcCipher::encrypt, plain, split), whole) << "split starting " << split[0];
        // Decryption is split independently: the input was enciphered in one call of 100 bytes.
        EXPECT_EQ(run(&MdcCipher::decrypt, whole, split), plain) << "split starting " << split[0];
    }
}

TEST_F(MDC, EncipheringNothingChangesNothing)
{
    mdc.initKey(PASSWORD, sizeof PASSWORD - 1, IV_A);
    uint8_t one = 0x5a;
    // One byte goes first so that the empty call meets a stream already under way.
    mdc.encrypt(&one, 1);
    KeyState before = keyState();
    int32_t countBefore = mdc.ivCount();
    uint8_t byte = 0x42;
    mdc.encrypt(&byte, 0);
    EXPECT_EQ(byte, 0x42);
    EXPECT_EQ(mdc.ivCount(), countBefore);
    EXPECT_EQ(0, std::memcmp(before.iv, mdc.iv(), sizeof before.iv));
}

TEST_F(MDC, RestoredStateEnciphersAgainFromTheSamePoint)
{
    mdc.initKey(PASSWORD, sizeof PASSWORD - 1, IV_A);
    Bytes lead = plaintext(7);
    // Seven bytes of lead put the saved point inside the stream, not at its keyed start.
    mdc.encrypt(lead.data(), 7);
    mdc.saveCryptState();
    Bytes first = plaintext(40), second = plaintext(40);
    mdc.encrypt(first.data(), 40);
    mdc.restoreCryptState();
    mdc.encrypt(second.data(), 40);
    EXPECT_EQ(first, second);
}

TEST_F(MDC, KeyDependsOnKeyIvAndLength)
{
    mdc.initKey(PASSWORD, sizeof PASSWORD - 1, IV_A);
    KeyState a = keyState();
    EXPECT_EQ(mdc.ivCount(), 0);
    EXPECT_FALSE(security.md5().isStandard());
    mdc.initKey(PASSWORD, sizeof PASSWORD - 1, IV_A);
    KeyState again = keyState();
    mdc.initKey(PASSWORD, sizeof PASSWORD - 1, IV_B);
    KeyState otherIV = keyState();

    EXPECT_EQ(0, std::memcmp(&a, &again, sizeof a));
    EXPECT_NE(0, std::memcmp(a.iv, otherIV.iv, sizeof a.iv));
    EXPECT_NE(0, std::memcmp(a.auxKey, otherIV.auxKey, sizeof a.auxKey));
    EXPECT_NE(0, std::memcmp(a.constants, otherIV.constants, sizeof a.constants));

    // The two keys differ just by a trailing zero byte, so padding the key with zeros without
    // regard to its length would make them equal.
    const uint8_t nine[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    mdc.initKey(nine, 9, IV_A);
    KeyState short9 = keyState();
    mdc.initKey(nine, 10, IV_A);
    KeyState long10 = keyState();
    EXPECT_NE(0, std::memcmp(short9.auxKey, long10.auxKey, sizeof short9.auxKey));
}

TEST_F(MDC, HashInTheMiddleLeavesTheKey)
{
    const Bytes plain = plaintext(64);
    const Bytes whole = run(&MdcCipher::encrypt, plain, {64});

    Bytes data = plain;
    mdc.initKey(PASSWORD, sizeof PASSWORD - 1, IV_A);
    mdc.encrypt(data.data(), 20);
    MD5Context context;
    // The hash needs the standard constants while the cipher is using its own. If finishing did
    // not bring the key's table back, the remaining 44 bytes would differ from the uninterrupted
    // run.
    security.md5().init(context);
    security.md5().update(context, data.data(), 20);
    security.md5().finish(context);
    mdc.encrypt(data.data() + 20, 44);
    EXPECT_EQ(data, whole);
}

TEST_F(MDC, EndingTheRunForgetsTheKey)
{
    mdc.initKey(PASSWORD, sizeof PASSWORD - 1, IV_A);
    security.endCrypt();
    const uint32_t zero[16] = {};
    EXPECT_EQ(0, std::memcmp(mdc.auxKey(), zero, sizeof zero));
    EXPECT_EQ(0, std::memcmp(security.md5().constants(), md5const, sizeof md5const));
    EXPECT_TRUE(security.md5().isStandard());
    // A second end in a row has to be harmless; the new start then gives TearDown a live state to
    // end.
    security.endCrypt();
    security.initCrypt(0);
}

TEST_F(MDC, IvSequenceAdvances)
{
    uint8_t first[MDC_BLOCKSIZE];
    // Copied, because a second call that reused the same buffer would otherwise be compared with
    // itself.
    std::memcpy(first, mdc.getIV(), MDC_BLOCKSIZE);
    const uint8_t *second = mdc.getIV();
    EXPECT_NE(0, std::memcmp(first, second, MDC_BLOCKSIZE));
}

}  // namespace
}  // namespace quirn
