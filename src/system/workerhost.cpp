#include "system/workerhost.h"

#include <cerrno>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <fcntl.h>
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

// Reads count bytes through readSome(to, want, done), which reads at most
// want bytes into to after done bytes have come; what was read, short at
// the end of the file, or -1 on a host failure.
template <typename ReadSome>
int readAll(void *buffer, int count, ReadSome readSome)
{
    auto *bytes = static_cast<char *>(buffer);
    int total = 0;
    while (total < count) {
        const ssize_t got = readSome(bytes + total, count - total, total);
        if (got > 0)
            total += static_cast<int>(got);
        else if (got == 0)
            break;
        else if (errno != EINTR)
            return -1;
    }
    return total;
}

}  // namespace

int workerReadAt(int fd, void *buffer, int count, int64_t offset)
{
    return readAll(buffer, count, [fd, offset](char *to, int want, int done) {
        return ::pread(fd, to, static_cast<size_t>(want), offset + done);
    });
}

int workerRead(int fd, void *buffer, int count)
{
    return readAll(buffer, count,
                   [fd](char *to, int want, int) { return ::read(fd, to, static_cast<size_t>(want)); });
}

bool workerWriteAll(int fd, const void *buffer, int count)
{
    return writeWhatFits(fd, static_cast<const char *>(buffer), count) == count;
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

// The probe takes the room as address space and gives it back at once: a
// limit on the process's memory (ulimit -v) refuses it as it would refuse
// the worker.
bool roomForWorker()
{
    size_t stack = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    }
    const size_t size = stack + WORKER_MEMORY;
    void *room = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return false;
    ::munmap(room, size);
    return true;
}

void workerDiscard(int fd, int dir, const char *name)
{
    ::close(fd);
    ::unlinkat(dir, name, 0);
    ::close(dir);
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
