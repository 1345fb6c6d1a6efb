// The searches of the literal model's lists: the entries of a context's
// list are searched and raised eight at a time where the host has 128-bit
// vectors. Every search may read up to LIST_READ_AHEAD - 1 entries past a
// list.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compress/codepath.h"
#include "compress/literalmodel.h"

#if QUIRN_WIDE_PATH
#include <immintrin.h>
#endif

namespace quirn::lists {

// A context's total above this is halved before the next increment.
constexpr int32_t CONTEXT_LIMIT = 16373;
constexpr int32_t NODE_INCREMENT = 10;

inline void setEntry(ModelEntry &entry, int32_t value)
{
    entry = static_cast<ModelEntry>(value);
}

inline void setCount(int16_t &entry, int32_t value)
{
    entry = static_cast<int16_t>(value);
}

// The place of value among the first length entries, or -1. The search
// reads up to LIST_READ_AHEAD - 1 entries past them.
inline int32_t findEntry(const int16_t *entries, int32_t length, int32_t value)
{
#if defined(__SSE2__)
    const __m128i key = _mm_set1_epi16(static_cast<int16_t>(value));
    for (int32_t j = 0; j < length; j += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(entries + j));
        uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(eight, key)));
        if (length - j < 8)
            equal &= (1U << (2 * (length - j))) - 1;
        if (equal != 0)
            return j + std::countr_zero(equal) / 2;
    }
    return -1;
#else
    for (int32_t j = 0; j < length; j++) {
        if (entries[j] == value)
            return j;
    }
    return -1;
#endif
}

// The first of the length stored counts (length at least 1) that is not
// above stored, or the last one: where the walk down a context's list
// stops. The search reads up to LIST_READ_AHEAD - 1 entries past the list.
inline int32_t searchList(const int16_t *cums, int32_t length, int32_t stored)
{
#if defined(__SSE2__)
    const __m128i key = _mm_set1_epi16(static_cast<int16_t>(stored));
    for (int32_t j = 0; j < length; j += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cums + j));
        const uint32_t above = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(eight, key)));
        if (above != 0xFFFF) {
            const int32_t i = j + std::countr_zero(~above) / 2;
            return (i < length) ? i : length - 1;
        }
    }
    return length - 1;
#else
    int32_t i = 0;
    while (cums[i] > stored && i < length - 1)
        i++;
    return i;
#endif
}

// Adds delta (negative to take it away) to the first count stored counts,
// eight at a time where the host has 128-bit vectors; the last eight may
// reach past them, and those past are left as they are.
inline void addToStored(int16_t *cums, int32_t count, int32_t delta)
{
#if defined(__SSE2__)
    const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i add = _mm_set1_epi16(static_cast<int16_t>(delta));
    for (int32_t j = 0; j < count; j += 8) {
        auto *eight = reinterpret_cast<__m128i *>(cums + j);
        const __m128i within = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(count - j)), lanes);
        _mm_storeu_si128(eight, _mm_add_epi16(_mm_loadu_si128(eight), _mm_and_si128(within, add)));
    }
#else
    for (int32_t j = 0; j < count; j++)
        setCount(cums[j], cums[j] + delta);
#endif
}

// searchList and then addToStored of the increment up to the entry found, in one walk; also
// gives the stored counts of the entry found and of the one before it as
// they were before the walk. Those are taken from the walk's own registers
// and loads, not read back from what it has just written.
inline int32_t searchAndRaise(int16_t *cums, int32_t length, int32_t stored, int32_t &at, int32_t &above)
{
#if defined(__SSE2__)
    const __m128i key = _mm_set1_epi16(static_cast<int16_t>(stored));
    const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i add = _mm_set1_epi16(static_cast<int16_t>(NODE_INCREMENT));
    __m128i previous = _mm_setzero_si128();
    for (int32_t j = 0;; j += 8) {
        auto *eight = reinterpret_cast<__m128i *>(cums + j);
        const __m128i counts = _mm_loadu_si128(eight);
        const uint32_t stop = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi16(counts, key))) & 0xFFFF;
        if (stop != 0 || j + 8 >= length) {
            int32_t i = j + std::countr_zero(stop | 0x10000U) / 2;
            i = (i < length) ? i : length - 1;
            at = cums[i];
            above = (i > j) ? cums[i - 1] : static_cast<int16_t>(_mm_extract_epi16(previous, 7));
            const __m128i within = _mm_cmpgt_epi16(_mm_set1_epi16(static_cast<int16_t>(i - j)), lanes);
            _mm_storeu_si128(eight, _mm_add_epi16(counts, _mm_and_si128(within, add)));
            return i;
        }
        _mm_storeu_si128(eight, _mm_add_epi16(counts, add));
        previous = counts;
    }
#else
    const int32_t i = searchList(cums, length, stored);
    at = cums[i];
    above = (i > 0) ? cums[i - 1] : 0;
    addToStored(cums, i, NODE_INCREMENT);
    return i;
#endif
}

