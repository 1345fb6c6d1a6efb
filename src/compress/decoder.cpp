#include "compress/decoder.h"

#include <cstring>

namespace quirn {

// The sink for one decoded byte: the output while the member's data lasts,
// then the check bytes; every byte also enters the window.
class Decoder::DecodedBytes {
public:
    DecodedBytes(OutStream &out, uint8_t *window, int32_t position, int64_t length)
        : out_(out), window_(window), position_(position), outputLeft_(length)
    {
    }

    // False for a byte beyond the check bytes.
    bool put(uint8_t byte)
    {
        if (outputLeft_ > 0) {
            outputLeft_--;
            out_.putByte(byte);
        } else if (checkCount_ < CHECK_BYTES) {
            check_[checkCount_++] = byte;
        } else {
            return false;
        }
        window_[position_] = byte;
        position_ = (position_ + 1) & WINDOW_MASK;
        return true;
    }

    // Copies count bytes from window position source on, as put would one
    // by one; false when they run past the check bytes. The part for the
    // output goes straight into the output stream's buffer, a block at a
    // time, with the positions in locals: the byte stores could otherwise
    // change them, and they would be read back for every byte. Where the
    // source is at least eight bytes behind and neither end wraps, eight
    // bytes move at once.
    bool copy(int32_t source, int32_t count)
    {
        constexpr int32_t CHUNK = 8;
        uint8_t *window = window_;
        int32_t position = position_;
        // A copy whose source is less than eight bytes behind goes byte by
        // byte: the bytes it reads are ones it has just written.
        const int32_t behind = (position - source) & WINDOW_MASK;
        const bool overlapping = behind > 0 && behind < CHUNK;
        int32_t toOutput = (count < outputLeft_) ? count : static_cast<int32_t>(outputLeft_);
        outputLeft_ -= toOutput;
        count -= toOutput;
        while (toOutput > 0) {
            if (out_.room() == 0)
                out_.handOn();
            const int32_t block = (toOutput < out_.room()) ? toOutput : out_.room();
            uint8_t *tail = out_.tail();
            int32_t i = 0;
            if (!overlapping) {
                // Eight bytes at a time while neither end of the copy wraps.
                for (; i + CHUNK <= block; i += CHUNK) {
                    const int32_t from = source & WINDOW_MASK;
                    if (from > TEXT_BUFFER_SIZE - CHUNK || position > TEXT_BUFFER_SIZE - CHUNK)
                        break;
                    uint8_t chunk[CHUNK];
                    std::memcpy(chunk, window + from, CHUNK);
                    std::memcpy(window + position, chunk, CHUNK);
                    std::memcpy(tail + i, chunk, CHUNK);
                    position = (position + CHUNK) & WINDOW_MASK;
                    source += CHUNK;
                }
            }
            for (; i < block; i++) {
                const uint8_t byte = window[source & WINDOW_MASK];
                window[position] = byte;
                tail[i] = byte;
                position = (position + 1) & WINDOW_MASK;
                source++;
            }
            out_.commit(block);
            toOutput -= block;
        }
        position_ = position;
        for (; count > 0; count--) {
            if (!put(window[source & WINDOW_MASK]))
                return false;
            source++;
        }
        return true;
    }

    int32_t position() const { return position_; }
    bool checkMatches(const uint8_t *expected) const { return std::memcmp(check_, expected, CHECK_BYTES) == 0; }

private:
    OutStream &out_;
    uint8_t *window_;
    int32_t position_;
    int64_t outputLeft_;
    uint8_t check_[CHECK_BYTES] = {0xFF, 0xFF, 0xFF, 0xFF};
    int32_t checkCount_ = 0;
};

Decoder::Decoder() : window_(TEXT_BUFFER_SIZE) {}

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
    return bytes.copy(bytes.position() - distance - (text ? length : 0), length);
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
