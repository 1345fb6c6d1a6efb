#include "compress/model.h"

#include <cstring>

#include "compress/model2.h"
#include "compress/model3.h"
#include "compress/model4.h"
#include "compress/pack.h"
#include "compress/unpack.h"
#include "front/cli.h"
#include "system/error.h"
#include "system/posix.h"

namespace quirn {

static_assert(sizeof(RecencyRecord) == 2 * sizeof(ModelEntry));
static_assert(sizeof(HashRecord) == 4 + 2 * sizeof(ModelEntry));
static_assert(sizeof(FreqRecord) == 4 * sizeof(ModelEntry));

int32_t modelByteCount = 0;
int16_t isText = 0;
int32_t windowSize = 0;

RecencyRecord *h756 = nullptr;
ModelEntry *h013 = nullptr;
HashRecord *h648 = nullptr;
FreqRecord *h528 = nullptr;
ModelEntry *h409 = nullptr;

int32_t h067[LITERAL_SYMBOLS];
int32_t h284[LITERAL_SYMBOLS + 1];
int32_t h174[LITERAL_SYMBOLS + 1];
int32_t h313[LITERAL_SYMBOLS + 1];

int32_t h217[MODEL_CONTEXTS];
int16_t h246 = 0;
int16_t h387 = 0;
int32_t h028 = 0;
int32_t h791 = 0;
int32_t h427 = 0;
int32_t h318 = 10;
int32_t h172 = 0;
int32_t h027 = 0;
int32_t h628 = 0;
int32_t h198 = 0;

namespace {

// A context's total above this is halved before the next increment.
constexpr int32_t CONTEXT_LIMIT = 16373;
constexpr int32_t NODE_INCREMENT = 10;
constexpr int32_t LITERAL_LIMIT = 16373;
constexpr int32_t LITERAL_INCREMENT = 10;

Order0Model literalModel = {h067, h284, h174, h313, LITERAL_SYMBOLS};

// Adding a node raises the count of every other node of its context. That
// part is kept once per context instead: a node below the head counts from
// its stored cum plus its context's offset. A rescale folds the offset back
// in. Every node added to a known context follows an escape in it, which
// raises the escape's freq as much as the offset, so the offset stays below
// the limit of a context's total between rescales.
int32_t contextOffset[MODEL_CONTEXTS];

int32_t contextOf(int32_t head)
{
    return h528[head].up;
}

template <typename Block>
Block *allocBlock(int32_t entries)
{
    auto *block = static_cast<Block *>(hmalloc(sizeof(Block) * static_cast<size_t>(entries)));
    if (block == nullptr)
        error(err01);
    return block;
}

template <typename Block>
void freeBlock(Block *&block, int32_t entries)
{
    if (block == nullptr)
        return;
    if (flags & FLAG_CRYPT)
        std::memset(static_cast<void *>(block), 0, sizeof(Block) * static_cast<size_t>(entries));
    hfree(block);
    block = nullptr;
}

void setEntry(ModelEntry &entry, int32_t value)
{
    entry = static_cast<ModelEntry>(value);
}

// Makes node n the most recently used one.
void makeNewest(int32_t n)
{
    setEntry(h756[n].older, h028);
    setEntry(h756[h028].newer, n);
    h028 = n;
}

// Halves the frequencies of context head's nodes, rounding up, and rebuilds
// their counts from the last node up.
void rescaleContext(int32_t head)
{
    int32_t running = 0;
    for (int32_t x = h409[head]; x != head; x = h528[x].up) {
        const int32_t freq = (h528[x].freq + 1) / 2;
        setEntry(h528[x].freq, freq);
        setEntry(h528[x].cum, running);
        running += freq;
    }
    setEntry(h528[head].cum, running);
    contextOffset[contextOf(head)] = 0;
}

// Sets the count of node x, below the head of a context with the given
// offset.
void setNodeCum(int32_t x, int32_t cum, int32_t offset)
{
    setEntry(h528[x].cum, cum - offset);
}

// Adds the increment to the counts of the nodes from x up to the head.
void raiseCounts(int32_t x, int32_t head)
{
    for (; x != head; x = h528[x].up)
        setEntry(h528[x].cum, h528[x].cum + NODE_INCREMENT);
    setEntry(h528[head].cum, h528[head].cum + NODE_INCREMENT);
}

int32_t hashOf(int32_t context, int32_t symbol)
{
    return (context << 4) ^ symbol;
}

// The node of symbol s in context c, or -1.
int32_t findNode(int32_t c, int32_t s)
{
    int32_t x = h013[hashOf(c, s)];
    while (x != -1 && (h648[x].symbol != s || h648[x].context != c))
        x = h648[x].next;
    return x;
}

// Takes node r out of its hash chain.
void unlinkHash(int32_t r)
{
    const int32_t next = h648[r].next;
    const int32_t previous = h648[r].previous;
    if (previous == -1 && next == -1) {
        setEntry(h013[hashOf(h648[r].context, h648[r].symbol)], -1);
    } else if (next == -1) {
        setEntry(h648[previous].next, -1);
    } else if (previous == -1) {
        setEntry(h648[next].previous, -1);
        setEntry(h013[hashOf(h648[r].context, h648[r].symbol)], next);
    } else {
        setEntry(h648[previous].next, next);
        setEntry(h648[next].previous, previous);
    }
}

// Takes node r out of its context's list; a context left without symbol
// nodes loses its list, and its head and escape nodes become the spares.
void unlinkContext(int32_t r)
{
    const int32_t p = h528[r].up;
    const int32_t head = h409[r];
    if (h528[r].down == -1) {
        setEntry(h528[p].down, -1);
        setEntry(h409[head], p);
        if (h528[h528[p].up].freq == 0) {
            h217[h528[head].up] = -1;
            h628 = head;
            h198 = p;
            h027 = 2;
        }
    } else {
        const int32_t down = h528[r].down;
        setEntry(h528[p].down, down);
        setEntry(h528[down].up, p);
    }
    const int32_t offset = contextOffset[contextOf(head)];
    int32_t running = nodeCum(r);
    int32_t x = p;
    for (; x != head; x = h528[x].up) {
        setNodeCum(x, running, offset);
        running += h528[x].freq;
    }
    setEntry(h528[head].cum, running);
}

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

void startOrder0(Order0Model &model, int32_t size)
{
    model.size = size;
    for (int32_t v = 0; v < size; v++) {
        model.valueToIndex[v] = v + 1;
        model.indexToValue[v + 1] = v;
    }
    for (int32_t i = 0; i <= size; i++) {
        model.freq[i] = 1;
        model.cumFreq[i] = size - i;
    }
    model.freq[0] = 0;
}

void updateOrder0(Order0Model &model, int32_t i, int32_t increment, int32_t limit)
{
    int32_t *freq = model.freq;
    int32_t *cum = model.cumFreq;
    if (cum[0] > limit) {
        int32_t running = 0;
        for (int32_t j = model.size; j >= 0; j--) {
            freq[j] = (freq[j] + 1) / 2;
            cum[j] = running;
            running += freq[j];
        }
    }
    int32_t k = i;
    while (freq[k] == freq[k - 1])
        k--;
    if (k < i) {
        const int32_t valueK = model.indexToValue[k];
        const int32_t valueI = model.indexToValue[i];
        model.indexToValue[k] = valueI;
        model.indexToValue[i] = valueK;
        model.valueToIndex[valueI] = k;
        model.valueToIndex[valueK] = i;
    }
    freq[k] += increment;
    raiseCumulative(cum, k, increment);
}

int32_t nodeCum(int32_t node)
{
    if (h528[node].freq == 0)
        return h528[node].cum;
    return h528[node].cum + contextOffset[contextOf(h409[node])];
}

int32_t encodeOrder0(const Order0Model &model, int32_t value)
{
    const int32_t i = model.valueToIndex[value];
    encode(model.cumFreq[0], model.cumFreq[i - 1], model.cumFreq[i]);
    return i;
}

void initModels()
{
    h756 = allocBlock<RecencyRecord>(MODEL_NODES);
    h013 = allocBlock<ModelEntry>(MODEL_HASH_HEADS);
    h648 = allocBlock<HashRecord>(MODEL_NODES);
    h528 = allocBlock<FreqRecord>(MODEL_NODES);
    h409 = allocBlock<ModelEntry>(MODEL_NODES);
}

void endModels()
{
    freeBlock(h756, MODEL_NODES);
    freeBlock(h013, MODEL_HASH_HEADS);
    freeBlock(h648, MODEL_NODES);
    freeBlock(h528, MODEL_NODES);
    freeBlock(h409, MODEL_NODES);
}

void startModels()
{
    h291();
    startHighPosModel();
    startLowPosModel();
    startLengthModel();
    modelByteCount = 0;
}

void h291()
{
    startOrder0(literalModel, LITERAL_SYMBOLS);
    for (int32_t &head : h217)
        head = -1;
    h246 = 0;
    h387 = 0;
    for (int32_t h = 0; h < MODEL_HASH_HEADS; h++)
        h013[h] = -1;
    h172 = 0;
    h318 = 10;
    h427 = 0;
    h028 = 0;
    h027 = 0;
}

void h361(int32_t i)
{
    updateOrder0(literalModel, i, LITERAL_INCREMENT, LITERAL_LIMIT);
}

void haveAGoAt(int32_t s)
{
    const int32_t c = h246;
    h387 = static_cast<int16_t>(c);
    h246 = static_cast<int16_t>(s);
    const int32_t h = hashOf(c, s);
    const int32_t x = findNode(c, s);
    if (x != -1) {
        const int32_t head = h409[x];
        const int32_t offset = contextOffset[c];
        const int32_t up = h528[x].up;
        const int32_t upCum = (up == head) ? h528[head].cum : h528[up].cum + offset;
        encode(h528[head].cum, upCum, h528[x].cum + offset);
        h508(x);
        h797(x, 10);
        return;
    }
    const int32_t head = h217[c];
    if (head != -1) {
        const int32_t escape = h528[head].down;
        encode(h528[head].cum, h528[head].cum, h528[escape].cum + contextOffset[c]);
        h508(escape);
    }
    encodeOrder0(literalModel, s);
    h762(h);
}

int32_t decodeOrder1()
{
    const int32_t c = h246;
    h387 = static_cast<int16_t>(c);
    const int32_t head = h217[c];
    if (head != -1) {
        const int32_t total = h528[head].cum;
        const int32_t offset = contextOffset[c];
        const int32_t stored = decodeTarget(total) - offset;
        int32_t x = h528[head].down;
        while (h528[x].cum > stored && h528[x].down != -1)
            x = h528[x].down;
        const int32_t up = h528[x].up;
        const int32_t upCum = (up == head) ? total : h528[up].cum + offset;
        decodeNarrow(total, upCum, h528[x].cum + offset);
        if (up != head) {
            const int32_t s = h648[x].symbol;
            h246 = static_cast<int16_t>(s);
            h508(x);
            h797(x, 10);
            return s;
        }
        h508(x);
    }
    const int32_t s = h284[decodeOrder0(h313, LITERAL_SYMBOLS)];
    // The encoder escapes only for a symbol its context does not hold.
    // Taking such a code would give the context a second node for s, and
    // a damaged stream doing that again and again grows one list towards
    // the whole pool, which every later symbol of the context walks.
    if (head != -1 && findNode(c, s) != -1)
        return -1;
    h246 = static_cast<int16_t>(s);
    h762(hashOf(c, s));
    return s;
}

void h508(int32_t n)
{
    const int32_t head = h409[n];
    if (h528[head].cum > CONTEXT_LIMIT)
        rescaleContext(head);
    setEntry(h528[n].freq, h528[n].freq + NODE_INCREMENT);
    raiseCounts(h528[n].up, head);
}

void h762(int32_t h)
{
    const int32_t s = h246;
    const int32_t c = h387;
    const int32_t a = h048(10);
    h797(a, 0);
    int32_t head = h217[c];
    int32_t last;
    if (head == -1) {
        head = h048(0);
        h217[c] = head;
        contextOffset[c] = 0;
        setEntry(h528[head].up, c);
        setEntry(h528[head].cum, NODE_INCREMENT);
        setEntry(h528[head].freq, 0);
        const int32_t escape = h048(0);
        setEntry(h528[head].down, escape);
        setEntry(h528[escape].up, head);
        setEntry(h528[escape].cum, 0);
        setEntry(h528[escape].freq, NODE_INCREMENT);
        setEntry(h409[escape], head);
        last = escape;
    } else {
        last = h409[head];
    }
    setEntry(h409[head], a);
    setEntry(h528[last].down, a);

    const int32_t next = h013[h];
    setEntry(h648[a].next, next);
    setEntry(h013[h], a);
    setEntry(h648[a].previous, -1);
    h648[a].symbol = static_cast<int16_t>(s);
    h648[a].context = static_cast<int16_t>(c);
    if (next != -1)
        setEntry(h648[next].previous, a);

    setEntry(h528[a].up, last);
    setEntry(h528[a].down, -1);
    setEntry(h409[a], head);
    setEntry(h528[a].freq, NODE_INCREMENT);
    if (h528[head].cum > CONTEXT_LIMIT)
        rescaleContext(head);
    // Every node from last up to the head gains the increment; a does not.
    contextOffset[c] += NODE_INCREMENT;
    setNodeCum(a, 0, contextOffset[c]);
    setEntry(h528[head].cum, h528[head].cum + NODE_INCREMENT);
    h361(h067[s]);
}

int32_t h048(int32_t forSymbol)
{
    if (h172 == 0) {
        const int32_t n = h427;
        if (forSymbol == 0) {
            if (h427 == MODEL_NODES - 1)
                h172 = 10;
            else
                h427++;
        }
        return n;
    }
    if (h027 > 0) {
        const int32_t n = (h027 == 2) ? h628 : h198;
        if (forSymbol != 0)
            makeNewest(n);
        h027--;
        return n;
    }
    return h609(forSymbol);
}

void h797(int32_t n, int32_t touch)
{
    if (touch == 0 && h172 == 0) {
        if (h318 != 0) {
            h791 = n;
            h028 = n;
            h318 = 0;
            h427++;
            return;
        }
        makeNewest(n);
        if (h427 == MODEL_NODES - 1)
            h172 = 10;
        else
            h427++;
        return;
    }
    if (n == h028)
        return;
    if (n == h791) {
        h791 = h756[n].newer;
    } else {
        setEntry(h756[h756[n].newer].older, h756[n].older);
        setEntry(h756[h756[n].older].newer, h756[n].newer);
    }
    makeNewest(n);
}

int32_t h609(int32_t relink)
{
    const int32_t r = h791;
    h791 = h756[r].newer;
    if (relink != 0)
        makeNewest(r);
    unlinkHash(r);
    unlinkContext(r);
    return r;
}

}  // namespace quirn
