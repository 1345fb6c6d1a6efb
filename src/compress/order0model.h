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
        coder.encode(total_, cum(i - 1), cum(i));
        return i;
    }

    // Decodes one index; the caller maps it to its value and updates the
    // model.
    [[gnu::always_inline]] int32_t decode(ArithDecoder &coder) const
    {
        const int32_t total = total_;
        const int32_t target = coder.target(total);
        int32_t i;
        if (size_ < SMALL) {
            i = firstNotAboveSmall(target);
        } else {
            const int32_t block = firstNotAbove(outer_, target);
            i = block * BLOCK + firstNotAbove(inner_ + block * BLOCK, target - outer_[block]);
        }
        coder.narrow(total, cum(i - 1), cum(i));
        return i;
    }

    int32_t size() const { return size_; }
    int32_t indexOf(int32_t value) const { return valueToIndex_[value]; }
    int32_t valueAt(int32_t i) const { return indexToValue_[i]; }
    int32_t freq(int32_t i) const { return freq_[i]; }
    int32_t cum(int32_t i) const { return outer_[i / BLOCK] + inner_[i]; }

private:
    // The counts are kept in blocks of sixteen indices: cum[i] is the part
    // of the block (inner, the frequencies above i in i's block) plus the
    // block's (outer, the frequencies of the indices after the block). An
    // update raises the outer counts of the blocks before the index's and
    // the inner counts before it in its block, at most 32 counts, and a
    // search compares the outer counts and then the inner counts of one
    // block, sixteen at a time. Indices past the model's count nothing.
    static constexpr int32_t BLOCK = 16;
    static constexpr int32_t BLOCKS = (ORDER0_MAX_VALUES + BLOCK) / BLOCK;
    static constexpr int32_t OUTER = 2 * BLOCK;
    static_assert(BLOCKS <= OUTER);

    // The first of the sixteen counts from counts on that is not above
    // target (the one after them when none is); the counts are at most
    // 16383.
    [[gnu::always_inline]] static int32_t firstNotAbove(const uint16_t *counts, int32_t target)
    {
#if defined(__SSE2__)
        const __m128i key = _mm_set1_epi16(static_cast<int16_t>(target));
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(counts));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(counts + 8));
        const __m128i above = _mm_packs_epi16(_mm_cmpgt_epi16(first, key), _mm_cmpgt_epi16(second, key));
        return std::countr_zero(~static_cast<uint32_t>(_mm_movemask_epi8(above)));
#else
        int32_t j = 0;
        while (j < BLOCK && counts[j] > target)
            j++;
        return j;
#endif
    }
    // A model of fewer values than this (the match lengths') is searched
    // in one step over its whole counts, each block's outer count added to
    // its inner ones while the target is worked out: the first count not
    // above the target is the same, since every count of a block is at
    // least its outer count and the last one is that count.
    static constexpr int32_t SMALL = 4 * BLOCK;
    [[gnu::always_inline]] int32_t firstNotAboveSmall(int32_t target) const
    {
#if defined(__SSE2__)
        const __m128i key = _mm_set1_epi16(static_cast<int16_t>(target));
        uint64_t above = 0;
        for (int32_t b = 0; b < SMALL / BLOCK; b++) {
            const __m128i outer = _mm_set1_epi16(static_cast<int16_t>(outer_[b]));
            const auto *inner = reinterpret_cast<const __m128i *>(inner_ + b * BLOCK);
            const __m128i first = _mm_add_epi16(_mm_loadu_si128(inner), outer);
            const __m128i second = _mm_add_epi16(_mm_loadu_si128(inner + 1), outer);
            const __m128i sixteen = _mm_packs_epi16(_mm_cmpgt_epi16(first, key), _mm_cmpgt_epi16(second, key));
            above |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(sixteen))} << (b * BLOCK);
        }
        return std::countr_zero(~above);
#else
        int32_t i = 0;
        while (cum(i) > target)
            i++;
        return i;
#endif
    }
    // Sets the counts from the frequencies.
    void rebuild();
    // Halves every frequency, rounding up, and sets the counts again.
    void halve();
    // Adds increment to cum[0..count-1] (count 0..16), eight entries at a
    // time where the host has 128-bit vectors.
    static void raiseSixteen(uint16_t *cum, int32_t count, int32_t increment)
    {
#if defined(__SSE2__)
        const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        const __m128i add = _mm_set1_epi16(static_cast<int16_t>(increment));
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

    int32_t size_ = 0;
    int32_t total_ = 0;
    int32_t valueToIndex_[ORDER0_MAX_VALUES] = {};
    int32_t indexToValue_[ORDER0_MAX_VALUES + 1] = {};
    int32_t freq_[ORDER0_MAX_VALUES + 1] = {};
    // Totals stay at or below 16383: 16 bits hold every count, and the
    // update raises eight of them per vector step.
    uint16_t inner_[BLOCKS * BLOCK] = {};
    uint16_t outer_[OUTER] = {};
};

inline void Order0Model::update(int32_t i, int32_t increment, int32_t limit)
{
    if (total_ > limit)
        halve();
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
    const int32_t block = k / BLOCK;
    raiseSixteen(outer_, block, increment);
    raiseSixteen(inner_ + block * BLOCK, k - block * BLOCK, increment);
    total_ += increment;
}

}  // namespace quirn
