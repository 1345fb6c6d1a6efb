#include "io/crc16.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace quirn {

namespace {

constexpr int SLICES = 8;
using CrcTables = std::array<std::array<uint16_t, 256>, SLICES>;

// tables[0] is the byte-at-a-time table; tables[k][b] is the register a
// byte b leaves after k more zero bytes, so that eight bytes at once are the
// XOR of eight lookups.
constexpr CrcTables makeTables()
{
    CrcTables tables{};
    for (int i = 0; i < 256; i++) {
        auto value = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; bit++)
            value = (value & 1) ? static_cast<uint16_t>((value >> 1) ^ 0xA001) : static_cast<uint16_t>(value >> 1);
        tables[0][static_cast<size_t>(i)] = value;
    }
    for (size_t k = 1; k < SLICES; k++) {
        for (size_t i = 0; i < 256; i++) {
            const uint16_t previous = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
        }
    }
    return tables;
}

constexpr CrcTables CRC16_TABLES = makeTables();

uint16_t updateBytewise(uint16_t crc, const uint8_t *data, size_t length)
{
    for (size_t i = 0; i < length; i++)
        crc = static_cast<uint16_t>((crc >> 8) ^ CRC16_TABLES[0][(crc ^ data[i]) & 0xFF]);
    return crc;
}

// Four bytes, the first lowest: one load on a little-endian host.
uint32_t littleEndian32(const uint8_t *bytes)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Eight bytes a step: the register enters the first two bytes, and each
// byte's table tells what it leaves behind the bytes after it.
uint16_t updateSliced(uint16_t crc, const uint8_t *data, size_t length)
{
    const auto &t = CRC16_TABLES;
    for (; length >= SLICES; length -= SLICES, data += SLICES) {
        const uint32_t low = littleEndian32(data) ^ crc;
        const uint32_t high = littleEndian32(data + 4);
        crc = static_cast<uint16_t>(t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
                                    t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
                                    t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24]);
    }
    return updateBytewise(crc, data, length);
}

}  // namespace

void Crc16::update(const uint8_t *data, int length)
{
    if (length > 0)
        value = updateSliced(value, data, static_cast<size_t>(length));
}

}  // namespace quirn
