/*
 * Turns symbol intervals into a bit stream: encode narrows low and high and sends out a leading
 * bit once both agree on it, outBit gathers bits into bytes, and endEncode settles what is left.
 * The registers are shared by all calls, so startEncode must come first for each member.
 */
#include "compress/pack.h"

#include "io/fastio.h"

namespace quirn {

int32_t outByteCount = 0;

namespace {

uint16_t low = 0;
uint16_t high = 0xFFFF;
int32_t bitsToFollow = 0;
uint8_t outBuffer = 0;
int32_t outBitsToGo = 8;

// Entry n has the n low bits set.
constexpr uint8_t padBits[8] = {0, 1, 3, 7, 15, 31, 63, 127};

// A bit, then the pending bits, which are its complement.
void outBitPlusFollow(int bit)
{
    outBit(bit);
    while (bitsToFollow > 0) {
        outBit(!bit);
        bitsToFollow--;
    }
}

}  // namespace

void startEncode()
{
    low = 0;
    high = 0xFFFF;
    bitsToFollow = 0;
    outBitsToGo = 8;
}

void outBit(int bit)
{
    outBuffer = static_cast<uint8_t>((outBuffer << 1) + bit);
    if (--outBitsToGo == 0) {
        fputByte(outBuffer);
        outByteCount++;
        outBitsToGo = 8;
    }
}

void encode(int32_t total, int32_t cumHigh, int32_t cumLow)
{
    const uint32_t range = static_cast<uint32_t>(high - low) + 1;
    const uint32_t base = low;
    high = static_cast<uint16_t>(base + range * static_cast<uint32_t>(cumHigh) / static_cast<uint32_t>(total) - 1);
    low = static_cast<uint16_t>(base + range * static_cast<uint32_t>(cumLow) / static_cast<uint32_t>(total));
    // Counts 1 to 3 of a total of 4 give 0x4000 to 0xBFFF, which straddles the middle: one bit
    // becomes pending and the interval grows back to 0 to 0xFFFF.
    for (;;) {
        if (((low ^ high) & 0x8000) == 0) {
            outBitPlusFollow(low >> 15);
        } else if ((low & 0x4000) && !(high & 0x4000)) {
            bitsToFollow++;
            low &= 0x3FFF;
            high |= 0x4000;
        } else {
            return;
        }
        low = static_cast<uint16_t>(low << 1);
        high = static_cast<uint16_t>((high << 1) | 1);
    }
}

void endEncode()
{
    // The interval holds both 0x7FFF and 0x8000 here, so a bit followed by its complement repeated
    // lands inside it.
    const int bit = (low & 0x4000) ? 0 : 1;
    bitsToFollow++;
    outBitPlusFollow(bit);
    if (outBitsToGo < 8) {
        // After bits 101 five places are open, and the byte becomes 10111111.
        const int pad = (outBuffer & 1) ? padBits[outBitsToGo] : 0;
        fputByte(((outBuffer << outBitsToGo) | pad) & 0xFF);
        outByteCount++;
    }
}

}  // namespace quirn
