// MD5 (RFC 1321) with a replaceable table of additive constants. The MDC
// cipher installs key-derived constants; a hash started meanwhile sets them
// aside in the first 256 bytes of cryptBuffer, runs with the standard table
// and puts them back when it finishes.
#pragma once

#include <cstdint>

namespace quirn {

constexpr int MD5_CONST_BYTES = 256;
constexpr int MD5_DIGEST_BYTES = 16;

struct MD5Context {
    uint32_t bits[2];     // bit count, low word first
    uint32_t state[4];    // A, B, C, D
    uint8_t input[64];    // input not yet transformed
    uint8_t digest[16];   // valid after MD5Final
};

// The standard constants, and the table the compression function uses.
extern const uint32_t md5const[64];
extern uint32_t mConst[64];
// 1 while mConst holds the standard table.
extern int32_t isMD5const;

// The compression function: runs the four rounds over state with the
// constants of mConst and adds the result to state.
void MD5Transform(uint32_t state[4], const uint32_t block[16]);

// Reverses the bytes inside each of the byteCount / 4 words of buffer.
void longReverse(uint8_t *buffer, int byteCount);

// With nullptr: installs the standard table unless it is installed. With a
// source: installs its 256 bytes, read as 64 big-endian words.
void MD5SetConst(const uint8_t *source = nullptr);

void MD5Init(MD5Context *context);
void MD5Update(MD5Context *context, const uint8_t *data, unsigned length);
// Writes the digest and puts the set-aside constants back. The context is
// not reset: a later MD5Update continues from the finished state.
void MD5Final(MD5Context *context);

}  // namespace quirn
