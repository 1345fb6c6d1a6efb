#include "compress/arithencoder.h"

namespace quirn {

namespace {

// Entry n has the n low bits set.
constexpr uint8_t PAD_BITS[8] = {0, 1, 3, 7, 15, 31, 63, 127};

}  // namespace

void ArithEncoder::outBitPlusFollow(int bit)
{
    outBit(bit);
    while (bitsToFollow_ > 0) {
        outBit(!bit);
        bitsToFollow_--;
    }
}

void ArithEncoder::encode(int32_t total, int32_t cumHigh, int32_t cumLow)
{
    const uint32_t range = static_cast<uint32_t>(high_ - low_) + 1;
    const uint32_t base = low_;
    const uint32_t divisor = static_cast<uint32_t>(total);
    uint16_t high = static_cast<uint16_t>(base + range * static_cast<uint32_t>(cumHigh) / divisor - 1);
    uint16_t low = static_cast<uint16_t>(base + range * static_cast<uint32_t>(cumLow) / divisor);
    for (;;) {
        if (((low ^ high) & 0x8000) == 0) {
            outBitPlusFollow(low >> 15);
        } else if ((low & 0x4000) && !(high & 0x4000)) {
            bitsToFollow_++;
            low &= 0x3FFF;
            high |= 0x4000;
        } else {
            break;
        }
        low = static_cast<uint16_t>(low << 1);
        high = static_cast<uint16_t>((high << 1) | 1);
    }
    low_ = low;
    high_ = high;
}

void ArithEncoder::finish()
{
    const int bit = (low_ & 0x4000) ? 0 : 1;
    bitsToFollow_++;
    outBitPlusFollow(bit);
    if (outBitsToGo_ < 8) {
        const int pad = (outBuffer_ & 1) ? PAD_BITS[outBitsToGo_] : 0;
        out_.putByte(((outBuffer_ << outBitsToGo_) | pad) & 0xFF);
        byteCount_++;
    }
}

}  // namespace quirn
