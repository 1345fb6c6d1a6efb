/*
 * Lends out one fixed-size heap buffer for secrets, cleared when taken and overwritten before it
 * goes back to the host.
 */
#include "crypt/workbuffer.h"

#include <cstring>

#include <string.h>

#include "system/error.h"
#include "system/posix.h"

namespace quirn {

void wipeMemory(void *data, size_t length)
{
    explicit_bzero(data, length);
}

void WorkBuffer::take()
{
    // A second call reuses the held buffer, so pointers from data() stay valid.
    if (data_ == nullptr) {
        data_ = static_cast<uint8_t *>(hmalloc(CRYPT_BUFSIZE));
        if (data_ == nullptr)
            error(err01OutOfMemory);
    }
    std::memset(data_, 0, CRYPT_BUFSIZE);
}

void WorkBuffer::release()
{
    if (data_ == nullptr)
        return;
    wipeMemory(data_, CRYPT_BUFSIZE);
    hfree(data_);
    data_ = nullptr;
}

void WorkBuffer::wipe()
{
    if (data_ != nullptr)
        wipeMemory(data_, CRYPT_BUFSIZE);
}

}  // namespace quirn
