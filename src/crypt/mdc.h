// The MDC cipher: the MD5 compression function used as a keyed 16-byte block
// function in cipher feedback mode.
#pragma once

#include <cstdint>

namespace quirn {

constexpr int MDC_BLOCKSIZE = 16;
constexpr int MDC_IVSIZE = 8;

// The feedback register and the count of its bytes already used, and the
// key-derived message block of the block function.
extern uint8_t iv[MDC_BLOCKSIZE];
extern int32_t ivCount;
extern uint32_t auxKey[16];

// Keys the cipher from keyLength bytes (at most 254, any values) and an
// 8-byte initial vector, and resets the feedback state.
void initKey(const uint8_t *key, int keyLength, const uint8_t *iv8);

// Encipher or decipher length bytes in place, continuing the feedback state
// of earlier calls: a stream enciphered in pieces of any size gives the same
// bytes as one call over all of it.
void encryptCFB(uint8_t *buffer, int length);
void decryptCFB(uint8_t *buffer, int length);

// One saved copy of the feedback state (not of the key).
void saveCryptState();
void restoreCryptState();

// Advances the run's initial-vector sequence by one block and returns its
// 16 bytes; the first call installs the standard MD5 constants, so it must
// come before the initKey that uses the result.
const uint8_t *getIV();

// Forgets the key: clears the message block and the feedback state and
// installs the standard MD5 constants.
void clearCryptKey();

}  // namespace quirn
