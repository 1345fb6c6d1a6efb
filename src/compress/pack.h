// The arithmetic coder's encoding side: the classic integer coder with
// 16-bit code registers and pending ("follow") bits. A model hands it three
// cumulative counts per symbol; the code bytes go out through fputByte, most
// significant bit first.
#pragma once

#include <cstdint>

namespace quirn {

// Code bytes written for the current member. The packer sets it to 0 after
// startEncode and reads it after endEncode.
extern int32_t outByteCount;

// Starts a member's bit stream: the full interval, nothing pending.
void startEncode();

// Codes one symbol that owns the counts cumLow up to cumHigh of a model
// whose total is total (at most 16383).
void encode(int32_t total, int32_t cumHigh, int32_t cumLow);

// Appends one bit (0 or 1) to the output.
void outBit(int bit);

// Flushes the interval and pads the last partial byte with copies of the
// last bit written.
void endEncode();

}  // namespace quirn
