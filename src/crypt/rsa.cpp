#include "crypt/rsa.h"

#include <cstring>
#include <utility>

#include "crypt/crypt.h"
#include "system/error.h"

namespace quirn {

int32_t globalPrecision = MAX_UNIT_PRECISION;
int32_t precMod8 = MAX_UNIT_PRECISION % 8;
int32_t precDiv8 = MAX_UNIT_PRECISION / 8;
unit bitMask = 0x8000;

namespace {

constexpr int MULTIPLICAND_IMAGES = 16;
constexpr int MODULUS_IMAGES = 17;

// The images live in the work buffer while an exponentiation runs: the
// multiplicand shifted by 0 to 15 bits, then the modulus shifted by 0 to 16.
unitptr mpdImage(int i)
{
    return reinterpret_cast<unitptr>(cryptBuffer) + i * MAX_UNIT_PRECISION;
}

unitptr moduliImage(int i)
{
    return mpdImage(MULTIPLICAND_IMAGES + i);
}

unit msUnitModuli[MODULUS_IMAGES];
unit nmsUnitModuli[MODULUS_IMAGES];

void mp_move(unitptr r, const unit *a)
{
    std::memcpy(r, a, globalPrecision * sizeof(unit));
}

void mp_burn(unitptr x)
{
    wipeMemory(x, MAX_UNIT_PRECISION * sizeof(unit));
}

// Walks the bits of a number from the most significant set bit down.
struct BitScanner {
    const unit *number;
    int index;
    int bitsLeft;
    unit mask;

