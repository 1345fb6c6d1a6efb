// Files on Linux: opens whose sharing modes become flock locks, files
// created new or made beside the one they replace, the read and write calls,
// names moved and deleted, and the limits of the process met on the way.
#include "system/hostfiles.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "system/error.h"
#include "system/hostsearch.h"
#include "system/hostio.h"
#include "system/hostpath.h"

namespace quirn {

namespace {

bool isTemporaryName(const char *path)
{
    size_t length = std::strlen(path);
    if (length < 3)
        return false;
    const char *tail = path + length - 3;
    return tail[0] == '$' && tail[1] == '$' && tail[2] >= '1' && tail[2] <= '3';
}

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

// Takes the lock that stands for the sharing mode. False when another
// process holds a lock that rules it out; a file system without locks
// leaves the file unlocked.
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
// over anything of that name, never through a link. The file is new and
// regular, so an open of it never waits: it is made blocking.
int createExclusiveAt(int dirFd, const char *name, int access)
{
    return openat(dirFd, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, CREATE_PERMISSIONS);
}

// Locks a file made by createExclusiveAt.
int finishCreate(int fd, int mode)
{
    return lockForSharing(fd, mode) ? fd : dropHandle(fd);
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
        return finishCreate(fd, mode);
    close(fd);
    if (linkError == EEXIST)
        return HOST_EXISTS;
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != EMLINK)
        return -1;
    fd = createExclusiveAt(dirFd, path, access);
    if (fd < 0)
        return errno == EEXIST ? HOST_EXISTS : -1;
    return finishCreate(fd, mode);
}

int createNewAt(int dirFd, const char *path, int mode, int access)
{
    if (lockOperation(mode) != 0)
        return createLockedAt(dirFd, path, mode, access);
    int fd = createExclusiveAt(dirFd, path, access);
    if (fd < 0)
        return errno == EEXIST ? HOST_EXISTS : -1;
    return finishCreate(fd, mode);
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
            return finishCreate(fd, mode);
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
    fd = finishCreate(fd, mode);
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
    return readLoop(fd, buffer, count, -1, OnBreak::check);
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

int hwrite(int fd, const void *buffer, int count)
{
    checkBreak();
    if (count < 0)
        return -1;
    return writeLoop(fd, buffer, count, OnBreak::check);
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

int isSameFile(const char *pathA, const char *pathB)
{
    checkBreak();
    struct stat statusA;
    struct stat statusB;
    if (!usable(pathA) || !usable(pathB) || stat(pathA, &statusA) != 0 || stat(pathB, &statusB) != 0)
        return 0;
    return statusA.st_dev == statusB.st_dev && statusA.st_ino == statusB.st_ino ? 1 : 0;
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

const ErrorInfo *hostLimit()
{
    if (errno == EMFILE || errno == ENFILE)
        return &err50TooManyOpenFiles;
    return errno == ENOMEM ? &err01OutOfMemory : nullptr;
}

void stopAtHostLimit()
{
    if (const ErrorInfo *limit = hostLimit())
        raiseError(*limit, limit->message);
}

}  // namespace quirn
