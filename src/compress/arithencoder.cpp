/*
 * Turns runs and pending bits into putBits calls of at most 24 bits, since up to 7 unwritten bits
 * already sit in the 32-bit pending_.
 */
#include "compress/arithencoder.h"

namespace quirn {

void ArithEncoder::putRun(uint32_t bit, int32_t count)
{
    constexpr int32_t CHUNK = 24;
    const uint32_t ones = bit ? (1U << CHUNK) - 1 : 0;
    for (; count > CHUNK; count -= CHUNK)
        putBits(ones, CHUNK);
    // A count of zero appends nothing here.
    putBits(ones >> (CHUNK - count), count);
}

void ArithEncoder::outBitPlusFollow(int bit)
{
    putBits(static_cast<uint32_t>(bit), 1);
    putRun(static_cast<uint32_t>(bit) ^ 1, bitsToFollow_);
    bitsToFollow_ = 0;
}

void ArithEncoder::putFollowed(uint32_t bits, int32_t count)
{
    constexpr int32_t MOST = 24;
    const uint32_t first = bits >> (count - 1);
    const uint32_t rest = bits & ((1U << (count - 1)) - 1);
    const int32_t follow = bitsToFollow_;
    if (follow + count > MOST) {
        outBitPlusFollow(static_cast<int>(first));
        putBits(rest, count - 1);
        return;
    }
    bitsToFollow_ = 0;
    // Pending bits complement the first: bits 001 with two pending go out as 01101. Count must be
    // at least 1.
    const uint32_t run = first ? 0 : (1U << follow) - 1;
    putBits((first << (follow + count - 1)) | (run << (count - 1)) | rest, follow + count);
}

void ArithEncoder::finish()
{
    const int bit = (low_ & 0x4000) ? 0 : 1;
    // Guarantees a complement bit: with no symbols coded, 10 goes out, padded to 0x80.
    bitsToFollow_++;
    outBitPlusFollow(bit);
    if (pendingBits_ > 0) {
        // The last partial byte is padded with copies of its last bit.
        const int32_t room = 8 - pendingBits_;
        putBits((pending_ & 1) ? (1U << room) - 1 : 0, room);
    }
}

}  // namespace quirn
