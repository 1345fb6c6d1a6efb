// Stored members: a file's bytes kept as they are, followed by their CRC-16
// as a big-endian word.
#pragma once

#include <cstdint>

namespace quirn {

// Bytes of a stored member's check value.
constexpr int32_t STORED_CRC_BYTES = 2;

// Copies the file open as _inFD, to its end, into the output stream as
// stored data. isTextOut becomes 1 when at least 48 of the file's first 50
// bytes (all of them in a shorter file) are printable, tab, line feed or
// carriage return, else 0. Returns the bytes put out: the data plus 2.
int32_t store(int &isTextOut);

// Copies a stored member of length bytes (data and check value) from the
// input stream to the output stream, reading nothing past the member's end.
// Returns 1 when the check value matches, 0 when it does not or the data
// ends early.
int unstore(int32_t length);

}  // namespace quirn
