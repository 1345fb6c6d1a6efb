// The host layer for Linux: the file, directory, time and console services
// the rest of the program relies on, with the contracts of an OS/2 host
// (directory searches whose wildcards ignore case, an attribute byte,
// sharing modes) where Linux keeps them; paths are used exactly as written. Functions report failure by their return value and print
// nothing; the caller chooses the message. Every call acts on a pending
// interrupt (checkBreak, system/error.h) before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quirn {

struct ErrorInfo;

// Open-mode words.
constexpr int OPEN_ACCESS_READONLY = 0x0000;
constexpr int OPEN_ACCESS_WRITEONLY = 0x0001;
constexpr int OPEN_ACCESS_READWRITE = 0x0002;
constexpr int OPEN_SHARE_DENYREADWRITE = 0x0010;
constexpr int OPEN_SHARE_DENYWRITE = 0x0020;
constexpr int OPEN_SHARE_DENYREAD = 0x0030;
constexpr int OPEN_SHARE_DENYNONE = 0x0040;
constexpr int OPEN_FLAGS_SEQUENTIAL = 0x0100;
constexpr int OPEN_FLAGS_RANDOM = 0x0200;
constexpr int OPEN_FLAGS_RANDOMSEQUENTIAL = 0x0300;

// Positioning origins.
constexpr int FILE_BEGIN = 0;
constexpr int FILE_CURRENT = 1;
constexpr int FILE_END = 2;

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

// Console size in characters: 80 by 25, or in the 16-bit program the
// terminal's size.
struct ScreenSize {
    int width = 80;
    int height = 25;
};

// Files. Handles are ints, -1 for none.
int hopen(const char *path, int mode);
int hcreat(const char *path, int mode);
int hclose(int fd);
// Results of the opens below besides a handle and -1.
constexpr int HOST_IN_USE = -2;  // another run held the lock all through the wait
constexpr int HOST_EXISTS = -3;  // the name is taken
// Opens path as hopen does, but waits up to waitMilliseconds for a lock
// that another run holds (HOST_IN_USE when it is not had in time), and
// holds it on the file the name refers to: when another run put a new file
// in its place or deleted it meanwhile, the handle is dropped and the name
// opened again.
int hopenLocked(const char *path, int mode, int waitMilliseconds);
// Creates path as a new file, never over anything of that name
// (HOST_EXISTS) and never through a link. A file created with a lock holds
// it before any other run can open it by its name.
int hcreateNew(const char *path, int mode);
// Creates the file that is to take path's place once it is complete (see
// hreplace): path itself, exclusively, when nothing has that name; else a
// new file under a name made in path's directory, created exclusively and
// never through a link, whose path goes to aside (size bytes), which is
// left empty in the first case. -1 when path is a directory or a file this
// process may not write, or nothing can be created.
int hcreateReplacement(const char *path, int mode, char *aside, int size);
// The same relative to the directory handle dir, for the last component
// name: an extraction's files, made in directories reached through handles.
int hcreateReplacementAt(int dir, const char *name, int mode, char *aside, int size);
int hcreateNewAt(int dir, const char *name, int mode);
// A name made beside path in its directory (".qrn" and random letters and
// digits), which nothing is likely to have; false when it does not fit.
bool hmakeAsideName(const char *path, char *aside, int size);
// Closes a handle without acting on an interrupt: for owners that let go
// of their files while the run is already ending.
int hrelease(int fd);
int hread(int fd, void *buffer, int count);
int hwrite(int fd, const void *buffer, int count);
// Positions are 64 bits wide: files and archives pass 2 GiB and 4 GiB.
int64_t hlseek(int fd, int64_t offset, int origin);
int64_t htell(int fd);
int htruncate(int fd);
int hmkdir(const char *path, int mode);
int hunlink(const char *path);
int hrename(const char *oldPath, const char *newPath);
int hchmod(const char *path, int attributes);
// Sets the permission bits of path to mode & 07777 exactly, no umask.
int hsetmode(const char *path, int mode);
// Flushes what was written to the file down to the disk.
int hsync(int fd);
// Puts the file newPath in the place of oldPath in one step: oldPath names
// the new file at once, and there is no moment without a file of that name.
// Acts on no interrupt, so that it can run while interrupts are held.
int hreplace(const char *newPath, const char *oldPath);

// Times: 32-bit calendar times (seconds from 1970, unsigned), set to the
// second. Linux keeps no settable creation time: setCreationTime sets
// nothing and returns 0.
int setOneOfFileTimes(const char *path, int32_t time, int which);
int setFileTime(const char *path, int32_t time);
int setAccessTime(const char *path, int32_t time);
int setCreationTime(const char *path, int32_t time);

