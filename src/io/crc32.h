// CRC-32 of the IEEE polynomial (reflected 0xEDB88320), as zlib computes
// it: the check of a member's original bytes that -E adds to each packed
// member (tag 1045).
#pragma once

#include <cstdint>

namespace quirn {

struct Crc32 {
    // The CRC of the bytes added since the last reset, final form.
    uint32_t value = 0;

    void reset() { value = 0; }
    // Adds length bytes.
    void update(const uint8_t *data, int length);
};

}  // namespace quirn
