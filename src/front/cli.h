// The command front end: the entry of the run, the command letter, the
// options and the flag words every other module reads.
#pragma once

#include <cstdint>

namespace quirn {

// Longest path inside the program, and the size of a path buffer.
constexpr int MAX_PATH = 259;
constexpr int PATH_BUFSIZE = MAX_PATH + 1;

// flags: the general options.
constexpr uint16_t FLAG_OVERWRITE_ARCHIVE = 0x0001;
constexpr uint16_t FLAG_TOUCH = 0x0002;
constexpr uint16_t FLAG_RECURSE = 0x0004;
constexpr uint16_t FLAG_STORE_DIRS = 0x0008;
constexpr uint16_t FLAG_CRYPT = 0x0010;
constexpr uint16_t FLAG_MOVE = 0x0040;
constexpr uint16_t FLAG_ATTRIBUTES = 0x0080;
constexpr uint16_t FLAG_STORE_ONLY = 0x0100;
constexpr uint16_t FLAG_XLATE = 0x0200;
constexpr uint16_t FLAG_STEALTH = 0x0400;
constexpr uint16_t FLAG_INTERACTIVE = 0x0800;
constexpr uint16_t FLAG_ERROR_RECOVER = 0x1000;
constexpr uint16_t FLAG_ARCH_COMMENT = 0x2000;
constexpr uint16_t FLAG_MULTIPART = 0x4000;
constexpr uint16_t FLAG_UNIT_COMPRESS = 0x8000;

// dirFlags: the directory options.
constexpr uint16_t DIR_OPT_M = 0x0001;
constexpr uint16_t DIR_OPT_R = 0x0002;
constexpr uint16_t DIR_OPT_V = 0x0004;
constexpr uint16_t DIR_ALL = 0x0008;
constexpr uint16_t DIR_NO_NEW = 0x0010;
constexpr uint16_t DIR_NO_PARENTS = 0x0040;

// overwriteFlags: what extraction does with an existing file.
constexpr uint16_t OVERWRITE_ALL = 0x01;
constexpr uint16_t OVERWRITE_NONE = 0x02;
constexpr uint16_t OVERWRITE_SMART = 0x04;
constexpr uint16_t OVERWRITE_PROMPT = 0x08;

// viewFlags: the listing options.
constexpr uint16_t VIEW_FILES = 0x01;
constexpr uint16_t VIEW_DIRS = 0x02;
constexpr uint16_t VIEW_SORT = 0x04;

// xlateFlags: translation of extracted text.
constexpr uint16_t XLATE_EOL = 0x01;
constexpr uint16_t XLATE_EBCDIC = 0x02;
constexpr uint16_t XLATE_PRIME = 0x04;
constexpr uint16_t XLATE_SMART = 0x08;

// cryptFlags: encryption and authentication.
constexpr uint16_t CRYPT_PUBKEY_FILES = 0x01;
constexpr uint16_t CRYPT_PASSWORD_FILES = 0x02;
constexpr uint16_t CRYPT_PUBKEY_ALL = 0x04;
constexpr uint16_t CRYPT_PASSWORD_ALL = 0x08;
constexpr uint16_t CRYPT_SECOND_KEY = 0x10;
constexpr uint16_t SIGN_FILES = 0x20;
constexpr uint16_t SIGN_ARCHIVE = 0x40;

// multipartFlags.
constexpr uint16_t MULTIPART_READ = 0x01;
constexpr uint16_t MULTIPART_WRITE = 0x02;

// sysSpecFlags.
constexpr uint16_t SYS_LOWERCASE = 0x01;

// The flag words, all zero at start, set by doArg.
extern uint16_t flags;
extern uint16_t dirFlags;
extern uint16_t overwriteFlags;
extern uint16_t viewFlags;
extern uint16_t xlateFlags;
extern uint16_t cryptFlags;
extern uint16_t multipartFlags;
extern uint16_t sysSpecFlags;
extern uint16_t commentType;

// Values set by the options.
extern char basePath[PATH_BUFSIZE];
extern int basePathLen;
extern int destIsHPFS;
extern const char *mainUserID;
extern const char *secUserID;
extern const char *signerID;

// The command letter of the pass being run, upper case.
extern char choice;

// Run-wide state of the main program.
extern char archiveFileName[PATH_BUFSIZE];
extern char errorFileName[PATH_BUFSIZE];
extern uint8_t archiveDrive;
extern int isHPFS;
extern int32_t oldArcEnd;
// Set while members are added to an existing archive in place, until its
// new directory is written: a failure then rolls the archive back. (An
// archive that holds directories but no members has oldArcEnd 0 and needs
// the roll-back all the same.)
extern bool addingInPlace;
extern int archiveChanged;
extern int firstFile;
extern int overWriteEntry;

// Checks the command argument and sets choice; err24 when it is not one of
// the nine command letters.
void doCommand(const char *argument);

// Parses the options from argv[index] on; leaves index at the first
// argument that is not an option.
void doArg(char **argv, int argc, int &index);

// Reads the one or two hexadecimal digits of -XX at the cursor and advances
// the cursor past them.
uint8_t getHexByte(const char *&cursor);

}  // namespace quirn
