// Directory searches of the host, whose wildcards ignore case, and the
// record they fill: an attribute byte, calendar times and the facts of the
// host.
#pragma once

#include <cstdint>
#include <memory>

namespace quirn {

// The attribute byte.
constexpr uint8_t FILE_READONLY = 0x01;
constexpr uint8_t FILE_HIDDEN = 0x02;
constexpr uint8_t FILE_SYSTEM = 0x04;
constexpr uint8_t FILE_DIRECTORY = 0x10;
constexpr uint8_t FILE_ARCHIVED = 0x20;

// Search bits beyond the attribute byte. FIND_AS_IS: entries are reported
// as what they are, symbolic links, FIFOs, devices and sockets included,
// never followed. FIND_FOLLOW (with FIND_AS_IS): links are followed, and
// only a link that leads nowhere is reported as a link.
constexpr int FIND_AS_IS = 0x100;
constexpr int FIND_FOLLOW = 0x200;

// Host state of a directory search, owned by the FILEINFO that started it.
struct FindState;
struct FindCloser {
    void operator()(FindState *state) const;
};
// An open search; it is closed when its record goes.
using FindHandle = std::unique_ptr<FindState, FindCloser>;

// What the host tells of an entry beyond the OS/2 record: its owner, its
// exact times, a device's numbers, and where it lives (its file system and
// inode, and how many names it has), for hard links and directory loops.
struct EntryFacts {
    uint32_t uid = 0;
    uint32_t gid = 0;
    int64_t writeSeconds = 0;
    uint32_t writeNanoseconds = 0;
    int64_t accessSeconds = 0;
    uint32_t accessNanoseconds = 0;
    uint32_t deviceMajor = 0;
    uint32_t deviceMinor = 0;
    uint64_t fileSystem = 0;
    uint64_t inode = 0;
    uint64_t links = 0;
};

// The record filled by a directory search. It owns the search it started
// (moved, never copied), so a search that an error leaves open is closed.
struct FILEINFO {
    int32_t fTime = 0;       // calendar time of the last write
    int64_t fSize = 0;       // length in bytes
    char fName[256] = {};    // the entry's name
    uint8_t fAttr = 0;       // attribute byte
    uint16_t mode = 0;       // the Unix mode: file type and permission bits
    FindHandle hdir;         // the search, for findNext and findEnd
    int32_t eaSize = 0;      // total size of the entry's extended attributes
    int32_t createTime = 0;  // calendar time
    int32_t accessTime = 0;  // calendar time
    // The times (TIME_ bits) that lay outside the u32 range of calendar
    // times and were clamped to 1970-01-01 or 2106-02-07.
    uint8_t clampedTimes = 0;
    EntryFacts facts;
};

constexpr uint8_t TIME_WRITE = 0x01;
constexpr uint8_t TIME_ACCESS = 0x02;
constexpr uint8_t TIME_CREATE = 0x04;

// Directory searches: 1 when an entry was found, else 0. findEnd after every
// findFirst. Wildcards '*' and '?' match ignoring case ("*.*" takes every
// name); a last component without wildcards finds exactly that name.
// Without FIND_AS_IS a search follows links and reports regular files and
// directories only.
int findFirst(const char *pattern, int attributes, FILEINFO *info);
int findNext(FILEINFO *info);
void findEnd(FILEINFO *info);

}  // namespace quirn
