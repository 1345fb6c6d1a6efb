// CRC-32 against the values zlib gives, whole and in pieces of every size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/crc32.h"

namespace quirn {
namespace {

// The value is read right after update with no closing step, so Crc32 must hold a finished
// checksum between calls.
uint32_t crcOf(const std::string &text)
{
    Crc32 crc;
    crc.update(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
    return crc.value;
}

// One bit at a time, as the polynomial defines it.
uint32_t referenceCrc(const std::string &text)
{
    // Starting from all ones and inverting at the end makes the empty text give 0, the first of
    // the known values.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : text) {
        crc ^= byte;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

TEST(Crc32, KnownValues)
{
    EXPECT_EQ(crcOf(""), 0u);
    EXPECT_EQ(crcOf("a"), 0xE8B7BE43u);
    EXPECT_EQ(crcOf("123456789"), 0xCBF43926u);
    EXPECT_EQ(crcOf("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(crcOf(std::string(32, '\0')), 0x190A55ADu);
}

TEST(Crc32, PiecesGiveTheValueOfTheWhole)
{
    std::string data;
    // The product stays below 8 million, so int holds it; the cast keeps its low 8 bits.
    for (int i = 0; i < 1000; i++)
        data.push_back(static_cast<char>((i * 7919) >> 3));
    const uint32_t whole = referenceCrc(data);
    EXPECT_EQ(crcOf(data), whole);
    // Sizes just below, at and above 8 bytes, and some that leave a short last piece: 333 leaves 1
    // byte, 64 leaves 40.
    for (int piece : {1, 3, 7, 8, 9, 64, 333}) {
        Crc32 crc;
        for (size_t at = 0; at < data.size(); at += static_cast<size_t>(piece)) {
            const int count = static_cast<int>(std::min(data.size() - at, static_cast<size_t>(piece)));
            crc.update(reinterpret_cast<const uint8_t *>(data.data()) + at, count);
        }
        EXPECT_EQ(crc.value, whole) << piece;
    }
    // After reset nothing of the 10 bytes may remain: the value is that of empty input.
    Crc32 crc;
    crc.update(reinterpret_cast<const uint8_t *>(data.data()), 10);
    crc.reset();
    EXPECT_EQ(crc.value, 0u);
}

}  // namespace
}  // namespace quirn
