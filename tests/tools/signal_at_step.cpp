// Fault injection for the end-to-end tests, loaded with LD_PRELOAD: the
// first call of the host function that QUIRN_SIGNAL_IN names (rename,
// unlink or fsync) sends the process itself the signal whose number
// QUIRN_SIGNAL_NUMBER holds, then does its work, so the signal arrives at
// that step of putting a new archive copy in place; pread, which only the
// workers of an extraction call, sends it while members decode side by
// side; read sends it at the first read of the file QUIRN_SIGNAL_FILE names
// once its first block has been read, part of the way through packing it.
// Without the variables, the functions are untouched.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readpast.h"

namespace {

// Workers read side by side: the first call alone signals.
std::atomic<bool> signalled{false};

void signalAt(const char *function)
{
    const char *wanted = std::getenv("QUIRN_SIGNAL_IN");
    const char *number = std::getenv("QUIRN_SIGNAL_NUMBER");
    if (wanted == nullptr || number == nullptr || std::strcmp(wanted, function) != 0 || signalled.exchange(true))
        return;
    kill(getpid(), std::atoi(number));
}

template <typename Fn>
Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char *from, const char *to)
{
    signalAt("rename");
    return real<int (*)(const char *, const char *)>("rename")(from, to);
}

extern "C" int unlink(const char *path)
{
    signalAt("unlink");
    return real<int (*)(const char *)>("unlink")(path);
}

extern "C" int fsync(int fd)
{
    signalAt("fsync");
    return real<int (*)(int)>("fsync")(fd);
}

namespace {

// The file named in QUIRN_SIGNAL_FILE is open as fd and read past its start.
bool readsSignalFile(int fd)
{
    return !signalled.load() && quirn::test::readsPastStart(fd, "QUIRN_SIGNAL_FILE");
}

}  // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    if (readsSignalFile(fd))
        signalAt("read");
    return real<ssize_t (*)(int, void *, size_t)>("read")(fd, buffer, count);
}

extern "C" ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    signalAt("pread");
    return real<ssize_t (*)(int, void *, size_t, off_t)>("pread")(fd, buffer, count, offset);
}
