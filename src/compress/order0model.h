// An adaptive order-0 model of up to 257 values. Every frequency table of
// the compressor uses one cumulative convention: a model of N values numbers
// them by index 1..N, cum[i] is the sum of the frequencies of the indices
// above i, so cum[N] = 0, cum[0] is the total and index i owns cum[i] up to
// cum[i-1]. Indices stay sorted so that frequencies mostly fall with the
// index; freq[0] is always 0. Totals stay at or below 16383.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compress/arithdecoder.h"
#include "compress/arithencoder.h"

namespace quirn {

constexpr int32_t ORDER0_MAX_VALUES = 257;

class Order0Model {
public:
    // Values 0..size-1, every one at frequency 1: total size.
    void start(int32_t size);

    // Adds increment to index i: halves all frequencies first when the total
    // is above limit, then moves i to the first index of its run of equal
    // frequencies.
    void update(int32_t i, int32_t increment, int32_t limit);

    // Codes value with the current counts and returns its index; the caller
    // updates the model.
    int32_t encode(ArithEncoder &coder, int32_t value) const
    {
        const int32_t i = valueToIndex_[value];
        coder.encode(cum_[0], cum_[i - 1], cum_[i]);
        return i;
    }

    // Decodes one index; the caller maps it to its value and updates the
    // model.
    int32_t decode(ArithDecoder &coder) const
    {
        const int32_t total = cum_[0];
        const int32_t i = 1 + firstNotAbove(cum_ + 1, coder.target(total));
        coder.narrow(total, cum_[i - 1], cum_[i]);
        return i;
    }

    int32_t size() const { return size_; }
    int32_t indexOf(int32_t value) const { return valueToIndex_[value]; }
    int32_t valueAt(int32_t i) const { return indexToValue_[i]; }
    int32_t freq(int32_t i) const { return freq_[i]; }
    int32_t cum(int32_t i) const { return cum_[i]; }

private:
    // Entries a search may read past the last count.
    static constexpr int32_t READ_AHEAD = 16;

    // The first of the counts from cum on that is not above target; the
    // counts fall strictly down to a 0 at index size_.
    static int32_t firstNotAbove(const uint16_t *cum, int32_t target)
    {
#if defined(__SSE2__)
        // Sixteen counts at a time: the counts are at most 16383, so signed
        // comparisons do.
        const __m128i key = _mm_set1_epi16(static_cast<int16_t>(target));
        for (int32_t j = 0;; j += 16) {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cum + j));
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cum + j + 8));
            const __m128i above = _mm_packs_epi16(_mm_cmpgt_epi16(first, key), _mm_cmpgt_epi16(second, key));
            const uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(above));
            if (mask != 0xFFFF)
                return j + std::countr_zero(~mask);
        }
#else
        int32_t j = 0;
        while (cum[j] > target)
            j++;
        return j;
#endif
    }

    int32_t size_ = 0;
    int32_t valueToIndex_[ORDER0_MAX_VALUES] = {};
    int32_t indexToValue_[ORDER0_MAX_VALUES + 1] = {};
    int32_t freq_[ORDER0_MAX_VALUES + 1] = {};
    // Totals stay at or below 16383: 16 bits hold every count, and the
    // update raises twice as many of them per vector step.
    uint16_t cum_[ORDER0_MAX_VALUES + 1 + READ_AHEAD] = {};
};

}  // namespace quirn
