/*
 * Does unsigned multi-precision arithmetic on arrays of 16-bit units, least significant unit
 * first, and builds the RSA private-key operation on it. The Mp routines work on the low
 * precision_ units, so a caller must choose a precision that holds its results. modExp and
 * multiplyModulo narrow that precision to the modulus, stage shifted copies of the modulus, run
 * modMult and put the caller's precision back. modMult relies on the modulus having been staged at
 * the precision in force. rsaDecrypt exponentiates once per prime and joins the two halves.
 */
#include "crypt/rsa.h"

#include <cstring>
#include <utility>

#include "system/error.h"

namespace quirn {

namespace {

// Wipes the full array whatever the working precision is, so x must have MAX_UNIT_PRECISION units.
void burn(unitptr x)
{
    wipeMemory(x, MAX_UNIT_PRECISION * sizeof(unit));
}

// Walks the bits of a number from the most significant set bit down.
struct BitScanner {
    const unit *number;
    int index;
    int bitsLeft;
    unit mask;

    BitScanner(Mp &mp, const unit *x) : number(x)
    {
        bitsLeft = mp.initBitSniffer(x);
        // The mask is copied because bitMask_ belongs to the Mp and the next initBitSniffer call
        // overwrites it.
        mask = mp.bitMask();
        index = bitsLeft == 0 ? 0 : (bitsLeft - 1) / UNITSIZE;
    }
    // Call only while bitsLeft is above 0: after the last bit of unit 0 the index has moved to -1.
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

}  // namespace

// The images live in the work buffer while an exponentiation runs: the
// multiplicand shifted by 0 to 15 bits, then the modulus shifted by 0 to 16.
unitptr Mp::multiplicandImage(int i) const
{
    return reinterpret_cast<unitptr>(work_.data()) + i * MAX_UNIT_PRECISION;
}

// The modulus images follow the multiplicand images directly, each a fixed MAX_UNIT_PRECISION
// units apart, which modMult relies on when it steps through them by pointer.
unitptr Mp::modulusImage(int i) const
{
    return multiplicandImage(MULTIPLICAND_IMAGES + i);
}

void Mp::move(unitptr r, const unit *a) const
{
    std::memcpy(r, a, precision_ * sizeof(unit));
}

// r >= the staged modulus image i, decided on the top one or two units
// where they differ.
bool Mp::atLeastModulus(const unit *r, int i, const unit *image) const
{
    // Needs a precision of at least 2 units. The full comparison runs only when both cached top
    // units are equal.
    int top = precision_ - 1;
    if (r[top] != msUnitModuli_[i])
        return r[top] > msUnitModuli_[i];
    if (r[top - 1] != nmsUnitModuli_[i])
        return r[top - 1] > nmsUnitModuli_[i];
    return compare(r, image) >= 0;
}

void Mp::setPrecision(int32_t units)
{
    precision_ = units;
    setUnrolledPrecision(units * UNITSIZE);
}

// Splits the length for the loops of add, subtract and rotateLeft: 560 bits are 35 units, done as
// 4 blocks of 8 and 3 single units.
void Mp::setUnrolledPrecision(int bits)
{
    int units = (bits + UNITSIZE - 1) / UNITSIZE;
    precMod8_ = units % 8;
    precDiv8_ = units / 8;
}

int Mp::significance(const unit *x) const
{
    int units = precision_;
    while (units > 0 && x[units - 1] == 0)
        units--;
    return units;
}

// Returns the bit length of x and leaves bitMask_ on its top set bit. For the units {0, 5} it
// starts at 32 bits, moves the mask down 13 places to 4 and returns 19. Zero returns 0.
int Mp::initBitSniffer(const unit *x)
{
    int units = significance(x);
    bitMask_ = 0x8000;
    if (units == 0)
        return 0;
    int bits = units * UNITSIZE;
    unit top = x[units - 1];
    while ((top & bitMask_) == 0) {
        bitMask_ >>= 1;
        bits--;
    }
    return bits;
}

void Mp::init(unitptr x, unit value) const
{
    std::memset(x, 0, precision_ * sizeof(unit));
    x[0] = value;
}

int Mp::compare(const unit *a, const unit *b) const
{
    for (int i = precision_ - 1; i >= 0; i--)
        if (a[i] != b[i])
            return a[i] > b[i] ? 1 : -1;
    return 0;
}

void Mp::decrement(unitptr x) const
{
    // The borrow goes on only past units that were 0: {0, 1} becomes {0xFFFF, 0}. Zero itself
    // wraps to all ones.
    for (int i = 0; i < precision_; i++)
        if (x[i]-- != 0)
            break;
}

#define ADD_UNIT(i) \
    (sum = static_cast<uint32_t>(r[i]) + a[i] + carry, r[i] = static_cast<unit>(sum), carry = sum >> 16)

// A carry out of the top unit is dropped, so the sum must fit the working precision.
void Mp::add(unitptr r, const unit *a) const
{
    uint32_t sum, carry = 0;
    const int32_t blocks = precDiv8_, rest = precMod8_;
    for (int n = blocks; n > 0; n--, r += 8, a += 8) {
        ADD_UNIT(0); ADD_UNIT(1); ADD_UNIT(2); ADD_UNIT(3);
        ADD_UNIT(4); ADD_UNIT(5); ADD_UNIT(6); ADD_UNIT(7);
    }
    for (int i = 0; i < rest; i++)
        ADD_UNIT(i);
}

#undef ADD_UNIT

#define SUB_UNIT(i) \
    (diff = static_cast<uint32_t>(r[i]) - a[i] - borrow, r[i] = static_cast<unit>(diff), borrow = (diff >> 16) & 1)

// Returns the final borrow: 1 means a was larger and r has wrapped around, which rsaDecrypt
// corrects by adding q.
int Mp::subtract(unitptr r, const unit *a) const
{
    uint32_t diff, borrow = 0;
    const int32_t blocks = precDiv8_, rest = precMod8_;
    for (int n = blocks; n > 0; n--, r += 8, a += 8) {
        SUB_UNIT(0); SUB_UNIT(1); SUB_UNIT(2); SUB_UNIT(3);
        SUB_UNIT(4); SUB_UNIT(5); SUB_UNIT(6); SUB_UNIT(7);
    }
    for (int i = 0; i < rest; i++)
        SUB_UNIT(i);
    return static_cast<int>(borrow);
}

#undef SUB_UNIT

#define ROTATE_UNIT(i) \
    (out = x[i] >> 15, x[i] = static_cast<unit>(x[i] << 1 | carry), carry = out)

// Doubles x, puts bit in at the bottom and returns the bit pushed out at the top.
int Mp::rotateLeft(unitptr x, int bit) const
{
    unit out, carry = static_cast<unit>(bit & 1);
    const int32_t blocks = precDiv8_, rest = precMod8_;
    for (int n = blocks; n > 0; n--, x += 8) {
        ROTATE_UNIT(0); ROTATE_UNIT(1); ROTATE_UNIT(2); ROTATE_UNIT(3);
        ROTATE_UNIT(4); ROTATE_UNIT(5); ROTATE_UNIT(6); ROTATE_UNIT(7);
    }
    for (int i = 0; i < rest; i++)
        ROTATE_UNIT(i);
    return carry;
}

#undef ROTATE_UNIT

void Mp::shiftLeftUnit(unitptr x) const
{
    std::memmove(x + 1, x, (precision_ - 1) * sizeof(unit));
    x[0] = 0;
}

// Each image is the one before doubled, so a needs 15 free bits above it within the precision.
void Mp::stageMultiplicand(const unit *a)
{
    move(multiplicandImage(0), a);
    for (int i = 1; i < MULTIPLICAND_IMAGES; i++) {
        move(multiplicandImage(i), multiplicandImage(i - 1));
        rotateLeft(multiplicandImage(i), 0);
    }
}

void Mp::stageModulus(const unit *m)
{
    move(modulusImage(0), m);
    for (int i = 1; i < MODULUS_IMAGES; i++) {
        move(modulusImage(i), modulusImage(i - 1));
        rotateLeft(modulusImage(i), 0);
    }
    for (int i = 0; i < MODULUS_IMAGES; i++) {
        msUnitModuli_[i] = modulusImage(i)[precision_ - 1];
        nmsUnitModuli_[i] = modulusImage(i)[precision_ - 2];
    }
}

// Each pass takes in one unit of b: r < m grows to below m * 2^17, and the
// 17 conditional subtractions of m * 2^16 down to m bring it below m again.
void Mp::modMult(unitptr r, const unit *a, const unit *b)
{
    // a is copied into the images before r is cleared, so r may be a. It must not be b, which is
    // still read in the loop. a must be below the modulus for the bound above to hold.
    stageMultiplicand(a);
    init(r, 0);
    const unit *multiplicands = multiplicandImage(0);
    const unit *moduli = modulusImage(0);
    for (int i = significance(b) - 1; i >= 0; i--) {
        shiftLeftUnit(r);
        unit multiplier = b[i];
        for (int bit = UNITSIZE - 1; bit >= 0; bit--)
            if (multiplier & (1u << bit))
                add(r, multiplicands + bit * MAX_UNIT_PRECISION);
        // The value is below twice the largest image, and each step leaves it below the image just
        // tried, which is twice the next one. One subtraction per image is therefore enough.
        for (int image = MODULUS_IMAGES - 1; image >= 0; image--) {
            const unit *modulus = moduli + image * MAX_UNIT_PRECISION;
            if (atLeastModulus(r, image, modulus))
                subtract(r, modulus);
        }
    }
}

// The operands are taken at the caller's precision into buffers cleared
// above it, since the exponentiation works at the modulus's own precision.
// A base that is not below the modulus is reduced first.
void Mp::modExp(unitptr r, const unit *base, const unit *e, const unit *m)
{
    int32_t callerPrecision = precision_;
    unit modulus[MAX_UNIT_PRECISION] = {};
    unit b[MAX_UNIT_PRECISION] = {};
    unit product[MAX_UNIT_PRECISION] = {};
    move(modulus, m);
    if (compare(base, m) < 0)
        move(b, base);
    else
        remainder(b, base, m);
    int modulusBits = initBitSniffer(m);
    // Clears r at the caller's precision, because the work below writes only the units of the
    // modulus's precision. It comes after base and m have been read.
    init(r, 0);
    // Checked before the precision changes, since the local arrays and the staged images have room
    // for only MAX_UNIT_PRECISION units.
    if (modulusPrecision(modulusBits) > MAX_UNIT_PRECISION)
        error(err23BadKeyFile);

    setPrecision(modulusPrecision(modulusBits));
    stageModulus(modulus);
    // The exponent is scanned at the modulus's precision, so any units of e above that are not
    // seen.
    BitScanner exponent(*this, e);
    if (exponent.bitsLeft == 0) {
        // A zero exponent gives 1, or 0 when the modulus is 1.
        init(r, 1);
        if (compare(r, modulus) >= 0)
            init(r, 0);
    } else {
        // The top bit is consumed by starting from r = b. Each further bit squares r and, if set,
        // multiplies by b: for e = 5 (binary 101) r goes from b to b^2, then to b^4 and b^5.
        exponent.next();
        move(r, b);
        while (exponent.bitsLeft > 0) {
            int bit = exponent.next();
            modMult(product, r, r);
            move(r, product);
            if (bit) {
                modMult(product, r, b);
                move(r, product);
            }
        }
    }

    setPrecision(callerPrecision);
    burn(product);
    burn(b);
    wipeMemory(msUnitModuli_, sizeof msUnitModuli_);
    wipeMemory(nmsUnitModuli_, sizeof nmsUnitModuli_);
}

// Doubles r and adds a for each set bit of b, from the top: 3 * 5 runs 3, 6, 15. r must be neither
// a nor b, and the product must fit the working precision.
void Mp::multiply(unitptr r, const unit *a, const unit *b)
{
    init(r, 0);
    if (significance(a) == 0)
        return;
    for (BitScanner bits(*this, b); bits.bitsLeft > 0;) {
        rotateLeft(r, 0);
        if (bits.next())
            add(r, a);
    }
}

// Long division by bits: r stays below m, so doubling it and taking in a bit keeps it below 2m and
// one subtraction suffices. 13 mod 5 runs 1, 3, 1, 3. r must not be a or m, and 2m must fit the
// precision.
void Mp::remainder(unitptr r, const unit *a, const unit *m)
{
    init(r, 0);
    for (BitScanner bits(*this, a); bits.bitsLeft > 0;) {
        rotateLeft(r, bits.next());
        if (compare(r, m) >= 0)
            subtract(r, m);
    }
}

// One half of the private-key operation: (c mod prime) to the power
// d mod (prime - 1), mod prime.
void Mp::halfDecrypt(unitptr result, const unit *c, const unit *d, const unit *prime)
{
    unit reduced[MAX_UNIT_PRECISION] = {};
    unit exponent[MAX_UNIT_PRECISION] = {};
    unit primeLess1[MAX_UNIT_PRECISION] = {};
    move(primeLess1, prime);
    decrement(primeLess1);
    // Reducing d leaves the result unchanged by Fermat's little theorem, and makes the exponent
    // short enough for modExp to scan at the prime's precision.
    remainder(exponent, d, primeLess1);
    remainder(reduced, c, prime);
    modExp(result, reduced, exponent, prime);
    burn(reduced);
    burn(exponent);
    burn(primeLess1);
}

// r = a * b mod m at m's own precision, a below m.
void Mp::multiplyModulo(unitptr r, const unit *a, const unit *b, const unit *m)
{
    int32_t callerPrecision = precision_;
    unit modulus[MAX_UNIT_PRECISION] = {};
    unit factor[MAX_UNIT_PRECISION] = {};
    move(modulus, m);
    move(factor, a);
    setPrecision(modulusPrecision(initBitSniffer(m)));
    stageModulus(modulus);
    modMult(r, factor, b);
    setPrecision(callerPrecision);
    burn(factor);
}

void Mp::rsaDecrypt(unitptr r, const unit *c, const unit *d, const unit *p, const unit *q,
                    const unit *u)
{
    // Makes p the smaller prime, so that m1 is below q and one addition of q repairs a borrow
    // below. u must be the inverse of the smaller prime modulo the larger.
    if (compare(p, q) >= 0)
        std::swap(p, q);
    unit m1[MAX_UNIT_PRECISION] = {};
    unit m2[MAX_UNIT_PRECISION] = {};
    unit h[MAX_UNIT_PRECISION] = {};
    unit t[MAX_UNIT_PRECISION] = {};

    halfDecrypt(m1, c, d, p);
    halfDecrypt(m2, c, d, q);
    // Equal halves are already the result. Otherwise it is m1 + p * ((m2 - m1) * u mod q). With p
    // = 5, q = 11, u = 9, m1 = 2 and m2 = 1, h is -1 + 11 = 10, t is 90 mod 11 = 2, and the result
    // is 12.
    if (compare(m1, m2) != 0) {
        move(h, m2);
        if (subtract(h, m1))
            add(h, q);
        multiplyModulo(t, h, u, q);
        multiply(h, p, t);
        add(h, m1);
        move(m1, h);
    }
    move(r, m1);

    burn(m1);
    burn(m2);
    burn(h);
    burn(t);
    // The work buffer still holds images of the secret primes and of intermediate values, so it is
    // wiped after the last modMult.
    work_.wipe();
}

}  // namespace quirn
