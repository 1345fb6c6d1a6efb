// The adaptive models of a coded stream: the literal model (bytes and the
// match marker), and three order-0 models for match lengths (a match of L
// bytes is coded as L - 5, values 0..59), the distance's bits above the low
// seven (256 >> windowSize values, fixed when the model is started) and its
// low seven bits. The distance models adapt slowly at first and faster once
// enough bytes have been coded since the models were started; a text member
// leaves the low-distance model as it is.
#pragma once

#include <cstdint>

#include "compress/arithdecoder.h"
#include "compress/arithencoder.h"
#include "compress/listsearch.h"
#include "compress/literalmodel.h"
#include "compress/order0model.h"

namespace quirn {

constexpr int32_t LENGTH_VALUES = 60;
constexpr int32_t HIGH_POS_VALUES = 256;
constexpr int32_t LOW_POS_VALUES = 128;

class ModelSet {
public:
    void setWipe(bool wipe) { literals_.setWipe(wipe); }

    // Starts every model for a new stream, the high-distance model with
    // 256 >> windowSize values, and the byte count (was startModels).
    void start(int32_t windowSize);
    // Starts the low-distance model alone: in unit compression it restarts
    // for every member (was startLowPosModel).
    void startLowDistances() { lowDistances_.start(LOW_POS_VALUES); }

    // Counts count more bytes coded; counting stops above 39999.
    void countBytes(int32_t count)
    {
        if (byteCount_ <= BYTE_COUNT_STOP)
            byteCount_ += count;
    }

    void encodeLiteral(ArithEncoder &coder, int32_t symbol) { literals_.encode(coder, symbol); }
    template <CodePath path = CodePath::generic>
    [[gnu::always_inline]] int32_t decodeLiteral(ArithDecoder &coder)
    {
        return literals_.decode<path>(coder);
    }
    void encodeLength(ArithEncoder &coder, int32_t value) { updateLength(lengths_.encode(coder, value)); }
    [[gnu::always_inline]] int32_t decodeLength(ArithDecoder &coder)
    {
        const int32_t i = lengths_.decode(coder);
        const int32_t value = lengths_.valueAt(i);
        updateLength(i);
        return value;
    }
    void encodeHighDistance(ArithEncoder &coder, int32_t value)
    {
        updateHighDistance(highDistances_.encode(coder, value));
    }
    [[gnu::always_inline]] int32_t decodeHighDistance(ArithDecoder &coder)
    {
        const int32_t i = highDistances_.decode(coder);
        const int32_t value = highDistances_.valueAt(i);
        updateHighDistance(i);
        return value;
    }
    void encodeLowDistance(ArithEncoder &coder, int32_t value, bool text);
    [[gnu::always_inline]] int32_t decodeLowDistance(ArithDecoder &coder, bool text)
    {
        const int32_t i = lowDistances_.decode(coder);
        const int32_t value = lowDistances_.valueAt(i);
        if (!text)
            updateLowDistance(i);
        return value;
    }

    // The update steps of the order-0 models, for index i.
    void updateLength(int32_t i) { lengths_.update(i, LENGTH_INCREMENT, LENGTH_LIMIT); }
    void updateHighDistance(int32_t i)
    {
        const int32_t increment = (byteCount_ <= 19999) ? 2 : 5;
        highDistances_.update(i, increment, 16383 - increment);
    }
    void updateLowDistance(int32_t i)
    {
        const int32_t increment = (byteCount_ <= 29999) ? 1 : 10;
        lowDistances_.update(i, increment, 16383 - increment);
    }

    const LiteralModel &literals() const { return literals_; }
    const Order0Model &lengths() const { return lengths_; }
    const Order0Model &highDistances() const { return highDistances_; }
    const Order0Model &lowDistances() const { return lowDistances_; }
    int32_t byteCount() const { return byteCount_; }

private:
    static constexpr int32_t BYTE_COUNT_STOP = 39999;
    static constexpr int32_t LENGTH_INCREMENT = 10;
    static constexpr int32_t LENGTH_LIMIT = 16373;

    LiteralModel literals_;
    Order0Model lengths_;
    Order0Model highDistances_;
    Order0Model lowDistances_;
    // Bytes coded since the models were started (was modelByteCount).
    int32_t byteCount_ = 0;
};

}  // namespace quirn
