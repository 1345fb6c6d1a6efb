// Memory from the host, each request acting on an interrupt first.
#include "system/hostmemory.h"

#include <cstdlib>

#include "system/error.h"

namespace quirn {

void *hmalloc(size_t size)
{
    checkBreak();
    return std::malloc(size);
}

void *hcalloc(size_t count, size_t size)
{
    checkBreak();
    return std::calloc(count, size);
}

void hfree(void *block)
{
    std::free(block);
}

}  // namespace quirn
