// The MDC cipher: the MD5 compression function used as a keyed 16-byte block
// function in cipher feedback mode.
#pragma once

#include <cstdint>

namespace quirn {

// Encipher or decipher length bytes in place, continuing the feedback state
// of earlier calls: a stream enciphered in pieces of any size gives the same
// bytes as one call over all of it.
void encryptCFB(uint8_t *buffer, int length);
void decryptCFB(uint8_t *buffer, int length);

}  // namespace quirn
