#include "compress/decoder.h"

#include <cstring>

namespace quirn {

namespace {

// The decoder's window is a ring of twice the format's window, so that a
// match may be copied a whole maximum length at a time: the bytes written
// past its end land on positions more than a window back, which no match
// reaches. The ring ends in a maximum length more for the same writes.
constexpr int32_t RING_SIZE = 2 * TEXT_BUFFER_SIZE;
constexpr int32_t RING_MASK = RING_SIZE - 1;

}  // namespace

// The sink for the decoded bytes: the output while the member's data lasts,
// then the check bytes; every byte also enters the window. The output goes
// straight into the output stream's buffer, a block at a time; the block's
// place is held here, and only the steps between blocks go through the
// stream, so that nothing the loop keeps in registers has its address taken.
class Decoder::DecodedBytes {
public:
    DecodedBytes(OutStream &out, uint8_t *window, int32_t position, int64_t length)
        : out_(out), window_(window), position_(position), tail_(out.tail()), limit_(tail_), outputLeft_(length)
    {
    }

    // False for a byte beyond the check bytes.
    [[gnu::always_inline]] bool put(uint8_t byte)
    {
        if (tail_ == limit_ && !nextBlock())
            return putCheck(byte);
        *tail_++ = byte;
        enter(byte);
        return true;
    }

    // Copies count bytes (at most a maximum match length) from back bytes
    // behind the next position, as put would one by one; false when they
    // run past the check bytes. Where the whole length fits the output's
    // block, neither end wraps round the ring and the copy does not read
    // what it writes, the maximum length moves at once.
    [[gnu::always_inline]] bool copy(int32_t back, int32_t count)
    {
        const int32_t source = (position_ - back) & RING_MASK;
        if (limit_ - tail_ >= MAX_MATCH && back >= count && source <= RING_SIZE - MAX_MATCH &&
            position_ <= RING_SIZE - MAX_MATCH) {
            uint8_t match[MAX_MATCH];
            std::memcpy(match, window_ + source, MAX_MATCH);
            std::memcpy(window_ + position_, match, MAX_MATCH);
            std::memcpy(tail_, match, MAX_MATCH);
            tail_ += count;
            position_ = (position_ + count) & RING_MASK;
            return true;
        }
        return copySlowly(source, count);
    }

    // Hands the bytes written on to the output stream.
    void finish() { out_.commit(static_cast<int>(tail_ - out_.tail())); }

    int32_t position() const { return position_; }
    bool checkMatches(const uint8_t *expected) const
    {
        const uint32_t want = (uint32_t{expected[0]} << 24) | (uint32_t{expected[1]} << 16) |
                              (uint32_t{expected[2]} << 8) | expected[3];
        return check_ == want;
    }

private:
    // The place of the next block of output, after the bytes up to written;
    // none once the output has had all its bytes.
    struct Block {
        uint8_t *tail;
        uint8_t *limit;
        int64_t left;
    };
    [[gnu::noinline]] static Block blockAfter(OutStream &out, uint8_t *written, int64_t left)
    {
        out.commit(static_cast<int>(written - out.tail()));
        if (left > 0 && out.room() == 0)
            out.handOn();
        const int64_t block = (left < out.room()) ? left : out.room();
        return {out.tail(), out.tail() + block, left - block};
    }
    [[gnu::always_inline]] bool nextBlock()
    {
        if (outputLeft_ == 0)
            return false;
        const Block next = blockAfter(out_, tail_, outputLeft_);
        tail_ = next.tail;
        limit_ = next.limit;
        outputLeft_ = next.left;
        return true;
    }
    void enter(uint8_t byte)
    {
        window_[position_] = byte;
        position_ = (position_ + 1) & RING_MASK;
    }
    // The four check bytes follow the output; false for a byte beyond them.
    bool putCheck(uint8_t byte)
    {
        if (checkCount_ == CHECK_BYTES)
            return false;
        check_ = (check_ << 8) | byte;
        checkCount_++;
        enter(byte);
        return true;
    }
    [[gnu::noinline]] bool copySlowly(int32_t source, int32_t count)
    {
        for (; count > 0; count--) {
            if (!put(window_[source]))
                return false;
            source = (source + 1) & RING_MASK;
        }
        return true;
    }

