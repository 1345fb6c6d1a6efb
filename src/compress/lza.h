// The LZ77 packer and unpacker. Every position of a member is coded either
// as a literal byte or as a match of 6 to 64 bytes copied from the last
// 32768 bytes (the window); literals, match markers, lengths and distances
// go through the adaptive models and the arithmetic coder. Four check bytes
// follow every member's data in the coded stream and are verified on
// unpacking. A match is searched among the earlier positions of one of 8192
// hash chains, keyed on the next three bytes.
#pragma once

#include <cstdint>

namespace quirn {

constexpr int32_t TEXT_BUFFER_SIZE = 32768;
constexpr int32_t LOOKAHEAD_SIZE = 64;
constexpr int32_t HASH_CHAINS = 8192;
constexpr int32_t CHECK_BYTES = 4;

// The window, with positions 0..63 mirrored behind it (both sides).
extern uint8_t *textBuffer;
// The packer's ring of the next 64 bytes, each stored at k and k + 64.
extern uint8_t *lookAheadBuffer;

// Allocates the window, and with compress nonzero the packer's tables, then
// the models; err01 when memory runs out. Called once per run.
void initPack(int compress);
// Releases what initPack allocated, wiped first when encryption is in use.
void endPack();

// Compresses the length bytes of the file open as _inFD into the output
// stream; sets isTextOut to 1 for a text member, else 0, and returns the
// number of code bytes written.
int32_t pack(int &isTextOut, int32_t length);

// Decompresses a member of compressedLength code bytes from the input
// stream into length bytes of the output stream; returns 1 when its check
// bytes are right, 0 for a damaged member.
int unpack(int textMember, int32_t compressedLength, int32_t length);

}  // namespace quirn
