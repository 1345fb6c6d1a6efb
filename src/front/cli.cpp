/*
 * Turns the program's arguments into the run's options. doCommand has to come first, since several
 * option letters are applied, ignored or refused according to the command already stored. doArg
 * then walks the arguments that start with '-' and hands each to parseOptionLetters, which reads
 * run-together letters with one cursor; the helpers for letters with sub-options take that cursor
 * and return where parsing goes on. Values that depend on the whole line wait in Given until the
 * loop ends.
 */
#include "front/cli.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "system/error.h"
#include "io/fastio.h"
#include "select/wildcard.h"
#include "system/posix.h"

namespace quirn {

namespace {

constexpr char COMMANDS[] = "ADFPVXRUT";

bool isOneOf(char c, const char *set)
{
    // strchr also finds the zero that ends the set, so without the first test a zero character
    // would count as a member.
    return c != 0 && std::strchr(set, c) != nullptr;
}

char upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// -B: the rest of the argument with '/' separators, its case as typed.
void setBasePath(Options &options, const char *text)
{
    int length = 0;
    for (; *text != 0; text++) {
        // Stopping at MAX_PATH - 1 characters keeps room for the '/' that may be appended and for
        // the final zero, which lands at index MAX_PATH at the furthest.
        if (length == MAX_PATH - 1) {
            options.basePath[length] = 0;
            error(err12PathStartTooLong, options.basePath);
        }
        options.basePath[length++] = (*text == '\\') ? '/' : *text;
    }
    // An empty text gets no '/', which would turn it into the root. The text a\b becomes a/b/,
    // with a length of 4.
    if (length > 0 && options.basePath[length - 1] != '/' && options.basePath[length - 1] != ':')
        options.basePath[length++] = '/';
    options.basePath[length] = 0;
    options.basePathLen = length;
    if (strHasWildcards(options.basePath))
        error(err43WildcardInExternalPath, options.basePath);
}

// Returns the text itself, not a copy: the options keep pointing into the argument, which must
// outlive them.
const char *requireUserID(const char *text)
{
    if (*text == 0)
        error(err29MissingUserId);
    return text;
}

// -C and its sub-option; returns the cursor after what was consumed, or
// nullptr when a user ID took the rest of the argument.
const char *setCryptOption(Options &options, const char *cursor)
{
    options.flags |= FLAG_CRYPT;
    switch (upper(*cursor)) {
    case 'A':
        options.cryptFlags |= CRYPT_PASSWORD_ALL;
        cursor++;
        break;
    case 'I':
        options.cryptFlags |= CRYPT_PASSWORD_FILES;
        cursor++;
        break;
    case 'P':
        cursor++;
        // An S or A right after the P is taken as a sub-option, never as the start of the ID:
        // -CPAbc sets CRYPT_PUBKEY_ALL with the ID bc, while -CPbc sets CRYPT_PUBKEY_FILES with
        // the ID bc.
        if (upper(*cursor) == 'S') {
            options.cryptFlags |= CRYPT_PUBKEY_ALL | CRYPT_SECOND_KEY;
            options.secUserID = requireUserID(cursor + 1);
        } else if (upper(*cursor) == 'A') {
            options.cryptFlags |= CRYPT_PUBKEY_ALL;
            options.mainUserID = requireUserID(cursor + 1);
        } else {
            options.cryptFlags |= CRYPT_PUBKEY_FILES;
            options.mainUserID = requireUserID(cursor);
        }
        cursor = nullptr;
        break;
    case 'S':
        options.cryptFlags |= CRYPT_PASSWORD_ALL | CRYPT_SECOND_KEY;
        cursor++;
        break;
    default:
        options.cryptFlags |= CRYPT_PASSWORD_ALL;
        break;
    }
    // Bits from earlier -C options are still set, so the test covers all of them together: the low
    // four bits have to equal exactly one kind, in whatever order the options came.
    uint16_t kind = options.cryptFlags & 0x0F;
    if (kind != CRYPT_PUBKEY_FILES && kind != CRYPT_PASSWORD_FILES && kind != CRYPT_PUBKEY_ALL &&
        kind != CRYPT_PASSWORD_ALL)
        error(err44ConventionalAndPublicKey);
    return cursor;
}

// Returns the cursor past a recognised sub-option letter and leaves it in place otherwise, so -DE
// stores directories and then reads E as an option of its own. Just A, N and the plain form set
// FLAG_STORE_DIRS.
const char *setDirOption(Options &options, const char *cursor)
{
    switch (upper(*cursor)) {
    case 'A':
        options.dirFlags |= DIR_ALL;
        options.flags |= FLAG_STORE_DIRS;
        break;
    case 'C':
        options.dirFlags |= DIR_NO_PARENTS;
        break;
    case 'M':
        options.dirFlags |= DIR_OPT_M;
        break;
    case 'N':
        options.dirFlags |= DIR_NO_NEW;
        options.flags |= FLAG_STORE_DIRS;
        break;
    case 'R':
        options.dirFlags |= DIR_OPT_R;
        break;
    case 'V':
        options.dirFlags |= DIR_OPT_V;
        break;
    default:
        options.flags |= FLAG_STORE_DIRS;
        return cursor;
    }
    return cursor + 1;
}

const char *setOverwriteOption(Options &options, const char *cursor)
{
    switch (upper(*cursor)) {
    case 'A':
        options.overwriteFlags |= OVERWRITE_ALL;
        break;
    case 'N':
        options.overwriteFlags |= OVERWRITE_NONE;
        break;
    case 'P':
        options.overwriteFlags |= OVERWRITE_PROMPT;
        break;
    case 'S':
        options.overwriteFlags |= OVERWRITE_SMART;
        break;
    default:
        // The letter is required: -O at the end of an argument arrives here with the terminating
        // zero. error throws, which keeps the return below from stepping past it.
        error(err26UnknownOverwriteOption, *cursor);
    }
    return cursor + 1;
}

const char *setViewOption(Options &options, const char *cursor)
{
    switch (upper(*cursor)) {
    case 'D':
        options.viewFlags |= VIEW_DIRS;
        break;
    case 'F':
        options.viewFlags |= VIEW_FILES;
        break;
    case 'S':
        options.viewFlags |= VIEW_SORT;
        break;
    default:
        error(err27UnknownViewOption, *cursor);
    }
    return cursor + 1;
}

const char *setCommentOption(Options &options, const char *cursor)
{
    options.flags |= FLAG_ARCH_COMMENT;
    switch (upper(*cursor)) {
    case 'A':
        options.commentType = FileType::ansiComment;
        return cursor + 1;
    case 'G':
        options.commentType = FileType::gifComment;
        return cursor + 1;
    default:
        options.commentType = FileType::textComment;
        return cursor;
    }
}

// -X: the translation, which only X and P make (see doArg).
const char *setXlateOption(Translation &translation, const char *cursor)
{
    switch (upper(*cursor)) {
    case 'A':
        translation.kinds |= XLATE_EOL;
        translation.lineEnd = 0;
        cursor++;
        break;
    case 'E':
        translation.kinds |= XLATE_EBCDIC;
        cursor++;
        break;
    case 'L':
        translation.kinds |= XLATE_EOL;
        translation.lineEnd = 0x0A;
        cursor++;
        break;
    case 'P':
        translation.kinds |= XLATE_PRIME;
        cursor++;
        break;
    case 'R':
        translation.kinds |= XLATE_EOL;
        translation.lineEnd = 0x0D;
        cursor++;
        break;
    case 'S':
        // Assigned rather than OR-ed: this discards the kinds gathered so far, though later -X
        // options can add to it.
        translation.kinds = XLATE_SMART;
        cursor++;
        break;
    case 'X':
        translation.kinds |= XLATE_EOL;
        cursor++;
        translation.lineEnd = getHexByte(cursor);
        break;
    default:
        translation.kinds = XLATE_SMART;
        break;
    }
    return cursor;
}

// -Zthreads=N with N a number from 1 to MAX_WORKERS; any other value leaves
// the option as if it had not been given (0).
void setThreadsOption(int &threads, const char *value)
{
    int given = 0;
    for (const char *c = value; *c != 0; ++c) {
        // The limit is tested before each multiplication, so a long run of digits returns early
        // and given cannot pass 10 * MAX_WORKERS + 9.
        if (*c < '0' || *c > '9' || given > MAX_WORKERS)
            return;
        given = given * 10 + (*c - '0');
    }
    if (given >= 1 && given <= MAX_WORKERS)
        threads = given;
}

// -M and -Zvolume: a multipart archive, written by A; the commands that
// change an archive refuse it.
void setMultipart(Options &options)
{
    if (isOneOf(options.command, "DFRU") || (options.command == 'X' && (options.flags & FLAG_MOVE)))
        error(err36CannotChangeMultipartArchive);
    options.flags |= FLAG_MULTIPART;
    if (options.command == 'A')
        options.multipartFlags |= MULTIPART_WRITE;
}

// -Zvolume=SIZE: bytes, or with a suffix k, M or G (in either case) that
// multiplies them by 1024 once, twice or three times; err55BadVolumeSize for anything
// else and for a size outside the range of volumes.
void setVolumeOption(Options &options, const char *value)
{
    int64_t size = 0;
    const char *c = value;
    // Leaving the loop as soon as the size passes the maximum bounds its growth; digits left
    // unread then fail the *c != 0 test below.
    for (; *c >= '0' && *c <= '9' && size <= MAX_VOLUME_SIZE; ++c)
        size = size * 10 + (*c - '0');
    const bool digits = c != value;
    static constexpr char SUFFIXES[] = "KMG";
    const char *suffix = *c != 0 ? std::strchr(SUFFIXES, upper(*c)) : nullptr;
    if (suffix != nullptr) {
        // One factor of 1024 for each letter up to the matched one: 2M passes K and M, giving 2 *
        // 1024 * 1024 = 2097152.
        for (const char *s = SUFFIXES; s <= suffix && size <= MAX_VOLUME_SIZE; ++s)
            size *= 1024;
        ++c;
    }
    if (!digits || *c != 0 || size < MIN_VOLUME_SIZE || size > MAX_VOLUME_SIZE)
        error(err55BadVolumeSize, value);
    options.volumeSize = size;
    setMultipart(options);
}

// What the command line says beyond the options themselves, until the
// end of parsing makes the options of it.
struct Given {
    Translation translation;
    // 0 stands for not given, and doArg then takes defaultWorkerCount().
    int threads = 0;
};

// The forms with a value match by prefix, with sizeof - 1 leaving out the terminator: for
// threads=4 the value begins at offset 8. The plain words must match whole. An unknown word, or
// one that does not apply to the command, is ignored without an error.
void setSysSpecOption(Options &options, Given &given, const char *text)
{
    static constexpr char LOWER[] = "lower";
    static constexpr char THREADS[] = "threads=";
    static constexpr char VOLUME[] = "volume=";
    static constexpr char FOLLOW[] = "follow";
    if (strncasecmp(text, THREADS, sizeof THREADS - 1) == 0) {
        setThreadsOption(given.threads, text + sizeof THREADS - 1);
        return;
    }
    if (strncasecmp(text, VOLUME, sizeof VOLUME - 1) == 0) {
        setVolumeOption(options, text + sizeof VOLUME - 1);
        return;
    }
    if (strcasecmp(text, LOWER) == 0 && isOneOf(options.command, "VXTP"))
        options.sysSpecFlags |= SYS_LOWERCASE;
    if (strcasecmp(text, FOLLOW) == 0 && isOneOf(options.command, "AFRU"))
        options.sysSpecFlags |= SYS_FOLLOW;
}

// One option argument, after its '-'.
void parseOptionLetters(Options &options, Given &given, const char *cursor)
{
    // A null cursor means that a helper took the rest of the argument. Otherwise the letters run
    // on: -RCAS is R, then C with its sub-option A, then S.
    while (cursor != nullptr && *cursor != 0) {
        char letter = upper(*cursor++);
        switch (letter) {
        case '0': options.flags |= FLAG_STORE_ONLY; break;
        case 'A': options.flags |= FLAG_ATTRIBUTES; break;
        case 'B': setBasePath(options, cursor); return;
        case 'C': cursor = setCryptOption(options, cursor); break;
        case 'D': cursor = setDirOption(options, cursor); break;
        case 'E': options.flags |= FLAG_ERROR_RECOVER; break;
        case 'F':
            if (isOneOf(options.command, "AFXRU"))
                options.flags |= FLAG_MOVE;
            break;
        case 'I': options.flags |= FLAG_INTERACTIVE; break;
        case 'K':
            if (isOneOf(options.command, "FRU"))
                error(err35CannotChangeDeletedArchive);
            // Overwriting the archive is a matter of adding only.
            if (options.command == 'A')
                options.flags |= FLAG_OVERWRITE_ARCHIVE;
            break;
        case 'L':
            if (upper(*cursor) == 'I') {
                options.cryptFlags |= SIGN_FILES;
                cursor++;
            } else {
                options.cryptFlags |= SIGN_ARCHIVE;
            }
            options.signerID = requireUserID(cursor);
            return;
        case 'M': setMultipart(options); break;
        case 'N': break;
        case 'O': cursor = setOverwriteOption(options, cursor); break;
        case 'R': options.flags |= FLAG_RECURSE; break;
        case 'S': options.flags |= FLAG_STEALTH; break;
        case 'T': options.flags |= FLAG_TOUCH; break;
        case 'U': options.flags |= FLAG_UNIT_COMPRESS; break;
        case 'V': cursor = setViewOption(options, cursor); break;
        case 'W': cursor = setCommentOption(options, cursor); break;
        case 'X': cursor = setXlateOption(given.translation, cursor); break;
        case 'Z': setSysSpecOption(options, given, cursor); return;
        default: error(err28UnknownOption, cursor[-1]);
        }
    }
}

}  // namespace

void doCommand(Options &options, const char *argument)
{
    options.command = upper(argument[0]);
    // An empty argument gives a command of 0, which isOneOf refuses; the || then keeps argument[1]
    // from being read beyond the terminator.
    if (!isOneOf(options.command, COMMANDS) || argument[1] != 0)
        error(err24UnknownCommand, argument);
}

namespace {

// An option argument: '-' and letters ("-" alone is the archive name of a
// standard stream).
bool isOptionArgument(const char *argument)
{
    return argument[0] == '-' && argument[1] != '\0';
}

}  // namespace

const char *archiveArgument(int argc, char **argv)
{
    int index = 2;
    // Skips the same arguments as doArg, so both arrive at the same archive name; the two loops
    // have to change together. The index moves on before the break, so an argument starting with
    // -- ends the options and is itself skipped.
    while (index < argc && isOptionArgument(argv[index]))
        if (argv[index++][1] == '-')
            break;
    return index < argc ? argv[index] : nullptr;
}

void doArg(Options &options, char **argv, int argc, int &index)
{
    options.basePath[0] = 0;
    options.basePathLen = 0;
    Given given;
    while (index < argc && isOptionArgument(argv[index])) {
        const char *argument = argv[index++];
        if (argument[1] == '-')
            break;
        parseOptionLetters(options, given, argument + 1);
    }
    if (options.command == 'X' || options.command == 'P')
        options.translation = given.translation;
    options.workers = given.threads > 0 ? given.threads : defaultWorkerCount();
    // Checked after the loop because -CPS supplies just the second ID, and the main one may come
    // from a -CPA argument before or after it.
    if ((options.cryptFlags & CRYPT_PUBKEY_ALL) && (options.cryptFlags & CRYPT_SECOND_KEY) && options.mainUserID == nullptr)
        error(err29MissingUserId);
    // The tail of a multipart archive takes the place where an archive
    // signature would go.
    if ((options.cryptFlags & SIGN_ARCHIVE) && (options.multipartFlags & MULTIPART_WRITE))
        error(err47CannotSignMultipart);
    options.destIsHPFS = queryFilesystemType(options.basePath) != 0;
    // Only a file system that keeps no case gets the base path folded.
    if (!options.destIsHPFS)
        for (int i = 0; i < options.basePathLen; i++)
            options.basePath[i] = upper(options.basePath[i]);
}

uint8_t getHexByte(const char *&cursor)
{
    // Expects upper case: '@' is the character before 'A', so '7' gives 7 and 'A' gives 65 - 55 =
    // 10.
    auto digit = [](char c) { return (c <= '@') ? c - '0' : c - 55; };
    char first = upper(*cursor);
    if (first == 0)
        return static_cast<uint8_t>(digit(first));
    cursor++;
    int value = digit(first);
    // The second digit is optional: 1A gives 1 * 16 + 10 = 26, while a 1 followed by anything but
    // a hexadecimal digit gives 1 and leaves that character to the caller.
    if (std::isxdigit(static_cast<unsigned char>(*cursor))) {
        value = value * 16 + digit(upper(*cursor));
        cursor++;
    }
    return static_cast<uint8_t>(value);
}

}  // namespace quirn