    OutStream &out_;
    uint8_t *window_;
    int32_t position_;
    uint8_t *tail_;   // where the next output byte goes
    uint8_t *limit_;  // the end of the output's block
    int64_t outputLeft_;  // output bytes not yet in a block
    uint32_t check_ = 0xFFFFFFFF;
    int32_t checkCount_ = 0;
};

Decoder::Decoder() : window_(RING_SIZE + MAX_MATCH) {}

void Decoder::setWipe(bool wipe)
{
    window_.setWipe(wipe);
    models_.setWipe(wipe);
}

// Decodes the distance of a match of length bytes and copies it; false when
// it runs past the check bytes.
[[gnu::always_inline]] inline bool Decoder::copyMatch(ArithDecoder &coder, DecodedBytes &bytes, int32_t length, bool text)
{
    const int32_t high = models_.decodeHighDistance(coder);
    const int32_t distance = (high << 7) | models_.decodeLowDistance(coder, text);
    // The distance back, 1 to 32768: a distance of 0 stands for 32768, and
    // a text member's counts from the match's end.
    const int32_t back = ((distance + (text ? length : 0) - 1) & (TEXT_BUFFER_SIZE - 1)) + 1;
    return bytes.copy(back, length);
}

template <CodePath path>
[[gnu::always_inline]] inline int Decoder::unpackMember(InStream &in, OutStream &out, bool textMember,
                                                        int64_t compressedLength, int64_t length)
{
    int64_t bytesLeft = length + CHECK_BYTES;
    out.reset();
    if (startMember(models_, length, unitMode_, unitStart_))
        position_ = 0;
    CodeBytes source(in, compressedLength);
    ArithDecoder coder(source);
    DecodedBytes bytes(out, window_.data(), position_, length);
    marks_.restart();
    int32_t progress = 0;

    // Decoding stops at the first sign of damage: a code no encoder
    // writes, bytes beyond the check bytes, or code bytes used up (the
    // decoder of a whole member never reads more than two past them).
    // Going on would only make up the rest of a long member from nothing.
    bool whole = true;
    while (bytesLeft > 0) {
        const int32_t symbol = models_.decodeLiteral<path>(coder);
        if (symbol < 0 || coder.overrun()) {
            whole = false;
            break;
        }
        int32_t count = 1;
        if (symbol < MATCH_MARKER) {
            whole = bytes.put(static_cast<uint8_t>(symbol));
        } else {
            count = models_.decodeLength(coder) + (MIN_MATCH - 1);
            whole = copyMatch(coder, bytes, count, textMember);
        }
        bytesLeft -= count;
        progress += count;
        models_.countBytes(count);
        if (!whole)
            break;
        if (progress >= PROGRESS_STEP) {
            marks_.show();
            progress -= PROGRESS_STEP;
        }
    }
    coder.finish();
    bytes.finish();
    position_ = bytes.position();
    out.flush();
    marks_.end();
    unitStart_ = false;
    const bool intact = bytes.checkMatches(textMember ? TEXT_CHECK : BINARY_CHECK);
    return (whole && intact && coder.codeBytesLeft() == 0 && !coder.overrun()) ? 1 : 0;
}

int Decoder::unpack(InStream &in, OutStream &out, bool textMember, int64_t compressedLength, int64_t length)
{
#if QUIRN_WIDE_PATH
    if (path_ == CodePath::wide)
        return unpackWide(in, out, textMember, compressedLength, length);
#endif
    return unpackGeneric(in, out, textMember, compressedLength, length);
}

int Decoder::unpackGeneric(InStream &in, OutStream &out, bool textMember, int64_t compressedLength, int64_t length)
{
    return unpackMember<CodePath::generic>(in, out, textMember, compressedLength, length);
}

#if QUIRN_WIDE_PATH
int Decoder::unpackWide(InStream &in, OutStream &out, bool textMember, int64_t compressedLength, int64_t length)
{
    return unpackMember<CodePath::wide>(in, out, textMember, compressedLength, length);
}
#endif

}  // namespace quirn
