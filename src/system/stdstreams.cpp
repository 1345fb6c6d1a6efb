/*
 * Standard output's target can be kept under a second descriptor, provided that is done before
 * descriptor 1 is redirected to standard error.
 */
#include "system/stdstreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quirn {

int hduplicateStandardOutput()
{
    // The search for a free number starts at 3.
    return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

bool hregularFileOf(int fd, uint64_t &fileSystem, uint64_t &inode)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    fileSystem = status.st_dev;
    inode = status.st_ino;
    return true;
}

bool hjoinStandardOutputToError()
{
    return dup2(STDERR_FILENO, STDOUT_FILENO) != -1;
}

}  // namespace quirn
