#include "compress/order0model.h"

namespace quirn {

namespace {

// Adds increment to cum[0..count-1], four entries at a time where it can.
void raiseCumulative(int32_t *cum, int32_t count, int32_t increment)
{
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        cum[j] += increment;
        cum[j + 1] += increment;
        cum[j + 2] += increment;
        cum[j + 3] += increment;
    }
    for (; j < count; j++)
        cum[j] += increment;
}

}  // namespace

void Order0Model::start(int32_t size)
{
    size_ = size;
    for (int32_t v = 0; v < size; v++) {
        valueToIndex_[v] = v + 1;
        indexToValue_[v + 1] = v;
    }
    for (int32_t i = 0; i <= size; i++) {
        freq_[i] = 1;
        cum_[i] = size - i;
    }
    freq_[0] = 0;
}

void Order0Model::update(int32_t i, int32_t increment, int32_t limit)
{
    if (cum_[0] > limit) {
        int32_t running = 0;
        for (int32_t j = size_; j >= 0; j--) {
            freq_[j] = (freq_[j] + 1) / 2;
            cum_[j] = running;
            running += freq_[j];
        }
    }
    int32_t k = i;
    while (freq_[k] == freq_[k - 1])
        k--;
    if (k < i) {
        const int32_t valueK = indexToValue_[k];
        const int32_t valueI = indexToValue_[i];
        indexToValue_[k] = valueI;
        indexToValue_[i] = valueK;
        valueToIndex_[valueI] = k;
        valueToIndex_[valueK] = i;
    }
    freq_[k] += increment;
    raiseCumulative(cum_, k, increment);
}

}  // namespace quirn
