// Host calls changed for the end-to-end tests, loaded with LD_PRELOAD.
// QUIRN_READ_FAILS names a file: every read of it fails (EIO) once its
// first block has been read, as a disk that fails part of the way through
// the file. QUIRN_READ_HOLDS names a file and QUIRN_READ_GATE a path: a read
// of the file from its first QUIRN_READ_HOLD_AT bytes on (past its first
// block without it) waits while the gate exists, so that a test sees what
// the program shows part of the way through the file.
// QUIRN_FIXED_RANDOM set: getrandom gives the same bytes in every
// run, so that two runs that encrypt write the same archive (also when one
// of them makes more files than the other).
// QUIRN_FIXED_TIME set to a number of seconds: time() gives that time, so
// that two runs that sign write the same signatures. Without the
// variables, the functions are untouched.
#include <dlfcn.h>
#include <errno.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "readpast.h"

namespace {

template <typename Fn>
Fn real(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool failsAfterFirstBlock(int fd)
{
    return quirn::test::readsPastStart(fd, "QUIRN_READ_FAILS");
}

void waitAtGate(int fd)
{
    const char *gate = std::getenv("QUIRN_READ_GATE");
    if (gate == nullptr || !quirn::test::readsPastStart(fd, "QUIRN_READ_HOLDS"))
        return;
    const char *at = std::getenv("QUIRN_READ_HOLD_AT");
    if (at != nullptr && lseek(fd, 0, SEEK_CUR) < std::atoll(at))
        return;
    const timespec pause{0, 10 * 1000 * 1000};
    while (access(gate, F_OK) == 0)
        nanosleep(&pause, nullptr);
}

// Draws of a few bytes (the random characters of the names of files made
// beside others) and longer ones (the random blocks and initial vectors of
// the cipher) run on sequences of their own: runs that name files in
// other numbers still draw the same keys.
constexpr size_t NAME_DRAW = 8;
std::atomic<uint32_t> nameState{54321};
std::atomic<uint32_t> randomState{12345};

}  // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
    waitAtGate(fd);
    if (failsAfterFirstBlock(fd)) {
        errno = EIO;
        return -1;
    }
    return real<ssize_t (*)(int, void *, size_t)>("read")(fd, buffer, count);
}

extern "C" ssize_t getrandom(void *buffer, size_t length, unsigned int flags)
{
    if (std::getenv("QUIRN_FIXED_RANDOM") == nullptr)
        return real<ssize_t (*)(void *, size_t, unsigned int)>("getrandom")(buffer, length, flags);
    auto *bytes = static_cast<unsigned char *>(buffer);
    std::atomic<uint32_t> &state = length <= NAME_DRAW ? nameState : randomState;
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((state.fetch_add(0x9E3779B9u) * 2654435761u) >> 24);
    return static_cast<ssize_t>(length);
}

extern "C" time_t time(time_t *result)
{
    const char *fixed = std::getenv("QUIRN_FIXED_TIME");
    if (fixed == nullptr)
        return real<time_t (*)(time_t *)>("time")(result);
    const auto now = static_cast<time_t>(std::strtoll(fixed, nullptr, 10));
    if (result != nullptr)
        *result = now;
    return now;
}
