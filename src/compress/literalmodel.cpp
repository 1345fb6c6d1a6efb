#include "compress/literalmodel.h"

#include <algorithm>
#include <cstring>

#include "compress/listsearch.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quirn {

static_assert(sizeof(RecencyRecord) == 2 * sizeof(ModelEntry));

using namespace lists;

namespace {

constexpr int32_t LITERAL_LIMIT = 16373;
constexpr int32_t LITERAL_INCREMENT = 10;
// Free entries a list keeps after it when the lists are packed.
constexpr int32_t LIST_SLACK = 8;
// The symbol of a gap: no symbol; its node, one past the pool, has a place
// that nothing reads.
constexpr int16_t GAP_SYMBOL = -2;
constexpr int16_t GAP_NODE = MODEL_NODES;

// Sets the first count entries' stored counts so that each counts from
// running up by the freqs of the entries after it among them, and returns
// the count of the first plus its freq. Eight entries a step from the last
// ones down, where the host has 128-bit vectors: the sums of a step's freqs
// from each entry on are three shifted adds, and its first sum carries on.
// The counts stay below 2^15, so 16-bit sums hold them.
int32_t countUp(int16_t *cums, const int16_t *freqs, int32_t count, int32_t running, int32_t offset)
{
    int32_t i = count - 1;
#if defined(__SSE2__)
    for (; i >= 7; i -= 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i *>(freqs + i - 7));
        __m128i sums = _mm_add_epi16(eight, _mm_srli_si128(eight, 2));
        sums = _mm_add_epi16(sums, _mm_srli_si128(sums, 4));
        sums = _mm_add_epi16(sums, _mm_srli_si128(sums, 8));
        const __m128i after = _mm_sub_epi16(sums, eight);
        const __m128i base = _mm_set1_epi16(static_cast<int16_t>(running - offset));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cums + i - 7), _mm_add_epi16(after, base));
        running += static_cast<int16_t>(_mm_cvtsi128_si32(sums));
    }
#endif
    for (; i >= 0; i--) {
        setCount(cums[i], running - offset);
        running += freqs[i];
    }
    return running;
}

}  // namespace

LiteralModel::LiteralModel()
    : recency_(MODEL_NODES),
      nodeContexts_(MODEL_NODES),
      nodePlaces_(MODEL_NODES + 1),
      listCums_(LIST_ENTRIES + LIST_READ_AHEAD),
      listFreqs_(LIST_ENTRIES + LIST_READ_AHEAD),
      listNodes_(LIST_ENTRIES + LIST_READ_AHEAD),
      listSymbols_(LIST_ENTRIES + LIST_READ_AHEAD)
{
    // What a search reads past a list is never used, but it is defined.
    const size_t bytes = sizeof(int16_t) * (LIST_ENTRIES + LIST_READ_AHEAD);
    std::memset(listCums_.data(), 0, bytes);
    std::memset(listFreqs_.data(), 0, bytes);
    std::memset(listNodes_.data(), 0, bytes);
    std::memset(listSymbols_.data(), 0, bytes);
}

void LiteralModel::setWipe(bool wipe)
{
    recency_.setWipe(wipe);
    nodeContexts_.setWipe(wipe);
    nodePlaces_.setWipe(wipe);
    listCums_.setWipe(wipe);
    listFreqs_.setWipe(wipe);
    listNodes_.setWipe(wipe);
    listSymbols_.setWipe(wipe);
}

void LiteralModel::rescaleContext(int32_t c)
{
    ContextList &list = lists_[c];
    int16_t *cums = listCums_.data() + list.start;
    int16_t *freqs = listFreqs_.data() + list.start;
    int32_t running = 0;
    for (int32_t i = list.length - 1; i >= 0; i--) {
        const int32_t freq = (freqs[i] + 1) / 2;
        setCount(freqs[i], freq);
        setCount(cums[i], running);
        running += freq;
    }
    list.total = running;
    list.offset = 0;
    list.widened = -1;
}

void LiteralModel::raiseCounts(ContextList &list, int32_t count)
{
    addToStored(listCums_.data() + list.start, count, NODE_INCREMENT);
    list.total += NODE_INCREMENT;
}

int32_t LiteralModel::storeEntry(int32_t context, int32_t i) const
{
    const ContextList &list = lists_[context];
    int32_t k = list.start;
    for (int32_t seen = -1;; k++) {
        if (listFreqs_[k] != 0 && ++seen == i)
            return k;
    }
}

