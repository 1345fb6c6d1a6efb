// CRC-16/ARC (reflected polynomial 0xA001, initial value 0): the one
// checksum of the program, kept in one register shared by every user.
#pragma once

#include <cstdint>

namespace quirn {

extern uint16_t crc16;

// Builds the table; called once by initFastIO.
void initCRC16();

// Adds length bytes to the register.
void crc16buffer(const uint8_t *data, int length);

}  // namespace quirn
