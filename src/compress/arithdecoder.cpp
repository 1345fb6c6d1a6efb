#include "compress/arithdecoder.h"

namespace quirn {

ArithDecoder::ArithDecoder(InStream &in, int32_t codeLength) : in_(in), codeBytesLeft_(codeLength)
{
    value_ = nextCodeByte();
    value_ = static_cast<uint16_t>((value_ << 8) | nextCodeByte());
    inBuffer_ = nextCodeByte();
}

uint8_t ArithDecoder::nextCodeByte()
{
    if (codeBytesLeft_ > 0) {
        codeBytesLeft_--;
        const int byte = in_.getByte();
        if (byte >= 0)
            return static_cast<uint8_t>(byte);
        inputEnded_ = true;
        codeBytesLeft_ = 0;
    }
    paddingBytes_++;
    return (value_ & 1) ? 0xFF : 0x00;
}

void ArithDecoder::discardBits()
{
    uint16_t low = low_;
    uint16_t high = high_;
    for (;;) {
        if ((high ^ low) & 0x8000) {
            if (!(low & 0x4000) || (high & 0x4000))
                break;
            value_ ^= 0x4000;
            low &= 0x3FFF;
            high |= 0x4000;
        }
        low = static_cast<uint16_t>(low << 1);
        high = static_cast<uint16_t>((high << 1) | 1);
        if (inBitsToGo_ == 0) {
            inBuffer_ = nextCodeByte();
            inBitsToGo_ = 8;
        }
        value_ = static_cast<uint16_t>((value_ << 1) | (inBuffer_ >> 7));
        inBuffer_ = static_cast<uint8_t>(inBuffer_ << 1);
        inBitsToGo_--;
    }
    low_ = low;
    high_ = high;
}

void ArithDecoder::narrow(int32_t total, int32_t cumHigh, int32_t cumLow)
{
    const uint32_t range = static_cast<uint32_t>(high_ - low_) + 1;
    const uint32_t base = low_;
    high_ = static_cast<uint16_t>(base + range * static_cast<uint32_t>(cumHigh) / static_cast<uint32_t>(total) - 1);
    low_ = static_cast<uint16_t>(base + range * static_cast<uint32_t>(cumLow) / static_cast<uint32_t>(total));
    discardBits();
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
