/*
 * Holds the steps that couple the order-0 models to the arithmetic coder. A decode finds an index
 * with the current counts, maps it to a value and then updates; an encode likewise codes before it
 * updates, so both ends see the same counts for a symbol.
 */
#include "compress/modelset.h"

namespace quirn {

void ModelSet::start(int32_t windowSize)
{
    literals_.start();
    highDistances_.start(HIGH_POS_VALUES >> windowSize);
    lowDistances_.start(LOW_POS_VALUES);
    lengths_.start(LENGTH_VALUES);
    byteCount_ = 0;
}

int32_t ModelSet::decodeLength(ArithDecoder &coder)
{
    const int32_t i = lengths_.decode(coder);
    // The value is fetched first because the update can swap index i with a lower one.
    const int32_t value = lengths_.valueAt(i);
    updateLength(i);
    return value;
}

void ModelSet::updateHighDistance(int32_t i)
{
    // Limit plus increment is 16383, so an update cannot push the total higher: 16378 + 5.
    const int32_t increment = (byteCount_ <= 19999) ? 2 : 5;
    highDistances_.update(i, increment, 16383 - increment);
}

int32_t ModelSet::decodeHighDistance(ArithDecoder &coder)
{
    const int32_t i = highDistances_.decode(coder);
    const int32_t value = highDistances_.valueAt(i);
    updateHighDistance(i);
    return value;
}

void ModelSet::updateLowDistance(int32_t i)
{
    const int32_t increment = (byteCount_ <= 29999) ? 1 : 10;
    lowDistances_.update(i, increment, 16383 - increment);
}

void ModelSet::encodeLowDistance(ArithEncoder &coder, int32_t value, bool text)
{
    const int32_t i = lowDistances_.encode(coder, value);
    if (!text)
        updateLowDistance(i);
}

int32_t ModelSet::decodeLowDistance(ArithDecoder &coder, bool text)
{
    const int32_t i = lowDistances_.decode(coder);
    const int32_t value = lowDistances_.valueAt(i);
    if (!text)
        updateLowDistance(i);
    return value;
}

}  // namespace quirn
