// Files of the host: opened, created and replaced with the sharing modes
// of an OS/2 host, read, written, positioned, renamed and deleted; scratch
// files; the limits of the process.
#pragma once

#include <cstdint>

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
// Creates the file that is to take the place of name, in the directory of
// the handle dir, once it is complete (see hreplace): name itself,
// exclusively, when nothing has that name; else a new file under a name
// made beside it, created exclusively and never through a link, which goes
// to aside (size bytes), left empty in the first case. -1 when name is a
// directory or a file this process may not write, or nothing can be
// created. An extraction's files are made so, in directories reached
// through handles.
int hcreateReplacementAt(int dir, const char *name, int mode, char *aside, int size);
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
int hunlink(const char *path);
int hrename(const char *oldPath, const char *newPath);
int hchmod(const char *path, int attributes);
// Flushes what was written to the file down to the disk.
int hsync(int fd);
// Puts the file newPath in the place of oldPath in one step: oldPath names
// the new file at once, and there is no moment without a file of that name.
// Acts on no interrupt, so that it can run while interrupts are held.
int hreplace(const char *newPath, const char *oldPath);

int isSameFile(const char *pathA, const char *pathB);
int queryFilesystemType(const char *path);

// What stands on the way to a path's last component below a destination
// (whose own links are followed as the user meant): clear when each
// directory is a real one or does not exist yet (from there on nothing
// exists); a symbolic link; something that is no directory (a file); or
// unchecked when the way could not be looked at (errno says why, see
// stopAtHostLimit).
enum class Way { clear, link, notDirectory, unchecked };

// For the caller of a host call that has just failed: the error that names
// the limit of the process or of the host it met, when the failure came
// from one rather than from the path (err50TooManyOpenFiles: no more files may be open,
// err01OutOfMemory: no memory); nullptr otherwise, for the caller's own message.
const ErrorInfo *hostLimit();
// Ends the run with that error, when there is one.
void stopAtHostLimit();

// A scratch file without a name in $TMPDIR or /tmp, open for reading and
// writing, that goes when it is closed (-1 when none can be made); the
// packing workers keep large members in it.
int hcreateScratch();
// The number of files the process may hold open at once (its soft limit).
int hopenFileLimit();
// Whether the process may write the open file up to its present end: no
// file-size limit lies below it.
bool hwritableToEnd(int fd);

}  // namespace quirn
