/*
 * Codes and decodes the small part of a match distance. Both directions look the index up with the
 * counts as they are, then adapt them unless isText is set, so the two ends stay in step.
 */
#include "compress/model4.h"

#include "compress/model.h"
#include "compress/unpack.h"

namespace quirn {

int32_t lowPosToIndex[LOW_POS_VALUES];
int32_t indexToLowPos[LOW_POS_VALUES + 1];
int32_t lowPosFreq[LOW_POS_VALUES + 1];
int32_t lowPosCumFreq[LOW_POS_VALUES + 1];

namespace {

Order0Model lowPosModel = {lowPosToIndex, indexToLowPos, lowPosFreq, lowPosCumFreq, LOW_POS_VALUES};

}  // namespace

void startLowPosModel()
{
    startOrder0(lowPosModel, LOW_POS_VALUES);
}

void updateLowPosModel(int32_t i)
{
    const int32_t increment = (modelByteCount <= 29999) ? 1 : 10;
    updateOrder0(lowPosModel, i, increment, 16383 - increment);
}

void encodeLowPos(int32_t value)
{
    const int32_t i = encodeOrder0(lowPosModel, value);
    if (isText == 0)
        updateLowPosModel(i);
}

int32_t decodeLowPos()
{
    const int32_t i = decodeOrder0(lowPosCumFreq, LOW_POS_VALUES);
    // Read before the update, which gets the same index table through lowPosModel.
    const int32_t value = indexToLowPos[i];
    if (isText == 0)
        updateLowPosModel(i);
    return value;
}

}  // namespace quirn
