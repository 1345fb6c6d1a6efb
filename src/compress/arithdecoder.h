// The arithmetic decoder. It keeps its own interval and the 16 stream bits
// under it, reads a member's code bytes from the input stream and, past the
// member's last code byte, continues with copies of the last bit read, which
// is how the encoder padded its last byte. One decoder decodes one member's
// bit stream.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

#include "io/fastio.h"

namespace quirn {

// Where a member's code bytes come from: the input stream's buffer, read
// in place a word at a time up to the member's last code byte, then copies
// of the last bit read. The bytes are counted as they are loaded into the
// decoder's bit buffer; the decoder works out from its bit count how many
// of them it has taken.
class CodeBytes {
public:
    CodeBytes(InStream &in, int64_t length);
    CodeBytes(const CodeBytes &) = delete;
    CodeBytes &operator=(const CodeBytes &) = delete;
    // The bit buffer's bits and their count after loading whole bytes
    // into its low end until it holds at least wanted bits.
    struct Loaded {
        uint64_t bits;
        int32_t count;
    };
    Loaded loadSlowly(uint64_t bits, int32_t count, int32_t wanted);
    // Leaves the input behind the first taken bytes loaded, as far as
    // the input's buffer still holds those after them.
    void giveBack(int64_t taken);
    // The member's bytes loaded.
    int64_t obtained() const { return loaded - madeUp; }

    InStream &in;
    const uint8_t *cursor;  // the next byte in the input's buffer
    const uint8_t *end;     // the end of the member's bytes there
    // The counts are as wide as a member's code length, which reaches 4 GiB.
    int64_t codeLength;
    int64_t loaded = 0;     // bytes loaded into the bit buffer
    int64_t madeUp = 0;     // of them, bytes made up past the member's
    // Decoding has taken too many bytes once it has taken more than this
    // many: set when the member's bytes are used up, to those and at most
    // MAX_PADDING_BYTES made up.
    int64_t takenLimit = INT64_MAX;
    static constexpr int64_t MAX_PADDING_BYTES = 2;
    bool ended = false;     // the input ended before the member's bytes
    uint8_t lastByte = 0;   // the byte loaded last
};

// Division of numerators below 2^30 by a divisor of 1 up to 2^16 as one
// multiplication and a shift: with l = ceil(log2 divisor),
// m = floor(2^(30+l) / divisor) + 1 gives floor(n * m / 2^(30+l)) =
// floor(n / divisor) for every such n, since divisor * m lies between
// 2^(30+l) and 2^(30+l) + 2^l. The same multiplier serves the divisor times
// 2^k with the shift k more. The multiplier's own division can then run
// early, beside other work, off the path of the division it stands for.
class Reciprocal {
public:
    explicit Reciprocal(uint32_t divisor)
        : shift_(30 + (std::bit_width(divisor - 1))), multiplier_((uint64_t{1} << shift_) / divisor + 1)
    {
    }
    // Stands for the divisor times 2^k.
    Reciprocal scaled(int32_t k) const { return Reciprocal(multiplier_, shift_ + k); }
    // Divides factor times a numerator, the product below 2^30, factor at
    // most 2^16: the numerator times factor times the multiplier is the
    // same number either way, and below 2^64.
    Reciprocal times(uint32_t factor) const { return Reciprocal(multiplier_ * factor, shift_); }
    uint32_t divide(uint32_t numerator) const { return static_cast<uint32_t>((numerator * multiplier_) >> shift_); }

private:
    Reciprocal(uint64_t multiplier, int32_t shift) : shift_(shift), multiplier_(multiplier) {}

    int32_t shift_;
    uint64_t multiplier_;
};

class ArithDecoder {
public:
    // Primes the decoder from the first three code bytes of the member
    // whose code bytes source gives. The source stays the decoder's own
    // while it decodes; its state is apart from the decoder's, whose
    // interval and bit buffer can then stay in registers.
    explicit ArithDecoder(CodeBytes &source) : source_(source) { under_ = takeBits(16); }
    ArithDecoder(const ArithDecoder &) = delete;
    ArithDecoder &operator=(const ArithDecoder &) = delete;

    // Code bytes of the member not yet read (was dataLen).
    int64_t codeBytesLeft() const
    {
        const int64_t taken = bytesTaken();
        const int64_t obtained = source_.obtained();
        return (taken > obtained && source_.ended) ? 0 : source_.codeLength - std::min(taken, obtained);
    }

    // True when the code bytes cannot be a whole member: the input ended
    // before them, or decoding needed more than two bytes past them.
    // (Decoding a member reads between its code length and two bytes more:
    // the decoder looks 16 bits ahead, the encoder's flush writes two bits.)
    bool overrun() const { return bytesTaken() > source_.takenLimit; }

    // Gives the input stream back the code bytes read ahead of those taken,
    // as far as they are still in its buffer: the stream stands behind the
    // last code byte taken, as after a decoder that reads a byte only when
    // it needs its bits. A member decoded whole leaves none.
    void finish() { source_.giveBack(bytesTaken()); }

