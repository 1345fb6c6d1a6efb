// The read and write loops under every host transfer: the run's own calls
// (hread, hwrite), which act on an interrupt that cut a call short, and the
// workers' calls, which only try again.
#pragma once

#include <cstdint>

namespace quirn {

// What an interrupted call does before it tries again.
enum class OnBreak { retry, check };

// Reads count bytes from the file's position on, or, with offset not
// negative, at offset (the file's own position left alone, so that several
// threads can read one handle); returns what was read, short at the end of
// the file, or -1 on a host failure.
int readLoop(int fd, void *buffer, int count, int64_t offset, OnBreak onBreak);

// Writes count bytes as far as the file takes them: a full disk or a
// file-size limit stops it short, with what still fits of the rest written;
// returns the count written, or -1 on another host failure.
int writeLoop(int fd, const void *buffer, int count, OnBreak onBreak);

}  // namespace quirn
