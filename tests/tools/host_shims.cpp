// Host calls changed for the end-to-end tests, loaded with LD_PRELOAD.
// QUIRN_READ_FAILS names a file: every read of it fails (EIO) once its
// first block has been read, as a disk that fails part of the way through
// the file. QUIRN_FIXED_RANDOM set: getrandom gives the same bytes in every
// run, so that two runs that encrypt write the same archive. Without the
// variables, the functions are untouched.
#include <dlfcn.h>
#include <errno.h>
#include <sys/types.h>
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

std::atomic<uint32_t> randomState{12345};

}  // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t count)
{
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
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<unsigned char>((randomState.fetch_add(0x9E3779B9u) * 2654435761u) >> 24);
    return static_cast<ssize_t>(length);
}
