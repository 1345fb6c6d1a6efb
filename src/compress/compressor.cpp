/*
 * Makes each coder on first request through one shared template and remembers the archive's unit
 * mode, so a coder made after startArchive begins its unit just like one that already existed.
 */
#include "compress/compressor.h"

namespace quirn {

void Compressor::setUp(bool pack, bool unpack)
{
    if (pack)
        encoder();
    if (unpack)
        decoder();
}

void Compressor::startArchive(bool unitCompressed)
{
    unitCompressed_ = unitCompressed;
    if (encoder_) {
        encoder_->setUnitMode(unitCompressed);
        encoder_->startUnit();
    }
    if (decoder_) {
        decoder_->setUnitMode(unitCompressed);
        decoder_->startUnit();
    }
}

void Compressor::release(bool wipe)
{
    // The wipe setting must reach the coders before the resets below, because their tables are
    // released, and wiped, with them.
    if (encoder_)
        encoder_->setWipe(wipe);
    if (decoder_)
        decoder_->setWipe(wipe);
    encoder_.reset();
    decoder_.reset();
}

// A coder made at its first use starts a unit of the archive's kind.
template <typename Coder>
Coder &Compressor::made(std::unique_ptr<Coder> &coder)
{
    if (!coder) {
        coder = std::make_unique<Coder>();
        coder->setUnitMode(unitCompressed_);
        coder->startUnit();
    }
    return *coder;
}

Encoder &Compressor::encoder()
{
    return made(encoder_);
}

Decoder &Compressor::decoder()
{
    return made(decoder_);
}

}  // namespace quirn
