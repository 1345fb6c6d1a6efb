#include "crypt/crypt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string.h>

#include "archive/prompt.h"
#include "crypt/keyring.h"
#include "crypt/mdc.h"
#include "front/cli.h"
#include "system/error.h"
#include "io/fastio.h"
#include "system/filesys.h"
#include "system/posix.h"

namespace quirn {

uint8_t *cryptBuffer = nullptr;
char key[PASSWORD_BUFSIZE];
int32_t keyLength = 0;
char secKey[PASSWORD_BUFSIZE];
int32_t secKeyLength = 0;

namespace {

constexpr int KEY_BELL = 7;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_DELETE = 127;

void ringBell()
{
    std::putchar(KEY_BELL);
    std::fflush(stdout);
}

// One entry: keys up to the line end, without echo. Returns its length.
int readPasswordKeys(char *buffer)
{
    int count = 0;
    for (;;) {
        int c = hgetch();
        if (c == '\r' || c == '\n')
            break;
        if (c == KEY_BACKSPACE || c == KEY_DELETE) {
            if (count == 0)
                ringBell();
            else
                buffer[--count] = 0;
        } else if (count == MAX_PASSWORD || c == 0) {
            ringBell();
        } else {
            buffer[count++] = static_cast<char>(c);
        }
    }
    buffer[count] = 0;
    return count;
}

}  // namespace

void wipeMemory(void *data, size_t length)
{
    explicit_bzero(data, length);
}

void initCrypt()
{
    if (cryptBuffer == nullptr) {
        cryptBuffer = static_cast<uint8_t *>(hmalloc(CRYPT_BUFSIZE));
        if (cryptBuffer == nullptr)
            error(err01);
    }
    std::memset(cryptBuffer, 0, CRYPT_BUFSIZE);
    clearIDfields(&cryptKeyInfo);
    clearIDfields(&signKeyInfo);
}

void endCrypt()
{
    closeKeyRing();
    clearCryptKey();
    wipeMemory(key, sizeof key);
    wipeMemory(secKey, sizeof secKey);
    keyLength = secKeyLength = 0;
    clearKeyInfo(&cryptKeyInfo);
    clearKeyInfo(&signKeyInfo);
    wipeMemory(keyIV, sizeof keyIV);
    wipeMemory(keyBuffer, sizeof keyBuffer);
    keyBufSize = 0;
    if (cryptBuffer != nullptr) {
        wipeMemory(cryptBuffer, CRYPT_BUFSIZE);
        hfree(cryptBuffer);
        cryptBuffer = nullptr;
    }
}

char *getPassword(char *buffer, const char *prompt)
{
    for (;;) {
        std::fputs(prompt, stdout);
        std::fflush(stdout);
        if (readPasswordKeys(buffer) >= MIN_PASSWORD)
            break;
        wipeMemory(buffer, PASSWORD_BUFSIZE);
        std::puts(mesg51);
    }
    blankLine(screenWidth - 1);
    return buffer;
}

void initPassword(bool isMain)
{
    char entry[PASSWORD_BUFSIZE];
    char confirmation[PASSWORD_BUFSIZE] = {};
    getPassword(entry, isMain ? mesg52 : mesg53);
    bool writes = choice == 'A' || choice == 'F' || choice == 'R' || choice == 'U';
    if (writes)
        getPassword(confirmation, mesg54);
    bool differ = writes && std::strcmp(entry, confirmation) != 0;

    if (isMain) {
        std::memcpy(key, entry, sizeof key);
        keyLength = static_cast<int32_t>(std::strlen(key));
    } else {
        std::memcpy(secKey, entry, sizeof secKey);
        secKeyLength = static_cast<int32_t>(std::strlen(key));
    }
    wipeMemory(entry, sizeof entry);
    wipeMemory(confirmation, sizeof confirmation);
    if (differ)
        error(err34);
}

}  // namespace quirn

namespace quirn {

namespace {

constexpr uint8_t WIPE_BYTE = 0xAA;
constexpr int32_t WIPE_STEP = 512;

void overwriteFile(const char *name, int32_t size)
{
    int fd = hopen(name, OPEN_ACCESS_WRITEONLY);
    if (fd == -1)
        return;
    std::memset(_outBuffer, WIPE_BYTE, BUFFERSIZE);
    for (int32_t done = 0; done < size;) {
        int count = size - done < BUFFERSIZE ? static_cast<int>(size - done) : BUFFERSIZE;
        if (hwrite(fd, _outBuffer, count) != count)
            break;
        done += count;
    }
    for (int32_t at = size / WIPE_STEP * WIPE_STEP; at >= 0; at -= WIPE_STEP) {
        if (hlseek(fd, at, FILE_BEGIN) == -1 || htruncate(fd) != 0)
            break;
    }
    hclose(fd);
}

}  // namespace

int wipeFile(const char *name)
{
    if (!(flags & FLAG_CRYPT))
        return hunlink(name);
    FILEINFO info;
    int found = findFirst(name, FILE_DIRECTORY | FILE_SYSTEM | FILE_HIDDEN, &info);
    findEnd(&info);
    hchmod(name, FILE_HIDDEN | FILE_DIRECTORY);
    if (found)
        overwriteFile(name, info.fSize);
    char renamed[PATH_BUFSIZE];
    int nameStart = findFilenameStart(name);
    if (nameStart + 1 < PATH_BUFSIZE) {
        std::memcpy(renamed, name, static_cast<size_t>(nameStart));
        renamed[nameStart] = 'X';
        renamed[nameStart + 1] = '\0';
        if (hrename(name, renamed) == 0)
            name = renamed;
    }
    setFileTime(name, 0);
    return hunlink(name);
}

}  // namespace quirn
