// Every kind of entry on Linux: contents opened without following what
// must not be followed, owners looked up once, and the destination tree
// reached handle by handle with the *at calls.
#include "system/entry.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/error.h"

namespace quirn {

namespace {

// Wraps the Linux calls for contents, extended attributes, owners and the entries of a destination
// tree. Content is probed without being read, reopened for reading, compared with the probe and
// then locked. Destination keeps a stack of directory handles: reach() reuses the levels a path
// shares with the one before, closes the others and opens what is new, after which dir() and
// name() can be handed to the functions that take a directory handle. dropHandle() serves the
// failure paths: it closes a handle without letting close() change the errno the caller is to see.
int dropHandle(int fd)
{
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return -1;
}

// Lets go of the non-blocking mode of an open and takes the shared lock of
// a data file that others may not write meanwhile.
int finishContent(int fd)
{
    // With LOCK_NB a conflicting lock fails at once with EWOULDBLOCK instead of waiting, and the
    // file is refused. Any other error but EINTR, such as a file system without locks, leaves the
    // loop and the file is used unlocked.
    while (flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return dropHandle(fd);
        if (errno != EINTR)
            break;
        checkBreak();
    }
    // F_SETFL replaces all the status flags it can change, so they are read first and written back
    // without the one bit.
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
        return dropHandle(fd);
    return fd;
}

bool sameEntry(const struct stat &a, const struct stat &b)
{
    // An inode number is unique only within its file system, so the device must match too.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A buffer size for the reentrant owner lookups.
constexpr size_t OWNER_BUFFER = 16384;

}  // namespace

int hopenContent(const char *path, bool follow)
{
    checkBreak();
    // With O_PATH and O_NOFOLLOW a link at path yields a handle of the link itself, which the type
    // test below answers with ELOOP.
    const int noFollow = follow ? 0 : O_NOFOLLOW;
    // The entry is looked at through a handle that reads nothing before it
    // is opened for reading, so that a FIFO or a device is never opened.
    const int probe = open(path, O_PATH | O_CLOEXEC | noFollow);
    if (probe < 0)
        return -1;
    struct stat looked;
    if (fstat(probe, &looked) != 0)
        return dropHandle(probe);
    if (!S_ISREG(looked.st_mode)) {
        ::close(probe);
        // errno is set after close(), which could overwrite it.
        errno = S_ISLNK(looked.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    char reopen[64];
    // An O_PATH handle cannot be read from. Its /proc entry leads to the very entry probed, even
    // when path has been renamed or replaced since.
    std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", probe);
    int fd = open(reopen, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    // Without /proc the reopen fails with ENOENT and path is resolved a second time. O_NONBLOCK
    // keeps this open from waiting on a FIFO put there meanwhile.
    if (fd < 0 && errno == ENOENT)
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | noFollow);
    ::close(probe);
    if (fd < 0)
        return -1;
    struct stat opened;
    if (fstat(fd, &opened) != 0)
        return dropHandle(fd);
    // The second way of opening may have met another entry, so both its type and its identity are
    // checked again.
    if (!S_ISREG(opened.st_mode) || !sameEntry(looked, opened)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return finishContent(fd);
}

int hopenLinkContent(const char *path, int32_t &length)
{
    checkBreak();
    // readlink() cuts a long target silently and adds no NUL. The extra byte shows the cut: 4095
    // bytes pass, 4096 mean the target is too long.
    char target[MAX_LINK_TARGET + 1];
    const ssize_t got = readlink(path, target, sizeof target);
    if (got < 0)
        return -1;
    if (got > MAX_LINK_TARGET) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = memfd_create("quirn-link", MFD_CLOEXEC);
    if (fd < 0)
        fd = hcreateScratch();
    if (fd < 0)
        return -1;
    // The write leaves the offset behind the target; without the seek a reader would find nothing.
    if (write(fd, target, static_cast<size_t>(got)) != got || lseek(fd, 0, SEEK_SET) != 0)
        return dropHandle(fd);
    length = static_cast<int32_t>(got);
    return fd;
}

int hflistxattr(int fd, char *names, int size)
{
    checkBreak();
    // A negative size would become a huge size_t. Size 0 is allowed and asks only for the length
    // needed.
    if (size < 0)
        return -1;
    const ssize_t length = flistxattr(fd, names, static_cast<size_t>(size));
    return length < 0 ? -1 : static_cast<int>(length);
}

int hfgetxattr(int fd, const char *name, void *value, int size)
{
    checkBreak();
    if (size < 0)
        return -1;
    const ssize_t length = fgetxattr(fd, name, value, static_cast<size_t>(size));
    return length < 0 ? -1 : static_cast<int>(length);
}

int hfsetxattr(int fd, const char *name, const void *value, int size)
{
    checkBreak();
    if (size < 0)
        return -1;
    // Flags 0 create the attribute or replace one already there.
    return fsetxattr(fd, name, value, static_cast<size_t>(size), 0) == 0 ? 0 : -1;
}

bool hidentity(const char *path, uint64_t &fileSystem, uint64_t &inode)
{
    checkBreak();
    struct stat status;
    if (stat(path, &status) != 0)
        return false;
    fileSystem = status.st_dev;
    inode = status.st_ino;
    return true;
}

PathKind hpathKind(const char *path)
{
    checkBreak();
    struct stat status;
    // Every failure of lstat() counts as none, not just a missing entry.
    if (lstat(path, &status) != 0)
        return PathKind::none;
    return S_ISDIR(status.st_mode) ? PathKind::directory : PathKind::other;
}

bool hmayChown()
{
    return geteuid() == 0;
}

// The reference stays valid as long as the book, since an unordered_map does not move its elements
// when it grows and nothing is erased here. A failed lookup is remembered as an empty name.
const std::string &OwnerBook::userName(uint32_t uid)
{
    auto known = users_.find(uid);
    if (known != users_.end())
        return known->second;
    std::string name;
    struct passwd entry;
    struct passwd *found = nullptr;
    std::vector<char> buffer(OWNER_BUFFER);
    // An unknown uid also returns 0, with found left null, so both are tested. pw_name points into
    // buffer and must be copied before that goes.
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        name = found->pw_name;
    return users_.emplace(uid, std::move(name)).first->second;
}

const std::string &OwnerBook::groupName(uint32_t gid)
{
    auto known = groups_.find(gid);
    if (known != groups_.end())
        return known->second;
    std::string name;
    struct group entry;
    struct group *found = nullptr;
    std::vector<char> buffer(OWNER_BUFFER);
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        name = found->gr_name;
    return groups_.emplace(gid, std::move(name)).first->second;
}

bool OwnerBook::userId(const std::string &name, uint32_t &uid)
{
    auto known = userIds_.find(name);
    if (known == userIds_.end()) {
        // 64 bits keep -1 apart from every id: the largest uid, 4294967295, is still positive
        // here.
        int64_t id = -1;
        struct passwd entry;
        struct passwd *found = nullptr;
        std::vector<char> buffer(OWNER_BUFFER);
        if (!name.empty() && getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr)
            id = found->pw_uid;
        known = userIds_.emplace(name, id).first;
    }
    // Remembered misses end here too, and uid keeps the value the caller gave it.
    if (known->second < 0)
        return false;
    uid = static_cast<uint32_t>(known->second);
    return true;
}

bool OwnerBook::groupId(const std::string &name, uint32_t &gid)
{
    auto known = groupIds_.find(name);
    if (known == groupIds_.end()) {
        int64_t id = -1;
        struct group entry;
        struct group *found = nullptr;
        std::vector<char> buffer(OWNER_BUFFER);
        // An empty name is recorded as unknown without asking the host.
        if (!name.empty() && getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr)
            id = found->gr_gid;
        known = groupIds_.emplace(name, id).first;
    }
    if (known->second < 0)
        return false;
    gid = static_cast<uint32_t>(known->second);
    return true;
}

// ---- The destination

Destination::~Destination()
{
    close();
}

void Destination::close()
{
    dropFrom(0);
    if (baseFd_ != -1)
        ::close(baseFd_);
    baseFd_ = -1;
    base_.clear();
}

void Destination::dropFrom(size_t level)
{
    // level is the number of levels to keep: with a, b and c open, dropFrom(1) closes c, then b.
    while (chain_.size() > level) {
        ::close(chain_.back().fd);
        chain_.pop_back();
    }
}

// The base is the user's own path: its links are followed.
bool Destination::openBase(const std::string &base)
{
    close();
    // O_PATH needs no read permission on the directory itself, and the handle still serves the *at
    // calls. An empty base is the current directory.
    baseFd_ = open(base.empty() ? "." : base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (baseFd_ < 0)
        return false;
    // base_ is set only on success; after a failure baseFd_ is -1, so the next reach() tries
    // again.
    base_ = base;
    return true;
}

namespace {

// What stands in the way where a directory could not be opened.
Way blockedWay(int dir, const char *name)
{
    // Only these two errors mean that something other than a directory is there. Others, such as
    // ENOENT or EACCES, go to the caller with errno as it is.
    if (errno != ENOTDIR && errno != ELOOP)
        return Way::unchecked;
    struct stat status;
    if (fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        errno = ENOTDIR;
        return Way::unchecked;
    }
    return S_ISLNK(status.st_mode) ? Way::link : Way::notDirectory;
}

int openDirectoryBelow(int dir, const char *name)
{
    // O_NOFOLLOW covers only the last component, so name must be a single one for no link to be
    // followed.
    return openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

// After "out/a/b/x", the path "out/a/c/y" (from is 4 in both) keeps the handle of a, closes b,
// opens c and leaves name_ as "y".
Way Destination::reach(const char *path, int from, bool makeMissing)
{
    checkBreak();
    const size_t length = std::strlen(path);
    if (from < 0 || static_cast<size_t>(from) > length) {
        errno = EINVAL;
        return Way::unchecked;
    }
    const std::string base(path, static_cast<size_t>(from));
    if ((baseFd_ == -1 || base != base_) && !openBase(base))
        return errno == ENOTDIR ? Way::notDirectory : Way::unchecked;
    const char *cursor = path + from;
    size_t level = 0;
    for (;;) {
        while (*cursor == '/')
            ++cursor;
        const char *end = std::strchr(cursor, '/');
        // What has no '/' behind it is the last component; it is not opened and becomes name_.
        if (end == nullptr)
            break;
        std::string component(cursor, static_cast<size_t>(end - cursor));
        cursor = end;
        if (component == ".")
            continue;
        if (level < chain_.size() && chain_[level].name == component) {
            ++level;
            continue;
        }
        // Deeper levels belong to the earlier path. They must go before dir() is asked, so that it
        // gives the handle of the last level matched.
        dropFrom(level);
        const int parent = dir();
        // A step up would leave the way that the chain records, so it is refused.
        if (component == "..") {
            errno = EINVAL;
            return Way::unchecked;
        }
        int next = openDirectoryBelow(parent, component.c_str());
        // EEXIST means the directory appeared after the first open. The second open applies the
        // same flags, so a link put there is still refused.
        if (next < 0 && errno == ENOENT && makeMissing &&
            (mkdirat(parent, component.c_str(), 0777) == 0 || errno == EEXIST))
            next = openDirectoryBelow(parent, component.c_str());
        if (next < 0)
            return blockedWay(parent, component.c_str());
        chain_.push_back(Level{std::move(component), next});
        ++level;
    }
    // A path that ends higher than the one before leaves levels over: after "out/a/b/x", "out/a/z"
    // closes b here.
    dropFrom(level);
    name_ = cursor;
    return Way::clear;
}

uint16_t hkindAt(int dir, const char *name)
{
    struct stat status;
    // 0 cannot be mistaken for a kind, as the type bits of an existing entry are not all zero.
    if (fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return modeType(status.st_mode);
}

bool hidentityAt(int dir, const char *name, uint64_t &fileSystem, uint64_t &inode)
{
    struct stat status;
    if (fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    fileSystem = status.st_dev;
    inode = status.st_ino;
    return true;
}

namespace {

int makeOne(int dir, const char *aside, const MadeEntry &entry)
{
    const auto permissions = static_cast<mode_t>(entry.mode & 07777);
    // A hard link is settled before the mode is looked at, since it shares the mode of the entry
    // linked to. With flags 0 a symbolic link is itself linked, not its target.
    if (entry.linkDir != -1)
        return linkat(entry.linkDir, entry.linkName.c_str(), dir, aside, 0);
    switch (modeType(entry.mode)) {
    case MODE_LINK:
        return symlinkat(entry.target.c_str(), dir, aside);
    case MODE_FIFO:
        // The umask may take bits from these permissions, here and for devices; hchmodEntry() sets
        // them exactly.
        return mknodat(dir, aside, S_IFIFO | permissions, 0);
    case MODE_CHAR_DEVICE:
        return mknodat(dir, aside, S_IFCHR | permissions, makedev(entry.deviceMajor, entry.deviceMinor));
    case MODE_BLOCK_DEVICE:
        return mknodat(dir, aside, S_IFBLK | permissions, makedev(entry.deviceMajor, entry.deviceMinor));
    default:
        // Regular files, directories and sockets end here.
        errno = EINVAL;
        return -1;
    }
}

}  // namespace

int hmakeEntryAt(int dir, const char *name, const MadeEntry &entry, char *aside, int size)
{
    checkBreak();
    constexpr int TRIES = 64;
    for (int tries = 0; tries < TRIES; tries++) {
        if (!hmakeAsideName(name, aside, size))
            return -1;
        if (makeOne(dir, aside, entry) == 0)
            return 0;
        // Only a name already taken is worth another try; any other error would come back with the
        // next name.
        if (errno != EEXIST)
            break;
    }
    // The last name tried belongs to no entry made here, so it is not handed back.
    aside[0] = '\0';
    return -1;
}

int hopenDirectoryAt(int dir, const char *name)
{
    checkBreak();
    // Opened for reading and not with O_PATH, because fchmod(), fchown() and fsetxattr() refuse an
    // O_PATH handle.
    return openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

int hdup(int fd)
{
    // The new handle shares the file offset and any flock() lock with fd, so the lock lasts until
    // both are closed. Plain dup() would not set close-on-exec.
    return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int hmkdirAt(int dir, const char *name)
{
    checkBreak();
    return mkdirat(dir, name, 0777) == 0 ? 0 : -1;
}

int hreplaceAt(int dir, const char *aside, const char *name)
{
    // Both names are in one directory, so the rename crosses no file system and name has no moment
    // without an entry.
    return renameat(dir, aside, dir, name) == 0 ? 0 : -1;
}

int hunlinkAt(int dir, const char *name)
{
    return unlinkat(dir, name, 0) == 0 ? 0 : -1;
}

int hchownEntry(int fd, int dir, const char *name, uint32_t uid, uint32_t gid)
{
    checkBreak();
    // When fd is given, dir and name are not used.
    if (fd != -1)
        return fchown(fd, uid, gid) == 0 ? 0 : -1;
    return fchownat(dir, name, uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

int hchmodEntry(int fd, int dir, const char *name, uint32_t mode)
{
    checkBreak();
    // The type bits are cut off: 0100644 becomes 0644.
    const auto permissions = static_cast<mode_t>(mode & 07777);
    if (fd != -1)
        return fchmod(fd, permissions) == 0 ? 0 : -1;
    return fchmodat(dir, name, permissions, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

int hmodeEntry(int fd, int dir, const char *name)
{
    struct stat status;
    const int result = fd != -1 ? fstat(fd, &status) : fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW);
    // The mode fits in 16 bits, so a result is never negative and -1 stays free for failure.
    return result == 0 ? static_cast<int>(status.st_mode & 0xFFFF) : -1;
}

int hsetTimesEntry(int fd, int dir, const char *name, int64_t writeSeconds, uint32_t writeNanoseconds,
                   int64_t accessSeconds, uint32_t accessNanoseconds)
{
    checkBreak();
    struct timespec times[2];
    // The host expects the access time first, the reverse of the parameter order.
    times[0].tv_sec = static_cast<time_t>(accessSeconds);
    times[0].tv_nsec = accessNanoseconds == OMIT_TIME ? UTIME_OMIT : static_cast<long>(accessNanoseconds);
    times[1].tv_sec = static_cast<time_t>(writeSeconds);
    times[1].tv_nsec = writeNanoseconds == OMIT_TIME ? UTIME_OMIT : static_cast<long>(writeNanoseconds);
    if (fd != -1)
        return futimens(fd, times) == 0 ? 0 : -1;
    return utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

}  // namespace quirn
