// Directory searches on Linux: wildcards that ignore case, an entry's
// status as an attribute byte, calendar times and the facts of the host.
#include "system/hostsearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "system/error.h"
#include "system/hostpath.h"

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

}  // namespace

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

}  // namespace quirn
