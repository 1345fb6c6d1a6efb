/*
 * Folds buffers into a running CRC-32, eight bytes a step through tables built at compile time,
 * then byte by byte for the remainder.
 */
#include "io/crc32.h"

#include <array>
#include <cstddef>

namespace quirn {

namespace {

// Eight tables: the CRC of a byte followed by 0 to 7 zero bytes, so that
// eight bytes are taken at once.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables makeTables()
{
    Tables tables{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; bit++)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        tables[0][i] = value;
    }
    // Each entry is the previous table's entry pushed through one more zero byte, so the tables
    // must be filled in rising order.
    for (size_t t = 1; t < tables.size(); t++)
        for (size_t i = 0; i < 256; i++)
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
    return tables;
}

constexpr Tables CRC32_TABLES = makeTables();

}  // namespace

void Crc32::update(const uint8_t *data, int length)
{
    const auto &t = CRC32_TABLES;
    // The stored value is the inverted register: undoing that lets data arrive in pieces, and 0
    // starts from all ones.
    uint32_t crc = ~value;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint32_t low = crc ^ (static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
                                    static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24);
        // The first byte has seven behind it, hence t[7]; the last has none, hence t[0].
        crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
              t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    // With length 20, two steps leave four bytes here.
    for (; i < length; i++)
        crc = (crc >> 8) ^ t[0][(crc ^ data[i]) & 0xFF];
    value = ~crc;
}

}  // namespace quirn
