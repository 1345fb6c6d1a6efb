// The standard streams as the archive: standard output taken for the bytes
// of an archive written to "-", while everything the program shows goes to
// standard error; standard input read as an archive.
#pragma once

#include <cstdint>

namespace quirn {

// The handle of standard input.
constexpr int STANDARD_INPUT = 0;

// A second handle of standard output, kept by the archive (closed on the
// programs the run starts); -1 when none is left.
int hduplicateStandardOutput();
// The file system and inode of the regular file that a handle writes;
// false for anything else (a pipe, a terminal).
bool hregularFileOf(int fd, uint64_t &fileSystem, uint64_t &inode);
// What is written to standard output from now on goes to standard error
// (the caller flushes what it buffered for standard output first).
bool hjoinStandardOutputToError();

}  // namespace quirn