#if QUIRN_WIDE_PATH
// searchAndRaise thirty-two entries at a time, for the wide path: most
// symbols are found among the first 32 entries of their list, so most
// searches take no branch on the place found. The search may read up to 31
// entries past the list, and writes back unchanged those it reads past the
// entry found.
[[gnu::target("arch=x86-64-v3")]] inline int32_t searchAndRaiseWide(int16_t *cums, int32_t length, int32_t stored,
                                                                    int32_t &at, int32_t &above)
{
    const __m256i key = _mm256_set1_epi16(static_cast<int16_t>(stored));
    const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i laterLanes = _mm256_add_epi16(lanes, _mm256_set1_epi16(16));
    const __m256i add = _mm256_set1_epi16(static_cast<int16_t>(NODE_INCREMENT));
    int32_t previous = 0;  // the last count of the entries before, as it was
    for (int32_t j = 0;; j += 32) {
        auto *first = reinterpret_cast<__m256i *>(cums + j);
        auto *second = reinterpret_cast<__m256i *>(cums + j + 16);
        const __m256i low = _mm256_loadu_si256(first);
        const __m256i high = _mm256_loadu_si256(second);
        const auto lowAbove = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(low, key)));
        const auto highAbove = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(high, key)));
        const uint64_t stop = ~((uint64_t{highAbove} << 32) | lowAbove);
        if (stop != 0 || j + 32 >= length) {
            int32_t i = j + std::countr_zero(stop) / 2;
            i = (i < length) ? i : length - 1;
            at = cums[i];
            above = (i > j) ? cums[i - 1] : previous;
            const __m256i count = _mm256_set1_epi16(static_cast<int16_t>(i - j));
            const __m256i lowRaise = _mm256_and_si256(_mm256_cmpgt_epi16(count, lanes), add);
            const __m256i highRaise = _mm256_and_si256(_mm256_cmpgt_epi16(count, laterLanes), add);
            _mm256_storeu_si256(first, _mm256_add_epi16(low, lowRaise));
            _mm256_storeu_si256(second, _mm256_add_epi16(high, highRaise));
            return i;
        }
        _mm256_storeu_si256(first, _mm256_add_epi16(low, add));
        _mm256_storeu_si256(second, _mm256_add_epi16(high, add));
        previous = static_cast<int16_t>(_mm256_extract_epi16(high, 15));
    }
}
#endif

}  // namespace quirn::lists

namespace quirn {

inline void LiteralModel::makeNewest(int32_t n)
{
    lists::setEntry(recency_[n].older, pool_.newest);
    lists::setEntry(recency_[pool_.newest].newer, n);
    pool_.newest = n;
}

inline void LiteralModel::touchNode(int32_t n)
{
    if (n == pool_.newest)
        return;
    if (n == pool_.oldest) {
        pool_.oldest = recency_[n].newer;
    } else {
        lists::setEntry(recency_[recency_[n].newer].older, recency_[n].older);
        lists::setEntry(recency_[recency_[n].older].newer, recency_[n].newer);
    }
    makeNewest(n);
}

template <CodePath path>
[[gnu::always_inline]] inline int32_t LiteralModel::decode(ArithDecoder &coder)
{
    const int32_t c = lastSymbol_;
    codingContext_ = static_cast<int16_t>(c);
    const int32_t head = contextHeads_[c];
    if (head != -1) {
        ContextList &list = lists_[c];
        int16_t *cums = listCums_.data() + list.start;
        const int32_t total = list.total;
        const int32_t offset = list.offset;
        const int32_t stored = coder.target(total) - offset;
        int32_t i;
        if (total <= lists::CONTEXT_LIMIT) {
            // No rescale comes before the count: the search raises the
            // counts it passes, which are the counts above the symbol's, as
            // countEntry would.
            int32_t at;
            int32_t above;
#if QUIRN_WIDE_PATH
            if constexpr (path == CodePath::wide)
                i = lists::searchAndRaiseWide(cums, list.length, stored, at, above);
            else
#endif
                i = lists::searchAndRaise(cums, list.length, stored, at, above);
            coder.narrow(total, (i == 0) ? total : above + offset, at + offset);
            int16_t &freq = listFreqs_[list.start + i];
            lists::setCount(freq, freq + lists::NODE_INCREMENT);
            list.total += lists::NODE_INCREMENT;
        } else {
            i = lists::searchList(cums, list.length, stored);
            const int32_t upCum = (i == 0) ? total : cums[i - 1] + offset;
            coder.narrow(total, upCum, cums[i] + offset);
            countEntry(c, i);
        }
        if (i != 0) {
            const int32_t s = listSymbols_[list.start + i];
            lastSymbol_ = static_cast<int16_t>(s);
            touchNode(listNodes_[list.start + i]);
            return s;
        }
    }
    const int32_t s = order0_.valueAt(order0_.decode(coder));
    // The encoder escapes only for a symbol its context does not hold.
    // Taking such a code would give the context a second node for s, and
    // a damaged stream doing that again and again grows one list towards
    // the whole pool, which every later symbol of the context walks.
    if (head != -1 && holds(c, s))
        return -1;
    lastSymbol_ = static_cast<int16_t>(s);
    addNode();
    return s;
}

}  // namespace quirn
