#include "system/hostio.h"

#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>

#include "system/error.h"

namespace quirn {

namespace {

// A call cut short by a signal: the run's own calls act on an interrupt
// first.
void interrupted(OnBreak onBreak)
{
    if (onBreak == OnBreak::check)
        checkBreak();
}

// As much of the buffer as the file takes; a full disk or a file-size limit
// stops it. The count written, or -1 on another failure.
int writeWhatFits(int fd, const char *bytes, int count, OnBreak onBreak)
{
    int total = 0;
    while (total < count) {
        const ssize_t put = ::write(fd, bytes + total, static_cast<size_t>(count - total));
        if (put > 0)
            total += static_cast<int>(put);
        else if (put == 0 || errno == ENOSPC || errno == EFBIG)
            break;
        else if (errno == EINTR)
            interrupted(onBreak);
        else
            return -1;
    }
    return total;
}

}  // namespace

int readLoop(int fd, void *buffer, int count, int64_t offset, OnBreak onBreak)
{
    auto *bytes = static_cast<char *>(buffer);
    int total = 0;
    while (total < count) {
        const auto want = static_cast<size_t>(count - total);
        const ssize_t got =
            offset < 0 ? ::read(fd, bytes + total, want) : ::pread(fd, bytes + total, want, offset + total);
        if (got > 0)
            total += static_cast<int>(got);
        else if (got == 0)
            break;
        else if (errno == EINTR)
            interrupted(onBreak);
        else
            return -1;
    }
    return total;
}

int writeLoop(int fd, const void *buffer, int count, OnBreak onBreak)
{
    const auto *bytes = static_cast<const char *>(buffer);
    const int written = writeWhatFits(fd, bytes, count, onBreak);
    if (written < 0 || written == count)
        return written;
    // What is left of the disk may still take part of the rest.
    struct statvfs space;
    if (fstatvfs(fd, &space) != 0)
        return -1;
    const unsigned long long freeBytes = static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
    int rest = count - written;
    if (freeBytes < static_cast<unsigned long long>(rest))
        rest = static_cast<int>(freeBytes);
    const int again = writeWhatFits(fd, bytes + written, rest, onBreak);
    return again < 0 ? -1 : written + again;
}

}  // namespace quirn
