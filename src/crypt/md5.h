// MD5 (RFC 1321) with a replaceable table of additive constants. The MDC
// cipher installs key-derived constants; a hash started meanwhile sets them
// aside in the first 256 bytes of the security work buffer, runs with the
// standard table and puts them back when it finishes.
#pragma once

#include <cstdint>

#include "crypt/workbuffer.h"

namespace quirn {

constexpr int MD5_CONST_BYTES = 256;
constexpr int MD5_DIGEST_BYTES = 16;

struct MD5Context {
    uint32_t bits[2];     // bit count, low word first
    uint32_t state[4];    // A, B, C, D
    uint8_t input[64];    // input not yet transformed
    uint8_t digest[16];   // valid after Md5::finish
};

// The standard constants.
extern const uint32_t md5const[64];

// Reverses the bytes inside each of the byteCount / 4 words of buffer.
void longReverse(uint8_t *buffer, int byteCount);

// The compression function with its constant table, and the hashes that run
// on it. The table starts out empty; the first hash installs the standard
// one.
class Md5 {
public:
    // work: the buffer that keeps key-derived constants while a hash runs;
    // while it holds none, nothing is set aside or put back.
    explicit Md5(WorkBuffer &work) : work_(work) {}
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    // Runs the four rounds over state with the table's constants and adds
    // the result to state (was MD5Transform).
    void transform(uint32_t state[4], const uint32_t block[16]) const;
    // The same with the state kept as 16 bytes, four big-endian words,
    // read and written back in place; the words held meanwhile are wiped.
    void transformBytes(uint8_t state[16], const uint32_t block[16]) const;

    // Installs the standard table unless it is installed (was MD5SetConst
    // without a source).
    void setStandardConstants();
    // Installs the 256 bytes of source, read as 64 big-endian words (was
    // MD5SetConst).
    void setConstants(const uint8_t *source);

    // The table in use, and whether it is the standard one (was mConst,
    // isMD5const).
    const uint32_t *constants() const { return constants_; }
    bool isStandard() const { return standard_; }
    // Puts back a table taken with constants() and isStandard().
    void restoreConstants(const uint32_t *constants, bool standard);

    // A hash (was MD5Init, MD5Update, MD5Final). finish writes the digest and
    // puts the set-aside constants back; the context is not reset: a later
    // update continues from the finished state.
    void init(MD5Context &context);
    void update(MD5Context &context, const uint8_t *data, unsigned length) const;
    void finish(MD5Context &context);

private:
    void transformInput(MD5Context &context) const;

    WorkBuffer &work_;
    uint32_t constants_[64] = {};
    bool standard_ = false;
};

}  // namespace quirn
