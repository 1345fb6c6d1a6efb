// Text from archives and disks on the console. Multi-byte UTF-8 passes as it
// is; a byte that is not part of a valid sequence, and a C1 control (U+0080
// to U+009F, written as UTF-8 or as a raw byte), is shown as '?': a terminal
// acts on C1 controls (0x9B opens a control sequence) as on escape sequences.
#pragma once

#include <cstdint>

namespace quirn {

class Utf8Check {
public:
    // Takes the next byte of the text and hands what may be shown for it,
    // and for bytes held back before it, to emit(uint8_t). ASCII bytes pass
    // unchanged (the caller decides about ASCII controls).
    template <typename Emit>
    void put(uint8_t byte, Emit emit)
    {
        if (held_ != 0) {
            if (continues(byte)) {
                sequence_[held_++] = byte;
                if (held_ == length_)
                    release(emit);
                return;
            }
            refuseHeld(emit);
        }
        if (byte < 0x80) {
            emit(byte);
            return;
        }
        length_ = sequenceLength(byte);
        if (length_ == 0) {
            emit('?');
            return;
        }
        sequence_[0] = byte;
        held_ = 1;
    }

    // The text ends: a sequence cut short shows as '?' for each byte.
    template <typename Emit>
    void finish(Emit emit)
    {
        if (held_ != 0)
            refuseHeld(emit);
    }

private:
    static int sequenceLength(uint8_t lead)
    {
        if (lead >= 0xC2 && lead <= 0xDF)
            return 2;
        if (lead >= 0xE0 && lead <= 0xEF)
            return 3;
        if (lead >= 0xF0 && lead <= 0xF4)
            return 4;
        return 0;
    }

    // Whether byte may follow the bytes held: a continuation byte, with the
    // narrower ranges after E0, ED, F0 and F4 that keep out overlong forms,
    // surrogates and code points beyond U+10FFFF.
    bool continues(uint8_t byte) const
    {
        if (byte < 0x80 || byte > 0xBF)
            return false;
        if (held_ != 1)
            return true;
        switch (sequence_[0]) {
        case 0xE0:
            return byte >= 0xA0;
        case 0xED:
            return byte <= 0x9F;
        case 0xF0:
            return byte >= 0x90;
        case 0xF4:
            return byte <= 0x8F;
        default:
            return true;
        }
    }

    template <typename Emit>
    void release(Emit emit)
    {
        const bool c1 = sequence_[0] == 0xC2 && sequence_[1] <= 0x9F;
        if (c1) {
            emit('?');
        } else {
            for (int i = 0; i < held_; i++)
                emit(sequence_[i]);
        }
        held_ = 0;
    }

    template <typename Emit>
    void refuseHeld(Emit emit)
    {
        for (int i = 0; i < held_; i++)
            emit('?');
        held_ = 0;
    }

    uint8_t sequence_[4] = {};
    int held_ = 0;
    int length_ = 0;
};

}  // namespace quirn
