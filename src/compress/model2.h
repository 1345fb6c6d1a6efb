// The match-length model: an order-0 model of the 60 values 0..59 (a match
// of L bytes is coded as L - 5).
#pragma once

#include <cstdint>

namespace quirn {

constexpr int32_t LENGTH_VALUES = 60;

extern int32_t lengthToIndex[LENGTH_VALUES];
extern int32_t indexToLength[LENGTH_VALUES + 1];
extern int32_t lengthFreq[LENGTH_VALUES + 1];
extern int32_t lengthCumFreq[LENGTH_VALUES + 1];

void startLengthModel();
void updateLengthModel(int32_t i);
void encodeLength(int32_t value);
int32_t decodeLength();

}  // namespace quirn
