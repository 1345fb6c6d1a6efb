// Archive security: the security state of a run (the work buffer, the
// cipher, the arithmetic, the key rings and records, the passwords), and
// the wiping of deleted files.
#pragma once

#include <cstdint>

#include "crypt/keyring.h"
#include "crypt/md5.h"
#include "crypt/mdc.h"
#include "crypt/password.h"
#include "crypt/rsa.h"
#include "crypt/workbuffer.h"
#include "io/console.h"
#include "system/error.h"
#include "system/options.h"
#include "system/posix.h"

namespace quirn {

constexpr char RANDSEED_FILENAME[] = "qrnxseed.bin";
constexpr int RANDSEED_NAMELENGTH = 12;
constexpr int RANDOM_KEY_BYTES = 16;
// The message of a random key packet: 0xA5, 17, 0x40 (the MDC cipher) and
// the random key.
constexpr int RANDOM_KEY_MESSAGE = 3 + RANDOM_KEY_BYTES;
// The largest modulus whose encrypted value fits a packet's one-byte
// length.
constexpr int MAX_ENCRYPTION_BITS = 1952;

// Everything secret that a run holds, in one place, so that the end of the
// run can wipe it all; and the security packets of encrypted archives.
class Security final : public PasswordSource, public EncryptionInfo {
public:
    // options: the run's options, whose user ID lists name the public keys
    // and whose kind of encryption says which packets a writer makes; the
    // passwords are asked and the checks reported on console.
    Security(const Options &options, Console &console)
        : options_(options), console_(console), md5_(work_), cipher_(md5_), mp_(work_), keyRing_(cipher_, mp_, *this)
    {
    }
    // The run is over: an interrupt recorded meanwhile cannot stop the seed
    // file from being written back.
    ~Security()
    {
        HeldBreaks held;
        clearBreak();
        endCrypt();
    }
    Security(const Security &) = delete;
    Security &operator=(const Security &) = delete;

    // Sets the security state up for a run of the command (a command
    // letter, upper case): takes the work buffer (err01OutOfMemory when there is no
    // memory for it) and clears the identity fields of the key records.
    void initCrypt(char command);

    // Writes the seed file back when a random key was drawn, clears keys,
    // passwords and cipher state and releases the work buffer; safe to call
    // at any time, also more than once and from the error routine.
    void endCrypt();

    int32_t putEncryptionInfo(OutStream &out, bool isMain) override;
    bool getEncryptionInfo(InStream &in, int32_t &count) override;
    bool keyedByPassword() const override { return keyedByPassword_; }
    uint16_t getStrongRandomWord() override;
    uint32_t getStrongRandomLong() override;
    uint8_t getStrongRandomByte();
    void saveCryptState() override { cipher_.saveCryptState(); }
    void restoreCryptState() override { cipher_.restoreCryptState(); }

    // A new random key from the seed file (err33CannotReadRandomSeed when there is none of 16
    // bytes), which also keys the cipher; returns its 16 bytes.
    const uint8_t *getStrongRandomKey();

    // The body of a random key packet for userID's public key (err32NoPublicKeyForUser when
    // there is none); returns its length.
    int pkeEncrypt(uint8_t *body, const char *userID, const uint8_t *randomKey);
    // Decrypts value with the secret key of keyID into the 19-byte message;
    // false when no secret key has that key ID.
    bool pkeDecrypt(const unit *value, const uint8_t *keyID, uint8_t *message);

    int32_t createSignature(uint8_t *packet, int fd, int64_t start, int64_t length) override;
    bool checkSignature(const uint8_t *packet, int32_t packetLength, int fd, int64_t start,
                        int64_t length) override;
    ByteSink &startDigest() override;
    int32_t signDigest(uint8_t *packet) override;
    bool checkDigest(const uint8_t *packet, int32_t packetLength, bool complete) override;

    // Finds the signer's secret key (err30NoSecretKeyForUser when there is none), asking for
    // its password, and refuses a key too large to sign with (err48SecretKeyTooLarge); so a
    // signing run stops before anything is written, and asks once.
    void prepareSigner();

    char *getPassword(char *buffer, const char *prompt) override;
    void refusePassword() override;

