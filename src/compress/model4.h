// The low-distance model: an order-0 model of the distance's low seven bits.
// It stands still for text members. In unit compression it alone restarts
// for every member.
#pragma once

#include <cstdint>

namespace quirn {

constexpr int32_t LOW_POS_VALUES = 128;

extern int32_t lowPosToIndex[LOW_POS_VALUES];
extern int32_t indexToLowPos[LOW_POS_VALUES + 1];
extern int32_t lowPosFreq[LOW_POS_VALUES + 1];
extern int32_t lowPosCumFreq[LOW_POS_VALUES + 1];

void startLowPosModel();
void updateLowPosModel(int32_t i);
void encodeLowPos(int32_t value);
int32_t decodeLowPos();

}  // namespace quirn
