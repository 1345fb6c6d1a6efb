// CRC-16/ARC (reflected polynomial 0xA001, initial value 0): the one
// checksum of the program. A run keeps one register, shared by the streams
// and every other user, so that a checksum can run on across them.
#pragma once

#include <cstdint>

namespace quirn {

struct Crc16 {
    uint16_t value = 0;

    void reset() { value = 0; }
    // Adds length bytes to the register.
    void update(const uint8_t *data, int length);
};

}  // namespace quirn
