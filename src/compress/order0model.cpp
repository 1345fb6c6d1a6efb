#include "compress/order0model.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quirn {

namespace {

// Adds increment to cum[0..count-1], eight entries at a time where the
// host has 128-bit vectors.
void raiseCumulative(uint16_t *cum, int32_t count, int32_t increment)
{
    int32_t j = 0;
#if defined(__SSE2__)
    const __m128i add = _mm_set1_epi16(static_cast<int16_t>(increment));
    for (; j + 8 <= count; j += 8) {
        auto *eight = reinterpret_cast<__m128i *>(cum + j);
        _mm_storeu_si128(eight, _mm_add_epi16(_mm_loadu_si128(eight), add));
    }
#endif
    for (; j < count; j++)
        cum[j] = static_cast<uint16_t>(cum[j] + increment);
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
        cum_[i] = static_cast<uint16_t>(size - i);
    }
    freq_[0] = 0;
}

void Order0Model::update(int32_t i, int32_t increment, int32_t limit)
{
    if (cum_[0] > limit) {
        int32_t running = 0;
        for (int32_t j = size_; j >= 0; j--) {
            freq_[j] = (freq_[j] + 1) / 2;
            cum_[j] = static_cast<uint16_t>(running);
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
