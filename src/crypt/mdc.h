// The MDC cipher: the MD5 compression function used as a keyed 16-byte block
// function in cipher feedback mode.
#pragma once

#include <cstdint>

#include "crypt/md5.h"
#include "io/fastio.h"

namespace quirn {

constexpr int MDC_BLOCKSIZE = 16;
constexpr int MDC_IVSIZE = 8;

// The key is the constant table of the compression function it runs on and
// the message block, both derived from the key material; the feedback state
// is the register and the count of its bytes already used. The streams run
// stretches of data through it.
class MdcCipher final : public StreamCipher {
public:
    // md5: the compression function whose constant table the key takes.
    explicit MdcCipher(Md5 &md5) : md5_(md5) {}
    ~MdcCipher();
    MdcCipher(const MdcCipher &) = delete;
    MdcCipher &operator=(const MdcCipher &) = delete;

    // Keys the cipher from keyLength bytes (at most 254, any values) and an
    // 8-byte initial vector, and resets the feedback state.
    void initKey(const uint8_t *key, int keyLength, const uint8_t *iv8);

    // Encipher or decipher count bytes in place, continuing the feedback
    // state of earlier calls: a stream enciphered in pieces of any size
    // gives the same bytes as one call over all of it (was encryptCFB,
    // decryptCFB).
    void encrypt(uint8_t *data, int count) override;
    void decrypt(uint8_t *data, int count) override;

    // The whole key and feedback state, so that a cipher keyed meanwhile
    // for something else (a secret key's password) can be put back.
    struct KeyState {
        uint32_t constants[64];
        bool standard;
        uint32_t auxKey[16];
        uint8_t iv[MDC_BLOCKSIZE];
        int32_t ivCount;
    };
    void saveKey(KeyState &state) const;
    void restoreKey(const KeyState &state);

    // One saved copy of the feedback state (not of the key).
    void saveCryptState();
    void restoreCryptState();
    // Another, for the mark of a stream.
    void keepMarkStep() override;
    void backToMarkStep() override;

    // Advances the initial-vector sequence by one block and returns its 16
    // bytes; the first call installs the standard MD5 constants, so it must
    // come before the initKey that uses the result.
    const uint8_t *getIV();

    // Forgets the key: clears the message block and the feedback state and
    // installs the standard MD5 constants.
    void clearCryptKey();

    // The feedback register, the count of its bytes used, and the message
    // block of the block function (was iv, ivCount, auxKey).
    const uint8_t *iv() const { return iv_; }
    int32_t ivCount() const { return ivCount_; }
    const uint32_t *auxKey() const { return auxKey_; }

private:
    // A copy of the feedback state: the register and the count of its bytes
    // used.
    struct FeedbackStep {
        uint8_t iv[MDC_BLOCKSIZE];
        int32_t ivCount;
    };
    void keepStep(FeedbackStep &step) const;
    void takeStep(const FeedbackStep &step);
    void transformBlock(uint8_t *block);

    Md5 &md5_;
    uint8_t iv_[MDC_BLOCKSIZE] = {};
    int32_t ivCount_ = 0;
    uint32_t auxKey_[16] = {};
    FeedbackStep saved_ = {};
    FeedbackStep mark_ = {};
    uint8_t randomIV_[MDC_BLOCKSIZE] = {};
    bool ivSequenceStarted_ = false;
};

}  // namespace quirn
