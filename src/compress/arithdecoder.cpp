#include "compress/arithdecoder.h"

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
