/*
 * Supplies code bytes one at a time where the decoder cannot read a whole word, refilling the
 * input as needed, and finally returns unused bytes to the stream.
 */
#include "compress/arithdecoder.h"

namespace quirn {

CodeBytes::CodeBytes(InStream &in, int64_t length)
    : in(in),
      cursor(in.next()),
      end(in.next() + std::min<int64_t>(in.available(), std::max<int64_t>(length, 0))),
      codeLength(length)
{
}

CodeBytes::Loaded CodeBytes::loadSlowly(uint64_t bits, int32_t count, int32_t wanted)
{
    for (; count < wanted; count += 8) {
        if (cursor == end && obtained() < codeLength && !ended) {
            // The buffer's part of the member is used up: the input moves
            // on past it and fills its buffer again.
            in.advance(static_cast<int>(cursor - in.next()));
            const int32_t available = in.fill();
            cursor = in.next();
            end = cursor + std::min<int64_t>(available, codeLength - obtained());
            ended = available == 0;
        }
        if (cursor != end) {
            lastByte = *cursor++;
        } else {
            // Fixed at the first made-up byte, while obtained() equals loaded: after 10 member
            // bytes the limit is 12, or 10 if the input ended early.
            if (madeUp == 0)
                takenLimit = obtained() + (ended ? 0 : MAX_PADDING_BYTES);
            lastByte = (lastByte & 1) ? 0xFF : 0x00;
            madeUp++;
        }
        bits = (bits << 8) | lastByte;
        loaded++;
    }
    return {bits, count};
}

void CodeBytes::giveBack(int64_t taken)
{
    // Taken may count made-up bytes, hence the clamp. With 10 obtained, 7 taken and 5 consumed in
    // this buffer, the input advances by 2.
    const int64_t ahead = std::max<int64_t>(obtained() - taken, 0);
    const int64_t inBuffer = cursor - in.next();
    in.advance(static_cast<int>(std::max<int64_t>(inBuffer - ahead, 0)));
}

}  // namespace quirn
