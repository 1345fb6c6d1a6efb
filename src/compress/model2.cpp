/*
 * Codes match lengths with one adaptive table; both directions update it only after coding, so
 * encoder and decoder counts stay equal.
 */
#include "compress/model2.h"

#include "compress/model.h"
#include "compress/unpack.h"

namespace quirn {

int32_t lengthToIndex[LENGTH_VALUES];
int32_t indexToLength[LENGTH_VALUES + 1];
int32_t lengthFreq[LENGTH_VALUES + 1];
int32_t lengthCumFreq[LENGTH_VALUES + 1];

namespace {

constexpr int32_t LENGTH_INCREMENT = 10;
constexpr int32_t LENGTH_LIMIT = 16373;

Order0Model lengthModel = {lengthToIndex, indexToLength, lengthFreq, lengthCumFreq, LENGTH_VALUES};

}  // namespace

void startLengthModel()
{
    startOrder0(lengthModel, LENGTH_VALUES);
}

void updateLengthModel(int32_t i)
{
    updateOrder0(lengthModel, i, LENGTH_INCREMENT, LENGTH_LIMIT);
}

void encodeLength(int32_t value)
{
    updateLengthModel(encodeOrder0(lengthModel, value));
}

int32_t decodeLength()
{
    const int32_t i = decodeOrder0(lengthCumFreq, lengthModel.size);
    // Read before the update, which may swap indices: in a fresh model value 2 moves from index 3
    // to 1, leaving value 0 at 3.
    const int32_t value = indexToLength[i];
    updateLengthModel(i);
    return value;
}

}  // namespace quirn
