#include "crypt/mdc.h"

#include <cstring>
#include <ctime>

#include "crypt/crypt.h"
#include "crypt/md5.h"

namespace quirn {

uint8_t iv[MDC_BLOCKSIZE];
int32_t ivCount = 0;
uint32_t auxKey[16];

namespace {

constexpr int KEYBLOCK_SIZE = 256;

uint8_t savedIV[MDC_BLOCKSIZE];
int32_t savedIvCount = 0;
uint8_t randomIV[MDC_BLOCKSIZE];
bool initialised = false;

uint32_t getBigLong(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

void putBigLong(uint8_t *p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// The block function: the block as the compression function's state, the
// key-derived block as its message.
void mdcTransform(uint8_t *block)
{
    uint32_t state[4];
    for (int i = 0; i < 4; i++)
        state[i] = getBigLong(block + 4 * i);
    MD5Transform(state, auxKey);
    for (int i = 0; i < 4; i++)
        putBigLong(block + 4 * i, state[i]);
    wipeMemory(state, sizeof state);
}

}  // namespace

void encryptCFB(uint8_t *buffer, int length)
{
    if (ivCount > 0 && ivCount < MDC_BLOCKSIZE && length > 0) {
        int n = MDC_BLOCKSIZE - ivCount < length ? MDC_BLOCKSIZE - ivCount : length;
        for (int i = 0; i < n; i++) {
            buffer[i] ^= iv[ivCount + i];
            iv[ivCount + i] = buffer[i];
        }
        ivCount += n;
        buffer += n;
        length -= n;
    }
    while (length > 0) {
        int k = length < MDC_BLOCKSIZE ? length : MDC_BLOCKSIZE;
        ivCount = k;
        mdcTransform(iv);
        for (int i = 0; i < k; i++) {
            buffer[i] ^= iv[i];
            iv[i] = buffer[i];
        }
        buffer += k;
        length -= k;
    }
}

void decryptCFB(uint8_t *buffer, int length)
{
    if (ivCount > 0 && ivCount < MDC_BLOCKSIZE && length > 0) {
        int n = MDC_BLOCKSIZE - ivCount < length ? MDC_BLOCKSIZE - ivCount : length;
        for (int i = 0; i < n; i++) {
            uint8_t cipherByte = buffer[i];
            buffer[i] ^= iv[ivCount + i];
            iv[ivCount + i] = cipherByte;
        }
        ivCount += n;
        buffer += n;
        length -= n;
    }
    while (length > 0) {
        int k = length < MDC_BLOCKSIZE ? length : MDC_BLOCKSIZE;
        ivCount = k;
        mdcTransform(iv);
        for (int i = 0; i < k; i++) {
            uint8_t cipherByte = buffer[i];
            buffer[i] ^= iv[i];
            iv[i] = cipherByte;
        }
        buffer += k;
        length -= k;
    }
}

// The key block carries the key's length in front of the key, so keys that
// differ only in trailing zero bytes differ. It is enciphered 100 times, each
// pass installing the result as the constants of the next; then its first
// 64 bytes, enciphered once more, become the message block.
void initKey(const uint8_t *key, int keyLength, const uint8_t *iv8)
{
    uint8_t keyBlock[KEYBLOCK_SIZE] = {};
    keyBlock[0] = static_cast<uint8_t>(keyLength >> 8);
    keyBlock[1] = static_cast<uint8_t>(keyLength);
    std::memcpy(keyBlock + 2, key, keyLength);

    ivCount = 0;
    std::memcpy(iv, iv8, MDC_IVSIZE);
    std::memcpy(iv + MDC_IVSIZE, iv8, MDC_IVSIZE);
    std::memset(auxKey, 0, sizeof auxKey);
    MD5SetConst();

    for (int pass = 0; pass < 100; pass++) {
        encryptCFB(keyBlock, KEYBLOCK_SIZE);
        MD5SetConst(keyBlock);
    }

    ivCount = 0;
    encryptCFB(keyBlock, 64);
    for (int i = 0; i < 16; i++)
        auxKey[i] = getBigLong(keyBlock + 4 * i);

    ivCount = 0;
    wipeMemory(keyBlock, sizeof keyBlock);
}

void saveCryptState()
{
    std::memcpy(savedIV, iv, MDC_BLOCKSIZE);
    savedIvCount = ivCount;
}

void restoreCryptState()
{
    std::memcpy(iv, savedIV, MDC_BLOCKSIZE);
    ivCount = savedIvCount;
}

const uint8_t *getIV()
{
    if (!initialised) {
        MD5SetConst();
        std::memset(randomIV, 0, sizeof randomIV);
        uint32_t now = static_cast<uint32_t>(std::time(nullptr));
        for (int i = 0; i < 4; i++)
            randomIV[i] = static_cast<uint8_t>(now >> (8 * i));
        initialised = true;
    }
    mdcTransform(randomIV);
    return randomIV;
}

void clearCryptKey()
{
    wipeMemory(auxKey, sizeof auxKey);
    wipeMemory(iv, sizeof iv);
    wipeMemory(savedIV, sizeof savedIV);
    ivCount = savedIvCount = 0;
    MD5SetConst();
}

}  // namespace quirn