// Directory searches: 1 when an entry was found, else 0. findEnd after every
// findFirst. Wildcards '*' and '?' match ignoring case ("*.*" takes every
// name); a last component without wildcards finds exactly that name.
// Without FIND_AS_IS a search follows links and reports regular files and
// directories only.
int findFirst(const char *pattern, int attributes, FILEINFO *info);
int findNext(FILEINFO *info);
void findEnd(FILEINFO *info);

// Extended attributes of a path, symbolic links followed, by their host
// names ("user.NAME"). hlistxattr fills names with the NUL-terminated names
// and returns their total length; hgetxattr copies a value of at most size
// bytes and returns its length; hsetxattr sets a value and returns 0. Each
// returns -1 on failure, also on a file system that keeps none.
int hlistxattr(const char *path, char *names, int size);
int hgetxattr(const char *path, const char *name, void *value, int size);
int hsetxattr(const char *path, const char *name, const void *value, int size);

// Other services.
int isSameFile(const char *pathA, const char *pathB);
// The current time, seconds since 1970.
uint32_t hnow();
// The date order of the country settings: 0 month/day/year, 1
// day/month/year, 2 year/month/day.
int getCountry();
// Splits a time stamp (seconds since 1970, no time-zone adjustment) into the
// three date numbers in the order of dateFormat (the year as two digits),
// and the time of day.
void splitTimeStamp(uint32_t time, int dateFormat, int &d1, int &d2, int &d3, int &hour, int &minute,
                    int &second);
ScreenSize getScreenSize();
// Standard input and standard output are both a terminal: someone is there
// to press a key at a pause.
bool isConsole();
// Standard output is a terminal, where progress marks can be drawn.
bool isTerminalOutput();
int hgetch();
// Reads one typed line of at most size - 1 characters (the rest of a longer
// line is dropped), without its line end; ends the run like the interrupt
// key at the end of input.
void hgetline(char *buffer, int size);
// Fills buffer with length bytes from the host's random source.
void getHostRandom(void *buffer, size_t length);
int queryFilesystemType(const char *path);
// What stands on the way to path's last component, past its first from
// bytes (the destination, whose own links are followed as the user meant):
// clear when each directory is a real one or does not exist yet (from there
// on nothing exists); a symbolic link; something that is no directory (a
// file); or unchecked when the way could not be looked at (errno says why,
// see stopAtHostLimit).
enum class Way { clear, link, notDirectory, unchecked };
Way hcheckWay(const char *path, int from);

// For the caller of a host call that has just failed: the error that names
// the limit of the process or of the host it met, when the failure came
// from one rather than from the path (err50: no more files may be open,
// err01: no memory); nullptr otherwise, for the caller's own message.
const ErrorInfo *hostLimit();
// Ends the run with that error, when there is one.
void stopAtHostLimit();
void *hmalloc(size_t size);
// A block of count zeroed elements; pages of it never written may stay
// unused memory.
void *hcalloc(size_t count, size_t size);
void *hrealloc(void *block, size_t size);
void hfree(void *block);

// A scratch file without a name in $TMPDIR or /tmp, open for reading and
// writing, that goes when it is closed (-1 when none can be made); the
// packing workers keep large members in it.
int hcreateScratch();
// The number of files the process may hold open at once (its soft limit).
int hopenFileLimit();
// Whether the process may write the open file up to its present end: no
// file-size limit lies below it.
bool hwritableToEnd(int fd);

// Installs progBreak (system/error.h) as the handler of the interrupt key
// (SIGINT, SIGTERM, SIGHUP, without restarting interrupted calls; one that
// the run inherits as ignored stays ignored) and ignores SIGXFSZ, so that a
// file-size limit acts like a full disk, and SIGPIPE, so that a closed pipe
// on standard output is a failed write, not the end of a change half done.
void installBreakHandler();

// Holds the interrupt signals back (they stay pending) while the run puts
// things in order, and lets them through again.
void holdBreaks();
void releaseBreaks();

// Interrupts held back for the object's lifetime.
class HeldBreaks {
public:
    HeldBreaks() { holdBreaks(); }
    ~HeldBreaks() { releaseBreaks(); }
    HeldBreaks(const HeldBreaks &) = delete;
    HeldBreaks &operator=(const HeldBreaks &) = delete;
};

}  // namespace quirn
