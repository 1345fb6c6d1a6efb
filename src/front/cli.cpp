#include "front/cli.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "system/error.h"
#include "io/fastio.h"
#include "select/wildcard.h"
#include "system/posix.h"

namespace quirn {

Options &theOptions()
{
    static Options options;
    return options;
}

ArchiveState &theArchive()
{
    static ArchiveState archive;
    return archive;
}

int firstFile = 0;

namespace {

constexpr char COMMANDS[] = "ADFPVXRUT";

bool isOneOf(char c, const char *set)
{
    return c != 0 && std::strchr(set, c) != nullptr;
}

char upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// -B: the rest of the argument, folded to upper case with '/' separators.
void setBasePath(const char *text)
{
    int length = 0;
    for (; *text != 0; text++) {
        if (length == MAX_PATH - 1) {
            basePath[length] = 0;
            error(err12, basePath);
        }
        char c = upper(*text);
        basePath[length++] = (c == '\\') ? '/' : c;
    }
    if (length > 0 && basePath[length - 1] != '/' && basePath[length - 1] != ':')
        basePath[length++] = '/';
    basePath[length] = 0;
    basePathLen = length;
    if (strHasWildcards(basePath))
        error(err43, basePath);
}

const char *requireUserID(const char *text)
{
    if (*text == 0)
        error(err29);
    return text;
}

// -C and its sub-option; returns the cursor after what was consumed, or
// nullptr when a user ID took the rest of the argument.
const char *setCryptOption(const char *cursor)
{
    flags |= FLAG_CRYPT;
    switch (upper(*cursor)) {
    case 'A':
        cryptFlags |= CRYPT_PASSWORD_ALL;
        cursor++;
        break;
    case 'I':
        cryptFlags |= CRYPT_PASSWORD_FILES;
        cursor++;
        break;
    case 'P':
        cursor++;
        if (upper(*cursor) == 'S') {
            cryptFlags |= CRYPT_PUBKEY_ALL | CRYPT_SECOND_KEY;
            secUserID = requireUserID(cursor + 1);
        } else if (upper(*cursor) == 'A') {
            cryptFlags |= CRYPT_PUBKEY_ALL;
            mainUserID = requireUserID(cursor + 1);
        } else {
            cryptFlags |= CRYPT_PUBKEY_FILES;
            mainUserID = requireUserID(cursor);
        }
        cursor = nullptr;
        break;
    case 'S':
        cryptFlags |= CRYPT_PASSWORD_ALL | CRYPT_SECOND_KEY;
        cursor++;
        break;
    default:
        cryptFlags |= CRYPT_PASSWORD_ALL;
        break;
    }
    uint16_t kind = cryptFlags & 0x0F;
    if (kind != CRYPT_PUBKEY_FILES && kind != CRYPT_PASSWORD_FILES && kind != CRYPT_PUBKEY_ALL &&
        kind != CRYPT_PASSWORD_ALL)
        error(err44);
    return cursor;
}

const char *setDirOption(const char *cursor)
{
    switch (upper(*cursor)) {
    case 'A':
        dirFlags |= DIR_ALL;
        flags |= FLAG_STORE_DIRS;
        break;
    case 'C':
        dirFlags |= DIR_NO_PARENTS;
        break;
    case 'M':
        dirFlags |= DIR_OPT_M;
        break;
    case 'N':
        dirFlags |= DIR_NO_NEW;
        flags |= FLAG_STORE_DIRS;
        break;
    case 'R':
        dirFlags |= DIR_OPT_R;
        break;
    case 'V':
        dirFlags |= DIR_OPT_V;
        break;
    default:
        flags |= FLAG_STORE_DIRS;
        return cursor;
    }
    return cursor + 1;
}

const char *setOverwriteOption(const char *cursor)
{
    switch (upper(*cursor)) {
    case 'A':
        overwriteFlags |= OVERWRITE_ALL;
        break;
    case 'N':
        overwriteFlags |= OVERWRITE_NONE;
        break;
    case 'P':
        overwriteFlags |= OVERWRITE_PROMPT;
        break;
    case 'S':
        overwriteFlags |= OVERWRITE_SMART;
        break;
    default:
        error(err26, *cursor);
    }
    return cursor + 1;
}

const char *setViewOption(const char *cursor)
{
    switch (upper(*cursor)) {
    case 'D':
        viewFlags |= VIEW_DIRS;
        break;
    case 'F':
        viewFlags |= VIEW_FILES;
        break;
    case 'S':
        viewFlags |= VIEW_SORT;
        break;
    default:
        error(err27, *cursor);
    }
    return cursor + 1;
}

const char *setCommentOption(const char *cursor)
{
    flags |= FLAG_ARCH_COMMENT;
    switch (upper(*cursor)) {
    case 'A':
        commentType = 3;
        return cursor + 1;
    case 'G':
        commentType = 4;
        return cursor + 1;
    default:
        commentType = 2;
        return cursor;
    }
}

const char *setXlateOption(const char *cursor)
{
    if (choice == 'X' || choice == 'P')
        flags |= FLAG_XLATE;
    switch (upper(*cursor)) {
    case 'A':
        xlateFlags |= XLATE_EOL;
        theOptions().xlateLineEnd = 0;
        cursor++;
        break;
    case 'E':
        xlateFlags |= XLATE_EBCDIC;
        cursor++;
        break;
    case 'L':
        xlateFlags |= XLATE_EOL;
        theOptions().xlateLineEnd = 0x0A;
        cursor++;
        break;
    case 'P':
        xlateFlags |= XLATE_PRIME;
        cursor++;
        break;
    case 'R':
        xlateFlags |= XLATE_EOL;
        theOptions().xlateLineEnd = 0x0D;
        cursor++;
        break;
    case 'S':
        xlateFlags = XLATE_SMART;
        cursor++;
        break;
    case 'X':
        xlateFlags |= XLATE_EOL;
        cursor++;
        theOptions().xlateLineEnd = getHexByte(cursor);
        break;
    default:
        xlateFlags = XLATE_SMART;
        break;
    }
    return cursor;
}

void setSysSpecOption(const char *text)
{
    static constexpr char LOWER[] = "lower";
    if (std::strlen(text) != sizeof LOWER - 1)
        return;
    for (int i = 0; LOWER[i] != 0; i++)
        if (std::tolower(static_cast<unsigned char>(text[i])) != LOWER[i])
            return;
    if (isOneOf(choice, "VXTP"))
        sysSpecFlags |= SYS_LOWERCASE;
}

// One option argument, after its '-'.
void parseOptionLetters(const char *cursor)
{
    while (cursor != nullptr && *cursor != 0) {
        char letter = upper(*cursor++);
        switch (letter) {
        case '0': flags |= FLAG_STORE_ONLY; break;
        case 'A': flags |= FLAG_ATTRIBUTES; break;
        case 'B': setBasePath(cursor); return;
        case 'C': cursor = setCryptOption(cursor); break;
        case 'D': cursor = setDirOption(cursor); break;
        case 'E': flags |= FLAG_ERROR_RECOVER; break;
        case 'F':
            if (isOneOf(choice, "AFXRU"))
                flags |= FLAG_MOVE;
            break;
        case 'I': flags |= FLAG_INTERACTIVE; break;
        case 'K':
            if (isOneOf(choice, "FRU"))
                error(err35);
            flags |= FLAG_OVERWRITE_ARCHIVE;
            break;
        case 'L':
            if (upper(*cursor) == 'I') {
                cryptFlags |= SIGN_FILES;
                cursor++;
            } else {
                cryptFlags |= SIGN_ARCHIVE;
            }
            signerID = requireUserID(cursor);
            return;
        case 'M':
            if (isOneOf(choice, "DFRU") || (choice == 'X' && (flags & FLAG_MOVE)))
                error(err36);
            flags |= FLAG_MULTIPART;
            if (choice == 'A')
                multipartFlags |= MULTIPART_WRITE;
            break;
        case 'N': break;
        case 'O': cursor = setOverwriteOption(cursor); break;
        case 'R': flags |= FLAG_RECURSE; break;
        case 'S': flags |= FLAG_STEALTH; break;
        case 'T': flags |= FLAG_TOUCH; break;
        case 'U': flags |= FLAG_UNIT_COMPRESS; break;
        case 'V': cursor = setViewOption(cursor); break;
        case 'W': cursor = setCommentOption(cursor); break;
        case 'X': cursor = setXlateOption(cursor); break;
        case 'Z': setSysSpecOption(cursor); return;
        default: error(err28, cursor[-1]);
        }
    }
}

}  // namespace

void doCommand(const char *argument)
{
    choice = upper(argument[0]);
    if (!isOneOf(choice, COMMANDS) || argument[1] != 0)
        error(err24, argument);
}

void doArg(char **argv, int argc, int &index)
{
    basePath[0] = 0;
    basePathLen = 0;
    while (index < argc && argv[index][0] == '-') {
        const char *argument = argv[index++];
        if (argument[1] == '-')
            break;
        parseOptionLetters(argument + 1);
    }
    if ((cryptFlags & CRYPT_PUBKEY_ALL) && (cryptFlags & CRYPT_SECOND_KEY) && mainUserID == nullptr)
        error(err29);
    destIsHPFS = queryFilesystemType(basePath);
}

uint8_t getHexByte(const char *&cursor)
{
    auto digit = [](char c) { return (c <= '@') ? c - '0' : c - 55; };
    char first = upper(*cursor);
    if (first == 0)
        return static_cast<uint8_t>(digit(first));
    cursor++;
    int value = digit(first);
    if (std::isxdigit(static_cast<unsigned char>(*cursor))) {
        value = value * 16 + digit(upper(*cursor));
        cursor++;
    }
    return static_cast<uint8_t>(value);
}

}  // namespace quirn
