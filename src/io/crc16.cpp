/*
 * Builds at compile time a table with the result of eight shifts for each byte value, so that
 * update() needs one lookup a byte.
 */
#include "io/crc16.h"

#include <array>
#include <cstddef>

namespace quirn {

namespace {

constexpr std::array<uint16_t, 256> makeTable()
{
    std::array<uint16_t, 256> table{};
    for (int i = 0; i < 256; i++) {
        auto value = static_cast<uint16_t>(i);
        // For index 1 the steps give 0xA001, 0xF001, 0xD801, 0xCC01, 0xC601, 0xC301, 0xC181 and
        // 0xC0C1.
        for (int bit = 0; bit < 8; bit++)
            value = (value & 1) ? static_cast<uint16_t>((value >> 1) ^ 0xA001) : static_cast<uint16_t>(value >> 1);
        table[static_cast<size_t>(i)] = value;
    }
    return table;
}

constexpr std::array<uint16_t, 256> CRC16_TABLE = makeTable();

}  // namespace

void Crc16::update(const uint8_t *data, int length)
{
    uint16_t crc = value;
    for (int i = 0; i < length; i++)
        crc = static_cast<uint16_t>((crc >> 8) ^ CRC16_TABLE[(crc ^ data[i]) & 0xFF]);
    value = crc;
}

}  // namespace quirn
