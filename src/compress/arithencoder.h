// The arithmetic encoder: the classic integer coder with 16-bit code
// registers and pending ("follow") bits. A model hands it three cumulative
// counts per symbol; the code bytes go out to the output stream, most
// significant bit first. One encoder codes one member's bit stream.
#pragma once

#include <bit>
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
    //
    // The renormalisation shifts out, all at once, the leading bits that low
    // and high share, the first of them followed by the pending bits; then it
    // counts as pending the bits that keep the interval straddling the middle
    // with low in its second quarter and high in its third (low's next bit 1,
    // high's 0), and drops them from both. Each count is taken of a word
    // with a bit set below the bits counted, so that it needs no test for
    // zero.
    void encode(int32_t total, int32_t cumHigh, int32_t cumLow)
    {
        const uint32_t range = static_cast<uint32_t>(high_ - low_) + 1;
        const uint32_t base = low_;
        const uint32_t divisor = static_cast<uint32_t>(total);
        uint32_t high = (base + range * static_cast<uint32_t>(cumHigh) / divisor - 1) & 0xFFFF;
        uint32_t low = (base + range * static_cast<uint32_t>(cumLow) / divisor) & 0xFFFF;
        const int32_t shared = std::countl_zero(((low ^ high) << 16) | 0x8000U);
        if (shared > 0) {
            const uint32_t bits = low >> (16 - shared);
            if (bitsToFollow_ == 0)
                putBits(bits, shared);
            else
                putFollowed(bits, shared);
            low = (low << shared) & 0xFFFF;
            high = ((high << shared) | ((1U << shared) - 1)) & 0xFFFF;
        }
        const int32_t straddling = std::countl_one((((low & ~high) & 0x7FFF) << 17) & ~1U);
        // Past the shared bits low's top bit is 0 and high's 1, so with no
        // straddling bits these steps leave both as they are.
        bitsToFollow_ += straddling;
        low = (low << straddling) & 0x7FFF;
        high = 0x8000 | ((high << straddling) & 0x7FFF) | ((1U << straddling) - 1);
        low_ = static_cast<uint16_t>(low);
        high_ = static_cast<uint16_t>(high);
    }

    // Appends one bit (0 or 1) to the output.
    void outBit(int bit) { putBits(static_cast<uint32_t>(bit), 1); }

    // Flushes the interval and pads the last partial byte with copies of the
    // last bit written.
    void finish();

    // Code bytes written so far (was outByteCount).
    int64_t byteCount() const { return byteCount_; }

private:
    // Appends the count low bits of bits (count at most 24), most
    // significant first, and writes out the bytes they complete.
    void putBits(uint32_t bits, int32_t count)
    {
        pending_ = (pending_ << count) | bits;
        pendingBits_ += count;
        while (pendingBits_ >= 8) {
            pendingBits_ -= 8;
            out_.putByte(static_cast<uint8_t>(pending_ >> pendingBits_));
            byteCount_++;
        }
    }
    // Appends count copies of bit.
    void putRun(uint32_t bit, int32_t count);
    // Appends the count low bits of bits, the pending bits after the first.
    void putFollowed(uint32_t bits, int32_t count);
    // A bit, then the pending bits, which are its complement.
    void outBitPlusFollow(int bit);

    OutStream &out_;
    uint16_t low_ = 0;
    uint16_t high_ = 0xFFFF;
    int32_t bitsToFollow_ = 0;
    // The bits of the byte being filled, the newest lowest: pendingBits_ of
    // them, fewer than 8 between calls.
    uint32_t pending_ = 0;
    int32_t pendingBits_ = 0;
    int64_t byteCount_ = 0;
};

}  // namespace quirn
