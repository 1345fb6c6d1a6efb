#include "compress/arithencoder.h"

#include <bit>

namespace quirn {

void ArithEncoder::putRun(uint32_t bit, int32_t count)
{
    constexpr int32_t CHUNK = 24;
    const uint32_t ones = bit ? (1U << CHUNK) - 1 : 0;
    for (; count > CHUNK; count -= CHUNK)
        putBits(ones, CHUNK);
    putBits(ones >> (CHUNK - count), count);
}

void ArithEncoder::outBitPlusFollow(int bit)
{
    putBits(static_cast<uint32_t>(bit), 1);
    putRun(static_cast<uint32_t>(bit) ^ 1, bitsToFollow_);
    bitsToFollow_ = 0;
}

// The renormalisation shifts out, all at once, the leading bits that low and
// high share, the first of them followed by the pending bits; then it counts
// as pending the bits that keep the interval straddling the middle with low
// in its second quarter and high in its third (low's next bit 1, high's 0),
// and drops them from both.
void ArithEncoder::encode(int32_t total, int32_t cumHigh, int32_t cumLow)
{
    const uint32_t range = static_cast<uint32_t>(high_ - low_) + 1;
    const uint32_t base = low_;
    const uint32_t divisor = static_cast<uint32_t>(total);
    uint32_t high = (base + range * static_cast<uint32_t>(cumHigh) / divisor - 1) & 0xFFFF;
    uint32_t low = (base + range * static_cast<uint32_t>(cumLow) / divisor) & 0xFFFF;
    const int32_t shared = std::countl_zero(static_cast<uint16_t>(low ^ high));
    if (shared > 0) {
        const uint32_t bits = low >> (16 - shared);
        if (bitsToFollow_ == 0) {
            putBits(bits, shared);
        } else {
            outBitPlusFollow(static_cast<int>(bits >> (shared - 1)));
            putBits(bits & ((1U << (shared - 1)) - 1), shared - 1);
        }
        low = (low << shared) & 0xFFFF;
        high = ((high << shared) | ((1U << shared) - 1)) & 0xFFFF;
    }
    const int32_t straddling = std::countl_one(((low & ~high) & 0x7FFF) << 17);
    if (straddling > 0) {
        bitsToFollow_ += straddling;
        low = (low << straddling) & 0x7FFF;
        high = 0x8000 | ((high << straddling) & 0x7FFF) | ((1U << straddling) - 1);
    }
    low_ = static_cast<uint16_t>(low);
    high_ = static_cast<uint16_t>(high);
}

void ArithEncoder::finish()
{
    const int bit = (low_ & 0x4000) ? 0 : 1;
    bitsToFollow_++;
    outBitPlusFollow(bit);
    if (pendingBits_ > 0) {
        // The last partial byte is padded with copies of its last bit.
        const int32_t room = 8 - pendingBits_;
        putBits((pending_ & 1) ? (1U << room) - 1 : 0, room);
    }
}

}  // namespace quirn