    explicit BitScanner(const unit *x) : number(x)
    {
        bitsLeft = initBitSniffer(x);
        mask = bitMask;
        index = bitsLeft == 0 ? 0 : (bitsLeft - 1) / UNITSIZE;
    }
    int next()
    {
        int bit = (number[index] & mask) != 0;
        bitsLeft--;
        mask >>= 1;
        if (mask == 0) {
            mask = 0x8000;
            index--;
        }
        return bit;
    }
};

// r >= the staged modulus image i, decided on the top one or two units
// where they differ.
bool atLeastModulus(const unit *r, int i)
{
    int top = globalPrecision - 1;
    if (r[top] != msUnitModuli[i])
        return r[top] > msUnitModuli[i];
    if (r[top - 1] != nmsUnitModuli[i])
        return r[top - 1] > nmsUnitModuli[i];
    return mp_compare(r, moduliImage(i)) >= 0;
}

}  // namespace

void setPrecision(int32_t units)
{
    globalPrecision = units;
    mp_setp(units * UNITSIZE);
}

int significance(const unit *x)
{
    int units = globalPrecision;
    while (units > 0 && x[units - 1] == 0)
        units--;
    return units;
}

int initBitSniffer(const unit *x)
{
    int units = significance(x);
    bitMask = 0x8000;
    if (units == 0)
        return 0;
    int bits = units * UNITSIZE;
    unit top = x[units - 1];
    while ((top & bitMask) == 0) {
        bitMask >>= 1;
        bits--;
    }
    return bits;
}

void mp_init(unitptr x, unit value)
{
    std::memset(x, 0, globalPrecision * sizeof(unit));
    x[0] = value;
}

int mp_compare(const unit *a, const unit *b)
{
    for (int i = globalPrecision - 1; i >= 0; i--)
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    return 0;
}

void mp_dec(unitptr x)
{
    for (int i = 0; i < globalPrecision; i++)
        if (x[i]-- != 0)
            break;
}

void mp_setp(int bits)
{
    int units = (bits + UNITSIZE - 1) / UNITSIZE;
    precMod8 = units % 8;
    precDiv8 = units / 8;
}

#define ADD_UNIT(i) \
    (sum = static_cast<uint32_t>(r[i]) + a[i] + carry, r[i] = static_cast<unit>(sum), carry = sum >> 16)

void mp_add(unitptr r, const unit *a)
{
    uint32_t sum, carry = 0;
    for (int n = precDiv8; n > 0; n--, r += 8, a += 8) {
        ADD_UNIT(0); ADD_UNIT(1); ADD_UNIT(2); ADD_UNIT(3);
        ADD_UNIT(4); ADD_UNIT(5); ADD_UNIT(6); ADD_UNIT(7);
    }
    for (int i = 0; i < precMod8; i++)
        ADD_UNIT(i);
}

#undef ADD_UNIT

#define SUB_UNIT(i) \
    (diff = static_cast<uint32_t>(r[i]) - a[i] - borrow, r[i] = static_cast<unit>(diff), borrow = (diff >> 16) & 1)

int mp_sub(unitptr r, const unit *a)
{
    uint32_t diff, borrow = 0;
    for (int n = precDiv8; n > 0; n--, r += 8, a += 8) {
        SUB_UNIT(0); SUB_UNIT(1); SUB_UNIT(2); SUB_UNIT(3);
        SUB_UNIT(4); SUB_UNIT(5); SUB_UNIT(6); SUB_UNIT(7);
    }
    for (int i = 0; i < precMod8; i++)
        SUB_UNIT(i);
    return static_cast<int>(borrow);
}

#undef SUB_UNIT

#define ROTATE_UNIT(i) \
    (out = x[i] >> 15, x[i] = static_cast<unit>(x[i] << 1 | carry), carry = out)

int mp_rotateleft(unitptr x, int bit)
{
    unit out, carry = static_cast<unit>(bit & 1);
    for (int n = precDiv8; n > 0; n--, x += 8) {
        ROTATE_UNIT(0); ROTATE_UNIT(1); ROTATE_UNIT(2); ROTATE_UNIT(3);
        ROTATE_UNIT(4); ROTATE_UNIT(5); ROTATE_UNIT(6); ROTATE_UNIT(7);
    }
    for (int i = 0; i < precMod8; i++)
        ROTATE_UNIT(i);
    return carry;
}

#undef ROTATE_UNIT

void mp_shiftleftUnit(unitptr x)
{
    std::memmove(x + 1, x, (globalPrecision - 1) * sizeof(unit));
    x[0] = 0;
}

void stageMPimages(const unit *a)
{
    mp_move(mpdImage(0), a);
    for (int i = 1; i < MULTIPLICAND_IMAGES; i++) {
        mp_move(mpdImage(i), mpdImage(i - 1));
        mp_rotateleft(mpdImage(i), 0);
    }
}

void stageModulus(const unit *m)
{
    mp_move(moduliImage(0), m);
    for (int i = 1; i < MODULUS_IMAGES; i++) {
        mp_move(moduliImage(i), moduliImage(i - 1));
        mp_rotateleft(moduliImage(i), 0);
    }
    for (int i = 0; i < MODULUS_IMAGES; i++) {
        msUnitModuli[i] = moduliImage(i)[globalPrecision - 1];
        nmsUnitModuli[i] = moduliImage(i)[globalPrecision - 2];
    }
}

// Each pass takes in one unit of b: r < m grows to below m * 2^17, and the
// 17 conditional subtractions of m * 2^16 down to m bring it below m again.
void mp_modmult(unitptr r, const unit *a, const unit *b)
{
    stageMPimages(a);
    mp_init(r, 0);
    for (int i = significance(b) - 1; i >= 0; i--) {
        mp_shiftleftUnit(r);
        unit multiplier = b[i];
        for (int bit = UNITSIZE - 1; bit >= 0; bit--)
            if (multiplier & (1u << bit))
                mp_add(r, mpdImage(bit));
        for (int image = MODULUS_IMAGES - 1; image >= 0; image--)
            if (atLeastModulus(r, image))
                mp_sub(r, moduliImage(image));
    }
}

// The operands are taken at the caller's precision into buffers cleared
// above it, since the exponentiation works at the modulus's own precision.
// A base that is not below the modulus is reduced first.
void mp_modexp(unitptr r, const unit *base, const unit *e, const unit *m)
{
    int32_t callerPrecision = globalPrecision;
    unit modulus[MAX_UNIT_PRECISION] = {};
    unit b[MAX_UNIT_PRECISION] = {};
    unit product[MAX_UNIT_PRECISION] = {};
    mp_move(modulus, m);
    if (mp_compare(base, m) < 0)
        mp_move(b, base);
    else
        mp_mod(b, base, m);
    int modulusBits = initBitSniffer(m);
    mp_init(r, 0);
    if (modulusPrecision(modulusBits) > MAX_UNIT_PRECISION)
        error(err23);

    setPrecision(modulusPrecision(modulusBits));
    stageModulus(modulus);
    BitScanner exponent(e);
    if (exponent.bitsLeft == 0) {
        mp_init(r, 1);
        if (mp_compare(r, modulus) >= 0)
            mp_init(r, 0);
    } else {
        exponent.next();
        mp_move(r, b);
        while (exponent.bitsLeft > 0) {
            int bit = exponent.next();
            mp_modmult(product, r, r);
            mp_move(r, product);
            if (bit) {
                mp_modmult(product, r, b);
                mp_move(r, product);
            }
        }
    }

    setPrecision(callerPrecision);
    mp_burn(product);
    mp_burn(b);
    wipeMemory(msUnitModuli, sizeof msUnitModuli);
    wipeMemory(nmsUnitModuli, sizeof nmsUnitModuli);
}

void mp_mult(unitptr r, const unit *a, const unit *b)
{
    mp_init(r, 0);
    if (significance(a) == 0)
        return;
    for (BitScanner bits(b); bits.bitsLeft > 0;) {
        mp_rotateleft(r, 0);
        if (bits.next())
            mp_add(r, a);
    }
}

void mp_mod(unitptr r, const unit *a, const unit *m)
{
    mp_init(r, 0);
    for (BitScanner bits(a); bits.bitsLeft > 0;) {
        mp_rotateleft(r, bits.next());
        if (mp_compare(r, m) >= 0)
            mp_sub(r, m);
    }
}

namespace {

// One half of the private-key operation: (c mod prime) to the power
// d mod (prime - 1), mod prime.
void halfDecrypt(unitptr result, const unit *c, const unit *d, const unit *prime)
{
    unit reduced[MAX_UNIT_PRECISION] = {};
    unit exponent[MAX_UNIT_PRECISION] = {};
    unit primeLess1[MAX_UNIT_PRECISION] = {};
    mp_move(primeLess1, prime);
    mp_dec(primeLess1);
    mp_mod(exponent, d, primeLess1);
    mp_mod(reduced, c, prime);
    mp_modexp(result, reduced, exponent, prime);
    mp_burn(reduced);
    mp_burn(exponent);
    mp_burn(primeLess1);
}

// r = a * b mod m at m's own precision, a below m.
void modMultiply(unitptr r, const unit *a, const unit *b, const unit *m)
{
    int32_t callerPrecision = globalPrecision;
    unit modulus[MAX_UNIT_PRECISION] = {};
    unit factor[MAX_UNIT_PRECISION] = {};
    mp_move(modulus, m);
    mp_move(factor, a);
    setPrecision(modulusPrecision(initBitSniffer(m)));
    stageModulus(modulus);
    mp_modmult(r, factor, b);
    setPrecision(callerPrecision);
    mp_burn(factor);
}

}  // namespace

void rsaDecrypt(unitptr r, const unit *c, const unit *d, const unit *p, const unit *q,
                const unit *u)
{
    if (mp_compare(p, q) >= 0)
        std::swap(p, q);
    unit m1[MAX_UNIT_PRECISION] = {};
    unit m2[MAX_UNIT_PRECISION] = {};
    unit h[MAX_UNIT_PRECISION] = {};
    unit t[MAX_UNIT_PRECISION] = {};

    halfDecrypt(m1, c, d, p);
    halfDecrypt(m2, c, d, q);
    if (mp_compare(m1, m2) != 0) {
        mp_move(h, m2);
        if (mp_sub(h, m1))
            mp_add(h, q);
        modMultiply(t, h, u, q);
        mp_mult(h, p, t);
        mp_add(h, m1);
        mp_move(m1, h);
    }
    mp_move(r, m1);

    mp_burn(m1);
    mp_burn(m2);
    mp_burn(h);
    mp_burn(t);
    wipeMemory(cryptBuffer, CRYPT_BUFSIZE);
}

}  // namespace quirn
