// Archive security: the work buffer, passwords, and the wiping of key
// material at the end of every run.
#pragma once

#include <cstdint>

namespace quirn {

// The security work buffer; its first 256 bytes also hold the cipher's
// constants while a hash runs.
extern uint8_t *cryptBuffer;

// Sets the security state up for the run.
void initCrypt();

// Clears keys, passwords and cipher state; safe to call at any time, also
// more than once and from the error routine.
void endCrypt();

}  // namespace quirn
