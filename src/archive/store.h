// Stored members: a file's bytes kept as they are, followed by their CRC-16
// as a big-endian word.
#pragma once

#include <cstdint>

namespace quirn {

class Console;
struct Crc16;
class InStream;
class OutStream;

// Bytes of a stored member's check value.
constexpr int32_t STORED_CRC_BYTES = 2;

// Copies the file read by file, from its position to its end but at most
// length bytes (the length its directory entry gave: a file that grows
// meanwhile is kept as it was then, as a packed one is), into out as stored
// data, the check value taken in crc. isTextOut becomes 1 when at least 48
// of the file's first 50 bytes (all of them in a shorter file) are
// printable, tab, line feed or carriage return, else 0. With marks, an 'O'
// is shown there for every 4096 bytes. Returns the bytes put out: the data
// plus 2.
int64_t store(InStream &file, OutStream &out, Crc16 &crc, Console *marks, int64_t length, int &isTextOut);

// Copies a stored member of length bytes (data and check value) from in to
// out, reading nothing past the member's end; the check value is taken in
// crc. With marks, an 'O' is shown there for every 4096 bytes. True when the
// check value matches, false when it does not or the data ends early (a
// length beyond the archive's end is damage, whatever its size).
bool unstore(InStream &in, OutStream &out, Crc16 &crc, Console *marks, uint32_t length);

// The same for a member whose file is fileLength bytes long: its data must
// be that long with its check value behind it, else the member is damaged
// (false) whatever the check value says; what the data holds is copied
// either way. An empty member has no data at all.
bool unstoreMember(InStream &in, OutStream &out, Crc16 &crc, Console *marks, int64_t length, int64_t fileLength);

}  // namespace quirn
