// Fixed-precision unsigned arithmetic on 16-bit units for RSA: numbers of up
// to 2080 bits, least significant unit first, worked on at a working
// precision; modular multiplication from shifted images of the multiplicand
// and the modulus kept in the security work buffer; the private-key
// operation through the Chinese remainder theorem.
#pragma once

#include <cstdint>

#include "crypt/workbuffer.h"

namespace quirn {

using unit = uint16_t;
using unitptr = unit *;

constexpr int UNITSIZE = 16;
// Every number buffer holds this many units: 2080 bits, 260 bytes.
constexpr int MAX_UNIT_PRECISION = 130;
constexpr int MAX_BIT_PRECISION = MAX_UNIT_PRECISION * UNITSIZE;
// The largest modulus whose working precision, (bits + 32) / 16 units,
// still fits the number buffers.
constexpr int MAX_MODULUS_BITS = MAX_UNIT_PRECISION * UNITSIZE - 17;

// The working precision for arithmetic modulo a number of modulusBits bits.
constexpr int32_t modulusPrecision(int modulusBits)
{
    return (modulusBits + 32) / UNITSIZE;
}

// The arithmetic at its working precision: operations read and write only
// the low precision() units of their operands. Results are written over the
// first argument.
class Mp {
public:
    // work: the buffer that holds the images while an exponentiation runs.
    explicit Mp(WorkBuffer &work) : work_(work) {}
    Mp(const Mp &) = delete;
    Mp &operator=(const Mp &) = delete;

    // The working precision in units (was globalPrecision), 130 at first.
    int32_t precision() const { return precision_; }
    void setPrecision(int32_t units);
    // The bit scanner's current bit within its unit (was bitMask).
    unit bitMask() const { return bitMask_; }

    // Units up to the most significant non-zero one; 0 for zero.
    int significance(const unit *x) const;
    // Significant bits of x; sets the bit mask to the top set bit of the top
    // unit (0x8000 for zero).
    int initBitSniffer(const unit *x);

    // x = value (was mp_init).
    void init(unitptr x, unit value) const;
    // 1, 0 or -1 as a is above, equal to or below b (was mp_compare).
    int compare(const unit *a, const unit *b) const;
    // x = x - 1 (was mp_dec).
    void decrement(unitptr x) const;
    // r = r + a, the carry out of the top lost (was mp_add).
    void add(unitptr r, const unit *a) const;
    // r = r - a; returns 1 when a borrow left the top unit (was mp_sub).
    int subtract(unitptr r, const unit *a) const;
    // x = x * 2 + bit; returns the bit that fell off the top (was
    // mp_rotateleft).
    int rotateLeft(unitptr x, int bit) const;
    // x = x * 65536 (was mp_shiftleftUnit).
    void shiftLeftUnit(unitptr x) const;

    // The 16 images of a multiplicand and the 17 of a modulus (was
    // stageMPimages).
    void stageMultiplicand(const unit *a);
    void stageModulus(const unit *m);
    // r = a * b mod the staged modulus; a below the modulus; r apart from a
    // and b (was mp_modmult).
    void modMult(unitptr r, const unit *a, const unit *b);
    // r = base to the power e, mod m; r apart from e (was mp_modexp).
    void modExp(unitptr r, const unit *base, const unit *e, const unit *m);
    // r = a * b, which must fit the working precision; r apart from a and b
    // (was mp_mult).
    void multiply(unitptr r, const unit *a, const unit *b);
    // r = a mod m; r apart from a and m (was mp_mod).
    void remainder(unitptr r, const unit *a, const unit *m);
    // r = c to the power d, mod p * q; u is the inverse of the smaller prime
    // modulo the larger. Leaves no secret intermediate behind, the work
    // buffer wiped.
    void rsaDecrypt(unitptr r, const unit *c, const unit *d, const unit *p, const unit *q,
                    const unit *u);

private:
    // The unit counts of the unrolled loops for bits (was mp_setp).
    void setUnrolledPrecision(int bits);
    void move(unitptr r, const unit *a) const;
    unitptr multiplicandImage(int i) const;
    unitptr modulusImage(int i) const;
    bool atLeastModulus(const unit *r, int i, const unit *image) const;
    void halfDecrypt(unitptr result, const unit *c, const unit *d, const unit *prime);
    void multiplyModulo(unitptr r, const unit *a, const unit *b, const unit *m);

    static constexpr int MULTIPLICAND_IMAGES = 16;
    static constexpr int MODULUS_IMAGES = 17;

    WorkBuffer &work_;
    int32_t precision_ = MAX_UNIT_PRECISION;
    // The precision again for the loops unrolled eight units at a time.
    int32_t precMod8_ = MAX_UNIT_PRECISION % 8;
    int32_t precDiv8_ = MAX_UNIT_PRECISION / 8;
    unit bitMask_ = 0x8000;
    // The top two units of each modulus image.
    unit msUnitModuli_[MODULUS_IMAGES] = {};
    unit nmsUnitModuli_[MODULUS_IMAGES] = {};
};

}  // namespace quirn
