/*
 * Keeps the frequencies and two-level cumulative counts of an adaptive model. start numbers the
 * values and rebuild derives the counts; update then adjusts them in place and calls rebuild just
 * after a halving.
 */
#include "compress/order0model.h"

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quirn {

namespace {

// Adds increment to cum[0..count-1] (count 0..16), eight entries at a time
// where the host has 128-bit vectors.
void raiseSixteen(uint16_t *cum, int32_t count, int32_t increment)
{
#if defined(__SSE2__)
    const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i add = _mm_set1_epi16(static_cast<int16_t>(increment));
    // A lane gets the increment when count exceeds its number: count 5 changes entries 0 to 4. The
    // others are written back unchanged, so sixteen entries must exist at cum even for count 0.
    const __m128i first = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(count)), lanes);
    const __m128i second = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(count - 8)), lanes);
    auto *low = reinterpret_cast<__m128i *>(cum);
    auto *high = reinterpret_cast<__m128i *>(cum + 8);
    _mm_storeu_si128(low, _mm_add_epi16(_mm_loadu_si128(low), _mm_and_si128(first, add)));
    _mm_storeu_si128(high, _mm_add_epi16(_mm_loadu_si128(high), _mm_and_si128(second, add)));
#else
    for (int32_t j = 0; j < count; j++)
        cum[j] = static_cast<uint16_t>(cum[j] + increment);
#endif
}

}  // namespace

void Order0Model::rebuild()
{
    int32_t running = 0;
    for (int32_t b = OUTER - 1; b >= BLOCKS; b--)
        outer_[b] = 0;
    // With 20 values at frequency 1, outer_[0] is 5 (indices 16 to 20) and inner_[3] is 12, so
    // cum(3) is 17.
    for (int32_t i = BLOCKS * BLOCK - 1; i >= 0; i--) {
        if (i % BLOCK == BLOCK - 1)
            outer_[i / BLOCK] = static_cast<uint16_t>(running);
        inner_[i] = static_cast<uint16_t>(running - outer_[i / BLOCK]);
        if (i <= size_)
            running += freq_[i];
    }
    total_ = running;
}

void Order0Model::start(int32_t size)
{
    size_ = size;
    for (int32_t v = 0; v < size; v++) {
        valueToIndex_[v] = v + 1;
        indexToValue_[v + 1] = v;
    }
    for (int32_t i = 0; i <= size; i++)
        freq_[i] = 1;
    freq_[0] = 0;
    rebuild();
}

void Order0Model::update(int32_t i, int32_t increment, int32_t limit)
{
    if (total_ > limit) {
        // Rounding up keeps a frequency of 1 at 1, so no value loses its share, and leaves
        // freq_[0] at 0.
        for (int32_t j = size_; j >= 0; j--)
            freq_[j] = (freq_[j] + 1) / 2;
        rebuild();
    }
    int32_t k = i;
    // freq_[0] is 0, so the walk ends at index 1 at the latest.
    while (freq_[k] == freq_[k - 1])
        k--;
    // Both frequencies are equal, so swapping the values leaves the counts right.
    if (k < i) {
        const int32_t valueK = indexToValue_[k];
        const int32_t valueI = indexToValue_[i];
        indexToValue_[k] = valueI;
        indexToValue_[i] = valueK;
        valueToIndex_[valueI] = k;
        valueToIndex_[valueK] = i;
    }
    freq_[k] += increment;
    const int32_t block = k / BLOCK;
    // For k = 20 these calls raise outer_[0] and inner_[16] to inner_[19].
    raiseSixteen(outer_, block, increment);
    raiseSixteen(inner_ + block * BLOCK, k - block * BLOCK, increment);
    total_ += increment;
}

}  // namespace quirn
