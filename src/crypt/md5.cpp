/*
 * Computes MD5 hashes and supplies the bare compression function that the MDC cipher runs on, both
 * from one replaceable table of 64 constants. transform is the core: the cipher reaches it through
 * transformBytes, with a big-endian state, and a hash through transformInput, with little-endian
 * message words. A hash runs init, then update as often as needed, then finish; update collects
 * bytes in context.input and runs the core for each full 64. The table and its standard_ flag are
 * shared by both uses, so the table must not be replaced between init and finish.
 */
#include "crypt/md5.h"

#include <bit>
#include <cstring>
#include <utility>

#include "io/fastio.h"


namespace quirn {

// Entry i belongs to step i of the 64 steps in transform, so the order matters as much as the
// values.
const uint32_t md5const[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

namespace {

// Picks each bit from y where x has a 1 and from z where x has a 0, without needing ~x. With x =
// 1100, y = 1010 and z = 0101, y ^ z is 1111, masked by x it is 1100, and XORed with z it gives
// 1001.
constexpr uint32_t F1(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// The same choice with z as the selector: x where z has a 1, y where it has a 0.
constexpr uint32_t F2(uint32_t x, uint32_t y, uint32_t z) { return F1(z, x, y); }
constexpr uint32_t F3(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t F4(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step: w takes in the mixed words and the data, is rotated by s and gets x added. w is both
// read and assigned, so it must be a plain variable; unsigned sums wrap modulo 2^32, as MD5
// requires.
#define MD5STEP(f, w, x, y, z, data, s) \
    (w += f(x, y, z) + (data), w = std::rotl(w, s) + x)

uint32_t getLittleLong(const uint8_t *p)
{
    // Assembling the word from single bytes makes the result independent of host byte order and
    // alignment. The casts come before the shifts because a byte of 0x80 or more shifted by 24
    // would not fit a signed int.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void putLittleLong(uint8_t *p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

void Md5::transform(uint32_t state[4], const uint32_t in[16]) const
{
    const uint32_t *k = constants_;
    // The rounds work on copies, since the old state is needed again for the additions at the end.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Instead of moving the four words along after each step, the argument order turns: a, d, c, b
    // are updated in turn, and after four steps the roles are back where they began.
    MD5STEP(F1, a, b, c, d, in[0] + k[0], 7);
    MD5STEP(F1, d, a, b, c, in[1] + k[1], 12);
    MD5STEP(F1, c, d, a, b, in[2] + k[2], 17);
    MD5STEP(F1, b, c, d, a, in[3] + k[3], 22);
    MD5STEP(F1, a, b, c, d, in[4] + k[4], 7);
    MD5STEP(F1, d, a, b, c, in[5] + k[5], 12);
    MD5STEP(F1, c, d, a, b, in[6] + k[6], 17);
    MD5STEP(F1, b, c, d, a, in[7] + k[7], 22);
    MD5STEP(F1, a, b, c, d, in[8] + k[8], 7);
    MD5STEP(F1, d, a, b, c, in[9] + k[9], 12);
    MD5STEP(F1, c, d, a, b, in[10] + k[10], 17);
    MD5STEP(F1, b, c, d, a, in[11] + k[11], 22);
    MD5STEP(F1, a, b, c, d, in[12] + k[12], 7);
    MD5STEP(F1, d, a, b, c, in[13] + k[13], 12);
    MD5STEP(F1, c, d, a, b, in[14] + k[14], 17);
    MD5STEP(F1, b, c, d, a, in[15] + k[15], 22);

    // From here on each round takes the message words in its own stride, modulo 16: 5 starting at
    // word 1 in this round, 3 starting at word 5 in the third, 7 starting at word 0 in the fourth.
    // Each word is thus used once per round.
    MD5STEP(F2, a, b, c, d, in[1] + k[16], 5);
    MD5STEP(F2, d, a, b, c, in[6] + k[17], 9);
    MD5STEP(F2, c, d, a, b, in[11] + k[18], 14);
    MD5STEP(F2, b, c, d, a, in[0] + k[19], 20);
    MD5STEP(F2, a, b, c, d, in[5] + k[20], 5);
    MD5STEP(F2, d, a, b, c, in[10] + k[21], 9);
    MD5STEP(F2, c, d, a, b, in[15] + k[22], 14);
    MD5STEP(F2, b, c, d, a, in[4] + k[23], 20);
    MD5STEP(F2, a, b, c, d, in[9] + k[24], 5);
    MD5STEP(F2, d, a, b, c, in[14] + k[25], 9);
    MD5STEP(F2, c, d, a, b, in[3] + k[26], 14);
    MD5STEP(F2, b, c, d, a, in[8] + k[27], 20);
    MD5STEP(F2, a, b, c, d, in[13] + k[28], 5);
    MD5STEP(F2, d, a, b, c, in[2] + k[29], 9);
    MD5STEP(F2, c, d, a, b, in[7] + k[30], 14);
    MD5STEP(F2, b, c, d, a, in[12] + k[31], 20);

    MD5STEP(F3, a, b, c, d, in[5] + k[32], 4);
    MD5STEP(F3, d, a, b, c, in[8] + k[33], 11);
    MD5STEP(F3, c, d, a, b, in[11] + k[34], 16);
    MD5STEP(F3, b, c, d, a, in[14] + k[35], 23);
    MD5STEP(F3, a, b, c, d, in[1] + k[36], 4);
    MD5STEP(F3, d, a, b, c, in[4] + k[37], 11);
    MD5STEP(F3, c, d, a, b, in[7] + k[38], 16);
    MD5STEP(F3, b, c, d, a, in[10] + k[39], 23);
    MD5STEP(F3, a, b, c, d, in[13] + k[40], 4);
    MD5STEP(F3, d, a, b, c, in[0] + k[41], 11);
    MD5STEP(F3, c, d, a, b, in[3] + k[42], 16);
    MD5STEP(F3, b, c, d, a, in[6] + k[43], 23);
    MD5STEP(F3, a, b, c, d, in[9] + k[44], 4);
    MD5STEP(F3, d, a, b, c, in[12] + k[45], 11);
    MD5STEP(F3, c, d, a, b, in[15] + k[46], 16);
    MD5STEP(F3, b, c, d, a, in[2] + k[47], 23);

    MD5STEP(F4, a, b, c, d, in[0] + k[48], 6);
    MD5STEP(F4, d, a, b, c, in[7] + k[49], 10);
    MD5STEP(F4, c, d, a, b, in[14] + k[50], 15);
    MD5STEP(F4, b, c, d, a, in[5] + k[51], 21);
    MD5STEP(F4, a, b, c, d, in[12] + k[52], 6);
    MD5STEP(F4, d, a, b, c, in[3] + k[53], 10);
    MD5STEP(F4, c, d, a, b, in[10] + k[54], 15);
    MD5STEP(F4, b, c, d, a, in[1] + k[55], 21);
    MD5STEP(F4, a, b, c, d, in[8] + k[56], 6);
    MD5STEP(F4, d, a, b, c, in[15] + k[57], 10);
    MD5STEP(F4, c, d, a, b, in[6] + k[58], 15);
    MD5STEP(F4, b, c, d, a, in[13] + k[59], 21);
    MD5STEP(F4, a, b, c, d, in[4] + k[60], 6);
    MD5STEP(F4, d, a, b, c, in[11] + k[61], 10);
    MD5STEP(F4, c, d, a, b, in[2] + k[62], 15);
    MD5STEP(F4, b, c, d, a, in[9] + k[63], 21);

    // The rounds alone could be run backwards; adding the input state is what makes the function
    // one-way.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void Md5::transformBytes(uint8_t state[16], const uint32_t block[16]) const
{
    uint32_t words[4];
    for (int i = 0; i < 4; i++)
        words[i] = mgetLong(state + 4 * i);
    transform(words, block);
    for (int i = 0; i < 4; i++)
        mputLong(state + 4 * i, words[i]);
    // After the transform these words are the cipher's new register, which is XORed onto the data,
    // so they must not stay on the stack.
    wipeMemory(words, sizeof words);
}

#undef MD5STEP

void longReverse(uint8_t *buffer, int byteCount)
{
    // A tail shorter than four bytes is left as it is: with a byteCount of 10, the words at 0 and
    // 4 are reversed and the last two bytes stay.
    for (int i = 0; i + 4 <= byteCount; i += 4) {
        std::swap(buffer[i], buffer[i + 3]);
        std::swap(buffer[i + 1], buffer[i + 2]);
    }
}

void Md5::setStandardConstants()
{
    // The flag spares the copy when the table is in place already, so whatever writes constants_
    // must set standard_ to match.
    if (!standard_) {
        std::memcpy(constants_, md5const, sizeof constants_);
        standard_ = true;
    }
}

void Md5::setConstants(const uint8_t *source)
{
    std::memcpy(constants_, source, MD5_CONST_BYTES);
    // The source holds big-endian words; on a little-endian host they are
    // turned round in place.
    if constexpr (std::endian::native == std::endian::little)
        longReverse(reinterpret_cast<uint8_t *>(constants_), MD5_CONST_BYTES);
    // Without this the next setStandardConstants would skip its copy and a hash would run on
    // key-derived constants.
    standard_ = false;
}

void Md5::restoreConstants(const uint32_t *constants, bool standard)
{
    std::memcpy(constants_, constants, sizeof constants_);
    // The flag is taken over from the caller unchecked and has to describe the table passed with
    // it.
    standard_ = standard;
}

void Md5::transformInput(MD5Context &context) const
{
    uint32_t block[16];
    for (int i = 0; i < 16; i++)
        block[i] = getLittleLong(context.input + 4 * i);
    transform(context.state, block);
}

// A hash runs on the standard table. Key-derived constants are set aside in
// the work buffer meanwhile; while there is no work buffer there is nowhere
// to keep them, and no hash is set up then.
void Md5::init(MD5Context &context)
{
    context.bits[0] = context.bits[1] = 0;
    context.state[0] = 0x67452301;
    context.state[1] = 0xefcdab89;
    context.state[2] = 0x98badcfe;
    context.state[3] = 0x10325476;
    if (!standard_ && work_.data() != nullptr)
        std::memcpy(work_.data(), constants_, MD5_CONST_BYTES);
    // Has to follow the copy above, because it overwrites constants_ in place.
    setStandardConstants();
}

void Md5::update(MD5Context &context, const uint8_t *data, unsigned length) const
{
    // The bit count also gives the fill of context.input: divided by 8 it is the byte count, and
    // the low six bits of that are the offset in the block.
    uint32_t used = (context.bits[0] >> 3) & 0x3f;
    uint32_t low = context.bits[0] + (static_cast<uint32_t>(length) << 3);
    // A sum smaller than before means the low word wrapped. The three length bits that the shift
    // by 3 pushed out are added to the high word separately below.
    if (low < context.bits[0])
        context.bits[1]++;
    context.bits[0] = low;
    context.bits[1] += length >> 29;

    // Completes a partly filled block first. With 60 bytes held and 10 arriving, room is 4: four
    // bytes fill the block, it is transformed, and the other six go to the start of the buffer.
    if (used != 0) {
        uint32_t room = 64 - used;
        if (length < room) {
            std::memcpy(context.input + used, data, length);
            return;
        }
        std::memcpy(context.input + used, data, room);
        transformInput(context);
        data += room;
        length -= room;
    }
    while (length >= 64) {
        std::memcpy(context.input, data, 64);
        transformInput(context);
        data += 64;
        length -= 64;
    }
    // Keeps the remaining 0 to 63 bytes for the next update or for finish.
    std::memcpy(context.input, data, length);
}

void Md5::finish(MD5Context &context)
{
    static const uint8_t padding[64] = {0x80};
    // The count is taken before the padding goes through update, which would add the padding's own
    // bits to it.
    uint32_t bits[2] = {context.bits[0], context.bits[1]};
    uint32_t used = (bits[0] >> 3) & 0x3f;
    // Pads to 56 bytes modulo 64, with at least one byte. With 55 bytes held one byte is added;
    // with 56 the length no longer fits, so 64 are added and update transforms a block on the way.
    update(context, padding, used < 56 ? 56 - used : 120 - used);

    uint32_t block[16];
    for (int i = 0; i < 14; i++)
        block[i] = getLittleLong(context.input + 4 * i);
    // The last eight bytes of the block are the message length in bits, put in directly as words,
    // low word first.
    block[14] = bits[0];
    block[15] = bits[1];
    transform(context.state, block);
    for (int i = 0; i < 4; i++)
        putLittleLong(context.digest + 4 * i, context.state[i]);

    if (work_.data() != nullptr) {
        std::memcpy(constants_, work_.data(), MD5_CONST_BYTES);
        standard_ = false;
    }
}

}  // namespace quirn
