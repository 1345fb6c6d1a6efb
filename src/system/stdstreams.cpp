#include "system/stdstreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace quirn {

int hduplicateStandardOutput()
{
    return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

bool hjoinStandardOutputToError()
{
    std::fflush(stdout);
    return dup2(STDERR_FILENO, STDOUT_FILENO) != -1;
}

}  // namespace quirn
