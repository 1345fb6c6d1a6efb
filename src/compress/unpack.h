// The arithmetic coder's decoding side. It keeps its own interval and the 16
// stream bits under it, reads a member's code bytes through fgetByte and,
// past the member's last code byte, continues with copies of the last bit
// read, which is how the encoder padded its last byte.
#pragma once

#include <cstdint>

namespace quirn {

// Code bytes of the member not yet read; set by the unpacker before
// startDecode.
extern int32_t dataLen;

// Primes the decoder from the member's first three code bytes.
void startDecode();

// True when the code bytes cannot be a whole member: the input ended before
// them, or decoding needed more than two bytes past them. (Decoding a member
// reads between its code length and two bytes more: the decoder looks 16
// bits ahead, the encoder's flush writes two bits.)
bool decodeOverrun();

// Decodes one symbol of a model given as the cumulative table cum[0..n]
// (cum[0] the total, cum[n] zero); returns its index, 1..n.
int32_t decodeOrder0(const int32_t *cum, int32_t n);

// The two halves of decoding one symbol, for models that find the symbol
// themselves: decodeTarget gives the count under the code value for a model
// of the given total; decodeNarrow then narrows the interval to the symbol
// that owns cumLow up to cumHigh and renormalises (discardBits).
int32_t decodeTarget(int32_t total);
void decodeNarrow(int32_t total, int32_t cumHigh, int32_t cumLow);

// The decoder's renormalisation after the interval has been narrowed.
void discardBits();

}  // namespace quirn
