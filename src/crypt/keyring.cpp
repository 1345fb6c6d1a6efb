/*
 * Looks up RSA keys in key ring files and unlocks secret keys with a password. A lookup opens the
 * ring, walks its packets in file order and fills the caller's record from a key packet; the user
 * ID packets behind it then complete the record and offer it for matching. Two members carry state
 * from packet to packet: packetLeft_ counts the unread bytes of the current packet, and usableKey_
 * says whether a user ID still belongs to a key that can be taken. An encrypted secret part waits
 * in keyBuffer_, with its IV in keyIV_, until a match makes the password worth asking for. Helpers
 * for multi-precision numbers, ring paths and comma-separated user ID lists follow.
 */
#include "crypt/keyring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "system/error.h"
#include "system/options.h"
#include "system/posix.h"
#include "system/qrnxtext.h"

namespace quirn {

namespace {

// Packets are recognised by the whole CTB byte, length bits included: 0x95 and 0x99 end in binary
// 01, a two-byte length, and 0xB4 in 00, a one-byte length. The same kind of packet with another
// length size is skipped as unknown.
constexpr int CTB_SECKEY = 0x95;
constexpr int CTB_PUBKEY = 0x99;
constexpr int CTB_USERID = 0xB4;
constexpr int KEY_VERSION = 2;
constexpr int ALGORITHM_RSA = 1;
constexpr int CIPHER_NONE = 0;
constexpr int CIPHER_MDC = 64;
constexpr int PASSWORD_TRIES = 3;

// Turns big-endian bytes into units with the least significant unit first, two bytes to a unit: 01
// 02 03 becomes number[0] = 0x0203 and number[1] = 0x0001. The whole buffer is cleared first
// because bytes are ORed in and the units above the number must be zero. byteCount must not exceed
// the buffer.
void storeNumber(unitptr number, const uint8_t *bytes, int byteCount)
{
    std::memset(number, 0, MAX_UNIT_PRECISION * sizeof(unit));
    for (int i = 0; i < byteCount; i++) {
        int lsb = byteCount - 1 - i;
        number[lsb / 2] |= static_cast<unit>(bytes[i] << (8 * (lsb % 2)));
    }
}

// The key ID is the low end of the modulus, least significant byte first, so n must be stored
// before this runs. The text shows the lowest three bytes in reading order: a modulus ending in 12
// 34 56 gives keyID 56 34 12 and the text "123456".
void setKeyID(KEYINFO &record)
{
    for (int i = 0; i < KEYID_SIZE; i++)
        record.keyID[i] = static_cast<uint8_t>(record.n[i / 2] >> (8 * (i % 2)));
    std::snprintf(record.keyIDtext, KEYID_TEXTSIZE, "%02X%02X%02X", record.keyID[2],
                  record.keyID[1], record.keyID[0]);
}

void wipeSecretNumbers(KEYINFO &record)
{
    wipeMemory(record.d, sizeof record.d);
    wipeMemory(record.p, sizeof record.p);
    wipeMemory(record.q, sizeof record.q);
    wipeMemory(record.u, sizeof record.u);
    // The flag falls together with the numbers, so that getKey cannot hand out a wiped record for
    // a secret-key lookup.
    record.hasSecretKey = false;
}

char foldUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// wanted occurs in field, ignoring the case of the letters a to z.
bool containsText(const char *field, const char *wanted)
{
    size_t length = std::strlen(wanted);
    // An empty text would otherwise occur in every user ID and pick the first key of the ring.
    if (length == 0)
        return false;
    char first = foldUpper(wanted[0]);
    for (; *field != 0; field++) {
        if (foldUpper(*field) != first)
            continue;
        size_t i = 1;
        while (i < length && field[i] != 0 && foldUpper(field[i]) == foldUpper(wanted[i]))
            i++;
        if (i == length)
            return true;
    }
    return false;
}

// What a lookup compares: the binary keyID when byKeyID is set, otherwise text, sought in the
// record's keyIDtext or in its userID.
struct Search {
    bool byKeyID;
    bool inKeyIDtext;
    const uint8_t *keyID;
    const char *text;
};

bool matches(const Search &search, const KEYINFO &record)
{
    if (search.byKeyID)
        return std::memcmp(record.keyID, search.keyID, KEYID_SIZE) == 0;
    return containsText(search.inKeyIDtext ? record.keyIDtext : record.userID, search.text);
}

}  // namespace

// ---- The ring's stream

void KeyRingReader::open(int fd)
{
    if (!ring_)
        ring_.emplace(crc_);
    ring_->own(fd);
    // No key packet of this ring has been read yet, so a user ID at its start must not attach to a
    // key left from an earlier ring.
    usableKey_ = false;
    ring_->reset();
}

// The buffer held the ring, secret numbers perhaps among it; it is left
// empty.
void KeyRingReader::close()
{
    if (!ring_ || ring_->fd() == -1)
        return;
    ring_->wipe();
    ring_->close();
}

void KeyRingReader::badKeyfile()
{
    // The ring is closed before the error is raised, so its buffer is wiped whatever the error
    // routine does next.
    close();
    error(err23BadKeyFile);
}

// ---- Packets

int KeyRingReader::packetByte()
{
    if (packetLeft_ <= 0)
        return -1;
    int c = ring_->getByte();
    if (c < 0) {
        // The file ended inside the packet. With nothing left to count, later reads of this packet
        // fail at once and skipPacketRest does not seek.
        packetLeft_ = 0;
        return -1;
    }
    packetLeft_--;
    return c;
}

// A big-endian number of count bytes of the packet; false when the packet
// or the file ends first.
bool KeyRingReader::packetNumber(int count, uint32_t &value)
{
    value = 0;
    for (int i = 0; i < count; i++) {
        int c = packetByte();
        if (c < 0)
            return false;
        value = value << 8 | static_cast<uint32_t>(c);
    }
    return true;
}

// The length field after a CTB: one, two or four bytes by its low bits.
// False at the end of the file or for a length the stream cannot skip.
bool KeyRingReader::readPacketLength(int ctb)
{
    static const int fieldSize[4] = {1, 2, 4, 4};
    uint32_t length = 0;
    for (int i = 0; i < fieldSize[ctb & 3]; i++) {
        int c = ring_->getByte();
        if (c < 0)
            return false;
        length = length << 8 | static_cast<uint32_t>(c);
    }
    // packetLeft_ is a signed 32-bit count, and a larger length would turn negative in it.
    if (length > 0x7fffffff)
        return false;
    packetLeft_ = static_cast<int32_t>(length);
    return true;
}

void KeyRingReader::skipPacketRest()
{
    if (packetLeft_ > 0)
        ring_->skipSeek(packetLeft_);
    packetLeft_ = 0;
}

// A number of the packet; a refused one, or one running past the packet,
// makes the ring bad.
void KeyRingReader::readPacketMPI(unitptr number, bool setPrecision)
{
    int consumed = readMPI(*ring_, mp_, number, setPrecision);
    // readMPI reads from the ring directly and knows nothing of the packet's end, so the bytes it
    // took are checked against packetLeft_ afterwards.
    if (consumed < 0 || consumed > packetLeft_)
        badKeyfile();
    packetLeft_ -= consumed;
}

// The secret numbers belong to the modulus: p * q = n. Anything else is a
// damaged key, or a wrong password that passed the 16-bit check.
bool KeyRingReader::secretKeyFits(KEYINFO &record)
{
    unit product[MAX_UNIT_PRECISION] = {};
    // A product has as many bits as its factors together, or one fewer, so a larger sum cannot
    // give n. For a 1023-bit n, two 512-bit factors pass (1024 <= 1024), while 512 and 513 bits
    // are refused before multiplying. This also keeps the product within the working precision.
    bool fits = mp_.initBitSniffer(record.p) + mp_.initBitSniffer(record.q) <= mp_.initBitSniffer(record.n) + 1;
    if (fits) {
        mp_.multiply(product, record.p, record.q);
        fits = mp_.compare(product, record.n) == 0;
    }
    wipeMemory(product, sizeof product);
    return fits;
}

// The secret part of a secret key packet, behind n and e. Returns whether
// the key can be used.
bool KeyRingReader::readSecretPart(KEYINFO &record)
{
    int cipher = packetByte();
    if (cipher == CIPHER_NONE) {
        readPacketMPI(record.d, false);
        readPacketMPI(record.p, false);
        readPacketMPI(record.q, false);
        readPacketMPI(record.u, false);
        uint32_t checksum;
        if (!packetNumber(2, checksum) || !secretKeyFits(record)) {
            wipeSecretNumbers(record);
            return false;
        }
        record.hasSecretKey = true;
        return true;
    }
    if (cipher != CIPHER_MDC)
        return false;
    for (uint8_t &byte : keyIV_) {
        int c = packetByte();
        if (c < 0)
            return false;
        byte = static_cast<uint8_t>(c);
    }
    if (packetLeft_ < 2 || packetLeft_ > KEYBUFFER_SIZE)
        return false;
    // What remains of the packet is the encrypted numbers d, p, q and u with a two-byte checksum
    // at the end. It is only stored here; decryptKeyPacket deciphers it once the key has matched.
    keyBufSize_ = packetLeft_;
    for (int i = 0; i < keyBufSize_; i++) {
        int c = packetByte();
        if (c < 0)
            return false;
        keyBuffer_[i] = static_cast<uint8_t>(c);
    }
    // hasSecretKey stays false until the password has opened the key.
    record.isEncrypted = true;
    return true;
}

// A key packet: usableKey_ tells whether the user IDs that follow name a
// key this lookup can take.
void KeyRingReader::readKeyBody(int ctb, bool isSecret, KEYINFO &record)
{
    // Cleared first, so that each early return below leaves the key refused and its user IDs are
    // passed over.
    usableKey_ = false;
    record.isEncrypted = false;
    wipeSecretNumbers(record);
    uint32_t version, timestamp, validity, algorithm;
    if (!packetNumber(1, version) || version != KEY_VERSION)
        return;
    if (!packetNumber(4, timestamp) || !packetNumber(2, validity) ||
        !packetNumber(1, algorithm) || algorithm != ALGORITHM_RSA)
        return;
    record.timestamp = timestamp;
    // The modulus comes first and alone sets the working precision, on which the later arithmetic
    // with this key depends.
    readPacketMPI(record.n, true);
    readPacketMPI(record.e, false);
    setKeyID(record);
    // A modulus whose working precision would not fit the number buffers
    // cannot be worked with.
    if (mp_.initBitSniffer(record.n) > MAX_MODULUS_BITS)
        return;
    // A public-key lookup stops after n and e, so it can also take them from a secret key packet;
    // the secret part is then skipped unread.
    if (isSecret && (ctb != CTB_SECKEY || !readSecretPart(record)))
        return;
    usableKey_ = true;
}

// A user ID packet; returns whether its text arrived whole.
bool KeyRingReader::readUserID(KEYINFO &record)
{
    int length = 0;
    bool whole = true;
    while (packetLeft_ > 0) {
        int c = packetByte();
        if (c < 0) {
            whole = false;
            break;
        }
        // A longer user ID is cut to fit, but the rest of its bytes are still read.
        if (length < USERID_SIZE - 1)
            record.userID[length++] = static_cast<char>(c);
    }
    record.userID[length] = 0;
    return whole;
}

// Reads on to the next user ID that belongs to a usable key and returns true with the record
// filled; false means the ring has ended or a length was refused. A key with several user IDs is
// returned once for each, as usableKey_ stays set between calls.
bool KeyRingReader::readKeyPacket(bool isSecret, KEYINFO &record)
{
    bool readOn = true;
    while (readOn) {
        int ctb = ring_->getByte();
        if (ctb < 0 || !readPacketLength(ctb))
            return false;
        if (ctb == CTB_SECKEY || ctb == CTB_PUBKEY)
            readKeyBody(ctb, isSecret, record);
        else if (ctb == CTB_USERID && readUserID(record) && usableKey_)
            readOn = false;
        // Also runs for the accepted user ID, so the next call starts at a CTB.
        skipPacketRest();
    }
    return true;
}

// Opens the secret part held in keyBuffer_, allowing PASSWORD_TRIES passwords. A try succeeds when
// the checksum agrees, all four numbers lie before it and p * q = n. The buffer is wiped either
// way, so a second call for the same packet has nothing to decipher.
bool KeyRingReader::decryptKeyPacket(KEYINFO &record)
{
    char password[PASSWORD_BUFSIZE];
    uint8_t secret[KEYBUFFER_SIZE];
    int size = keyBufSize_;
    if (size < 2 || size > KEYBUFFER_SIZE)
        return false;
    bool deciphered = false;
    for (int tries = 0; tries < PASSWORD_TRIES && !deciphered; tries++) {
        passwords_.getPassword(password, mesg55SecretKeyPassword);
        cipher_.initKey(reinterpret_cast<const uint8_t *>(password),
                        static_cast<int>(std::strlen(password)), keyIV_);
        wipeMemory(password, sizeof password);
        // Decryption works in place, so each try starts from a fresh copy of the encrypted bytes.
        std::memcpy(secret, keyBuffer_, size);
        cipher_.decrypt(secret, size);
        crc_.reset();
        crc_.update(secret, size - 2);
        if (crc_.value == (secret[size - 2] << 8 | secret[size - 1])) {
            int at = 0;
            for (unitptr number : {record.d, record.p, record.q, record.u}) {
                int used = at < size - 2 ? getMPI(secret + at, size - 2 - at, number) : -1;
                // A number that cannot be read moves at to size, which is past the checksum: the
                // remaining numbers are then not read and the test below fails. With size 100 the
                // numbers may fill bytes 0 to 97, so at may end at 98 at most, and a failure
                // leaves 100.
                at = used < 0 ? size : at + used;
            }
            deciphered = at <= size - 2 && secretKeyFits(record);
        }
        if (!deciphered) {
            wipeSecretNumbers(record);
            passwords_.refusePassword();
        }
    }
    crc_.reset();
    wipeMemory(secret, sizeof secret);
    wipeMemory(keyBuffer_, sizeof keyBuffer_);
    if (!deciphered)
        return false;
    record.isEncrypted = false;
    record.hasSecretKey = true;
    return true;
}

// ---- Lookups

bool KeyRingReader::getKey(bool isSecret, bool byKeyID, const char *ringFile, const void *wanted,
                           KEYINFO &record)
{
    int fd = hopen(ringFile, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE);
    if (fd == -1)
        return false;
    open(fd);

    // Both views of wanted are set, but only the one that byKeyID selects is read.
    Search search{byKeyID, false, static_cast<const uint8_t *>(wanted),
                  static_cast<const char *>(wanted)};
    // A text beginning with 0x is sought in the hexadecimal key ID instead of the user ID. Part of
    // the ID is enough: "0x3456" finds a key shown as 123456. A bare "0x" leaves an empty text,
    // which matches nothing.
    if (!byKeyID && search.text[0] == '0' && (search.text[1] == 'x' || search.text[1] == 'X')) {
        search.inKeyIDtext = true;
        search.text += 2;
    }

    // A record left by an earlier lookup serves as it stands, but only a
    // record whose secret numbers were read serves a secret-key lookup.
    bool found = record.keyIDtext[0] != 0 && !record.isEncrypted &&
                 (!isSecret || record.hasSecretKey) && matches(search, record);
    while (!found && readKeyPacket(isSecret, record)) {
        if (!matches(search, record))
            continue;
        if (!record.isEncrypted || decryptKeyPacket(record)) {
            found = true;
        } else {
            // No password opened this key. Its identity is cleared and usableKey_ dropped, so its
            // other user IDs do not ask for the password again, and the search goes on with the
            // next key.
            clearIDfields(&record);
            usableKey_ = false;
        }
    }
    close();
    // A failed lookup leaves nothing of the last key read in the caller's record.
    if (!found)
        clearKeyInfo(&record);
    return found;
}

// With an empty keyIDtext, getKey no longer reuses the records and reads the ring again. The key
// numbers themselves stay; wipe() clears those.
void KeyRingReader::clearIDs()
{
    clearIDfields(&cryptKeyInfo_);
    clearIDfields(&signKeyInfo_);
}

void KeyRingReader::wipe()
{
    close();
    clearKeyInfo(&cryptKeyInfo_);
    clearKeyInfo(&signKeyInfo_);
    wipeMemory(keyIV_, sizeof keyIV_);
    wipeMemory(keyBuffer_, sizeof keyBuffer_);
    keyBufSize_ = 0;
}

// ---- Numbers, paths and records

int buildKeyringPath(char *out, const char *fileName, int nameLength)
{
    const char *pgpPath = std::getenv("PGPPATH");
    if (pgpPath == nullptr || pgpPath[0] == 0) {
        std::snprintf(out, PATH_BUFSIZE, "%s", fileName);
        return 0;
    }
    size_t length = std::strlen(pgpPath);
    bool separator = (pgpPath[length - 1] == '/' || pgpPath[length - 1] == '\\');
    if (length + (separator ? 0 : 1) + nameLength > static_cast<size_t>(MAX_PATH))
        error(err13JoinedPathTooLong, pgpPath, fileName);
    std::snprintf(out, PATH_BUFSIZE, "%s%s%s", pgpPath, separator ? "" : "/", fileName);
    return 1;
}

// Reads a two-byte bit count and then the big-endian bytes of the number. Returns the bytes
// consumed, or -1 for a number that is too large or cut short: 1021 bits take (1021 + 7) / 8 = 128
// bytes, so 130 is returned. A bit count of 0 gives the number zero and returns 2.
int readMPI(InStream &in, Mp &mp, unitptr number, bool setPrecision)
{
    int high = in.getByte();
    int low = in.getByte();
    if (high < 0 || low < 0)
        return -1;
    int bits = high << 8 | low;
    if (bits > MAX_BIT_PRECISION)
        return -1;
    int byteCount = (bits + 7) / 8;
    uint8_t bytes[MAX_BIT_PRECISION / 8];
    for (int i = 0; i < byteCount; i++) {
        int c = in.getByte();
        if (c < 0)
            return -1;
        bytes[i] = static_cast<uint8_t>(c);
    }
    if (setPrecision) {
        int32_t units = modulusPrecision(bits);
        mp.setPrecision(units < MAX_UNIT_PRECISION ? units : MAX_UNIT_PRECISION);
    }
    storeNumber(number, bytes, byteCount);
    wipeMemory(bytes, byteCount);
    return 2 + byteCount;
}

// The counterpart of readMPI for a number in memory: it checks the length against available before
// storing anything and leaves the precision alone.
int getMPI(const uint8_t *source, int available, unitptr number)
{
    if (available < 2)
        return -1;
    int bits = source[0] << 8 | source[1];
    int byteCount = (bits + 7) / 8;
    if (bits > MAX_BIT_PRECISION || 2 + byteCount > available)
        return -1;
    storeNumber(number, source + 2, byteCount);
    return 2 + byteCount;
}

void clearIDfields(KEYINFO *record)
{
    std::memset(record->userID, 0, sizeof record->userID);
    std::memset(record->keyID, 0, sizeof record->keyID);
    std::memset(record->keyIDtext, 0, sizeof record->keyIDtext);
}

void clearKeyInfo(KEYINFO *record)
{
    wipeMemory(record, sizeof *record);
}

// ---- User ID lists

bool UserIDList::next(const char *&userID)
{
    int length = 0;
    const char *at = position_ == nullptr ? "" : position_;
    for (; *at != 0 && *at != ','; at++)
        if (length < USERID_SIZE - 1)
            value_[length++] = *at;
    value_[length] = 0;
    if (*at == ',')
        at++;
    position_ = at;
    userID = value_;
    return *at != 0;
}

bool UserIDList::first(const char *list, const char *&userID)
{
    position_ = list;
    return next(userID);
}

}  // namespace quirn
