// Random bytes from the host's source.
#include "system/hostrandom.h"

#include <sys/random.h>

#include <cerrno>

#include "system/error.h"

namespace quirn {

void getHostRandom(void *buffer, size_t length)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (length > 0) {
        // A signal can cut a large request short, so the loop asks again for what is left.
        ssize_t got = getrandom(bytes, length, 0);
        if (got < 0) {
            if (errno != EINTR)
                fileError();
            // Nothing was delivered, so bytes and length stay as they are for the retry.
            checkBreak();
            continue;
        }
        bytes += got;
        length -= static_cast<size_t>(got);
    }
}

}  // namespace quirn
