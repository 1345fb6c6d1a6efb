// Archive security: the work buffer, passwords, and the wiping of key
// material at the end of every run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quirn {

constexpr int CRYPT_BUFSIZE = 8580;
// A password holds 8 to 80 characters; its buffers have room for the NUL.
constexpr int MIN_PASSWORD = 8;
constexpr int MAX_PASSWORD = 80;
constexpr int PASSWORD_BUFSIZE = MAX_PASSWORD + 1;

// The security work buffer; its first 256 bytes also hold the cipher's
// constants while a hash runs.
extern uint8_t *cryptBuffer;

// The main and the secondary password; the lengths are 0 while none was
// given. secKeyLength is the main password's length, the number of bytes of
// secKey that key the cipher.
extern char key[PASSWORD_BUFSIZE];
extern int32_t keyLength;
extern char secKey[PASSWORD_BUFSIZE];
extern int32_t secKeyLength;

// Sets the security state up for the run.
void initCrypt();

// Clears keys, passwords and cipher state; safe to call at any time, also
// more than once and from the error routine.
void endCrypt();

// Reads a password of 8 to 80 characters without echo into buffer (at least
// PASSWORD_BUFSIZE bytes), asking again while it is too short; returns
// buffer.
char *getPassword(char *buffer, const char *prompt);

// Asks for the main (isMain) or the secondary password, twice when the
// command writes the archive; err34 when the two entries differ.
void initPassword(bool isMain);

// Deletes a file; in an encrypting run (FLAG_CRYPT) its contents are
// overwritten, it is cut back, renamed and its time cleared first. Returns
// the result of the delete.
int wipeFile(const char *name);

// Clears memory in a way the compiler may not leave out.
void wipeMemory(void *data, size_t length);

}  // namespace quirn
