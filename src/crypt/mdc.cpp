#include "crypt/mdc.h"

#include <cstring>

#include "io/fastio.h"
#include "system/posix.h"

namespace quirn {

namespace {

constexpr int KEYBLOCK_SIZE = 256;

}  // namespace

MdcCipher::~MdcCipher()
{
    wipeMemory(auxKey_, sizeof auxKey_);
    wipeMemory(iv_, sizeof iv_);
    wipeMemory(&saved_, sizeof saved_);
    wipeMemory(&mark_, sizeof mark_);
}

// The block function: the block as the compression function's state, the
// key-derived block as its message.
void MdcCipher::transformBlock(uint8_t *block)
{
    md5_.transformBytes(block, auxKey_);
}

void MdcCipher::encrypt(uint8_t *buffer, int length)
{
    if (ivCount_ > 0 && ivCount_ < MDC_BLOCKSIZE && length > 0) {
        int n = MDC_BLOCKSIZE - ivCount_ < length ? MDC_BLOCKSIZE - ivCount_ : length;
        for (int i = 0; i < n; i++) {
            buffer[i] ^= iv_[ivCount_ + i];
            iv_[ivCount_ + i] = buffer[i];
        }
        ivCount_ += n;
        buffer += n;
        length -= n;
    }
    while (length > 0) {
        int k = length < MDC_BLOCKSIZE ? length : MDC_BLOCKSIZE;
        ivCount_ = k;
        transformBlock(iv_);
        for (int i = 0; i < k; i++) {
            buffer[i] ^= iv_[i];
            iv_[i] = buffer[i];
        }
        buffer += k;
        length -= k;
    }
}

void MdcCipher::decrypt(uint8_t *buffer, int length)
{
    if (ivCount_ > 0 && ivCount_ < MDC_BLOCKSIZE && length > 0) {
        int n = MDC_BLOCKSIZE - ivCount_ < length ? MDC_BLOCKSIZE - ivCount_ : length;
        for (int i = 0; i < n; i++) {
            uint8_t cipherByte = buffer[i];
            buffer[i] ^= iv_[ivCount_ + i];
            iv_[ivCount_ + i] = cipherByte;
        }
        ivCount_ += n;
        buffer += n;
        length -= n;
    }
    while (length > 0) {
        int k = length < MDC_BLOCKSIZE ? length : MDC_BLOCKSIZE;
        ivCount_ = k;
        transformBlock(iv_);
        for (int i = 0; i < k; i++) {
            uint8_t cipherByte = buffer[i];
            buffer[i] ^= iv_[i];
            iv_[i] = cipherByte;
        }
        buffer += k;
        length -= k;
    }
}

// The key block carries the key's length in front of the key, so keys that
// differ only in trailing zero bytes differ. It is enciphered 100 times, each
// pass installing the result as the constants of the next; then its first
// 64 bytes, enciphered once more, become the message block.
void MdcCipher::initKey(const uint8_t *key, int keyLength, const uint8_t *iv8)
{
    uint8_t keyBlock[KEYBLOCK_SIZE] = {};
    keyBlock[0] = static_cast<uint8_t>(keyLength >> 8);
    keyBlock[1] = static_cast<uint8_t>(keyLength);
    std::memcpy(keyBlock + 2, key, keyLength);

    ivCount_ = 0;
    std::memcpy(iv_, iv8, MDC_IVSIZE);
    std::memcpy(iv_ + MDC_IVSIZE, iv8, MDC_IVSIZE);
    std::memset(auxKey_, 0, sizeof auxKey_);
    md5_.setStandardConstants();

    for (int pass = 0; pass < 100; pass++) {
        encrypt(keyBlock, KEYBLOCK_SIZE);
        md5_.setConstants(keyBlock);
    }

    ivCount_ = 0;
    encrypt(keyBlock, 64);
    for (int i = 0; i < 16; i++)
        auxKey_[i] = mgetLong(keyBlock + 4 * i);

    ivCount_ = 0;
    wipeMemory(keyBlock, sizeof keyBlock);
}

void MdcCipher::saveKey(KeyState &state) const
{
    std::memcpy(state.constants, md5_.constants(), sizeof state.constants);
    state.standard = md5_.isStandard();
    std::memcpy(state.auxKey, auxKey_, sizeof state.auxKey);
    std::memcpy(state.iv, iv_, MDC_BLOCKSIZE);
    state.ivCount = ivCount_;
}

void MdcCipher::restoreKey(const KeyState &state)
{
    md5_.restoreConstants(state.constants, state.standard);
    std::memcpy(auxKey_, state.auxKey, sizeof auxKey_);
    std::memcpy(iv_, state.iv, MDC_BLOCKSIZE);
    ivCount_ = state.ivCount;
}

void MdcCipher::keepStep(FeedbackStep &step) const
{
    std::memcpy(step.iv, iv_, MDC_BLOCKSIZE);
    step.ivCount = ivCount_;
}

void MdcCipher::takeStep(const FeedbackStep &step)
{
    std::memcpy(iv_, step.iv, MDC_BLOCKSIZE);
    ivCount_ = step.ivCount;
}

void MdcCipher::saveCryptState()
{
    keepStep(saved_);
}

void MdcCipher::restoreCryptState()
{
    takeStep(saved_);
}

void MdcCipher::keepMarkStep()
{
    keepStep(mark_);
}

void MdcCipher::backToMarkStep()
{
    takeStep(mark_);
}

const uint8_t *MdcCipher::getIV()
{
    if (!ivSequenceStarted_) {
        md5_.setStandardConstants();
        // The sequence starts from the host's random source: two runs in the
        // same second never share an initial vector.
        getHostRandom(randomIV_, sizeof randomIV_);
        ivSequenceStarted_ = true;
    }
    transformBlock(randomIV_);
    return randomIV_;
}

void MdcCipher::clearCryptKey()
{
    wipeMemory(auxKey_, sizeof auxKey_);
    wipeMemory(iv_, sizeof iv_);
    wipeMemory(&saved_, sizeof saved_);
    wipeMemory(&mark_, sizeof mark_);
    ivCount_ = 0;
    md5_.setStandardConstants();
}

}  // namespace quirn
