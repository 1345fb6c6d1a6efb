// Memory that holds secrets: wiping it, and the work buffer of the security
// state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quirn {

constexpr int CRYPT_BUFSIZE = 8580;

// Clears memory in a way the compiler may not leave out.
void wipeMemory(void *data, size_t length);

// The security work buffer (was cryptBuffer), taken from the host's memory
// for a run. While a hash runs, its first 256 bytes keep the cipher's
// constants; while an exponentiation runs, it holds the images of the
// multiplicand and the modulus.
class WorkBuffer {
public:
    WorkBuffer() = default;
    ~WorkBuffer() { release(); }
    WorkBuffer(const WorkBuffer &) = delete;
    WorkBuffer &operator=(const WorkBuffer &) = delete;

    // Takes the buffer unless it is held (err01OutOfMemory when the host has no memory
    // for it) and clears it.
    void take();
    // Wipes and frees the buffer; nothing when none is held.
    void release();
    // Wipes the whole buffer, if one is held.
    void wipe();
    // nullptr while no buffer is held.
    uint8_t *data() const { return data_; }

private:
    uint8_t *data_ = nullptr;
};

}  // namespace quirn
