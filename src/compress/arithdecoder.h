// The arithmetic decoder. It keeps its own interval and the 16 stream bits
// under it, reads a member's code bytes from the input stream and, past the
// member's last code byte, continues with copies of the last bit read, which
// is how the encoder padded its last byte. One decoder decodes one member's
// bit stream.
#pragma once

#include <bit>
#include <cstdint>

#include "io/fastio.h"

namespace quirn {

class ArithDecoder {
public:
    // Primes the decoder from the first three of the member's codeLength
    // code bytes.
    ArithDecoder(InStream &in, int64_t codeLength);
    ArithDecoder(const ArithDecoder &) = delete;
    ArithDecoder &operator=(const ArithDecoder &) = delete;

    // Code bytes of the member not yet read (was dataLen).
    int64_t codeBytesLeft() const { return codeBytesLeft_; }

    // True when the code bytes cannot be a whole member: the input ended
    // before them, or decoding needed more than two bytes past them.
    // (Decoding a member reads between its code length and two bytes more:
    // the decoder looks 16 bits ahead, the encoder's flush writes two bits.)
    bool overrun() const { return inputEnded_ || paddingBytes_ > MAX_PADDING_BYTES; }

    // The two halves of decoding one symbol, for a model that finds the
    // symbol between them: target gives the count under the code value for
    // a model of the given total (the symbol is the first whose count is not
    // above it); narrow then narrows the interval to the symbol that owns
    // cumLow up to cumHigh and renormalises.
    int32_t target(int32_t total) const
    {
        const int32_t range = static_cast<int32_t>(high_ - low_) + 1;
        return ((static_cast<int32_t>(value_) - low_ + 1) * total - 1) / range;
    }
    void narrow(int32_t total, int32_t cumHigh, int32_t cumLow)
    {
        const Reciprocal divisor(static_cast<uint32_t>(total));
        const uint32_t range = static_cast<uint32_t>(high_ - low_) + 1;
        const uint32_t base = low_;
        const uint32_t high = (base + divisor.divide(range * static_cast<uint32_t>(cumHigh)) - 1) & 0xFFFF;
        const uint32_t low = (base + divisor.divide(range * static_cast<uint32_t>(cumLow))) & 0xFFFF;
        discardBits(low, high);
    }

private:
    // Division by a model's total (1 up to 2^14) of numerators below 2^30
    // (a range times a count), as one multiplication and a shift: with
    // l = ceil(log2 total), m = floor(2^(30+l) / total) + 1 gives
    // floor(n * m / 2^(30+l)) = floor(n / total) for every such n. The
    // multiplier depends on the total alone, which a model knows before the
    // symbol, so its division runs beside the search for the symbol rather
    // than after it.
    class Reciprocal {
    public:
        explicit Reciprocal(uint32_t divisor)
            : shift_(30 + (std::bit_width(divisor - 1))),
              multiplier_((uint64_t{1} << shift_) / divisor + 1)
        {
        }
        uint32_t divide(uint32_t numerator) const
        {
            return static_cast<uint32_t>((numerator * multiplier_) >> shift_);
        }

    private:
        int32_t shift_;
        uint64_t multiplier_;
    };

    static constexpr int32_t MAX_PADDING_BYTES = 2;

    // The next code byte of the member; once they are used up, eight copies
    // of the last bit read.
    uint8_t nextCodeByte();
    // The next count stream bits (count at most 16). A code byte is taken
    // only when its bits are needed, as a decoder reading one bit at a time
    // would take it.
    uint32_t takeBits(int32_t count)
    {
        while (pendingBits_ < count) {
            pending_ = (pending_ << 8) | nextCodeByte();
            pendingBits_ += 8;
        }
        pendingBits_ -= count;
        return (pending_ >> pendingBits_) & ((1U << count) - 1);
    }
    // The renormalisation after the interval has been narrowed to low up to
    // high.
    void discardBits(uint32_t low, uint32_t high);

    InStream &in_;
    int64_t codeBytesLeft_;
    uint16_t low_ = 0;
    uint16_t high_ = 0xFFFF;
    uint16_t value_ = 0;
    // The stream bits taken but not yet used, the newest lowest: pendingBits_
    // of them, at most 8 between calls.
    uint32_t pending_ = 0;
    int32_t pendingBits_ = 0;
    uint8_t lastByte_ = 0;  // the code byte taken last
    bool inputEnded_ = false;
    // Bytes made up past the member's code bytes.
    int32_t paddingBytes_ = 0;
};

// As the encoder does, the leading bits low and high share are shifted out
// at once, and then the bits that keep the interval straddling the middle
// with low in its second quarter and high in its third; those leave the top
// bit and drop the next one. The value takes in the same number of stream
// bits; each straddling step inverts the value's second bit before the
// shift, which leaves the top bit the complement of the last bit dropped.
// Each count is taken of a word with a bit set below the bits counted, so
// that it needs no test for zero.
inline void ArithDecoder::discardBits(uint32_t low, uint32_t high)
{
    const int32_t shared = std::countl_zero(((low ^ high) << 16) | 0x8000U);
    low = (low << shared) & 0xFFFF;
    high = ((high << shared) | ((1U << shared) - 1)) & 0xFFFF;
    const int32_t straddling = std::countl_one((((low & ~high) & 0x7FFF) << 17) & ~1U);
    const uint32_t bits = takeBits(shared + straddling);
    const uint32_t value = ((static_cast<uint32_t>(value_) << shared) | (bits >> straddling)) & 0xFFFF;
    // Past the shared bits low's top bit is 0 and high's 1, so with no
    // straddling bits the steps below leave low, high and the value as they
    // are, and they need no test.
    const uint32_t top = ((value >> (15 - straddling)) & 1) ^ (straddling != 0 ? 1U : 0U);
    const uint32_t ones = (1U << straddling) - 1;
    value_ = static_cast<uint16_t>((top << 15) | ((value << straddling) & 0x7FFF) | (bits & ones));
    low = (low << straddling) & 0x7FFF;
    high = 0x8000 | ((high << straddling) & 0x7FFF) | ones;
    low_ = static_cast<uint16_t>(low);
    high_ = static_cast<uint16_t>(high);
}

}  // namespace quirn
