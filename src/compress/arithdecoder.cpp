#include "compress/arithdecoder.h"

#include <bit>

namespace quirn {

ArithDecoder::ArithDecoder(InStream &in, int32_t codeLength) : in_(in), codeBytesLeft_(codeLength)
{
    const uint8_t first = nextCodeByte();
    value_ = static_cast<uint16_t>((first << 8) | nextCodeByte());
    pending_ = nextCodeByte();
    pendingBits_ = 8;
}

uint8_t ArithDecoder::nextCodeByte()
{
    if (codeBytesLeft_ > 0) {
        codeBytesLeft_--;
        const int byte = in_.getByte();
        if (byte >= 0) {
            lastByte_ = static_cast<uint8_t>(byte);
            return lastByte_;
        }
        inputEnded_ = true;
        codeBytesLeft_ = 0;
    }
    paddingBytes_++;
    lastByte_ = (lastByte_ & 1) ? 0xFF : 0x00;
    return lastByte_;
}

// As the encoder does, the leading bits low and high share are shifted out
// at once, and then the bits that keep the interval straddling the middle
// with low in its second quarter and high in its third; those leave the top
// bit and drop the next one. The value takes in the same number of stream
// bits; each straddling step inverts the value's second bit before the
// shift, which leaves the top bit the complement of the last bit dropped.
void ArithDecoder::discardBits(uint32_t low, uint32_t high)
{
    const int32_t shared = std::countl_zero(static_cast<uint16_t>(low ^ high));
    low = (low << shared) & 0xFFFF;
    high = ((high << shared) | ((1U << shared) - 1)) & 0xFFFF;
    const int32_t straddling = std::countl_one(((low & ~high) & 0x7FFF) << 17);
    const int32_t count = shared + straddling;
    if (count == 0) {
        low_ = static_cast<uint16_t>(low);
        high_ = static_cast<uint16_t>(high);
        return;
    }
    const uint32_t bits = takeBits(count);
    uint32_t value = ((static_cast<uint32_t>(value_) << shared) | (bits >> straddling)) & 0xFFFF;
    if (straddling > 0) {
        const uint32_t top = ((value >> (15 - straddling)) & 1) ^ 1;
        value = (top << 15) | ((value << straddling) & 0x7FFF) | (bits & ((1U << straddling) - 1));
        low = (low << straddling) & 0x7FFF;
        high = 0x8000 | ((high << straddling) & 0x7FFF) | ((1U << straddling) - 1);
    }
    value_ = static_cast<uint16_t>(value);
    low_ = static_cast<uint16_t>(low);
    high_ = static_cast<uint16_t>(high);
}

// The symbol is the first index whose count is not above the target. The
// counts fall strictly with the index, so a binary search finds it.
int32_t ArithDecoder::decode(const int32_t *cum, int32_t n)
{
    const int32_t t = target(cum[0]);
    const int32_t *base = cum + 1;
    for (int32_t len = n; len > 1;) {
        const int32_t half = len / 2;
        base = (base[half] > t) ? base + half : base;
        len -= half;
    }
    const int32_t i = static_cast<int32_t>(base - cum) + (*base > t ? 1 : 0);
    narrow(cum[0], cum[i - 1], cum[i]);
    return i;
}

}  // namespace quirn
