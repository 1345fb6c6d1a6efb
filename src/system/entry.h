// Every kind of entry a Linux tree holds, on the host: the type bits of a
// mode, the content of an entry that is added (a regular file's bytes, a
// symbolic link's target; a FIFO or a device is never opened), owners by
// name and number, extended attributes through a handle, and the
// destination of an extraction, reached only through directory handles:
// every directory on a member's way is opened from its parent's handle,
// never through a link, and every entry is made relative to the last one,
// so that no path is resolved twice and nothing is written through a link.
// Like the rest of the host layer these report failure by their result
// (errno says why) and print nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "system/posix.h"

namespace quirn {

// The type bits of a Unix mode.
constexpr uint16_t MODE_TYPE = 0xF000;
constexpr uint16_t MODE_FIFO = 0x1000;
constexpr uint16_t MODE_CHAR_DEVICE = 0x2000;
constexpr uint16_t MODE_DIRECTORY = 0x4000;
constexpr uint16_t MODE_BLOCK_DEVICE = 0x6000;
constexpr uint16_t MODE_REGULAR = 0x8000;
constexpr uint16_t MODE_LINK = 0xA000;
constexpr uint16_t MODE_SOCKET = 0xC000;
// The mode every symbolic link is stored with.
constexpr uint16_t LINK_MODE = MODE_LINK | 0777;
// The longest target a symbolic link can have.
constexpr int MAX_LINK_TARGET = 4095;

inline uint16_t modeType(uint32_t mode)
{
    return static_cast<uint16_t>(mode & MODE_TYPE);
}
// A kind other than a regular file or a directory: stored with its type in
// a UNIX attribute record whatever the options.
inline bool isSpecialKind(uint32_t mode)
{
    const uint16_t type = modeType(mode);
    return type == MODE_LINK || type == MODE_FIFO || type == MODE_CHAR_DEVICE || type == MODE_BLOCK_DEVICE;
}
inline bool isDeviceKind(uint32_t mode)
{
    return modeType(mode) == MODE_CHAR_DEVICE || modeType(mode) == MODE_BLOCK_DEVICE;
}

// Opens the regular file path for reading, denying others write access as
// a data file is opened; follow: a link at path is followed (else it is
// refused, ELOOP). Anything that is not a regular file when it is opened is
// refused without being opened for reading (EINVAL), so that a FIFO or a
// device put in a file's place meanwhile is never read. -1 on failure.
int hopenContent(const char *path, bool follow);

// A handle from which the target of the symbolic link path can be read, as
// a file's content; length is the target's length. -1 on failure.
int hopenLinkContent(const char *path, int32_t &length);

// Extended attributes through a handle, as hlistxattr, hgetxattr and
// hsetxattr do by path; also on a directory opened for reading.
int hflistxattr(int fd, char *names, int size);
int hfgetxattr(int fd, const char *name, void *value, int size);
int hfsetxattr(int fd, const char *name, const void *value, int size);

// The file system and inode of path, links followed; false when it cannot
// be looked at.
bool hidentity(const char *path, uint64_t &fileSystem, uint64_t &inode);

// What path names exactly as written: nothing, a directory, or another
// entry (a symbolic link as the last component counts as one, not as what
// it leads to, unless the path ends in '/').
enum class PathKind { none, directory, other };
PathKind hpathKind(const char *path);

// Whether the run may give entries any owner (the effective user is root).
bool hmayChown();

// The names of owners and the numbers of names on this host, each looked
// up once.
class OwnerBook {
public:
    // The name of a user or a group; empty when the host has none.
    const std::string &userName(uint32_t uid);
    const std::string &groupName(uint32_t gid);
    // The number of the user or group of that name; false when the host
    // has none.
    bool userId(const std::string &name, uint32_t &uid);
    bool groupId(const std::string &name, uint32_t &gid);

private:
    std::unordered_map<uint32_t, std::string> users_;
    std::unordered_map<uint32_t, std::string> groups_;
    std::unordered_map<std::string, int64_t> userIds_;
    std::unordered_map<std::string, int64_t> groupIds_;
};

// What extraction makes in place of a file: the kind by its mode's type
// bits (a FIFO, a character or block device) with a device's numbers, a
// symbolic link with its target, or a hard link to an entry.
struct MadeEntry {
    uint16_t mode = 0;
    uint32_t deviceMajor = 0;
    uint32_t deviceMinor = 0;
    std::string target;  // a link's target
    int linkDir = -1;    // a hard link: the directory of the entry linked to
    std::string linkName;
};

// The destination tree of an extraction. The base (the part of a path
// before the destination's own members, as the user typed it) is opened as
// any path; below it each directory is opened from its parent's handle
// without following a link. The way to the last directory reached stays
// open, so that the members of one directory walk no path.
class Destination {
public:
    Destination() = default;
    ~Destination();
    Destination(const Destination &) = delete;
    Destination &operator=(const Destination &) = delete;

