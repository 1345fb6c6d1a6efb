#include "crypt/crypt.h"

#include <cstdio>
#include <cstring>

#include "io/fastio.h"
#include "system/error.h"
#include "system/filesys.h"
#include "system/posix.h"
#include "system/qrnxtext.h"

namespace quirn {

namespace {

constexpr int KEY_BELL = 7;
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_DELETE = 127;

void ringBell()
{
    std::putchar(KEY_BELL);
    std::fflush(stdout);
}

// The prompt's line, blanked over the width of the console.
void eraseLine()
{
    std::putchar('\r');
    const int width = getScreenSize().width;
    for (int i = 0; i < width - 1; i++)
        std::putchar(' ');
    std::putchar('\r');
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

void Security::initCrypt(char command)
{
    command_ = command;
    work_.take();
    keyRing_.clearIDs();
}

void Security::endCrypt()
{
    keyRing_.close();
    cipher_.clearCryptKey();
    wipeMemory(key_, sizeof key_);
    wipeMemory(secKey_, sizeof secKey_);
    keyLength_ = secKeyLength_ = 0;
    keyRing_.wipe();
    work_.release();
}

char *Security::getPassword(char *buffer, const char *prompt)
{
    for (;;) {
        std::fputs(prompt, stdout);
        std::fflush(stdout);
        if (readPasswordKeys(buffer) >= MIN_PASSWORD)
            break;
        wipeMemory(buffer, PASSWORD_BUFSIZE);
        std::puts(mesg51);
    }
    eraseLine();
    return buffer;
}

void Security::initPassword(bool isMain)
{
    char entry[PASSWORD_BUFSIZE];
    char confirmation[PASSWORD_BUFSIZE] = {};
    getPassword(entry, isMain ? mesg52 : mesg53);
    bool writes = command_ == 'A' || command_ == 'F' || command_ == 'R' || command_ == 'U';
    if (writes)
        getPassword(confirmation, mesg54);
    bool differ = writes && std::strcmp(entry, confirmation) != 0;

    if (!differ) {
        std::memcpy(isMain ? key_ : secKey_, entry, PASSWORD_BUFSIZE);
        // Either length is the main password's.
        (isMain ? keyLength_ : secKeyLength_) = static_cast<int32_t>(std::strlen(key_));
    }
    wipeMemory(entry, sizeof entry);
    wipeMemory(confirmation, sizeof confirmation);
    if (differ)
        error(err34);
}

int Security::getFirstUserID(const char *&userID, bool isMain)
{
    return userIDs_.first(isMain ? options_.mainUserID : options_.secUserID, userID);
}

int Security::getNextUserID(const char *&userID)
{
    return userIDs_.next(userID);
}

namespace {

constexpr uint8_t WIPE_BYTE = 0xAA;
constexpr int32_t WIPE_STEP = 512;

void overwriteFile(const char *name, int32_t size)
{
    int fd = hopen(name, OPEN_ACCESS_WRITEONLY);
    if (fd == -1)
        return;
    uint8_t fill[BUFFERSIZE];
    std::memset(fill, WIPE_BYTE, BUFFERSIZE);
    for (int32_t done = 0; done < size;) {
        int count = size - done < BUFFERSIZE ? static_cast<int>(size - done) : BUFFERSIZE;
        if (hwrite(fd, fill, count) != count)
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

int wipeFile(const char *name, bool encrypting)
{
    if (!encrypting)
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
