/*
 * Codes and decodes one part of a match distance through the shared order-0 routines, on global
 * tables that highPosModel ties together. Both directions use the current counts for a value and
 * adapt them afterwards.
 */
#include "compress/model3.h"

#include "compress/model.h"
#include "compress/unpack.h"

namespace quirn {

int32_t noHighPos = HIGH_POS_VALUES;
int32_t highPosToIndex[HIGH_POS_VALUES];
int32_t indexToHighPos[HIGH_POS_VALUES + 1];
int32_t highPosFreq[HIGH_POS_VALUES + 1];
int32_t highPosCumFreq[HIGH_POS_VALUES + 1];

namespace {

Order0Model highPosModel = {highPosToIndex, indexToHighPos, highPosFreq, highPosCumFreq, HIGH_POS_VALUES};

}  // namespace

void startHighPosModel()
{
    // Set before the start because decoding searches just this many indices; windowSize 1 gives
    // 128.
    noHighPos = HIGH_POS_VALUES >> windowSize;
    startOrder0(highPosModel, noHighPos);
}

void updateHighPosModel(int32_t i)
{
    // The limit moves with the increment, for instance 16383 - 5 = 16378.
    const int32_t increment = (modelByteCount <= 19999) ? 2 : 5;
    updateOrder0(highPosModel, i, increment, 16383 - increment);
}

void encodeHighPos(int32_t value)
{
    updateHighPosModel(encodeOrder0(highPosModel, value));
}

int32_t decodeHighPos()
{
    const int32_t i = decodeOrder0(highPosCumFreq, noHighPos);
    const int32_t value = indexToHighPos[i];
    updateHighPosModel(i);
    return value;
}

}  // namespace quirn
