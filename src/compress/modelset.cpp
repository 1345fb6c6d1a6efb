/*
 * Starts a stream's models together with the byte count that picks their update steps, and codes
 * low distances without learning from text members.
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

void ModelSet::encodeLowDistance(ArithEncoder &coder, int32_t value, bool text)
{
    const int32_t i = lowDistances_.encode(coder, value);
    if (!text)
        updateLowDistance(i);
}

}  // namespace quirn
