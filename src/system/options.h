// The options of a run as the command line sets them: the flag words, the
// values some options carry, and the command they were given for. They are
// set once, while the command line is read; every object of the run holds
// them read-only. Also the facts about the nine commands that the rest of
// the program decides by.
#pragma once

#include <cstdint>

namespace quirn {

// Longest path inside the program (Linux's PATH_MAX less its NUL), and the
// size of a path buffer.
constexpr int MAX_PATH = 4095;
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
constexpr uint16_t FLAG_STEALTH = 0x0400;
constexpr uint16_t FLAG_INTERACTIVE = 0x0800;
constexpr uint16_t FLAG_ERROR_RECOVER = 0x1000;
constexpr uint16_t FLAG_ARCH_COMMENT = 0x2000;
constexpr uint16_t FLAG_MULTIPART = 0x4000;
// -U: a new archive is written as one compression unit. Whether an archive
// being read is one is a fact of that archive (ArchiveState).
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

// The kinds of translation of extracted text.
constexpr uint16_t XLATE_EOL = 0x01;
constexpr uint16_t XLATE_EBCDIC = 0x02;
constexpr uint16_t XLATE_PRIME = 0x04;
constexpr uint16_t XLATE_SMART = 0x08;

// The translation -X asks of X and P: the XLATE_ kinds (0: none; with
// XLATE_SMART they are chosen by the system that made a text member), and
// the byte that ends a line in text translated with -XA, -XL, -XR, -XX.
struct Translation {
    uint16_t kinds = 0;
    uint8_t lineEnd = 0;
};

// What a member is, by the type word of its file header: a file, the
// stand-in for the information block of an archive encrypted as a whole,
// or one of the comments of -W, -WA and -WG.
enum class FileType : uint16_t { file = 0, cryptInfo = 1, textComment = 2, ansiComment = 3, gifComment = 4 };

// The type word of a file header.
constexpr uint16_t typeWord(FileType type)
{
    return static_cast<uint16_t>(type);
}

// cryptFlags: encryption and authentication.
constexpr uint16_t CRYPT_PUBKEY_FILES = 0x01;
constexpr uint16_t CRYPT_PASSWORD_FILES = 0x02;
constexpr uint16_t CRYPT_PUBKEY_ALL = 0x04;
constexpr uint16_t CRYPT_PASSWORD_ALL = 0x08;
constexpr uint16_t CRYPT_SECOND_KEY = 0x10;
// Any kind of encryption.
constexpr uint16_t CRYPT_ANY = CRYPT_PUBKEY_FILES | CRYPT_PASSWORD_FILES | CRYPT_PUBKEY_ALL | CRYPT_PASSWORD_ALL;
constexpr uint16_t SIGN_FILES = 0x20;
constexpr uint16_t SIGN_ARCHIVE = 0x40;

// multipartFlags.
constexpr uint16_t MULTIPART_READ = 0x01;
constexpr uint16_t MULTIPART_WRITE = 0x02;

// sysSpecFlags.
constexpr uint16_t SYS_LOWERCASE = 0x01;
// -Zfollow: the disk walk follows symbolic links.
constexpr uint16_t SYS_FOLLOW = 0x02;

// The most workers a run takes by itself, and the most -Zthreads gives.
constexpr int MAX_DEFAULT_WORKERS = 8;
constexpr int MAX_WORKERS = 64;

// The smallest and the largest volume of -Zvolume: the offsets of a part
// file fit 32 bits as the archive's positions do, so no volume is larger
// than the largest archive, 4 GiB.
constexpr int64_t MIN_VOLUME_SIZE = 64 * 1024;
constexpr int64_t MAX_VOLUME_SIZE = int64_t{1} << 32;

// Everything the command line set; all zero before parsing.
struct Options {
    char command = 0;  // the command letter as given, upper case
    uint16_t flags = 0;
    uint16_t dirFlags = 0;
    uint16_t overwriteFlags = 0;
    uint16_t viewFlags = 0;
    uint16_t cryptFlags = 0;
    uint16_t multipartFlags = 0;
    uint16_t sysSpecFlags = 0;
    // The members a command works on: files, or with -W the comments of
    // its kind.
    FileType commentType = FileType::file;
    Translation translation;

    // -B, with '/' separators and a closing '/'; empty without -B.
    char basePath[PATH_BUFSIZE] = {};
    int basePathLen = 0;
    // The file system under the base path keeps long names.
    bool destIsHPFS = false;

    const char *mainUserID = nullptr;
    const char *secUserID = nullptr;
    const char *signerID = nullptr;

    // -Zvolume=SIZE: a multipart archive is written as volumes, files of at
    // most this many bytes beside each other; 0 when not given (disks).
    int64_t volumeSize = 0;

    // The number of workers that pack and unpack members side by side
    // (1: everything on the run's own thread): -Zthreads=N, else the online
    // cores, at most MAX_DEFAULT_WORKERS. Resolved once the command line is
    // read.
    int workers = 1;

    void reset() { *this = Options{}; }
};

// What a command does with the archive.
struct CommandInfo {
    char letter;
    bool addsFiles;       // A, U: walks the disk and writes new members
    bool writesCopy;      // D, F, R: writes a new copy of the archive
    bool decodesMembers;  // X, T, P: decodes members
    bool packs;           // A, F, R, U: packs members
    bool unpacks;         // X, T, P and V (text comments): unpacks members
};

// The facts about one of the nine command letters (upper case); nullptr for
// any other letter.
const CommandInfo *findCommand(char letter);

// The facts about a command letter; all false for any other letter.
const CommandInfo &commandInfo(char letter);

// The number of workers a run takes by itself: the online cores, at most
// MAX_DEFAULT_WORKERS.
int defaultWorkerCount();

// True when the command changes or creates an archive.
inline bool changesArchive(const CommandInfo &command)
{
    return command.addsFiles || command.writesCopy;
}

}  // namespace quirn
