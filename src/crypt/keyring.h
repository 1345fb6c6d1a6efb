// Key rings: finding an RSA key by user ID or key ID in a public or secret
// ring, reading its numbers into a key record, and deciphering an
// enciphered secret key with its password. Rings are only ever read. Also
// the comma-separated user ID lists of the public-key options.
#pragma once

#include <cstdint>

#include "crypt/rsa.h"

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
    int32_t isEncrypted;            // secret numbers still enciphered, in keyBuffer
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
    // 1 once d, p, q and u were read (and deciphered): only such a record
    // may decrypt or sign. A record filled by a public-key lookup has 0.
    int32_t hasSecretKey;
};

extern KEYINFO cryptKeyInfo;
extern KEYINFO signKeyInfo;

// The pending enciphered secret key of the last key packet read.
extern uint8_t keyIV[8];
extern uint8_t keyBuffer[KEYBUFFER_SIZE];
extern int32_t keyBufSize;

// The user ID taken last from a list.
extern char userIDvalue[USERID_SIZE];

// out = PGPPATH, a "/" unless it ends in one (or in "\"), and fileName;
// returns 1. Without PGPPATH (or with an empty one) out is fileName and the
// result 0. out holds
// PATH_BUFSIZE bytes; a longer path ends the run with err13.
int buildKeyringPath(char *out, const char *fileName, int nameLength);

// Looks for a key in ringFile: by its 8-byte key ID when byKeyID, else by a
// user ID text (a case-insensitive part of a user ID, or "0x" and part of
// the key ID text). For isSecret the key's secret numbers are deciphered,
// asking for its password. The record is tested first as it stands, so a
// key found once is found again without reading the ring. Returns 1 when
// the record holds the key.
int getKey(bool isSecret, bool byKeyID, const char *ringFile, const void *wanted,
           KEYINFO *record);

// Closes a ring left open by a run that ended in the middle of a lookup and
// gives the input stream back.
void closeKeyRing();

// Reads on in the open ring to the next usable key and its next user ID;
// returns 0 at the end of the ring.
int readKeyPacket(bool isSecret, KEYINFO *record);

// Asks for the pending secret key's password, up to three times, and
// deciphers its numbers into the record; returns 0 after three failures.
int decryptKeyPacket(KEYINFO *record);

// Reads a number (16-bit bit count, then its bytes, most significant
// first) from the input stream; returns the bytes consumed, or -1 for a
// number over 2080 bits or one cut short by the end of the data. With
// setPrecision the working precision becomes the number's own.
int readMPI(unitptr number, bool setPrecision);
// The same from at most available bytes of memory.
int getMPI(const uint8_t *source, int available, unitptr number);

// The first or next user ID of the main or secondary list, into
// userIDvalue (and userID); 1 when further user IDs follow.
int getFirstUserID(const char *&userID, bool isMain);
int getNextUserID(const char *&userID);

// Clears the user ID, key ID and key ID text.
void clearIDfields(KEYINFO *record);
// Clears the whole record.
void clearKeyInfo(KEYINFO *record);

}  // namespace quirn
