// Memory of the host; each request acts on an interrupt first.
#pragma once

#include <cstddef>

namespace quirn {

void *hmalloc(size_t size);
// A block of count zeroed elements; pages of it never written may stay
// unused memory.
void *hcalloc(size_t count, size_t size);
void hfree(void *block);

}  // namespace quirn