void LiteralModel::unlinkContext(int32_t r)
{
    const int32_t c = nodeContexts_[r];
    ContextList &list = lists_[c];
    int16_t *cums = listCums_.data() + list.start;
    int16_t *freqs = listFreqs_.data() + list.start;
    const int32_t at = nodePlaces_[r] - list.start;
    const int32_t running = cums[at] + list.offset;
    setHeld(c, listSymbols_[list.start + at], false);
    int32_t above = at;
    if (at == list.length - 1) {
        // The last entry goes, and the gaps before it: the escape's freq
        // is never 0.
        while (freqs[above - 1] == 0)
            above--;
        list.gaps -= at - above;
        list.length = above;
    } else {
        setCount(freqs[at], 0);
        setCount(listSymbols_[list.start + at], GAP_SYMBOL);
        setCount(listNodes_[list.start + at], GAP_NODE);
        list.gaps++;
    }
    // The entries after r keep their counts; those before it count from r's
    // up by their freqs. Where each of them owns its freq, that is their
    // counts less r's interval, which needs no running sum.
    if (list.widened == -1 || nodePlaces_[list.widened] - list.start > at) {
        const int32_t width = cums[at - 1] - cums[at];
        addToStored(cums, above, -width);
        list.total -= width;
    } else {
        list.total = countUp(cums, freqs, above, running, list.offset);
        list.widened = -1;
    }
    if (list.length == 1) {
        pool_.spareHead = contextHeads_[c];
        pool_.spareEscape = listNodes_[list.start];
        pool_.spares = 2;
        contextHeads_[c] = -1;
        list.length = 0;
        if (list.start + list.capacity == listTop_)
            listTop_ = list.start;
        list.capacity = 0;
    }
}

void LiteralModel::growList(int32_t c)
{
    ContextList &list = lists_[c];
    if (list.length < list.capacity)
        return;
    if (list.gaps > 0) {
        closeGaps(list);
        return;
    }
    const int32_t wanted = list.length + list.length / 2 + LIST_SLACK;
    if (list.capacity > 0 && list.start + list.capacity == listTop_ && list.start + wanted <= LIST_ENTRIES) {
        list.capacity = wanted;
        listTop_ = list.start + wanted;
        return;
    }
    if (listTop_ + wanted > LIST_ENTRIES) {
        packLists(c, wanted - list.length);
        return;
    }
    moveList(list, listTop_);
    list.capacity = wanted;
    listTop_ += wanted;
}

// Every entry after the first gap moves down, a gap too, but only past an
// entry that is no gap does the place it moves to advance: no branch for
// the gaps, which come in no order.
void LiteralModel::closeGaps(ContextList &list)
{
    if (list.gaps == 0)
        return;
    const int32_t end = list.start + list.length;
    int32_t to = list.start + findEntry(listFreqs_.data() + list.start, list.length, 0);
    for (int32_t k = to + 1; k < end; k++) {
        const int16_t freq = listFreqs_[k];
        const int16_t node = listNodes_[k];
        listCums_[to] = listCums_[k];
        listFreqs_[to] = freq;
        listNodes_[to] = node;
        listSymbols_[to] = listSymbols_[k];
        setCount(nodePlaces_[node], to);
        to += (freq != 0) ? 1 : 0;
    }
    list.length = to - list.start;
    list.gaps = 0;
}

void LiteralModel::moveEntries(int32_t from, int32_t to, int32_t count)
{
    const size_t bytes = sizeof(int16_t) * static_cast<size_t>(count);
    std::memmove(listCums_.data() + to, listCums_.data() + from, bytes);
    std::memmove(listFreqs_.data() + to, listFreqs_.data() + from, bytes);
    std::memmove(listNodes_.data() + to, listNodes_.data() + from, bytes);
    std::memmove(listSymbols_.data() + to, listSymbols_.data() + from, bytes);
    for (int32_t k = to; k < to + count; k++)
        setCount(nodePlaces_[listNodes_[k]], k);
}

void LiteralModel::moveList(ContextList &list, int32_t to)
{
    moveEntries(list.start, to, list.length);
    list.start = to;
}

void LiteralModel::packLists(int32_t c, int32_t extra)
{
    int32_t order[MODEL_CONTEXTS];
    int32_t count = 0;
    for (int32_t k = 0; k < MODEL_CONTEXTS; k++) {
        if (lists_[k].length > 0 || k == c)
            order[count++] = k;
    }
    std::sort(order, order + count, [this](int32_t a, int32_t b) { return lists_[a].start < lists_[b].start; });
    // Packed tight first, lowest list first, each list moves down; then,
    // last list first, each moves up to its place with its free entries.
    int32_t top = 0;
    for (int32_t j = 0; j < count; j++) {
        ContextList &list = lists_[order[j]];
        closeGaps(list);
        moveList(list, top);
        top += list.length;
    }
    int32_t end = top;
    for (int32_t j = 0; j < count; j++)
        end += (order[j] == c) ? extra : LIST_SLACK;
    top = end;
    for (int32_t j = count - 1; j >= 0; j--) {
        ContextList &list = lists_[order[j]];
        list.capacity = list.length + ((order[j] == c) ? extra : LIST_SLACK);
        top -= list.capacity;
        moveList(list, top);
    }
    listTop_ = end;
}

