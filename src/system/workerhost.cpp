/*
 * Gives worker threads file reads and writes through the shared loops, always with OnBreak::retry,
 * and hands failures back as return values. Beside these stand a memory probe, exclusive file
 * creation with its cleanup, and a scoped signal mask.
 */
#include "system/workerhost.h"

#include <cerrno>
#include <pthread.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include "system/hostio.h"

namespace quirn {

int workerReadAt(int fd, void *buffer, int count, int64_t offset)
{
    return readLoop(fd, buffer, count, offset, OnBreak::retry);
}

int workerRead(int fd, void *buffer, int count)
{
    // The offset -1 selects the file's own position.
    return readLoop(fd, buffer, count, -1, OnBreak::retry);
}

bool workerWriteAll(int fd, const void *buffer, int count)
{
    return writeLoop(fd, buffer, count, OnBreak::retry) == count;
}

int workerWrite(int fd, const void *buffer, int count)
{
    return writeLoop(fd, buffer, count, OnBreak::retry);
}

// The probe takes the room as address space and gives it back at once: a
// limit on the process's memory (ulimit -v) refuses it as it would refuse
// the worker.
bool roomForWorker()
{
    // Stays 0 when the default attributes cannot be had, so the probe then covers WORKER_MEMORY
    // alone.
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

int workerCreateAt(int dir, const char *name)
{
    return ::openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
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
    // Restoring the saved mask, not unblocking everything, keeps nested holds working: the inner
    // one leaves signals blocked. The mask is per thread, so destruction belongs on the
    // constructing thread.
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace quirn
