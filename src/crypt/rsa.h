// Fixed-precision unsigned arithmetic on 16-bit units for RSA: numbers of up
// to 2080 bits, least significant unit first, worked on at the precision set
// in globalPrecision; modular multiplication from shifted images of the
// multiplicand and the modulus kept in cryptBuffer; the private-key
// operation through the Chinese remainder theorem.
#pragma once

#include <cstdint>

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

// The working precision in units, and the same split for the unrolled
// loops (set by mp_setp).
extern int32_t globalPrecision;
extern int32_t precMod8;
extern int32_t precDiv8;
// The bit scanner's current bit within its unit.
extern unit bitMask;

// Sets globalPrecision to units and mp_setp to the same precision.
void setPrecision(int32_t units);
// The working precision for arithmetic modulo a number of modulusBits bits.
constexpr int32_t modulusPrecision(int modulusBits)
{
    return (modulusBits + 32) / UNITSIZE;
}

int significance(const unit *x);
int initBitSniffer(const unit *x);
void mp_init(unitptr x, unit value);
int mp_compare(const unit *a, const unit *b);
void mp_dec(unitptr x);
void mp_setp(int bits);
void mp_add(unitptr r, const unit *a);
int mp_sub(unitptr r, const unit *a);
// x = x * 2 + bit; returns the bit that fell off the top.
int mp_rotateleft(unitptr x, int bit);
void mp_shiftleftUnit(unitptr x);

void stageMPimages(const unit *a);
void stageModulus(const unit *m);
// r = a * b mod the staged modulus; a below the modulus; r apart from a
// and b.
void mp_modmult(unitptr r, const unit *a, const unit *b);
// r = base to the power e, mod m; r apart from e.
void mp_modexp(unitptr r, const unit *base, const unit *e, const unit *m);
// r = a * b, which must fit the working precision; r apart from a and b.
void mp_mult(unitptr r, const unit *a, const unit *b);
// r = a mod m; r apart from a and m.
void mp_mod(unitptr r, const unit *a, const unit *m);
// r = c to the power d, mod p * q; u is the inverse of the smaller prime
// modulo the larger. Leaves no secret intermediate behind.
void rsaDecrypt(unitptr r, const unit *c, const unit *d, const unit *p, const unit *q,
                const unit *u);

}  // namespace quirn
