// Transitional: the compressor under its old free functions, for the callers
// that do not hold an encoder and a decoder yet. They work on the run's
// streams and take the settings from the run's options at each call: unit
// compression from FLAG_UNIT_COMPRESS, progress marks unless FLAG_STEALTH,
// a fresh unit while firstFile is set (cleared after each member), wiping
// from FLAG_CRYPT at release.
#pragma once

#include <cstdint>

namespace quirn {

// Makes the encoder when compress is nonzero, else the decoder; the other
// one is made when it is first needed (err01 when memory runs out).
void initPack(int compress);
// Releases the encoder and the decoder.
void endPack();

// Packs the length bytes of the input stream into the output stream; sets
// isTextOut to 1 for a text member, else 0, and returns the number of code
// bytes written.
int32_t pack(int &isTextOut, int32_t length);

// Unpacks a member of compressedLength code bytes from the input stream into
// length bytes of the output stream; returns 1 when its check bytes are
// right, 0 for a damaged member.
int unpack(int textMember, int32_t compressedLength, int32_t length);

}  // namespace quirn
