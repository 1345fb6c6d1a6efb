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
#include "system/options.h"

namespace quirn {

// Everything secret that a run holds, in one place, so that the end of the
// run can wipe it all.
class Security final : public PasswordSource {
public:
    // options: the run's options, whose user ID lists name the public keys.
    explicit Security(const Options &options)
        : options_(options), md5_(work_), cipher_(md5_), mp_(work_), keyRing_(cipher_, mp_, *this)
    {
    }
    ~Security() { endCrypt(); }
    Security(const Security &) = delete;
    Security &operator=(const Security &) = delete;

    // Sets the security state up for a run of the command (a command
    // letter, upper case): takes the work buffer (err01 when there is no
    // memory for it) and clears the identity fields of the key records.
    void initCrypt(char command);

    // Clears keys, passwords and cipher state and releases the work buffer;
    // safe to call at any time, also more than once and from the error
    // routine.
    void endCrypt();

    char *getPassword(char *buffer, const char *prompt) override;

    // Asks for the main (isMain) or the secondary password, twice when the
    // command writes the archive; err34 when the two entries differ, and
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
    // options; 1 when further user IDs follow.
    int getFirstUserID(const char *&userID, bool isMain);
    int getNextUserID(const char *&userID);

    Md5 &md5() { return md5_; }
    MdcCipher &cipher() { return cipher_; }
    Mp &mp() { return mp_; }
    KeyRingReader &keyRing() { return keyRing_; }

private:
    const Options &options_;
    char command_ = 0;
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
};

// Deletes a file; in a run that encrypts, its contents are overwritten, it
// is cut back, renamed and its time cleared first. Returns the result of the
// delete.
int wipeFile(const char *name, bool encrypting);

}  // namespace quirn