    // Opens the directories of path past its first from bytes (a closing
    // '/' ends the path without a last component). clear: every directory
    // is there and open, and dir() and name() give the last one and the
    // last component. link: one of them is a symbolic link; notDirectory:
    // something else; unchecked: it could not be opened (errno says why;
    // ENOENT when a directory is missing). With makeMissing, missing
    // directories are made on the way (mkdirat), with the default
    // permissions.
    Way reach(const char *path, int from, bool makeMissing = false);
    int dir() const { return chain_.empty() ? baseFd_ : chain_.back().fd; }
    const char *name() const { return name_.c_str(); }

    // Closes every handle: the tree may have changed under them in ways
    // that matter (a new run, the base changed).
    void close();

private:
    struct Level {
        std::string name;
        int fd;
    };
    bool openBase(const std::string &base);
    void dropFrom(size_t level);

    std::string base_;
    int baseFd_ = -1;
    std::vector<Level> chain_;
    std::string name_;
};

// The type bits of the entry name in dir, not followed; 0 when there is
// none or it cannot be looked at.
uint16_t hkindAt(int dir, const char *name);
// The file system and inode of the entry name in dir, not followed; false
// when there is none.
bool hidentityAt(int dir, const char *name, uint64_t &fileSystem, uint64_t &inode);

// Makes the entry beside name in dir, under a fresh name that goes to
// aside (size bytes): 0, or -1 (a device without the privilege: EPERM).
int hmakeEntryAt(int dir, const char *name, const MadeEntry &entry, char *aside, int size);

// Opens the directory name in dir for its attributes to be set, never
// through a link; -1 on failure.
int hopenDirectoryAt(int dir, const char *name);
// A second handle of the open file or directory fd, -1 on failure.
int hdup(int fd);
// Makes the directory name in dir; 0 or -1.
int hmkdirAt(int dir, const char *name);
// Puts the entry aside in dir in the place of name, in one step.
int hreplaceAt(int dir, const char *aside, const char *name);
// Removes the entry name from dir (not a directory); 0 or -1.
int hunlinkAt(int dir, const char *name);

// Owner, permissions and times of an entry made by extraction: through its
// handle fd when it has one (-1: the entry name in dir, which is never
// followed). Each returns 0 or -1.
int hchownEntry(int fd, int dir, const char *name, uint32_t uid, uint32_t gid);
int hchmodEntry(int fd, int dir, const char *name, uint32_t mode);
// The mode of such an entry, -1 when it cannot be looked at.
int hmodeEntry(int fd, int dir, const char *name);
// Times in seconds and nanoseconds; a time whose nanoseconds are OMIT_TIME
// is left as it is.
constexpr uint32_t OMIT_TIME = 0x3FFFFFFE;
int hsetTimesEntry(int fd, int dir, const char *name, int64_t writeSeconds, uint32_t writeNanoseconds,
                   int64_t accessSeconds, uint32_t accessNanoseconds);

}  // namespace quirn