    // Asks for the main (isMain) or the secondary password, twice when the
    // command writes the archive; err34PasswordsDiffer when the two entries differ, and
    // then neither is kept.
    void initPassword(bool isMain);

    // The main and the secondary password; the lengths are 0 while none was
    // given. secKeyLength is the main password's length, the number of bytes
    // of secKey that key the cipher.
    const char *key() const { return key_; }
    int32_t keyLength() const { return keyLength_; }
    const char *secKey() const { return secKey_; }
    int32_t secKeyLength() const { return secKeyLength_; }

    // The first or next user ID of the main or the secondary list of the
    // options; true when further user IDs follow.
    bool getFirstUserID(const char *&userID, bool isMain);
    bool getNextUserID(const char *&userID);

    Md5 &md5() { return md5_; }
    MdcCipher &cipher() { return cipher_; }
    Mp &mp() { return mp_; }
    KeyRingReader &keyRing() { return keyRing_; }

private:
    bool findKey(bool isSecret, bool byKeyID, const void *wanted);
    bool findSignKey(bool isSecret, bool byKeyID, const void *wanted);
    bool md5file(int fd, int64_t start, int64_t length, MD5Context &context);
    int32_t sign(uint8_t *packet, MD5Context &context);
    // Checks a packet against the digest that digest(context) makes (false:
    // the signed bytes are not all there), which is asked for only when
    // the packet is intact and its key is there.
    template <typename Digest>
    bool verify(const uint8_t *packet, int32_t packetLength, Digest digest);
    void reportSignature(bool good, uint32_t time);
    void checkRecipients(bool isMain);
    bool readKeyPacket(int kind, const uint8_t *body, int length, bool &keyed);

    const Options &options_;
    Console &console_;
    char command_ = 0;
    // The last block read keyed the cipher from a password (not from a
    // random key packet).
    bool keyedByPassword_ = false;
    WorkBuffer work_;
    Md5 md5_;
    MdcCipher cipher_;
    Mp mp_;
    KeyRingReader keyRing_;
    UserIDList userIDs_;
    char key_[PASSWORD_BUFSIZE] = {};
    int32_t keyLength_ = 0;
    char secKey_[PASSWORD_BUFSIZE] = {};
    int32_t secKeyLength_ = 0;
    // The random key and the seed file it comes from.
    uint8_t mdcKey_[RANDOM_KEY_BYTES] = {};
    int seedFileFD_ = -1;
    MD5Context mdSeedContext_ = {};
    // The random byte generator.
    uint8_t seedIV_[16] = {};
    int seedPos_ = 16;
    uint32_t randomBlock_[16] = {};
    bool randomBlockDrawn_ = false;

    // The digest of a member's stored bytes, taken while the cipher may run
    // over the same bytes: on a compression function of its own, whose
    // standard table no key replaces (its work buffer is never taken, so
    // nothing is set aside).
    class StreamDigest final : public ByteSink {
    public:
        explicit StreamDigest(Md5 &md5) : md5_(md5) {}
        void start() { md5_.init(context); }
        void write(const uint8_t *data, int count) override
        {
            md5_.update(context, data, static_cast<unsigned>(count));
        }
        void finish() { md5_.finish(context); }
        MD5Context context = {};

    private:
        Md5 &md5_;
    };
    WorkBuffer unkeyedWork_;
    Md5 digestMd5_{unkeyedWork_};
    StreamDigest digest_{digestMd5_};
};

// RSA block formatting over a buffer of 2 * the working precision bytes
// holding the message in its first length bytes: the block of the
// modulus's byte length, 0, the type (2 with random padding from security,
// else 1 with 0xFF), padding, 0 and the message, least significant byte
// first, zeros after it.
void preblock(uint8_t *buffer, int length, int modulusBits, int32_t precision, Security *security);
// Puts the first length bytes of a decrypted block back in order.
void postunblock(uint8_t *block, int length);
void byteReverse(uint8_t *bytes, int length);

// Deletes a file; in a run that encrypts, its contents are overwritten, it
// is cut back, renamed and its time cleared first. Returns the result of the
// delete.
int wipeFile(const char *name, bool encrypting);

}  // namespace quirn
