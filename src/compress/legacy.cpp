/*
 * Routes the free pack and unpack functions to a single encoder and decoder kept in a
 * function-local static. Each call copies the current flags into the object, runs it on the run's
 * streams and clears firstFile, which both directions share. After endPack a later call builds new
 * objects.
 */
#include "compress/legacy.h"

#include <memory>

#include "compress/decoder.h"
#include "compress/encoder.h"
#include "front/cli.h"
#include "io/fastio.h"

namespace quirn {

namespace {

struct Compressor {
    std::unique_ptr<Encoder> encoder;
    std::unique_ptr<Decoder> decoder;
};

// Transitional: the run's one compressor, until the archive code holds its
// own encoder and decoder.
Compressor &compressor()
{
    static Compressor instance;
    return instance;
}

Encoder &encoder()
{
    std::unique_ptr<Encoder> &encoder = compressor().encoder;
    if (!encoder)
        encoder = std::make_unique<Encoder>();
    return *encoder;
}

Decoder &decoder()
{
    std::unique_ptr<Decoder> &decoder = compressor().decoder;
    if (!decoder)
        decoder = std::make_unique<Decoder>();
    return *decoder;
}

}  // namespace

void initPack(int compress)
{
    // Called only to construct the object, so its tables are allocated here and not at the first
    // member.
    if (compress)
        encoder();
    else
        decoder();
}

void endPack()
{
    const bool wipe = (flags & FLAG_CRYPT) != 0;
    Compressor &instance = compressor();
    if (instance.encoder)
        instance.encoder->setWipe(wipe);
    if (instance.decoder)
        instance.decoder->setWipe(wipe);
    // The wipe setting must be in place by now, as the tables read it in their destructors.
    instance.encoder.reset();
    instance.decoder.reset();
}

int32_t pack(int &isTextOut, int32_t length)
{
    Encoder &packer = encoder();
    packer.setUnitMode((flags & FLAG_UNIT_COMPRESS) != 0);
    packer.setProgress(!(flags & FLAG_STEALTH));
    // With firstFile at 0, a newly made encoder still starts a fresh unit by its own initial
    // setting.
    if (firstFile)
        packer.startUnit();
    Streams &streams = theStreams();
    const int32_t packed = packer.pack(streams.in, streams.out, length, isTextOut);
    firstFile = 0;
    return packed;
}

int unpack(int textMember, int32_t compressedLength, int32_t length)
{
    Decoder &unpacker = decoder();
    unpacker.setUnitMode((flags & FLAG_UNIT_COMPRESS) != 0);
    unpacker.setProgress(!(flags & FLAG_STEALTH));
    if (firstFile)
        unpacker.startUnit();
    Streams &streams = theStreams();
    const int result = unpacker.unpack(streams.in, streams.out, textMember != 0, compressedLength, length);
    // Cleared even when result is 0 for a damaged member.
    firstFile = 0;
    return result;
}

}  // namespace quirn
