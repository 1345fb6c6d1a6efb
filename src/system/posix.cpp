// The host layer on Linux. Paths are used exactly as written (only the
// wildcards of a directory search ignore case), sharing modes become flock
// locks, times are calendar times to the second, and every call acts on a
// recorded interrupt.
#include "system/posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <linux/magic.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "system/error.h"

namespace quirn {


// An open directory search.
struct FindState {
    DIR *stream;                // nullptr for a search of one name
    int attributes;             // the search mask
    int search;                 // FIND_AS_IS, FIND_FOLLOW
    char pattern[256];          // last component of the search path
    char path[PATH_MAX + 256];  // the directory part with its '/', then an entry's name
    size_t dirLength;           // length of the directory part in path
    std::vector<char> xattrNames;  // the names of an entry's extended attributes
};

void FindCloser::operator()(FindState *state) const
{
    if (state->stream != nullptr)
        closedir(state->stream);
    delete state;
}

namespace {

constexpr size_t PATH_SIZE = PATH_MAX;

// Linux lists at most 64 KiB of extended attribute names.
constexpr size_t XATTR_NAMES_SIZE = 65536;

char foldCase(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isDotOrDotDot(const char *name, size_t length)
{
    return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// Paths are used exactly as written: a path is usable when it is neither
// empty nor longer than Linux takes. An unusable one fails its call as
// Linux would fail it.
bool usable(const char *path)
{
    if (path == nullptr || path[0] == '\0') {
        errno = ENOENT;
        return false;
    }
    if (std::strlen(path) >= PATH_SIZE) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

bool hasWildcards(const char *pattern)
{
    return std::strpbrk(pattern, "*?") != nullptr;
}

// Host wildcards: '*' any run of characters, '?' one character, letters
// compared ignoring case. At the end of the name a rest of ".*" (or only
// stars) still matches, so "*.*" takes names without a dot as well.
bool matchWildcards(const char *pattern, const char *name)
{
    const char *starPattern = nullptr;
    const char *starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern != '\0' && (*pattern == '?' || foldCase(*pattern) == foldCase(*name))) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    if (pattern[0] == '.' && pattern[1] == '*') {
        ++pattern;
        while (*pattern == '*')
            ++pattern;
    }
    return *pattern == '\0';
}

// A host time as the calendar time the program keeps, to the second,
// clamped to the u32 range (1970-01-01 to 2106-02-07); a clamped time adds
// its bit to clamped.
int32_t hostTime(time_t value, uint8_t bit, uint8_t &clamped)
{
    if (value < 0 || value > static_cast<time_t>(UINT32_MAX)) {
        clamped |= bit;
        value = value < 0 ? 0 : static_cast<time_t>(UINT32_MAX);
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Calendar times are 32-bit values counted from 1970, taken as unsigned.
time_t calendarToHost(int32_t value)
{
    return static_cast<time_t>(static_cast<uint32_t>(value));
}

// The status of an entry, symbolic links followed unless noFollow is set.
struct EntryStatus {
    mode_t mode;
    off_t size;
    time_t writeTime;
    time_t accessTime;
    time_t createTime;
    EntryFacts facts;
};

bool statEntry(const char *path, EntryStatus &status, bool noFollow = false)
{
    struct statx extended;
    const int follow = noFollow ? AT_SYMLINK_NOFOLLOW : 0;
    if (statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT | follow, STATX_BASIC_STATS | STATX_BTIME, &extended) == 0) {
        status.mode = extended.stx_mode;
        status.size = static_cast<off_t>(extended.stx_size);
        status.writeTime = extended.stx_mtime.tv_sec;
        status.accessTime = extended.stx_atime.tv_sec;
        status.createTime = (extended.stx_mask & STATX_BTIME) != 0 ? extended.stx_btime.tv_sec
                                                                    : extended.stx_mtime.tv_sec;
        EntryFacts &facts = status.facts;
        facts.uid = extended.stx_uid;
        facts.gid = extended.stx_gid;
        facts.writeSeconds = extended.stx_mtime.tv_sec;
        facts.writeNanoseconds = extended.stx_mtime.tv_nsec;
        facts.accessSeconds = extended.stx_atime.tv_sec;
        facts.accessNanoseconds = extended.stx_atime.tv_nsec;
        facts.deviceMajor = extended.stx_rdev_major;
        facts.deviceMinor = extended.stx_rdev_minor;
        facts.fileSystem = makedev(extended.stx_dev_major, extended.stx_dev_minor);
        facts.inode = extended.stx_ino;
        facts.links = extended.stx_nlink;
        return true;
    }
    if (errno != ENOSYS)
        return false;
    struct stat plain;
    if ((noFollow ? lstat(path, &plain) : stat(path, &plain)) != 0)
        return false;
    status.mode = plain.st_mode;
    status.size = plain.st_size;
    status.writeTime = plain.st_mtime;
    status.accessTime = plain.st_atime;
    status.createTime = plain.st_mtime;
    EntryFacts &facts = status.facts;
    facts.uid = plain.st_uid;
    facts.gid = plain.st_gid;
    facts.writeSeconds = plain.st_mtim.tv_sec;
    facts.writeNanoseconds = static_cast<uint32_t>(plain.st_mtim.tv_nsec);
    facts.accessSeconds = plain.st_atim.tv_sec;
    facts.accessNanoseconds = static_cast<uint32_t>(plain.st_atim.tv_nsec);
    facts.deviceMajor = major(plain.st_rdev);
    facts.deviceMinor = minor(plain.st_rdev);
    facts.fileSystem = plain.st_dev;
    facts.inode = plain.st_ino;
    facts.links = plain.st_nlink;
    return true;
}

// The status of an entry as a search reports it: as it is (a link as a
// link) with FIND_AS_IS, its target with FIND_FOLLOW as well (a link that
// leads nowhere as itself), else followed.
bool statSearched(const char *path, int search, EntryStatus &status)
{
    if ((search & FIND_AS_IS) == 0)
        return statEntry(path, status);
    if ((search & FIND_FOLLOW) != 0 && statEntry(path, status))
        return true;
    return statEntry(path, status, true);
}

// The size of an entry's extended attributes: for every "user." xattr the
// length of its name without the prefix plus the length of its value.
int32_t extendedAttributeSize(const char *path, std::vector<char> &names)
{
    names.resize(XATTR_NAMES_SIZE);
    ssize_t listLength = listxattr(path, names.data(), names.size());
    if (listLength <= 0)
        return 0;
    int64_t total = 0;
    const char *end = names.data() + listLength;
    for (const char *name = names.data(); name < end; name += std::strlen(name) + 1) {
        if (std::strncmp(name, "user.", 5) != 0)
            continue;
        ssize_t valueLength = getxattr(path, name, nullptr, 0);
        if (valueLength >= 0)
            total += static_cast<int64_t>(std::strlen(name) - 5) + valueLength;
    }
    return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

// A name beginning with '.' is an ordinary name on Linux: no entry is
// hidden or a system entry.
uint8_t attributeByte(const EntryStatus &status)
{
    uint8_t attributes = S_ISDIR(status.mode) ? FILE_DIRECTORY : FILE_ARCHIVED;
    if ((status.mode & S_IWUSR) == 0)
        attributes |= FILE_READONLY;
    return attributes;
}

// Fills info with the entry name of the search's directory when the search
// mask allows it: a regular file or a directory, and with FIND_AS_IS every
// other kind.
bool takeEntry(FindState &state, const char *name, FILEINFO &info)
{
    constexpr uint8_t restricted = FILE_HIDDEN | FILE_SYSTEM | FILE_DIRECTORY;
    size_t nameLength = std::strlen(name);
    if (nameLength >= sizeof info.fName)
        return false;
    std::memcpy(state.path + state.dirLength, name, nameLength + 1);
    EntryStatus status;
    if (!statSearched(state.path, state.search, status))
        return false;
    if (!S_ISREG(status.mode) && !S_ISDIR(status.mode) && (state.search & FIND_AS_IS) == 0)
        return false;
    uint8_t attributes = attributeByte(status);
    if ((attributes & restricted & ~state.attributes) != 0)
        return false;
    info.clampedTimes = 0;
    info.fTime = hostTime(status.writeTime, TIME_WRITE, info.clampedTimes);
    info.fSize = static_cast<int64_t>(status.size);
    std::memcpy(info.fName, name, nameLength + 1);
    info.fAttr = attributes;
    info.mode = static_cast<uint16_t>(status.mode & 0xFFFF);
    info.eaSize = S_ISREG(status.mode) || S_ISDIR(status.mode) ? extendedAttributeSize(state.path, state.xattrNames) : 0;
    info.createTime = hostTime(status.createTime, TIME_CREATE, info.clampedTimes);
    info.accessTime = hostTime(status.accessTime, TIME_ACCESS, info.clampedTimes);
    info.facts = status.facts;
    return true;
}

// Reads directory entries until one matches the search; fills info with it.
// A search for a name without wildcards finds that name exactly, once.
bool nextEntry(FindState &state, FILEINFO &info)
{
    if (state.stream == nullptr) {
        if (state.pattern[0] == '\0')
            return false;
        bool found = takeEntry(state, state.pattern, info);
        state.pattern[0] = '\0';
        return found;
    }
    // A wildcard search lists neither the directory itself nor its parent.
    while (const dirent *entry = readdir(state.stream)) {
        if (!isDotOrDotDot(entry->d_name, std::strlen(entry->d_name)) && matchWildcards(state.pattern, entry->d_name)
            && takeEntry(state, entry->d_name, info))
            return true;
    }
    return false;
}

// Splits a search path into its directory and its last component. False
// when either does not fit, or a wildcard search finds no directory.
bool startSearch(const char *pattern, FindState &state)
{
    state.stream = nullptr;
    const char *slash = std::strrchr(pattern, '/');
    const char *last = slash != nullptr ? slash + 1 : pattern;
    size_t lastLength = std::strlen(last);
    if (lastLength >= sizeof state.pattern) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(state.pattern, last, lastLength + 1);
    state.dirLength = 0;
    if (slash != nullptr) {
        size_t dirLength = static_cast<size_t>(slash - pattern) + 1;
        if (dirLength >= PATH_SIZE) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(state.path, pattern, dirLength);
        state.dirLength = dirLength;
    }
    if (!hasWildcards(state.pattern))
        return true;
    state.path[state.dirLength] = '\0';
    state.stream = opendir(state.dirLength == 0 ? "." : state.path);
    return state.stream != nullptr;
}

bool isTemporaryName(const char *path)
{
    size_t length = std::strlen(path);
    if (length < 3)
        return false;
    const char *tail = path + length - 3;
    return tail[0] == '$' && tail[1] == '$' && tail[2] >= '1' && tail[2] <= '3';
}

// Takes the lock that stands for the sharing mode. False when another
// process holds a lock that rules it out; a file system without locks
// leaves the file unlocked.
// The flock operation that stands for a sharing mode; 0 for none.
int lockOperation(int mode)
{
    switch (mode & 0x0070) {
    case OPEN_SHARE_DENYREADWRITE:
    case OPEN_SHARE_DENYREAD:
        return LOCK_EX;
    case OPEN_SHARE_DENYWRITE:
        return LOCK_SH;
    default:
        return 0;
    }
}

bool lockForSharing(int fd, int mode)
{
    const int operation = lockOperation(mode);
    if (operation == 0)
        return true;
    while (flock(fd, operation | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            return true;
        checkBreak();
    }
    return true;
}

int accessFlags(int mode)
{
    switch (mode & 0x0003) {
    case OPEN_ACCESS_WRITEONLY:
        return O_WRONLY;
    case OPEN_ACCESS_READWRITE:
        return O_RDWR;
    default:
        return O_RDONLY;
    }
}

// Closes fd and reports failure, with the reason of the failure kept.
int dropHandle(int fd)
{
    const int reason = errno;
    close(fd);
    errno = reason;
    return -1;
}

// Locks a freshly opened handle and makes it blocking again.
int finishOpen(int fd, int mode)
{
    if (!lockForSharing(fd, mode))
        return dropHandle(fd);
    int fileFlags = fcntl(fd, F_GETFL);
    if (fileFlags == -1 || fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) == -1)
        return dropHandle(fd);
    return fd;
}

bool isRegularHandle(int fd)
{
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

constexpr int OPEN_BASE = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr mode_t CREATE_PERMISSIONS = 0666;

// A temporary file: a stale one of that name is removed (unless another
// run holds it), then the name is created exclusively.
int createTemporary(const char *path, int mode, int access)
{
    int stale = open(path, O_RDONLY | O_NOFOLLOW | OPEN_BASE);
    if (stale >= 0) {
        if (flock(stale, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            return dropHandle(stale);
        int removed = unlink(path);
        close(stale);
        if (removed != 0)
            return -1;
    } else if (errno == ELOOP && unlink(path) != 0) {
        return -1;
    }
    int fd = open(path, access | O_CREAT | O_EXCL | OPEN_BASE, CREATE_PERMISSIONS);
    if (fd < 0)
        return -1;
    return finishOpen(fd, mode);
}

// Create if new, replace if it exists; a symbolic link of that name is
// replaced by a new file, never written through. An existing file is cut
// only once its lock is held.
int createOrReplace(const char *path, int mode, int access)
{
    int fd = open(path, access | O_CREAT | O_NOFOLLOW | OPEN_BASE, CREATE_PERMISSIONS);
    if (fd < 0 && errno == ELOOP) {
        if (unlink(path) != 0)
            return -1;
        fd = open(path, access | O_CREAT | O_EXCL | O_NOFOLLOW | OPEN_BASE, CREATE_PERMISSIONS);
    }
    if (fd < 0)
        return -1;
    if (!isRegularHandle(fd)) {
        errno = EEXIST;
        return dropHandle(fd);
    }
    fd = finishOpen(fd, mode);
    if (fd >= 0 && ftruncate(fd, 0) != 0)
        return dropHandle(fd);
    return fd;
}

// Creates name in the directory dirFd as a new file, exclusively: never
// over anything of that name, never through a link.
int createExclusiveAt(int dirFd, const char *name, int access)
{
    return openat(dirFd, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | OPEN_BASE, CREATE_PERMISSIONS);
}

// Room for the directory part of a path and a name made beside it.
constexpr size_t ASIDE_SIZE = PATH_MAX + 16;
constexpr char ASIDE_PREFIX[] = ".qrn";
constexpr int ASIDE_RANDOM_CHARS = 6;
constexpr int ASIDE_TRIES = 64;

// A name in the directory of path (relative to the same directory handle)
// that nothing is likely to have: ".qrn" and random letters and digits.
bool makeAsideName(const char *path, char *aside, size_t size)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const char *slash = std::strrchr(path, '/');
    const size_t dirLength = slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
    if (dirLength + sizeof ASIDE_PREFIX + ASIDE_RANDOM_CHARS > size)
        return false;
    unsigned char random[ASIDE_RANDOM_CHARS];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        const auto seed = static_cast<unsigned long>(getpid()) * 2654435761UL + static_cast<unsigned long>(clock());
        for (size_t i = 0; i < sizeof random; i++)
            random[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::memcpy(aside, path, dirLength);
    char *cursor = aside + dirLength;
    std::memcpy(cursor, ASIDE_PREFIX, sizeof ASIDE_PREFIX - 1);
    cursor += sizeof ASIDE_PREFIX - 1;
    for (unsigned char byte : random)
        *cursor++ = letters[byte % (sizeof letters - 1)];
    *cursor = '\0';
    return true;
}

// A new file under a name made beside path, its name in aside.
int createAsideAt(int dirFd, const char *path, int access, char *aside, size_t size)
{
    for (int tries = 0; tries < ASIDE_TRIES; tries++) {
        if (!makeAsideName(path, aside, size))
            return -1;
        int fd = createExclusiveAt(dirFd, aside, access);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// A new file at path that holds its lock before it has the name: it is
// made and locked under a name of its own, then linked to path. On a file
// system without hard links the file is made at path and locked at once.
int createLockedAt(int dirFd, const char *path, int mode, int access)
{
    char aside[ASIDE_SIZE];
    int fd = createAsideAt(dirFd, path, access, aside, sizeof aside);
    if (fd < 0)
        return -1;
    if (!lockForSharing(fd, mode)) {
        unlinkat(dirFd, aside, 0);
        return dropHandle(fd);
    }
    const int linked = linkat(dirFd, aside, dirFd, path, 0);
    const int linkError = errno;
    unlinkat(dirFd, aside, 0);
    if (linked == 0)
        return finishOpen(fd, mode);
    close(fd);
    if (linkError == EEXIST)
        return HOST_EXISTS;
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != EMLINK)
        return -1;
    fd = createExclusiveAt(dirFd, path, access);
    if (fd < 0)
        return errno == EEXIST ? HOST_EXISTS : -1;
    return finishOpen(fd, mode);
}

int createNewAt(int dirFd, const char *path, int mode, int access)
{
    if (lockOperation(mode) != 0)
        return createLockedAt(dirFd, path, mode, access);
    int fd = createExclusiveAt(dirFd, path, access);
    if (fd < 0)
        return errno == EEXIST ? HOST_EXISTS : -1;
    return finishOpen(fd, mode);
}

// The file that is to take path's place, relative to the directory dirFd:
// path itself when nothing has the name, else a file made beside it.
int createReplacementAt(int dirFd, const char *path, int mode, int access, char *aside, size_t size)
{
    aside[0] = '\0';
    struct stat status;
    if (fstatat(dirFd, path, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return -1;
        int fd = createExclusiveAt(dirFd, path, access);
        if (fd >= 0)
            return finishOpen(fd, mode);
        if (errno != EEXIST || fstatat(dirFd, path, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
    }
    // A directory is never replaced, nor a file that may not be written:
    // opening it to write into it would fail as well.
    if (S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && faccessat(dirFd, path, W_OK, AT_EACCESS) != 0))
        return -1;
    int fd = createAsideAt(dirFd, path, access, aside, size);
    if (fd < 0) {
        aside[0] = '\0';
        return -1;
    }
    fd = finishOpen(fd, mode);
    if (fd < 0) {
        unlinkat(dirFd, aside, 0);
        aside[0] = '\0';
    }
    return fd;
}

// Waits until the lock operation is had on fd, up to deadline: 1 when it
// is (also on a file system without locks), 0 when the time ran out, -1
// when a signal came (the caller acts on it).
int waitForLock(int fd, int operation, const struct timespec &deadline)
{
    constexpr long POLL_NANOSECONDS = 20L * 1000 * 1000;
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0)
            return 1;
        if (errno == EINTR)
            return -1;
        if (errno != EWOULDBLOCK)
            return 1;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            return 0;
        const struct timespec pause = {0, POLL_NANOSECONDS};
        if (nanosleep(&pause, nullptr) != 0 && errno == EINTR)
            return -1;
    }
}

// Moves a name without ever replacing one, on file systems that do not
// take RENAME_NOREPLACE: a hard link where the file system has them, else a
// plain rename after checking that the new name is free.
int renameWithoutFlag(const char *oldPath, const char *newPath)
{
    if (link(oldPath, newPath) == 0)
        return unlink(oldPath) == 0 ? 0 : -1;
    if (errno == EEXIST)
        return -1;
    struct stat status;
    if (lstat(newPath, &status) == 0 || errno != ENOENT)
        return -1;
    return rename(oldPath, newPath) == 0 ? 0 : -1;
}

// Reads one byte of standard input; false at its end or on an error.
bool readInputByte(unsigned char &byte)
{
    for (;;) {
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1)
            return true;
        if (got == 0 || errno != EINTR)
            return false;
        checkBreak();
    }
}

// A closed or broken standard input ends the run as the interrupt key does.
[[noreturn]] void endAsInterrupt()
{
    progBreak(SIGINT);
    checkBreak();
    error(err08);
}

// The date order of a date format, from the first conversions that give
// the day, the month and the year: 0 month-day-year, 1 day-month-year,
// 2 year first.
int countryCode(const char *format)
{
    int dayAt = -1;
    int monthAt = -1;
    int yearAt = -1;
    int position = 0;
    const char *cursor = format;
    while (*cursor != '\0') {
        if (*cursor++ != '%')
            continue;
        while (*cursor != '\0' && std::strchr("_-0^#EO123456789", *cursor) != nullptr)
            ++cursor;
        if (*cursor == '\0')
            break;
        int *slot = nullptr;
        if (std::strchr("de", *cursor) != nullptr)
            slot = &dayAt;
        else if (std::strchr("mbBhD", *cursor) != nullptr)
            slot = &monthAt;
        else if (std::strchr("yYCGgF", *cursor) != nullptr)
            slot = &yearAt;
        ++cursor;
        if (slot != nullptr && *slot < 0)
            *slot = position++;
    }
    if (yearAt == 0)
        return 2;
    if (dayAt >= 0 && (monthAt < 0 || dayAt < monthAt))
        return 1;
    return 0;
}

// Whether the file system on device is mounted as "msdos", from the
// mount table; false when the device is not listed.
bool isMsdosMount(dev_t device)
{
    FILE *table = std::fopen("/proc/self/mountinfo", "re");
    if (table == nullptr)
        return false;
    char line[4096];
    bool msdos = false;
    while (std::fgets(line, sizeof line, table) != nullptr) {
        unsigned major;
        unsigned minor;
        if (std::sscanf(line, "%*d %*d %u:%u", &major, &minor) != 2 || makedev(major, minor) != device)
            continue;
        const char *separator = std::strstr(line, " - ");
        if (separator == nullptr)
            continue;
        msdos = std::strncmp(separator + 3, "msdos ", 6) == 0;
        break;
    }
    std::fclose(table);
    return msdos;
}

// Cuts the last component off a path; "." or "/" when none is left.
void cutLastComponent(char *path)
{
    size_t length = std::strlen(path);
    while (length > 1 && path[length - 1] == '/')
        --length;
    while (length > 0 && path[length - 1] != '/')
        --length;
    while (length > 1 && path[length - 1] == '/')
        --length;
    if (length == 0)
        std::strcpy(path, ".");
    else
        path[length] = '\0';
}

}  // namespace

namespace {

// Opens an existing file, never a directory, not locked yet; its status
// goes to status.
int openExisting(const char *path, int mode, struct stat &status)
{
    int fd = open(path, accessFlags(mode) | OPEN_BASE);
    if (fd < 0)
        return -1;
    if (fstat(fd, &status) != 0)
        return dropHandle(fd);
    if (S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return dropHandle(fd);
    }
    return fd;
}

// The access of a file that is created: write-only or read-write.
int createAccess(int mode)
{
    return (mode & 0x0003) == OPEN_ACCESS_WRITEONLY ? O_WRONLY : O_RDWR;
}

}  // namespace

int hopen(const char *path, int mode)
{
    checkBreak();
    if (!usable(path))
        return -1;
    struct stat status;
    const int fd = openExisting(path, mode, status);
    return fd < 0 ? -1 : finishOpen(fd, mode);
}

int hcreat(const char *path, int mode)
{
    checkBreak();
    if (!usable(path))
        return -1;
    const int access = createAccess(mode);
    if (isTemporaryName(path))
        return createTemporary(path, mode, access);
    return createOrReplace(path, mode, access);
}

int hopenLocked(const char *path, int mode, int waitMilliseconds)
{
    checkBreak();
    if (!usable(path))
        return -1;
    const int operation = lockOperation(mode);
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += waitMilliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(waitMilliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        struct stat opened;
        const int fd = openExisting(path, mode, opened);
        if (fd < 0)
            return -1;
        const int locked = operation == 0 ? 1 : waitForLock(fd, operation, deadline);
        if (locked <= 0) {
            close(fd);
            if (locked == 0)
                return HOST_IN_USE;
            checkBreak();
            continue;
        }
        // The lock is on the file the name refers to now, or the name is
        // opened again: another run put a new file in its place, or
        // deleted it, while this one waited.
        struct stat named;
        if (stat(path, &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            return finishOpen(fd, OPEN_SHARE_DENYNONE);
        close(fd);
    }
}

int hcreateNew(const char *path, int mode)
{
    checkBreak();
    if (!usable(path))
        return -1;
    return createNewAt(AT_FDCWD, path, mode, createAccess(mode));
}

int hcreateReplacement(const char *path, int mode, char *aside, int size)
{
    checkBreak();
    if (size <= 0)
        return -1;
    aside[0] = '\0';
    if (!usable(path))
        return -1;
    return createReplacementAt(AT_FDCWD, path, mode, createAccess(mode), aside, static_cast<size_t>(size));
}

int hcreateReplacementAt(int dir, const char *name, int mode, char *aside, int size)
{
    checkBreak();
    if (size <= 0)
        return -1;
    aside[0] = '\0';
    if (!usable(name))
        return -1;
    return createReplacementAt(dir, name, mode, createAccess(mode), aside, static_cast<size_t>(size));
}

int hcreateNewAt(int dir, const char *name, int mode)
{
    checkBreak();
    if (!usable(name))
        return -1;
    return createNewAt(dir, name, mode, createAccess(mode));
}

bool hmakeAsideName(const char *path, char *aside, int size)
{
    return size > 0 && makeAsideName(path, aside, static_cast<size_t>(size));
}

int hclose(int fd)
{
    int result = hrelease(fd);
    checkBreak();
    return result;
}

int hrelease(int fd)
{
    return close(fd) == 0 || errno == EINTR ? 0 : -1;
}

int hread(int fd, void *buffer, int count)
{
    checkBreak();
    if (count < 0)
        return -1;
    char *bytes = static_cast<char *>(buffer);
    int total = 0;
    while (total < count) {
        ssize_t got = read(fd, bytes + total, static_cast<size_t>(count - total));
        if (got > 0) {
            total += static_cast<int>(got);
        } else if (got == 0) {
            break;
        } else if (errno == EINTR) {
            checkBreak();
        } else {
            return -1;
        }
    }
    return total;
}

int hopenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
        return INT_MAX;
    return static_cast<int>(limit.rlim_cur);
}

bool hwritableToEnd(int fd)
{
    checkBreak();
    struct stat status;
    struct rlimit limit;
    if (fstat(fd, &status) != 0 || getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    return static_cast<rlim_t>(status.st_size) <= limit.rlim_cur;
}

int hcreateScratch()
{
    const char *dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0')
        dir = "/tmp";
    int fd = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd != -1)
        return fd;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string path = std::string(dir) + "/qrnXXXXXX";
    fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd != -1)
        unlink(path.c_str());
    return fd;
}

namespace {

// Writes as much of the buffer as the file takes; a full disk or a
// file-size limit stops it. The count written, or -1 on another error.
int writeAvailable(int fd, const char *bytes, int count)
{
    int total = 0;
    while (total < count) {
        ssize_t put = write(fd, bytes + total, static_cast<size_t>(count - total));
        if (put > 0) {
            total += static_cast<int>(put);
        } else if (put == 0 || errno == ENOSPC || errno == EFBIG) {
            break;
        } else if (errno == EINTR) {
            checkBreak();
        } else {
            return -1;
        }
    }
    return total;
}

}  // namespace

int hwrite(int fd, const void *buffer, int count)
{
    checkBreak();
    if (count < 0)
        return -1;
    const char *bytes = static_cast<const char *>(buffer);
    int written = writeAvailable(fd, bytes, count);
    if (written < 0 || written == count)
        return written;
    struct statvfs space;
    if (fstatvfs(fd, &space) != 0)
        return -1;
    unsigned long long freeBytes = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
    int rest = count - written;
    if (freeBytes < static_cast<unsigned long long>(rest))
        rest = static_cast<int>(freeBytes);
    int again = writeAvailable(fd, bytes + written, rest);
    return again < 0 ? -1 : written + again;
}

int64_t hlseek(int fd, int64_t offset, int origin)
{
    checkBreak();
    int whence;
    switch (origin) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        break;
    case FILE_END:
        whence = SEEK_END;
        break;
    default:
        return -1;
    }
    off_t position = lseek(fd, static_cast<off_t>(offset), whence);
    if (position < 0)
        return -1;
    return static_cast<int64_t>(position);
}

int64_t htell(int fd)
{
    return hlseek(fd, 0, FILE_CURRENT);
}

int htruncate(int fd)
{
    checkBreak();
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0)
        return -1;
    return ftruncate(fd, position) == 0 ? 0 : -1;
}

int hmkdir(const char *path, int)
{
    checkBreak();
    if (!usable(path))
        return -1;
    return mkdir(path, 0777) == 0 ? 0 : -1;
}

int hunlink(const char *path)
{
    int result = usable(path) && unlink(path) == 0 ? 0 : -1;
    checkBreak();
    return result;
}

int hrename(const char *oldPath, const char *newPath)
{
    checkBreak();
    if (!usable(oldPath) || !usable(newPath))
        return -1;
    if (renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    return renameWithoutFlag(oldPath, newPath);
}

int hsync(int fd)
{
    checkBreak();
    return fsync(fd) == 0 ? 0 : -1;
}

int hreplace(const char *newPath, const char *oldPath)
{
    if (!usable(newPath) || !usable(oldPath))
        return -1;
    return rename(newPath, oldPath) == 0 ? 0 : -1;
}

int hchmod(const char *path, int attributes)
{
    checkBreak();
    struct stat status;
    if (!usable(path) || stat(path, &status) != 0)
        return -1;
    mode_t mode = status.st_mode & 07777;
    if ((attributes & FILE_READONLY) != 0)
        mode &= ~static_cast<mode_t>(0222);
    else
        mode |= S_IWUSR;
    return chmod(path, mode) == 0 ? 0 : -1;
}

int hsetmode(const char *path, int mode)
{
    checkBreak();
    if (!usable(path))
        return -1;
    return chmod(path, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : -1;
}

int setOneOfFileTimes(const char *path, int32_t time, int which)
{
    checkBreak();
    if (which != 0 && which != 1)
        return 0;
    if (!usable(path))
        return -1;
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    struct timespec &slot = which == 0 ? times[1] : times[0];
    slot.tv_sec = calendarToHost(time);
    slot.tv_nsec = 0;
    return utimensat(AT_FDCWD, path, times, 0) == 0 ? 0 : -1;
}

int setFileTime(const char *path, int32_t time)
{
    return setOneOfFileTimes(path, time, 0);
}

int setAccessTime(const char *path, int32_t time)
{
    return setOneOfFileTimes(path, time, 1);
}

int setCreationTime(const char *path, int32_t time)
{
    return setOneOfFileTimes(path, time, 2);
}

int hlistxattr(const char *path, char *names, int size)
{
    checkBreak();
    if (size < 0 || !usable(path))
        return -1;
    ssize_t length = listxattr(path, names, static_cast<size_t>(size));
    return length < 0 ? -1 : static_cast<int>(length);
}

int hgetxattr(const char *path, const char *name, void *value, int size)
{
    checkBreak();
    if (size < 0 || !usable(path))
        return -1;
    ssize_t length = getxattr(path, name, value, static_cast<size_t>(size));
    return length < 0 ? -1 : static_cast<int>(length);
}

int hsetxattr(const char *path, const char *name, const void *value, int size)
{
    checkBreak();
    if (size < 0 || !usable(path))
        return -1;
    return setxattr(path, name, value, static_cast<size_t>(size), 0) == 0 ? 0 : -1;
}

// A search that finds nothing leaves errno 0; one that could not be made
// leaves the reason (stopAtHostLimit).
int findFirst(const char *pattern, int attributes, FILEINFO *info)
{
    checkBreak();
    info->hdir.reset();
    errno = 0;
    if (pattern == nullptr)
        return 0;
    FindState *state = new (std::nothrow) FindState;
    if (state == nullptr) {
        errno = ENOMEM;
        return 0;
    }
    state->attributes = attributes & 0xFF;
    state->search = attributes & (FIND_AS_IS | FIND_FOLLOW);
    if (!startSearch(pattern, *state)) {
        delete state;
        return 0;
    }
    info->hdir.reset(state);
    if (nextEntry(*state, *info))
        return 1;
    findEnd(info);
    errno = 0;
    return 0;
}

int findNext(FILEINFO *info)
{
    checkBreak();
    return info->hdir != nullptr && nextEntry(*info->hdir, *info) ? 1 : 0;
}

void findEnd(FILEINFO *info)
{
    info->hdir.reset();
}

int isSameFile(const char *pathA, const char *pathB)
{
    checkBreak();
    struct stat statusA;
    struct stat statusB;
    if (!usable(pathA) || !usable(pathB) || stat(pathA, &statusA) != 0 || stat(pathB, &statusB) != 0)
        return 0;
    return statusA.st_dev == statusB.st_dev && statusA.st_ino == statusB.st_ino ? 1 : 0;
}

namespace {

const int monthLen[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

void splitTimeStamp(uint32_t time, int dateFormat, int &d1, int &d2, int &d3, int &hour, int &minute, int &second)
{
    uint32_t days = time / 86400;
    uint32_t rest = time % 86400;
    hour = static_cast<int>(rest / 3600);
    minute = static_cast<int>(rest / 60 % 60);
    second = static_cast<int>(rest % 60);
    int year = 1970;
    for (;;) {
        uint32_t yearDays = isLeapYear(year) ? 366 : 365;
        if (days < yearDays)
            break;
        days -= yearDays;
        year++;
    }
    int month = 11;
    auto dayOfYear = static_cast<int>(days);
    auto startOf = [&](int m) { return monthLen[m] + ((m >= 2 && isLeapYear(year)) ? 1 : 0); };
    while (month > 0 && dayOfYear < startOf(month))
        month--;
    int day = dayOfYear - startOf(month) + 1;
    int shortYear = year % 100;
    if (dateFormat == 1) {
        d1 = day, d2 = month + 1, d3 = shortYear;
    } else if (dateFormat == 2) {
        d1 = shortYear, d2 = month + 1, d3 = day;
    } else {
        d1 = month + 1, d2 = day, d3 = shortYear;
    }
}

uint32_t hnow()
{
    return static_cast<uint32_t>(std::time(nullptr));
}

int getCountry()
{
    checkBreak();
    locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return 0;
    int code = countryCode(nl_langinfo_l(D_FMT, locale));
    freelocale(locale);
    return code;
}

ScreenSize getScreenSize()
{
    checkBreak();
    ScreenSize screen;
#ifdef QUIRN16
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        screen.width = size.ws_col;
        screen.height = size.ws_row;
    }
#endif
    return screen;
}

bool isConsole()
{
    return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

bool isTerminalOutput()
{
    return isatty(STDOUT_FILENO) == 1;
}

int hgetch()
{
    checkBreak();
    struct termios saved {};
    bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    struct termios raw = saved;
    if (terminal) {
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
    }
    for (;;) {
        if (terminal)
            tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        unsigned char key;
        ssize_t got = read(STDIN_FILENO, &key, 1);
        int readError = errno;
        if (terminal)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        if (got == 1)
            return key;
        if (got == 0 || readError != EINTR)
            endAsInterrupt();
        checkBreak();
    }
}

void hgetline(char *buffer, int size)
{
    checkBreak();
    if (size < 1)
        return;
    int length = 0;
    bool any = false;
    unsigned char byte;
    while (readInputByte(byte)) {
        any = true;
        if (byte == '\n')
            break;
        if (length < size - 1)
            buffer[length++] = static_cast<char>(byte);
    }
    if (!any)
        endAsInterrupt();
    if (length > 0 && buffer[length - 1] == '\r')
        --length;
    buffer[length] = '\0';
}

int queryFilesystemType(const char *path)
{
    checkBreak();
    char nearest[PATH_SIZE];
    if (path == nullptr || path[0] == '\0')
        std::strcpy(nearest, ".");
    else if (usable(path))
        std::strcpy(nearest, path);
    else
        return 1;
    struct statfs filesystem;
    while (statfs(nearest, &filesystem) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || std::strcmp(nearest, ".") == 0
            || std::strcmp(nearest, "/") == 0)
            return 1;
        cutLastComponent(nearest);
    }
    if (filesystem.f_type != MSDOS_SUPER_MAGIC)
        return 1;
    // vfat reports the same magic; only the mount table tells them apart.
    struct stat status;
    if (stat(nearest, &status) != 0)
        return 1;
    return isMsdosMount(status.st_dev) ? 0 : 1;
}

namespace {

// What a component that cannot be opened as a directory is.
Way classifyComponent(int dir, const char *name)
{
    if (errno == ENOENT)
        return Way::clear;
    if (errno != ENOTDIR && errno != ELOOP)
        return Way::unchecked;
    struct stat status;
    if (fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        errno = ENOTDIR;
        return Way::unchecked;
    }
    return S_ISLNK(status.st_mode) ? Way::link : Way::notDirectory;
}

}  // namespace

Way hcheckWay(const char *path, int from)
{
    checkBreak();
    if (!usable(path))
        return Way::unchecked;
    if (from < 0 || static_cast<size_t>(from) > std::strlen(path)) {
        errno = EINVAL;
        return Way::unchecked;
    }
    // Each directory is opened below the one before it, never following a
    // link, from the destination down; a directory is only looked at, so
    // that one without read permission is gone through like any other.
    int dir = open(from == 0 ? "." : std::string(path, static_cast<size_t>(from)).c_str(),
                   O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        if (errno == ENOENT)
            return Way::clear;
        return errno == ENOTDIR ? Way::notDirectory : Way::unchecked;
    }
    const char *cursor = path + from;
    Way result = Way::clear;
    for (;;) {
        while (*cursor == '/')
            ++cursor;
        const char *end = std::strchr(cursor, '/');
        if (end == nullptr)
            break;
        std::string component(cursor, static_cast<size_t>(end - cursor));
        cursor = end;
        int next = openat(dir, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            result = classifyComponent(dir, component.c_str());
            break;
        }
        close(dir);
        dir = next;
    }
    const int reason = errno;
    close(dir);
    errno = reason;
    return result;
}

const ErrorInfo *hostLimit()
{
    if (errno == EMFILE || errno == ENFILE)
        return &err50;
    return errno == ENOMEM ? &err01 : nullptr;
}

void stopAtHostLimit()
{
    if (const ErrorInfo *limit = hostLimit())
        error(*limit);
}

void *hmalloc(size_t size)
{
    checkBreak();
    return std::malloc(size);
}

void *hcalloc(size_t count, size_t size)
{
    checkBreak();
    return std::calloc(count, size);
}

void *hrealloc(void *block, size_t size)
{
    checkBreak();
    return std::realloc(block, size);
}

void hfree(void *block)
{
    std::free(block);
}

void installBreakHandler()
{
    struct sigaction action {};
    action.sa_handler = progBreak;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // A signal the run was started with ignored (nohup, a background job)
    // stays ignored.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    sigaction(SIGPIPE, &ignore, nullptr);
}

namespace {

void maskBreaks(int how)
{
    sigset_t breaks;
    sigemptyset(&breaks);
    sigaddset(&breaks, SIGINT);
    sigaddset(&breaks, SIGTERM);
    sigaddset(&breaks, SIGHUP);
    sigprocmask(how, &breaks, nullptr);
}

}  // namespace

void holdBreaks()
{
    maskBreaks(SIG_BLOCK);
}

void releaseBreaks()
{
    maskBreaks(SIG_UNBLOCK);
}

// ---- Random bytes

void getHostRandom(void *buffer, size_t length)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (length > 0) {
        ssize_t got = getrandom(bytes, length, 0);
        if (got < 0) {
            if (errno != EINTR)
                fileError();
            checkBreak();
            continue;
        }
        bytes += got;
        length -= static_cast<size_t>(got);
    }
}

}  // namespace quirn
