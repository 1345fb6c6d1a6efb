// The arithmetic encoder: the classic integer coder with 16-bit code
// registers and pending ("follow") bits. A model hands it three cumulative
// counts per symbol; the code bytes go out to the output stream, most
// significant bit first. One encoder codes one member's bit stream.
#pragma once

#include <cstdint>

#include "io/fastio.h"

namespace quirn {

class ArithEncoder {
public:
    // Starts a member's bit stream: the full interval, nothing pending.
    explicit ArithEncoder(OutStream &out) : out_(out) {}
    ArithEncoder(const ArithEncoder &) = delete;
    ArithEncoder &operator=(const ArithEncoder &) = delete;

    // Codes one symbol that owns the counts cumLow up to cumHigh of a model
    // whose total is total (at most 16383).
    void encode(int32_t total, int32_t cumHigh, int32_t cumLow);

    // Appends one bit (0 or 1) to the output.
    void outBit(int bit)
    {
        outBuffer_ = static_cast<uint8_t>((outBuffer_ << 1) + bit);
        if (--outBitsToGo_ == 0) {
            out_.putByte(outBuffer_);
            byteCount_++;
            outBitsToGo_ = 8;
        }
    }

    // Flushes the interval and pads the last partial byte with copies of the
    // last bit written.
    void finish();

    // Code bytes written so far (was outByteCount).
    int32_t byteCount() const { return byteCount_; }

private:
    // A bit, then the pending bits, which are its complement.
    void outBitPlusFollow(int bit);

    OutStream &out_;
    uint16_t low_ = 0;
    uint16_t high_ = 0xFFFF;
    int32_t bitsToFollow_ = 0;
    uint8_t outBuffer_ = 0;
    int32_t outBitsToGo_ = 8;
    int32_t byteCount_ = 0;
};

}  // namespace quirn
