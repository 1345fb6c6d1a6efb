// For the preloaded test tools: whether a read of a handle is a read of the
// file a variable names, past the file's first block.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quirn::test {

// fd is open on a file whose name (without its directory) the variable
// holds, and its position is past the file's start.
inline bool readsPastStart(int fd, const char *variable)
{
    const char *wanted = std::getenv(variable);
    if (wanted == nullptr || lseek(fd, 0, SEEK_CUR) <= 0)
        return false;
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = '\0';
    const char *name = std::strrchr(path, '/');
    return std::strcmp(name != nullptr ? name + 1 : path, wanted) == 0;
}

}  // namespace quirn::test
