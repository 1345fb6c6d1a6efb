// Random bytes of the host.
#pragma once

#include <cstddef>

namespace quirn {

// Fills buffer with length bytes from the host's random source.
void getHostRandom(void *buffer, size_t length);

}  // namespace quirn