void LiteralModel::start()
{
    order0_.start(LITERAL_SYMBOLS);
    for (int32_t &head : contextHeads_)
        head = -1;
    for (ContextList &list : lists_)
        list = ContextList{};
    std::memset(held_, 0, sizeof held_);
    listTop_ = 0;
    lastSymbol_ = 0;
    codingContext_ = 0;
    pool_.full = false;
    pool_.recencyEmpty = true;
    pool_.nextUnused = 0;
    pool_.newest = 0;
    pool_.spares = 0;
}

void LiteralModel::updateOrder0(int32_t i)
{
    order0_.update(i, LITERAL_INCREMENT, LITERAL_LIMIT);
}

void LiteralModel::encode(ArithEncoder &coder, int32_t s)
{
    const int32_t c = lastSymbol_;
    codingContext_ = static_cast<int16_t>(c);
    lastSymbol_ = static_cast<int16_t>(s);
    if (contextHeads_[c] != -1) {
        const ContextList &list = lists_[c];
        const int16_t *cums = listCums_.data() + list.start;
        if (holds(c, s)) {
            const int32_t i = findEntry(listSymbols_.data() + list.start, list.length, s);
            coder.encode(list.total, cums[i - 1] + list.offset, cums[i] + list.offset);
            countEntry(c, i);
            touchNode(listNodes_[list.start + i]);
            return;
        }
        coder.encode(list.total, list.total, cums[0] + list.offset);
        countEntry(c, 0);
    }
    order0_.encode(coder, s);
    addNode();
}

void LiteralModel::countEntry(int32_t c, int32_t i)
{
    ContextList &list = lists_[c];
    if (list.total > CONTEXT_LIMIT)
        rescaleContext(c);
    int16_t &freq = listFreqs_[list.start + i];
    setCount(freq, freq + NODE_INCREMENT);
    raiseCounts(list, i);
}

void LiteralModel::addNode()
{
    const int32_t s = lastSymbol_;
    const int32_t c = codingContext_;
    const int32_t a = takeNode(true);
    enterNode(a);
    ContextList &list = lists_[c];
    if (contextHeads_[c] == -1) {
        contextHeads_[c] = takeNode(false);
        const int32_t escape = takeNode(false);
        growList(c);
        list.length = 1;
        list.gaps = 0;
        list.total = NODE_INCREMENT;
        list.offset = 0;
        list.widened = -1;
        setCount(listCums_[list.start], 0);
        setCount(listFreqs_[list.start], NODE_INCREMENT);
        setCount(listNodes_[list.start], escape);
        setCount(listSymbols_[list.start], -1);
    }
    growList(c);
    const int32_t at = list.start + list.length;
    list.length++;
    setCount(listNodes_[at], a);
    setCount(nodePlaces_[a], at);
    setCount(listSymbols_[at], s);
    setHeld(c, s, true);
    setCount(listFreqs_[at], NODE_INCREMENT);
    setCount(nodeContexts_[a], c);
    if (list.total > CONTEXT_LIMIT) {
        rescaleContext(c);
        list.widened = a;
    }
    // Every entry before the new one gains the increment; the new one does
    // not. After a rescale its interval is then the increment wider than its
    // freq.
    list.offset += NODE_INCREMENT;
    setCount(listCums_[list.start + list.length - 1], -list.offset);
    list.total += NODE_INCREMENT;
    updateOrder0(order0_.indexOf(s));
}

int32_t LiteralModel::takeNode(bool forSymbol)
{
    if (!pool_.full) {
        const int32_t n = pool_.nextUnused;
        if (!forSymbol) {
            if (pool_.nextUnused == MODEL_NODES - 1)
                pool_.full = true;
            else
                pool_.nextUnused++;
        }
        return n;
    }
    if (pool_.spares > 0) {
        const int32_t n = (pool_.spares == 2) ? pool_.spareHead : pool_.spareEscape;
        if (forSymbol)
            makeNewest(n);
        pool_.spares--;
        return n;
    }
    return recycleOldest(forSymbol);
}

void LiteralModel::enterNode(int32_t n)
{
    if (pool_.full) {
        touchNode(n);
        return;
    }
    if (pool_.recencyEmpty) {
        pool_.oldest = n;
        pool_.newest = n;
        pool_.recencyEmpty = false;
        pool_.nextUnused++;
        return;
    }
    makeNewest(n);
    if (pool_.nextUnused == MODEL_NODES - 1)
        pool_.full = true;
    else
        pool_.nextUnused++;
}

int32_t LiteralModel::recycleOldest(bool relink)
{
    const int32_t r = pool_.oldest;
    pool_.oldest = recency_[r].newer;
    if (relink)
        makeNewest(r);
    unlinkContext(r);
    return r;
}

}  // namespace quirn
