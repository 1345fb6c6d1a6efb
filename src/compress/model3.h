// The high-distance model: an order-0 model of the distance's bits above the
// low seven, with noHighPos values (256 >> windowSize, fixed when the model
// is started). It adapts slowly at first and faster once 20000 bytes have
// been coded.
#pragma once

#include <cstdint>

namespace quirn {

constexpr int32_t HIGH_POS_VALUES = 256;

extern int32_t noHighPos;
extern int32_t highPosToIndex[HIGH_POS_VALUES];
extern int32_t indexToHighPos[HIGH_POS_VALUES + 1];
extern int32_t highPosFreq[HIGH_POS_VALUES + 1];
extern int32_t highPosCumFreq[HIGH_POS_VALUES + 1];

void startHighPosModel();
void updateHighPosModel(int32_t i);
void encodeHighPos(int32_t value);
int32_t decodeHighPos();

}  // namespace quirn
