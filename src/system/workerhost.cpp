#include "system/workerhost.h"

#include <cerrno>
#include <pthread.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quirn {

namespace {

// As much of the buffer as the file takes; a full disk or a file-size limit
// stops it. The count written, or -1 on another failure.
int writeWhatFits(int fd, const char *bytes, int count)
{
    int total = 0;
    while (total < count) {
        const ssize_t put = ::write(fd, bytes + total, static_cast<size_t>(count - total));
        if (put > 0)
            total += static_cast<int>(put);
        else if (put == 0 || errno == ENOSPC || errno == EFBIG)
            break;
        else if (errno != EINTR)
            return -1;
    }
    return total;
}

}  // namespace

int workerReadAt(int fd, void *buffer, int count, int64_t offset)
{
    auto *bytes = static_cast<char *>(buffer);
    int total = 0;
    while (total < count) {
        const ssize_t got = ::pread(fd, bytes + total, static_cast<size_t>(count - total), offset + total);
        if (got > 0)
            total += static_cast<int>(got);
        else if (got == 0)
            break;
        else if (errno != EINTR)
            return -1;
    }
    return total;
}

int workerWrite(int fd, const void *buffer, int count)
{
    const auto *bytes = static_cast<const char *>(buffer);
    const int written = writeWhatFits(fd, bytes, count);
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
    const int again = writeWhatFits(fd, bytes + written, rest);
    return again < 0 ? -1 : written + again;
}

void workerDiscard(int fd, const char *path)
{
    ::close(fd);
    ::unlink(path);
}

SignalsHeld::SignalsHeld()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved_);
}

SignalsHeld::~SignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace quirn
