// The run's compressor: the encoder of the commands that pack and the
// decoder of those that unpack. Each is made when the command is known, or
// at its first use.
#pragma once

#include <memory>

#include "compress/decoder.h"
#include "compress/encoder.h"

namespace quirn {

class Compressor {
public:
    // Makes the encoder (pack) and the decoder (unpack) a command needs;
    // err01OutOfMemory when memory runs out.
    void setUp(bool pack, bool unpack);

    // The next member of each starts a new compression unit, in unit mode
    // when the archive is one.
    void startArchive(bool unitCompressed);

    // Both are released, wiped first with wipe; the next use makes them anew.
    void release(bool wipe);

    Encoder &encoder();
    Decoder &decoder();

private:
    template <typename Coder>
    Coder &made(std::unique_ptr<Coder> &coder);

    std::unique_ptr<Encoder> encoder_;
    std::unique_ptr<Decoder> decoder_;
    bool unitCompressed_ = false;
};

}  // namespace quirn
