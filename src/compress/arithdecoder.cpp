#include "compress/arithdecoder.h"

namespace quirn {

ArithDecoder::ArithDecoder(InStream &in, int64_t codeLength) : in_(in), codeBytesLeft_(codeLength)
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

}  // namespace quirn
