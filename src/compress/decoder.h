// The LZ77 decoder: unpacks a member's code bytes from an input stream into
// its bytes on an output stream, and checks the member's check bytes.
#pragma once

#include <cstdint>

#include "compress/arithdecoder.h"
#include "compress/codepath.h"
#include "compress/hosttable.h"
#include "compress/lza.h"
#include "compress/modelset.h"
#include "io/fastio.h"

namespace quirn {

class Decoder {
public:
    // Allocates the window and the models (err01OutOfMemory when memory runs out); they
    // are released with the decoder, wiped first when wiping is on.
    Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Unit compression: the members are one compression unit.
    void setUnitMode(bool unit) { unitMode_ = unit; }
    // The next member starts the unit afresh; unpacking a member clears it.
    // A new decoder starts with it set.
    void startUnit() { unitStart_ = true; }
    // Progress marks on the console given, or none for nullptr.
    void setProgress(Console *console) { marks_.enable(console); }
    void setWipe(bool wipe);
    // The loops run on the generic path even where the processor has the
    // wide one.
    void useGenericPath() { path_ = CodePath::generic; }

    // Resets the output stream and unpacks a member of compressedLength code
    // bytes from the input stream into length bytes of the output stream;
    // returns 1 when its check bytes are right, 0 for a damaged member.
    int unpack(InStream &in, OutStream &out, bool textMember, int64_t compressedLength, int64_t length);

    const ModelSet &models() const { return models_; }

private:
    class DecodedBytes;

    bool copyMatch(ArithDecoder &coder, DecodedBytes &bytes, int32_t length, bool text);
    // unpack on one path: the loop is the same source, compiled for each.
    template <CodePath path>
    int unpackMember(InStream &in, OutStream &out, bool textMember, int64_t compressedLength, int64_t length);
    int unpackGeneric(InStream &in, OutStream &out, bool textMember, int64_t compressedLength, int64_t length);
#if QUIRN_WIDE_PATH
    [[gnu::target("arch=x86-64-v3")]] int unpackWide(InStream &in, OutStream &out, bool textMember,
                                                     int64_t compressedLength, int64_t length);
#endif

    // The window (was textBuffer).
    HostTable<uint8_t> window_;
    ModelSet models_;
    ProgressMarks marks_;
    CodePath path_ = hostCodePath();
    int32_t position_ = 0;  // the next position in the window's ring (was bufIndex)
    bool unitMode_ = false;
    bool unitStart_ = true;  // (was firstFile)
};

}  // namespace quirn