    // The two halves of decoding one symbol, for a model that finds the
    // symbol between them: target gives the count under the code value for
    // a model of the given total (the symbol is the first whose count is not
    // above it); narrow then narrows the interval to the symbol that owns
    // cumLow up to cumHigh and renormalises. Both are forced inline, as the
    // steps they use are: the decode loops call them from many places, and
    // from a loop compiled for another target, where the compiler would keep
    // one copy out of line and the interval would go through memory at every
    // symbol.
    //
    // The target's division by the interval's range goes through the
    // range's reciprocal, which the last narrowing started: the range after
    // renormalising is the narrowed range times 2^k, k the bits shifted out,
    // so the reciprocal is worked out from the narrowed range while the
    // interval renormalises. The narrowing's divisions by the total go
    // through the total's reciprocal, worked out while the model searches.
    [[gnu::always_inline]] int32_t target(int32_t total) const
    {
        return static_cast<int32_t>(rangeReciprocal_.divide((under_ + 1) * static_cast<uint32_t>(total) - 1));
    }
    [[gnu::always_inline]] void narrow(int32_t total, int32_t cumHigh, int32_t cumLow)
    {
        // The range's part of the products is multiplied in while the
        // model searches, so that a count found takes one multiplication.
        const Reciprocal scaled = Reciprocal(static_cast<uint32_t>(total)).times(range());
        const uint32_t base = low_;
        const uint32_t below = scaled.divide(static_cast<uint32_t>(cumLow));
        const uint32_t high = (base + scaled.divide(static_cast<uint32_t>(cumHigh)) - 1) & 0xFFFF;
        discardBits((base + below) & 0xFFFF, high, under_ - below);
    }

private:
    [[gnu::always_inline]] uint32_t range() const { return static_cast<uint32_t>(high_ - low_) + 1; }

    // The bit buffer holds at least this many bits before a symbol's are
    // taken: the 16 a symbol takes at most, and after the first 16 the
    // third byte, which a decoder is primed with.
    static constexpr int32_t LOADED_BITS = 24;

    // The bytes taken: three to start with, then every byte whose first bit
    // has been used.
    int64_t bytesTaken() const { return std::max<int64_t>(3, source_.loaded - pendingBits_ / 8); }

    // The next count stream bits (count at most 16). Eight bytes are read
    // at once where the member and the input's buffer have them.
    [[gnu::always_inline]] uint32_t takeBits(int32_t count)
    {
        if (pendingBits_ < LOADED_BITS) {
            if (source_.end - source_.cursor >= 8) {
                uint64_t word;
                std::memcpy(&word, source_.cursor, sizeof word);
                if constexpr (std::endian::native == std::endian::little)
                    word = __builtin_bswap64(word);
                const int32_t bytes = (63 - pendingBits_) / 8;
                pending_ = (pending_ << (8 * bytes)) | (word >> (64 - 8 * bytes));
                pendingBits_ += 8 * bytes;
                source_.cursor += bytes;
                source_.loaded += bytes;
            } else {
                const CodeBytes::Loaded loaded = source_.loadSlowly(pending_, pendingBits_, LOADED_BITS);
                pending_ = loaded.bits;
                pendingBits_ = loaded.count;
            }
        }
        pendingBits_ -= count;
        return static_cast<uint32_t>(pending_ >> pendingBits_) & ((1U << count) - 1);
    }
    // The renormalisation after the interval has been narrowed to low up to
    // high, the code value under bits above low.
    [[gnu::always_inline]] void discardBits(uint32_t low, uint32_t high, uint32_t under);

    CodeBytes &source_;
    uint16_t low_ = 0;
    uint16_t high_ = 0xFFFF;
    // The code value less low_: the 16 stream bits under the interval are
    // low_ + under_. The decoder needs the value only as its place in the
    // interval.
    uint32_t under_ = 0;
    // The reciprocal of high_ - low_ + 1.
    Reciprocal rangeReciprocal_{uint32_t{0x10000}};
    // The stream bits loaded but not yet used, the newest lowest:
    // pendingBits_ of them, at most 63.
    uint64_t pending_ = 0;
    int32_t pendingBits_ = 0;
};

// As the encoder does, the leading bits low and high share are shifted out
// at once, and then the bits that keep the interval straddling the middle
// with low in its second quarter and high in its third; those leave the top
// bit and drop the next one. The code value takes in the same number of
// stream bits. Its place in the interval moves up with them: each shift
// doubles it and takes in one bit, and a straddling step, which inverts the
// value's second bit and clears low's, changes the place by 0 or 2^15,
// which the next shift drops. Both counts are taken of the bits as they
// were narrowed: the shared ones are the leading zeros of low ^ high, of a
// word with a bit set below them, so that it needs no test for zero; the
// straddling ones are the bits after the first that differs where low has
// a 1 and high a 0, counted from the top of a wide word whose bits past the
// interval's are 0. The shifts then follow from the sum alone.
[[gnu::always_inline]] inline void ArithDecoder::discardBits(uint32_t low, uint32_t high, uint32_t under)
{
    const Reciprocal narrowed(high - low + 1);
    const int32_t shared = std::countl_zero(((low ^ high) << 16) | 0x8000U);
    const uint64_t straddles = uint64_t{low & ~high} << 48;
    const int32_t shifted = shared + std::countl_one(straddles << (shared + 1));
    under_ = (under << shifted) | takeBits(shifted);
    // Low's top bit is then 0 and high's 1, the bits below them shifted up,
    // high's with ones shifted in.
    low_ = static_cast<uint16_t>((low << shifted) & 0x7FFF);
    high_ = static_cast<uint16_t>(0x8000 | (((high << shifted) | ((1U << shifted) - 1)) & 0x7FFF));
    rangeReciprocal_ = narrowed.scaled(shifted);
}

}  // namespace quirn
