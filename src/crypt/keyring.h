// Key rings: finding an RSA key by user ID or key ID in a public or secret
// ring, reading its numbers into a key record, and deciphering an
// enciphered secret key with its password. Rings are only ever read. Also
// the comma-separated user ID lists of the public-key options.
#pragma once

#include <cstdint>
#include <optional>

#include "crypt/mdc.h"
#include "crypt/password.h"
#include "crypt/rsa.h"
#include "io/crc16.h"
#include "io/fastio.h"

namespace quirn {

constexpr char PGP_PUBKEY_FILENAME[] = "pubring.pgp";
constexpr char PGP_SECKEY_FILENAME[] = "secring.pgp";
constexpr int KEYRING_NAMELENGTH = 11;

constexpr int USERID_SIZE = 256;
constexpr int KEYID_SIZE = 8;
constexpr int KEYID_TEXTSIZE = 7;
constexpr int KEYBUFFER_SIZE = 1044;

// One RSA key with one of its user IDs.
struct KEYINFO {
    bool isEncrypted;               // secret numbers still enciphered, pending in the ring reader
    char userID[USERID_SIZE];       // the user ID read last for this key
    uint8_t keyID[KEYID_SIZE];      // low 64 bits of n, least significant byte first
    char keyIDtext[KEYID_TEXTSIZE]; // low 24 bits of n, six hex digits
    uint32_t timestamp;             // creation time
    unit n[MAX_UNIT_PRECISION];
    unit e[MAX_UNIT_PRECISION];
    unit d[MAX_UNIT_PRECISION];
    unit p[MAX_UNIT_PRECISION];
    unit q[MAX_UNIT_PRECISION];
    unit u[MAX_UNIT_PRECISION];
    // Set once d, p, q and u were read (and deciphered): only such a record
    // may decrypt or sign. A record filled by a public-key lookup has it
    // clear.
    bool hasSecretKey;
};

// Clears the user ID, key ID and key ID text.
void clearIDfields(KEYINFO *record);
// Clears the whole record.
void clearKeyInfo(KEYINFO *record);

// out = PGPPATH, a "/" unless it ends in one (or in "\"), and fileName;
// returns 1. Without PGPPATH (or with an empty one) out is fileName and the
// result 0. out holds PATH_BUFSIZE bytes; a longer path ends the run with
// err13JoinedPathTooLong.
int buildKeyringPath(char *out, const char *fileName, int nameLength);

// Reads a number (16-bit bit count, then its bytes, most significant
// first) from in; returns the bytes consumed, or -1 for a number over 2080
// bits or one cut short by the end of the data. With setPrecision the
// working precision of mp becomes the number's own.
int readMPI(InStream &in, Mp &mp, unitptr number, bool setPrecision);
// The same from at most available bytes of memory.
int getMPI(const uint8_t *source, int available, unitptr number);

// The reader of key rings, with the two key records of the run: the key of
// public-key encryption (cryptKeyInfo) and that of signatures
// (signKeyInfo). Each record keeps the key found last, for the next lookup.
// A ring is read through a stream of the reader's own; the run's streams
// are not touched.
class KeyRingReader {
public:
    // cipher deciphers secret keys, keyed with their passwords from
    // passwords; mp takes the precision of each modulus read.
    KeyRingReader(MdcCipher &cipher, Mp &mp, PasswordSource &passwords)
        : cipher_(cipher), mp_(mp), passwords_(passwords)
    {
    }
    KeyRingReader(const KeyRingReader &) = delete;
    KeyRingReader &operator=(const KeyRingReader &) = delete;

    // Looks for a key in ringFile: by its 8-byte key ID when byKeyID, else
    // by a user ID text (a case-insensitive part of a user ID, or "0x" and
    // part of the key ID text). For isSecret the key's secret numbers are
    // deciphered, asking for its password. The record is tested first as it
    // stands, so a key found once is found again without reading the ring.
    // Returns true when the record holds the key.
    bool getKey(bool isSecret, bool byKeyID, const char *ringFile, const void *wanted,
               KEYINFO &record);

    // Closes a ring left open by a lookup that ended the run, its buffer
    // wiped (was closeKeyRing).
    void close();

    KEYINFO &cryptKeyInfo() { return cryptKeyInfo_; }
    KEYINFO &signKeyInfo() { return signKeyInfo_; }

    // Clears the identity fields of both records.
    void clearIDs();
    // Closes the ring and wipes both records and the pending secret key.
    void wipe();

private:
    void open(int fd);
    [[noreturn]] void badKeyfile();
    int packetByte();
    bool packetNumber(int count, uint32_t &value);
    bool readPacketLength(int ctb);
    void skipPacketRest();
    void readPacketMPI(unitptr number, bool setPrecision);
    bool secretKeyFits(KEYINFO &record);
    bool readSecretPart(KEYINFO &record);
    void readKeyBody(int ctb, bool isSecret, KEYINFO &record);
    bool readUserID(KEYINFO &record);
    // Reads on in the open ring to the next usable key and its next user
    // ID; returns false at the end of the ring.
    bool readKeyPacket(bool isSecret, KEYINFO &record);
    // Asks for the pending secret key's password, up to three times, and
    // deciphers its numbers into the record; returns false after three
    // failures.
    bool decryptKeyPacket(KEYINFO &record);

    MdcCipher &cipher_;
    Mp &mp_;
    PasswordSource &passwords_;
    // The ring's own stream (its file is the reader's), and the register of
    // that stream and of the secret-key check. The stream and its buffer are
    // made at the first lookup, so that setting the security state up takes
    // no memory and cannot fail.
    Crc16 crc_;
    std::optional<InStream> ring_;
    // The last key packet gave a usable key: user IDs that follow belong to
    // it.
    bool usableKey_ = false;
    // Bytes of the current packet not read yet.
    int32_t packetLeft_ = 0;
    KEYINFO cryptKeyInfo_ = {};
    KEYINFO signKeyInfo_ = {};
    // The pending enciphered secret key of the last key packet read.
    uint8_t keyIV_[MDC_IVSIZE] = {};
    uint8_t keyBuffer_[KEYBUFFER_SIZE] = {};
    int32_t keyBufSize_ = 0;
};

// Walks a comma-separated list of user IDs.
class UserIDList {
public:
    // The first or next user ID of the list (nullptr: an empty list); true
    // when further user IDs follow. userID points to the copy kept here, cut to
    // 255 characters.
    bool first(const char *list, const char *&userID);
    bool next(const char *&userID);

private:
    const char *position_ = nullptr;
    char value_[USERID_SIZE] = {};  // was userIDvalue
};

}  // namespace quirn
