#include "compress/order0model.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quirn {

namespace {

// Adds increment to cum[0..count-1], eight entries at a time where the
// host has 128-bit vectors; the last eight may reach past them (never past
// the table), and those past add nothing.
void raiseCumulative(uint16_t *cum, int32_t count, int32_t increment)
{
#if defined(__SSE2__)
    const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i add = _mm_set1_epi16(static_cast<int16_t>(increment));
    for (int32_t j = 0; j < count; j += 8) {
        auto *eight = reinterpret_cast<__m128i *>(cum + j);
        const __m128i within = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(count - j)), lanes);
        _mm_storeu_si128(eight, _mm_add_epi16(_mm_loadu_si128(eight), _mm_and_si128(within, add)));
    }
#else
    for (int32_t j = 0; j < count; j++)
        cum[j] = static_cast<uint16_t>(cum[j] + increment);
#endif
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
