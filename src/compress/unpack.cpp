#include "compress/unpack.h"

#include "io/fastio.h"

namespace quirn {

int32_t dataLen = 0;

namespace {

uint16_t low = 0;
uint16_t high = 0xFFFF;
uint16_t value = 0;
uint8_t inBuffer = 0;
int32_t inBitsToGo = 0;
bool inputEnded = false;
// Bytes made up past the member's code bytes.
int32_t paddingBytes = 0;
constexpr int32_t MAX_PADDING_BYTES = 2;

// The next code byte of the member; once they are used up, eight copies of
// the last bit read.
uint8_t nextCodeByte()
{
    if (dataLen > 0) {
        dataLen--;
        const int byte = fgetByte();
        if (byte >= 0)
            return static_cast<uint8_t>(byte);
        inputEnded = true;
        dataLen = 0;
    }
    paddingBytes++;
    return (value & 1) ? 0xFF : 0x00;
}

}  // namespace

void startDecode()
{
    inputEnded = false;
    paddingBytes = 0;
    value = 0;
    value = nextCodeByte();
    value = static_cast<uint16_t>((value << 8) | nextCodeByte());
    inBuffer = nextCodeByte();
    inBitsToGo = 8;
    low = 0;
    high = 0xFFFF;
}

bool decodeOverrun()
{
    return inputEnded || paddingBytes > MAX_PADDING_BYTES;
}

void discardBits()
{
    for (;;) {
        if ((high ^ low) & 0x8000) {
            if (!(low & 0x4000) || (high & 0x4000))
                return;
            value ^= 0x4000;
            low &= 0x3FFF;
            high |= 0x4000;
        }
        low = static_cast<uint16_t>(low << 1);
        high = static_cast<uint16_t>((high << 1) | 1);
        if (inBitsToGo == 0) {
            inBuffer = nextCodeByte();
            inBitsToGo = 8;
        }
        value = static_cast<uint16_t>((value << 1) | (inBuffer >> 7));
        inBuffer = static_cast<uint8_t>(inBuffer << 1);
        inBitsToGo--;
    }
}

int32_t decodeTarget(int32_t total)
{
    const int32_t range = static_cast<int32_t>(high - low) + 1;
    return ((static_cast<int32_t>(value) - low + 1) * total - 1) / range;
}

void decodeNarrow(int32_t total, int32_t cumHigh, int32_t cumLow)
{
    const uint32_t range = static_cast<uint32_t>(high - low) + 1;
    const uint32_t base = low;
    high = static_cast<uint16_t>(base + range * static_cast<uint32_t>(cumHigh) / static_cast<uint32_t>(total) - 1);
    low = static_cast<uint16_t>(base + range * static_cast<uint32_t>(cumLow) / static_cast<uint32_t>(total));
    discardBits();
}

// The symbol is the first index whose count is not above the target. The
// counts fall strictly with the index, so a binary search finds it.
int32_t decodeOrder0(const int32_t *cum, int32_t n)
{
    const int32_t target = decodeTarget(cum[0]);
    const int32_t *base = cum + 1;
    for (int32_t len = n; len > 1;) {
        const int32_t half = len / 2;
        base = (base[half] > target) ? base + half : base;
        len -= half;
    }
    const int32_t i = static_cast<int32_t>(base - cum) + (*base > target ? 1 : 0);
    decodeNarrow(cum[0], cum[i - 1], cum[i]);
    return i;
}

}  // namespace quirn
