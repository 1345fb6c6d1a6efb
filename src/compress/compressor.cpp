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
    if (encoder_)
        encoder_->setWipe(wipe);
    if (decoder_)
        decoder_->setWipe(wipe);
    encoder_.reset();
    decoder_.reset();
}

Encoder &Compressor::encoder()
{
    if (!encoder_) {
        encoder_ = std::make_unique<Encoder>();
        encoder_->setUnitMode(unitCompressed_);
        encoder_->startUnit();
    }
    return *encoder_;
}

Decoder &Compressor::decoder()
{
    if (!decoder_) {
        decoder_ = std::make_unique<Decoder>();
        decoder_->setUnitMode(unitCompressed_);
        decoder_->startUnit();
    }
    return *decoder_;
}

}  // namespace quirn
