/*
 * Keys the archive cipher and writes and reads the packets that carry its keys and the signatures.
 * For writing, putEncryptionInfo emits a password packet or one RSA packet per recipient around a
 * single random key; for reading, getEncryptionInfo walks the packets and keys the cipher from the
 * first one it can. Signatures go over an MD5 digest, taken from the file or fed in through a
 * sink. Passwords, seed state, key records and the number precision are shared members, so work
 * runs between initCrypt and endCrypt, which stores a new seed and wipes the secrets.
 */
#include "crypt/crypt.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "io/crc16.h"
#include "io/fastio.h"
#include "system/error.h"
#include "system/filesys.h"
#include "system/posix.h"
#include "system/qrnxtext.h"

namespace quirn {

namespace {

constexpr int KEY_BELL = 7;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_DELETE = 127;

void ringBell(Console &console)
{
    console.warn("%c", KEY_BELL);
    console.flush();
}

// One entry: keys up to the line end, without echo. Returns its length.
int readPasswordKeys(Console &console, char *buffer)
{
    // The buffer needs MAX_PASSWORD + 1 bytes: at count MAX_PASSWORD further keys only ring the
    // bell, which leaves room for the ending zero written below.
    int count = 0;
    for (;;) {
        int c = hgetch();
        if (c == '\r' || c == '\n')
            break;
        // Rubbing out is tested before the length limit, so a full entry can still be shortened. A
        // NUL key is turned down further on, because the password is later measured with strlen
        // and would end there.
        if (c == KEY_BACKSPACE || c == KEY_DELETE) {
            if (count == 0)
                ringBell(console);
            else
                buffer[--count] = 0;
        } else if (count == MAX_PASSWORD || c == 0) {
            ringBell(console);
        } else {
            buffer[count++] = static_cast<char>(c);
        }
    }
    buffer[count] = 0;
    return count;
}

// Takes the " - One moment..." behind the cursor back off the screen.
void eraseOneMoment(Console &console)
{
    const int length = static_cast<int>(std::strlen(mesg60OneMoment));
    for (int i = 0; i < length; i++)
        console.print("\b \b");
    console.flush();
}

}  // namespace

void Security::initCrypt(char command)
{
    command_ = command;
    work_.take();
    keyRing_.clearIDs();
}

void Security::endCrypt()
{
    // An open descriptor means getStrongRandomKey has run since the last endCrypt, so
    // mdSeedContext_ and mdcKey_ hold its results. This step must come before they are wiped
    // below.
    if (seedFileFD_ != -1) {
        // The new seed: the hash continued over the last random key.
        md5_.setStandardConstants();
        md5_.update(mdSeedContext_, mdcKey_, RANDOM_KEY_BYTES);
        md5_.finish(mdSeedContext_);
        if (hlseek(seedFileFD_, 0, FILE_BEGIN) == 0)
            hwrite(seedFileFD_, mdSeedContext_.digest, MD5_DIGEST_BYTES);
        hclose(seedFileFD_);
        seedFileFD_ = -1;
    }
    wipeMemory(&mdSeedContext_, sizeof mdSeedContext_);
    wipeMemory(mdcKey_, sizeof mdcKey_);
    wipeMemory(seedIV_, sizeof seedIV_);
    wipeMemory(randomBlock_, sizeof randomBlock_);
    // Position 16 marks the pool as used up, so the next getStrongRandomByte refills it, and the
    // cleared flag makes it draw a fresh block from the host first.
    seedPos_ = 16;
    randomBlockDrawn_ = false;
    keyRing_.close();
    cipher_.clearCryptKey();
    wipeMemory(key_, sizeof key_);
    wipeMemory(secKey_, sizeof secKey_);
    keyLength_ = secKeyLength_ = 0;
    keyRing_.wipe();
    work_.release();
}

void Security::refusePassword()
{
    console_.warn("%s\n", mesg56PasswordIncorrect);
}

char *Security::getPassword(char *buffer, const char *prompt)
{
    for (;;) {
        console_.warn(prompt);
        console_.flush();
        if (readPasswordKeys(console_, buffer) >= MIN_PASSWORD)
            break;
        wipeMemory(buffer, PASSWORD_BUFSIZE);
        console_.warn("%s\n", mesg51PasswordLength);
    }
    // The prompt's line, blanked over the width of the console.
    console_.blankAlertLine(console_.width() - 1);
    return buffer;
}

void Security::initPassword(bool isMain)
{
    char entry[PASSWORD_BUFSIZE];
    char confirmation[PASSWORD_BUFSIZE] = {};
    getPassword(entry, isMain ? mesg52EnterPassword : mesg53EnterSecondaryPassword);
    // These commands ask for a second entry, because a slip in a password typed without echo would
    // otherwise go unnoticed. Other commands skip the comparison, and confirmation stays empty.
    bool writes = command_ == 'A' || command_ == 'F' || command_ == 'R' || command_ == 'U';
    if (writes)
        getPassword(confirmation, mesg54ReenterPassword);
    bool differ = writes && std::strcmp(entry, confirmation) != 0;

    if (!differ) {
        std::memcpy(isMain ? key_ : secKey_, entry, PASSWORD_BUFSIZE);
        // Either length is the main password's.
        (isMain ? keyLength_ : secKeyLength_) = static_cast<int32_t>(std::strlen(key_));
    }
    wipeMemory(entry, sizeof entry);
    wipeMemory(confirmation, sizeof confirmation);
    if (differ)
        error(err34PasswordsDiffer);
}

// The result says whether another user ID follows the one put in userID, not whether one was
// found, so callers handle userID first and test the result afterwards.
bool Security::getFirstUserID(const char *&userID, bool isMain)
{
    return userIDs_.first(isMain ? options_.mainUserID : options_.secUserID, userID);
}

bool Security::getNextUserID(const char *&userID)
{
    return userIDs_.next(userID);
}

// ---- Random values

const uint8_t *Security::getStrongRandomKey()
{
    // The first call takes the seed file's bytes as mdcKey_. Later calls find the descriptor open
    // and skip this, so mdcKey_ still holds the previous key and each new key is hashed from the
    // one before it.
    if (seedFileFD_ == -1) {
        char path[PATH_BUFSIZE];
        const int underPgpPath = buildKeyringPath(path, RANDSEED_FILENAME, RANDSEED_NAMELENGTH);
        int fd = hopen(path, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE);
        if (fd == -1 && underPgpPath)
            fd = hopen(RANDSEED_FILENAME, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE);
        if (fd == -1)
            error(err33CannotReadRandomSeed);
        if (hread(fd, mdcKey_, RANDOM_KEY_BYTES) != RANDOM_KEY_BYTES) {
            hclose(fd);
            error(err33CannotReadRandomSeed);
        }
        seedFileFD_ = fd;
    }
    // The host's random bytes go in too, so that a seed file restored from
    // a copy never gives the same keys again.
    uint8_t fresh[RANDOM_KEY_BYTES];
    getHostRandom(fresh, sizeof fresh);
    md5_.init(mdSeedContext_);
    md5_.update(mdSeedContext_, mdcKey_, RANDOM_KEY_BYTES);
    md5_.update(mdSeedContext_, fresh, sizeof fresh);
    md5_.finish(mdSeedContext_);
    wipeMemory(fresh, sizeof fresh);
    // The digest becomes the key, and the cipher is keyed with it here, so putEncryptionInfo only
    // has to wrap it. The pointer returned is to mdcKey_ itself, which the next call overwrites
    // and endCrypt wipes. The IV has to match the one readKeyPacket uses for random keys.
    std::memcpy(mdcKey_, mdSeedContext_.digest, RANDOM_KEY_BYTES);
    static const uint8_t zeroIV[MDC_IVSIZE] = {};
    cipher_.initKey(mdcKey_, RANDOM_KEY_BYTES, zeroIV);
    return mdcKey_;
}

uint8_t Security::getStrongRandomByte()
{
    // Refills seedIV_ sixteen bytes at a time by running the MD5 transform on it with the host's
    // random block. The block is drawn once and kept, while seedIV_ changes with each refill: from
    // an empty pool, 40 bytes take three transforms and one draw.
    if (seedPos_ == 16) {
        if (!randomBlockDrawn_) {
            getHostRandom(randomBlock_, sizeof randomBlock_);
            randomBlockDrawn_ = true;
        }
        md5_.transformBytes(seedIV_, randomBlock_);
        seedPos_ = 0;
    }
    return seedIV_[seedPos_++];
}

uint16_t Security::getStrongRandomWord()
{
    // The high byte is drawn in a statement of its own, because C++ does not fix the order in
    // which the two operands of | are evaluated.
    const uint16_t high = getStrongRandomByte();
    return static_cast<uint16_t>(high << 8 | getStrongRandomByte());
}

uint32_t Security::getStrongRandomLong()
{
    const uint32_t high = getStrongRandomWord();
    return high << 16 | getStrongRandomWord();
}

// ---- RSA blocks

void byteReverse(uint8_t *bytes, int length)
{
    for (int i = 0, j = length - 1; i < j; i++, j--) {
        const uint8_t byte = bytes[i];
        bytes[i] = bytes[j];
        bytes[j] = byte;
    }
}

// Wraps the message in buffer into an RSA block as wide as the modulus: 0, type, padding, 0,
// message. With a Security the type is 2 and the padding random, for encryption; without one they
// are 1 and 0xFF, for signatures. The result replaces the message, least significant byte first.
// buffer must hold 2 * precision bytes, and length may be at most the block's bytes less 3.
void preblock(uint8_t *buffer, int length, int modulusBits, int32_t precision, Security *security)
{
    const int blockBytes = (modulusBits + 7) / 8;
    const int bufferBytes = 2 * precision;
    uint8_t block[2 * MAX_UNIT_PRECISION];
    int at = 0;
    block[at++] = 0;
    block[at++] = security != nullptr ? 2 : 1;
    // For a 23-byte signed message and a 1024-bit modulus this gives 128 - 23 - 3 = 102 padding
    // bytes; with the three fixed bytes and the message that makes 128.
    for (int i = 0; i < blockBytes - length - 3; i++)
        block[at++] = security != nullptr ? security->getStrongRandomByte() : 0xFF;
    block[at++] = 0;
    std::memcpy(block + at, buffer, static_cast<size_t>(length));
    at += length;
    byteReverse(block, at);
    std::memset(buffer, 0, static_cast<size_t>(bufferBytes));
    std::memcpy(buffer, block, static_cast<size_t>(at));
    wipeMemory(block, sizeof block);
}

void postunblock(uint8_t *block, int length)
{
    byteReverse(block, length);
}

namespace {

// A number's bytes, least significant first, and back.
void unitsToBytes(const unit *number, uint8_t *bytes, int count)
{
    for (int i = 0; i < count; i++)
        bytes[i] = static_cast<uint8_t>(number[i / 2] >> (8 * (i % 2)));
}

void bytesToUnits(const uint8_t *bytes, int count, unit *number)
{
    // All MAX_UNIT_PRECISION units are cleared, not just those filled, so the number reads the
    // same at whatever precision is set later. number must have room for that many.
    std::memset(number, 0, MAX_UNIT_PRECISION * sizeof(unit));
    for (int i = 0; i < count; i++)
        number[i / 2] = static_cast<unit>(number[i / 2] | bytes[i] << (8 * (i % 2)));
}

// The high four bits mark a packet, bit 3 says another one follows, and the low three give the
// kind: 0xA8 is a random-key packet with more to come, 0xA4 a password packet.
constexpr int PACKET_CTB = 0xA0;
constexpr int PACKET_CTB_MASK = 0xF0;
constexpr int PACKET_MORE = 0x08;
constexpr int PACKET_KIND = 0x07;
constexpr int KIND_RANDOM_KEY = 0;
constexpr int KIND_CONVENTIONAL = 4;
constexpr uint8_t KEY_MAIN = 0x40;
constexpr uint8_t KEY_SECONDARY = 0x41;
constexpr uint8_t RANDOM_KEY_VERSION = 1;
constexpr uint8_t MESSAGE_TAG = 0xA5;
constexpr uint8_t MESSAGE_CIPHER = 0x40;
constexpr int RANDOM_BODY_HEAD = 1 + KEYID_SIZE + 2;
constexpr int CONVENTIONAL_BODY = 1 + MDC_IVSIZE;
constexpr int MAX_PACKET = 2 + 255 + 2;

// Writes one packet: CTB, length, body and the CRC over all three.
int32_t putPacket(OutStream &out, int ctb, const uint8_t *body, int length)
{
    // The length goes into one byte, so body may be at most 255 bytes. The 4 added to the result
    // is the two head bytes and the two of the CRC, the same sum getEncryptionInfo counts when
    // reading.
    uint8_t head[2] = {static_cast<uint8_t>(ctb), static_cast<uint8_t>(length)};
    Crc16 crc;
    crc.update(head, 2);
    crc.update(body, length);
    out.putByte(head[0]);
    out.putByte(head[1]);
    for (int i = 0; i < length; i++)
        out.putByte(body[i]);
    out.putWord(crc.value);
    return length + 4;
}

}  // namespace

// A key from the ring under PGPPATH, then from the current directory's,
// into the encryption key record.
namespace {

bool findInRings(KeyRingReader &keyRing, bool isSecret, bool byKeyID, const void *wanted, KEYINFO &record)
{
    const char *ringName = isSecret ? PGP_SECKEY_FILENAME : PGP_PUBKEY_FILENAME;
    char path[PATH_BUFSIZE];
    const int underPgpPath = buildKeyringPath(path, ringName, KEYRING_NAMELENGTH);
    if (keyRing.getKey(isSecret, byKeyID, path, wanted, record))
        return true;
    return underPgpPath && keyRing.getKey(isSecret, byKeyID, ringName, wanted, record);
}

}  // namespace

bool Security::findKey(bool isSecret, bool byKeyID, const void *wanted)
{
    return findInRings(keyRing_, isSecret, byKeyID, wanted, keyRing_.cryptKeyInfo());
}

// The same into the signature key record. Deciphering a secret key keys the
// cipher with the key's password: the cipher is put back as it was, so that
// a stream enciphered meanwhile goes on as if nothing had happened.
bool Security::findSignKey(bool isSecret, bool byKeyID, const void *wanted)
{
    MdcCipher::KeyState saved;
    cipher_.saveKey(saved);
    const bool found = findInRings(keyRing_, isSecret, byKeyID, wanted, keyRing_.signKeyInfo());
    cipher_.restoreKey(saved);
    wipeMemory(&saved, sizeof saved);
    return found;
}

int Security::pkeEncrypt(uint8_t *body, const char *userID, const uint8_t *randomKey)
{
    // Full precision comes first: the previous recipient's turn leaves it cut down to that key's
    // size, and this key may be larger. Once the modulus is measured, precision is lowered to fit
    // it.
    mp_.setPrecision(MAX_UNIT_PRECISION);
    if (!findKey(false, false, userID))
        error(err32NoPublicKeyForUser, userID);
    const KEYINFO &record = keyRing_.cryptKeyInfo();
    const int modulusBits = mp_.initBitSniffer(record.n);
    if (modulusBits > MAX_ENCRYPTION_BITS)
        error(err46PublicKeyTooLarge, userID);
    body[0] = RANDOM_KEY_VERSION;
    std::memcpy(body + 1, record.keyID, KEYID_SIZE);

    mp_.setPrecision(modulusPrecision(modulusBits));
    uint8_t message[2 * MAX_UNIT_PRECISION];
    message[0] = MESSAGE_TAG;
    message[1] = RANDOM_KEY_BYTES + 1;
    message[2] = MESSAGE_CIPHER;
    std::memcpy(message + 3, randomKey, RANDOM_KEY_BYTES);
    preblock(message, RANDOM_KEY_MESSAGE, modulusBits, mp_.precision(), this);
    unit plain[MAX_UNIT_PRECISION];
    unit value[MAX_UNIT_PRECISION];
    bytesToUnits(message, 2 * mp_.precision(), plain);
    mp_.modExp(value, plain, record.e, record.n);
    wipeMemory(message, sizeof message);
    wipeMemory(plain, sizeof plain);

    // The number is stored at its own size, which can be below the modulus's: 1016 bits take 127
    // bytes, 1017 take 128. The result has to stay within the 255 bytes of the caller's body,
    // which limits how far MAX_ENCRYPTION_BITS can be raised.
    const int bits = mp_.initBitSniffer(value);
    const int byteCount = (bits + 7) / 8;
    mputWord(body + 1 + KEYID_SIZE, static_cast<uint16_t>(bits));
    uint8_t bytes[2 * MAX_UNIT_PRECISION];
    unitsToBytes(value, bytes, byteCount);
    byteReverse(bytes, byteCount);
    std::memcpy(body + RANDOM_BODY_HEAD, bytes, static_cast<size_t>(byteCount));
    return byteCount + RANDOM_BODY_HEAD;
}

bool Security::pkeDecrypt(const unit *value, const uint8_t *keyID, uint8_t *message)
{
    if (!findKey(true, true, keyID))
        return false;
    const KEYINFO &record = keyRing_.cryptKeyInfo();
    console_.print(mesg60OneMoment);
    console_.flush();
    mp_.setPrecision(MAX_UNIT_PRECISION);
    mp_.setPrecision(modulusPrecision(mp_.initBitSniffer(record.n)));
    unit result[MAX_UNIT_PRECISION];
    mp_.rsaDecrypt(result, value, record.d, record.p, record.q, record.u);
    // preblock left the message at the low end of the number, so its lowest RANDOM_KEY_MESSAGE
    // bytes are enough; postunblock puts them back in reading order.
    unitsToBytes(result, message, RANDOM_KEY_MESSAGE);
    wipeMemory(result, sizeof result);
    postunblock(message, RANDOM_KEY_MESSAGE);
    eraseOneMoment(console_);
    return true;
}

// Every recipient's key is there and small enough before any packet is
// written.
void Security::checkRecipients(bool isMain)
{
    const char *userID;
    bool more = getFirstUserID(userID, isMain);
    for (;;) {
        mp_.setPrecision(MAX_UNIT_PRECISION);
        if (!findKey(false, false, userID))
            error(err32NoPublicKeyForUser, userID);
        if (mp_.initBitSniffer(keyRing_.cryptKeyInfo().n) > MAX_ENCRYPTION_BITS)
            error(err46PublicKeyTooLarge, userID);
        if (!more)
            break;
        more = getNextUserID(userID);
    }
}

int32_t Security::putEncryptionInfo(OutStream &out, bool isMain)
{
    if (options_.cryptFlags & (CRYPT_PASSWORD_FILES | CRYPT_PASSWORD_ALL)) {
        uint8_t body[CONVENTIONAL_BODY];
        const uint8_t *iv = cipher_.getIV();
        body[0] = isMain ? KEY_MAIN : KEY_SECONDARY;
        std::memcpy(body + 1, iv, MDC_IVSIZE);
        const int32_t length = putPacket(out, PACKET_CTB | KIND_CONVENTIONAL, body, CONVENTIONAL_BODY);
        cipher_.initKey(reinterpret_cast<const uint8_t *>(isMain ? key_ : secKey_), keyLength_, body + 1);
        return length;
    }
    checkRecipients(isMain);
    const char *userID;
    bool more = getFirstUserID(userID, isMain);
    // One random key serves every recipient: it is drawn once, already keys the cipher, and each
    // packet wraps it for one public key. The PACKET_MORE bit is set on all but the last packet,
    // which tells the reader where to stop.
    const uint8_t *randomKey = getStrongRandomKey();
    int32_t total = 0;
    for (;;) {
        uint8_t body[255];
        const int length = pkeEncrypt(body, userID, randomKey);
        total += putPacket(out, PACKET_CTB | (more ? PACKET_MORE : 0) | KIND_RANDOM_KEY, body, length);
        if (!more)
            break;
        more = getNextUserID(userID);
    }
    return total;
}

// Keys the cipher from one packet's body when it can; false when the packet
// is not one this program reads.
bool Security::readKeyPacket(int kind, const uint8_t *body, int length, bool &keyed)
{
    static const uint8_t zeroIV[MDC_IVSIZE] = {};
    if (kind == KIND_RANDOM_KEY) {
        if (length < RANDOM_BODY_HEAD || body[0] != RANDOM_KEY_VERSION)
            return false;
        keyedByPassword_ = false;
        unit value[MAX_UNIT_PRECISION];
        mp_.setPrecision(MAX_UNIT_PRECISION);
        if (getMPI(body + 1 + KEYID_SIZE, length - 1 - KEYID_SIZE, value) < 0)
            return false;
        uint8_t message[RANDOM_KEY_MESSAGE];
        const bool found = pkeDecrypt(value, body + 1, message);
        wipeMemory(value, sizeof value);
        // Returns true with keyed still false: the packet is well formed but no secret key was
        // found for it, so getEncryptionInfo goes on to the next.
        if (!found)
            return true;
        keyed = true;
        const bool fits = message[0] == MESSAGE_TAG && message[2] == MESSAGE_CIPHER;
        if (fits)
            cipher_.initKey(message + 3, RANDOM_KEY_BYTES, zeroIV);
        wipeMemory(message, sizeof message);
        return fits;
    }
    if (kind != KIND_CONVENTIONAL)
        return false;
    keyed = true;
    keyedByPassword_ = true;
    if (length < CONVENTIONAL_BODY)
        return false;
    if (body[0] == KEY_SECONDARY) {
        if (secKeyLength_ == 0)
            initPassword(false);
        cipher_.initKey(reinterpret_cast<const uint8_t *>(secKey_), secKeyLength_, body + 1);
        return true;
    }
    if (body[0] == KEY_MAIN) {
        if (keyLength_ == 0)
            initPassword(true);
        cipher_.initKey(reinterpret_cast<const uint8_t *>(key_), keyLength_, body + 1);
        return true;
    }
    return false;
}

bool Security::getEncryptionInfo(InStream &in, int32_t &count)
{
    bool result = true;
    bool more = true;
    bool keyed = false;
    int32_t total = 0;
    while (result && more) {
        uint8_t packet[MAX_PACKET];
        const int ctb = in.getByte();
        // A byte that does not start a packet ends the reading with false, but count still gives
        // the bytes of the whole packets before it. The damage cases below set it to 0 instead.
        if (ctb < 0 || (ctb & PACKET_CTB_MASK) != PACKET_CTB) {
            result = false;
            break;
        }
        more = (ctb & PACKET_MORE) != 0;
        const int length = in.getByte();
        packet[0] = static_cast<uint8_t>(ctb);
        packet[1] = static_cast<uint8_t>(length);
        int got = length < 0 ? -1 : 0;
        // Reads the body and the two CRC bytes. At the end of input got is set to -2, which the
        // loop's increment makes -1, so the loop stops and the test below sees a negative value.
        // packet has room for the longest case, 2 + 255 + 2 bytes.
        for (; got >= 0 && got < length + 2; got++) {
            const int c = in.getByte();
            if (c < 0)
                got = -2;
            else
                packet[2 + got] = static_cast<uint8_t>(c);
        }
        if (got < 0) {
            result = false;
            total = 0;
            break;
        }
        total += length + 4;
        Crc16 crc;
        crc.update(packet, length + 2);
        // A packet whose check fails is not used.
        if (crc.value != mgetWord(packet + 2 + length)) {
            result = false;
            total = 0;
            break;
        }
        // Once the cipher is keyed, the remaining packets are still read, checked and counted, so
        // that the stream ends up behind the last one, but none of them can key it again.
        if (!keyed)
            result = readKeyPacket(ctb & PACKET_KIND, packet + 2, length, keyed);
        wipeMemory(packet, sizeof packet);
    }
    if (result && !keyed)
        error(err31NoSecretKeyToDecrypt);
    count = total;
    return result;
}

// ---- Signatures

namespace {

constexpr int SIGNATURE_CTB = PACKET_CTB | 1;
constexpr uint8_t SIGNATURE_VERSION = 1;
// The signed message: 0xA2, 21 (the bytes that follow), 1 (MD5), the
// digest and the signing time.
constexpr uint8_t SIGNED_TAG = 0xA2;
constexpr int SIGNED_FOLLOWING = 21;
constexpr uint8_t SIGNED_MD5 = 1;
constexpr int SIGNED_MESSAGE = 3 + MD5_DIGEST_BYTES + 4;
constexpr int SIGNATURE_BODY_HEAD = 1 + KEYID_SIZE + 2;



}  // namespace

// MD5 of length bytes of the archive file from logical position start, as
// stored; the file's position is left where it was. false when the stretch
// is not all in the file (a damaged directory can claim any).
bool Security::md5file(int fd, int64_t start, int64_t length, MD5Context &context)
{
    const int64_t position = htell(fd);
    if (position == -1)
        fileError();
    bool whole = start >= 0 && length >= 0 && hlseek(fd, start + QUIRN_ID_SIZE, FILE_BEGIN) != -1;
    md5_.init(context);
    std::vector<uint8_t> buffer(BUFFERSIZE);
    while (length > 0 && whole) {
        const int count = length < BUFFERSIZE ? static_cast<int>(length) : BUFFERSIZE;
        const int got = hread(fd, buffer.data(), count);
        // A short or failed read ends the loop with whole false. What was read is still hashed,
        // but callers must not use the digest then.
        whole = got == count;
        if (got > 0)
            md5_.update(context, buffer.data(), static_cast<unsigned>(got));
        length -= count;
    }
    md5_.finish(context);
    if (hlseek(fd, position, FILE_BEGIN) == -1)
        fileError();
    return whole;
}

// Loads the signer's secret key into the signature record, which sign reads, so it has to run
// first. createSignature calls it ahead of the hashing, so a missing key is reported before the
// file is read.
void Security::prepareSigner()
{
    mp_.setPrecision(MAX_UNIT_PRECISION);
    if (!findSignKey(true, false, options_.signerID))
        error(err30NoSecretKeyForUser, options_.signerID);
    if (mp_.initBitSniffer(keyRing_.signKeyInfo().n) > MAX_ENCRYPTION_BITS)
        error(err48SecretKeyTooLarge, options_.signerID);
}

int32_t Security::createSignature(uint8_t *packet, int fd, int64_t start, int64_t length)
{
    prepareSigner();
    MD5Context context;
    if (!md5file(fd, start, length, context))
        fileError();
    return sign(packet, context);
}

// Opens the digest for signatures made or checked while the bytes stream past: the caller writes
// them to the returned sink, then ends with signDigest or checkDigest. There is a single digest_,
// so two such runs cannot overlap.
ByteSink &Security::startDigest()
{
    digest_.start();
    return digest_;
}

int32_t Security::signDigest(uint8_t *packet)
{
    prepareSigner();
    digest_.finish();
    return sign(packet, digest_.context);
}

// The signature packet over the digest in context (the signer's key found),
// with the signing time; the digest is wiped.
int32_t Security::sign(uint8_t *packet, MD5Context &context)
{
    const KEYINFO &record = keyRing_.signKeyInfo();
    const int modulusBits = mp_.initBitSniffer(record.n);
    mp_.setPrecision(modulusPrecision(modulusBits));
    uint8_t message[2 * MAX_UNIT_PRECISION];
    message[0] = SIGNED_TAG;
    message[1] = SIGNED_FOLLOWING;
    message[2] = SIGNED_MD5;
    std::memcpy(message + 3, context.digest, MD5_DIGEST_BYTES);
    mputLong(message + 3 + MD5_DIGEST_BYTES, hnow());
    wipeMemory(&context, sizeof context);
    preblock(message, SIGNED_MESSAGE, modulusBits, mp_.precision(), nullptr);
    unit plain[MAX_UNIT_PRECISION];
    unit value[MAX_UNIT_PRECISION];
    bytesToUnits(message, 2 * mp_.precision(), plain);
    console_.print(mesg60OneMoment);
    console_.flush();
    // A signature is the secret-key operation applied to the padded message, the same call that
    // opens a random key in pkeDecrypt; verify reverses it with modExp and the public exponent.
    mp_.rsaDecrypt(value, plain, record.d, record.p, record.q, record.u);
    eraseOneMoment(console_);
    wipeMemory(message, sizeof message);
    wipeMemory(plain, sizeof plain);

    uint8_t body[MAX_PACKET];
    body[0] = SIGNATURE_VERSION;
    std::memcpy(body + 1, record.keyID, KEYID_SIZE);
    const int bits = mp_.initBitSniffer(value);
    const int byteCount = (bits + 7) / 8;
    mputWord(body + 1 + KEYID_SIZE, static_cast<uint16_t>(bits));
    unitsToBytes(value, body + SIGNATURE_BODY_HEAD, byteCount);
    byteReverse(body + SIGNATURE_BODY_HEAD, byteCount);
    wipeMemory(value, sizeof value);
    const int bodyLength = SIGNATURE_BODY_HEAD + byteCount;
    packet[0] = SIGNATURE_CTB;
    packet[1] = static_cast<uint8_t>(bodyLength);
    std::memcpy(packet + 2, body, static_cast<size_t>(bodyLength));
    Crc16 crc;
    crc.update(packet, bodyLength + 2);
    mputWord(packet + 2 + bodyLength, crc.value);
    return bodyLength + 4;
}

void Security::reportSignature(bool good, uint32_t time)
{
    // A time of 0 means the opened message did not have the expected form, and the date is shown
    // as zeros.
    int fields[6] = {};
    if (time != 0)
        splitTimeStamp(time, getCountry(), fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    // A good signature is a line of the work; a bad one is a warning.
    const char *userID = keyRing_.signKeyInfo().userID;
    if (good) {
        console_.print(mesg58Good);
        console_.print(mesg59SignatureFrom, userID, fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    } else {
        console_.warn(mesg57BadSignature);
        console_.warn(mesg59SignatureFrom, userID, fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    }
}

// digest fills a context and returns whether the signed bytes were all there. It runs last, only
// once the opened signature has the right form, so a damaged packet costs no file read. The result
// is false for a damaged or bad signature; another version, or a signer whose public key is not
// found, gives a warning and true, so true does not by itself mean that a digest was compared.
template <typename Digest>
bool Security::verify(const uint8_t *packet, int32_t packetLength, Digest digest)
{
    // A packet of fewer than its two leading bytes (none at all included)
    // is damaged: nothing of it is looked at.
    const int bodyLength = packetLength >= 2 ? packet[1] : -1;
    const bool whole = bodyLength >= 1 && bodyLength + 4 == packetLength;
    if (!whole) {
        console_.warn(warn04AuthenticationDataCorrupted);
        return false;
    }
    const uint8_t *body = packet + 2;
    if (body[0] != SIGNATURE_VERSION) {
        console_.warn(warn03NoPublicKeyForCheck);
        return true;
    }
    unit value[MAX_UNIT_PRECISION];
    mp_.setPrecision(MAX_UNIT_PRECISION);
    bool intact = bodyLength > SIGNATURE_BODY_HEAD - 2 &&
                  getMPI(body + 1 + KEYID_SIZE, bodyLength - 1 - KEYID_SIZE, value) >= 0;
    if (intact) {
        Crc16 crc;
        crc.update(packet, bodyLength + 2);
        intact = crc.value == mgetWord(packet + 2 + bodyLength);
    }
    if (!intact) {
        console_.warn(warn04AuthenticationDataCorrupted);
        return false;
    }
    if (!findSignKey(false, true, body + 1)) {
        console_.warn(warn03NoPublicKeyForCheck);
        return true;
    }
    const KEYINFO &record = keyRing_.signKeyInfo();
    mp_.setPrecision(modulusPrecision(mp_.initBitSniffer(record.n)));
    unit result[MAX_UNIT_PRECISION];
    mp_.modExp(result, value, record.e, record.n);
    uint8_t message[SIGNED_MESSAGE];
    unitsToBytes(result, message, SIGNED_MESSAGE);
    postunblock(message, SIGNED_MESSAGE);
    bool good = (message[0] & 7) == (SIGNED_TAG & 7) && message[1] == SIGNED_FOLLOWING && message[2] == SIGNED_MD5;
    uint32_t time = 0;
    if (good) {
        time = mgetLong(message + 3 + MD5_DIGEST_BYTES);
        MD5Context context;
        good = digest(context) && std::memcmp(context.digest, message + 3, MD5_DIGEST_BYTES) == 0;
    }
    reportSignature(good, time);
    return good;
}

bool Security::checkSignature(const uint8_t *packet, int32_t packetLength, int fd, int64_t start,
                              int64_t length)
{
    return verify(packet, packetLength,
                  [&](MD5Context &context) { return md5file(fd, start, length, context); });
}

bool Security::checkDigest(const uint8_t *packet, int32_t packetLength, bool complete)
{
    // The digest is closed before verify, whose callback only copies it. An incomplete stream
    // makes the signature bad even if the digests would agree; the callback is not reached when
    // verify stops earlier.
    digest_.finish();
    const bool good = verify(packet, packetLength, [&](MD5Context &context) {
        context = digest_.context;
        return complete;
    });
    wipeMemory(&digest_.context, sizeof digest_.context);
    return good;
}

namespace {

constexpr uint8_t WIPE_BYTE = 0xAA;
constexpr int64_t WIPE_STEP = 512;

void overwriteFile(const char *name, int64_t size)
{
    int fd = hopen(name, OPEN_ACCESS_WRITEONLY);
    if (fd == -1)
        return;
    uint8_t fill[BUFFERSIZE];
    std::memset(fill, WIPE_BYTE, BUFFERSIZE);
    for (int64_t done = 0; done < size;) {
        int count = size - done < BUFFERSIZE ? static_cast<int>(size - done) : BUFFERSIZE;
        if (hwrite(fd, fill, count) != count)
            break;
        done += count;
    }
    // Cuts the file from its last 512-byte boundary down to nothing, also after a failed write:
    // 1300 bytes give 1024, 512 and 0.
    for (int64_t at = size / WIPE_STEP * WIPE_STEP; at >= 0; at -= WIPE_STEP) {
        if (hlseek(fd, at, FILE_BEGIN) == -1 || htruncate(fd) != 0)
            break;
    }
    hclose(fd);
}

}  // namespace

// Without encryption this is a plain delete. With it, the file is overwritten, renamed, given time
// 0 and then deleted; failures on the way are passed over, and only the result of the final delete
// is returned.
int wipeFile(const char *name, bool encrypting)
{
    if (!encrypting)
        return hunlink(name);
    FILEINFO info;
    int found = findFirst(name, FILE_DIRECTORY | FILE_SYSTEM | FILE_HIDDEN, &info);
    findEnd(&info);
    hchmod(name, FILE_HIDDEN | FILE_DIRECTORY);
    if (found)
        overwriteFile(name, info.fSize);
    char renamed[PATH_BUFSIZE];
    int nameStart = findFilenameStart(name);
    // The directory part is kept and the name becomes X, as docs/plan.txt becomes docs/X. The test
    // leaves room for the X and the ending zero; if the path is too long or the rename fails, the
    // old name is used for the rest.
    if (nameStart + 1 < PATH_BUFSIZE) {
        std::memcpy(renamed, name, static_cast<size_t>(nameStart));
        renamed[nameStart] = 'X';
        renamed[nameStart + 1] = '\0';
        if (hrename(name, renamed) == 0)
            name = renamed;
    }
    setFileTime(name, 0);
    return hunlink(name);
}

}  // namespace quirn
