#include "io/crc16.h"

namespace quirn {

uint16_t crc16 = 0;

namespace {

uint16_t crc16tbl[256];

}  // namespace

void initCRC16()
{
    for (int i = 0; i < 256; i++) {
        uint16_t value = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; bit++)
            value = (value & 1) ? static_cast<uint16_t>((value >> 1) ^ 0xA001) : static_cast<uint16_t>(value >> 1);
        crc16tbl[i] = value;
    }
}

void crc16buffer(const uint8_t *data, int length)
{
    uint16_t crc = crc16;
    for (int i = 0; i < length; i++)
        crc = static_cast<uint16_t>((crc >> 8) ^ crc16tbl[(crc ^ data[i]) & 0xFF]);
    crc16 = crc;
}

}  // namespace quirn
