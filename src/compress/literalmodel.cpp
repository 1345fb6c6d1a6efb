#include "compress/literalmodel.h"

namespace quirn {

static_assert(sizeof(RecencyRecord) == 2 * sizeof(ModelEntry));
static_assert(sizeof(HashRecord) == 4 + 2 * sizeof(ModelEntry));
static_assert(sizeof(FreqRecord) == 4 * sizeof(ModelEntry));

namespace {

// A context's total above this is halved before the next increment.
constexpr int32_t CONTEXT_LIMIT = 16373;
constexpr int32_t NODE_INCREMENT = 10;
constexpr int32_t LITERAL_LIMIT = 16373;
constexpr int32_t LITERAL_INCREMENT = 10;

void setEntry(ModelEntry &entry, int32_t value)
{
    entry = static_cast<ModelEntry>(value);
}

int32_t hashOf(int32_t context, int32_t symbol)
{
    return (context << 4) ^ symbol;
}

}  // namespace

LiteralModel::LiteralModel()
    : recency_(MODEL_NODES),
      hashHeads_(MODEL_HASH_HEADS),
      hashRecords_(MODEL_NODES),
      freqRecords_(MODEL_NODES),
      owners_(MODEL_NODES)
{
}

void LiteralModel::setWipe(bool wipe)
{
    recency_.setWipe(wipe);
    hashHeads_.setWipe(wipe);
    hashRecords_.setWipe(wipe);
    freqRecords_.setWipe(wipe);
    owners_.setWipe(wipe);
}

void LiteralModel::makeNewest(int32_t n)
{
    setEntry(recency_[n].older, pool_.newest);
    setEntry(recency_[pool_.newest].newer, n);
    pool_.newest = n;
}

void LiteralModel::rescaleContext(int32_t head)
{
    int32_t running = 0;
    for (int32_t x = owners_[head]; x != head; x = freqRecords_[x].up) {
        const int32_t freq = (freqRecords_[x].freq + 1) / 2;
        setEntry(freqRecords_[x].freq, freq);
        setEntry(freqRecords_[x].cum, running);
        running += freq;
    }
    setEntry(freqRecords_[head].cum, running);
    contextOffset_[contextOf(head)] = 0;
}

void LiteralModel::setNodeCum(int32_t x, int32_t cum, int32_t offset)
{
    setEntry(freqRecords_[x].cum, cum - offset);
}

void LiteralModel::raiseCounts(int32_t x, int32_t head)
{
    FreqRecord *records = freqRecords_.data();
    for (; x != head; x = records[x].up)
        setEntry(records[x].cum, records[x].cum + NODE_INCREMENT);
    setEntry(records[head].cum, records[head].cum + NODE_INCREMENT);
}

int32_t LiteralModel::findNode(int32_t c, int32_t s) const
{
    const HashRecord *records = hashRecords_.data();
    int32_t x = hashHeads_[hashOf(c, s)];
    while (x != -1 && (records[x].symbol != s || records[x].context != c))
        x = records[x].next;
    return x;
}

void LiteralModel::unlinkHash(int32_t r)
{
    const int32_t next = hashRecords_[r].next;
    const int32_t previous = hashRecords_[r].previous;
    if (previous == -1 && next == -1) {
        setEntry(hashHeads_[hashOf(hashRecords_[r].context, hashRecords_[r].symbol)], -1);
    } else if (next == -1) {
        setEntry(hashRecords_[previous].next, -1);
    } else if (previous == -1) {
        setEntry(hashRecords_[next].previous, -1);
        setEntry(hashHeads_[hashOf(hashRecords_[r].context, hashRecords_[r].symbol)], next);
    } else {
        setEntry(hashRecords_[previous].next, next);
        setEntry(hashRecords_[next].previous, previous);
    }
}

void LiteralModel::unlinkContext(int32_t r)
{
    const int32_t p = freqRecords_[r].up;
    const int32_t head = owners_[r];
    if (freqRecords_[r].down == -1) {
        setEntry(freqRecords_[p].down, -1);
        setEntry(owners_[head], p);
        if (freqRecords_[freqRecords_[p].up].freq == 0) {
            contextHeads_[freqRecords_[head].up] = -1;
            pool_.spareHead = head;
            pool_.spareEscape = p;
            pool_.spares = 2;
        }
    } else {
        const int32_t down = freqRecords_[r].down;
        setEntry(freqRecords_[p].down, down);
        setEntry(freqRecords_[down].up, p);
    }
    const int32_t offset = contextOffset_[contextOf(head)];
    int32_t running = nodeCum(r);
    int32_t x = p;
    for (; x != head; x = freqRecords_[x].up) {
        setNodeCum(x, running, offset);
        running += freqRecords_[x].freq;
    }
    setEntry(freqRecords_[head].cum, running);
}

int32_t LiteralModel::nodeCum(int32_t node) const
{
    if (freqRecords_[node].freq == 0)
        return freqRecords_[node].cum;
    return freqRecords_[node].cum + contextOffset_[contextOf(owners_[node])];
}

void LiteralModel::start()
{
    order0_.start(LITERAL_SYMBOLS);
    for (int32_t &head : contextHeads_)
        head = -1;
    lastSymbol_ = 0;
    codingContext_ = 0;
    for (int32_t h = 0; h < MODEL_HASH_HEADS; h++)
        hashHeads_[h] = -1;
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
    const int32_t h = hashOf(c, s);
    const int32_t x = findNode(c, s);
    const FreqRecord *records = freqRecords_.data();
    if (x != -1) {
        const int32_t head = owners_[x];
        const int32_t offset = contextOffset_[c];
        const int32_t up = records[x].up;
        const int32_t upCum = (up == head) ? records[head].cum : records[up].cum + offset;
        coder.encode(records[head].cum, upCum, records[x].cum + offset);
        countNode(x);
        touchNode(x);
        return;
    }
    const int32_t head = contextHeads_[c];
    if (head != -1) {
        const int32_t escape = records[head].down;
        coder.encode(records[head].cum, records[head].cum, records[escape].cum + contextOffset_[c]);
        countNode(escape);
    }
    order0_.encode(coder, s);
    addNode(h);
}

int32_t LiteralModel::decode(ArithDecoder &coder)
{
    const int32_t c = lastSymbol_;
    codingContext_ = static_cast<int16_t>(c);
    const int32_t head = contextHeads_[c];
    if (head != -1) {
        FreqRecord *records = freqRecords_.data();
        const int32_t total = records[head].cum;
        const int32_t offset = contextOffset_[c];
        const int32_t stored = coder.target(total) - offset;
        int32_t x = records[head].down;
        int32_t upCum = total;
        if (total <= CONTEXT_LIMIT) {
            // No rescale comes before the count: the walk down raises the
            // counts of the nodes it passes, which are the nodes above the
            // symbol's, as countNode would on its way back up.
            FreqRecord *node = records + x;
            int32_t cum = node->cum;
            int32_t down = node->down;
            if (cum > stored && down != -1) {
                int32_t above;
                do {
                    above = cum;
                    setEntry(node->cum, cum + NODE_INCREMENT);
                    node = records + down;
                    cum = node->cum;
                    down = node->down;
                } while (cum > stored && down != -1);
                upCum = above + offset;
                x = static_cast<int32_t>(node - records);
            }
            coder.narrow(total, upCum, cum + offset);
            setEntry(records[x].freq, records[x].freq + NODE_INCREMENT);
            setEntry(records[head].cum, total + NODE_INCREMENT);
        } else {
            while (records[x].cum > stored && records[x].down != -1)
                x = records[x].down;
            if (records[x].up != head)
                upCum = records[records[x].up].cum + offset;
            coder.narrow(total, upCum, records[x].cum + offset);
            countNode(x);
        }
        if (records[x].up != head) {
            const int32_t s = hashRecords_[x].symbol;
            lastSymbol_ = static_cast<int16_t>(s);
            touchNode(x);
            return s;
        }
    }
    const int32_t s = order0_.valueAt(order0_.decode(coder));
    // The encoder escapes only for a symbol its context does not hold.
    // Taking such a code would give the context a second node for s, and
    // a damaged stream doing that again and again grows one list towards
    // the whole pool, which every later symbol of the context walks.
    if (head != -1 && findNode(c, s) != -1)
        return -1;
    lastSymbol_ = static_cast<int16_t>(s);
    addNode(hashOf(c, s));
    return s;
}

void LiteralModel::countNode(int32_t n)
{
    const int32_t head = owners_[n];
    if (freqRecords_[head].cum > CONTEXT_LIMIT)
        rescaleContext(head);
    setEntry(freqRecords_[n].freq, freqRecords_[n].freq + NODE_INCREMENT);
    raiseCounts(freqRecords_[n].up, head);
}

void LiteralModel::addNode(int32_t chain)
{
    const int32_t s = lastSymbol_;
    const int32_t c = codingContext_;
    const int32_t a = takeNode(true);
    enterNode(a);
    int32_t head = contextHeads_[c];
    int32_t last;
    if (head == -1) {
        head = takeNode(false);
        contextHeads_[c] = head;
        contextOffset_[c] = 0;
        setEntry(freqRecords_[head].up, c);
        setEntry(freqRecords_[head].cum, NODE_INCREMENT);
        setEntry(freqRecords_[head].freq, 0);
        const int32_t escape = takeNode(false);
        setEntry(freqRecords_[head].down, escape);
        setEntry(freqRecords_[escape].up, head);
        setEntry(freqRecords_[escape].cum, 0);
        setEntry(freqRecords_[escape].freq, NODE_INCREMENT);
        setEntry(owners_[escape], head);
        last = escape;
    } else {
        last = owners_[head];
    }
    setEntry(owners_[head], a);
    setEntry(freqRecords_[last].down, a);

    const int32_t next = hashHeads_[chain];
    setEntry(hashRecords_[a].next, next);
    setEntry(hashHeads_[chain], a);
    setEntry(hashRecords_[a].previous, -1);
    hashRecords_[a].symbol = static_cast<int16_t>(s);
    hashRecords_[a].context = static_cast<int16_t>(c);
    if (next != -1)
        setEntry(hashRecords_[next].previous, a);

    setEntry(freqRecords_[a].up, last);
    setEntry(freqRecords_[a].down, -1);
    setEntry(owners_[a], head);
    setEntry(freqRecords_[a].freq, NODE_INCREMENT);
    if (freqRecords_[head].cum > CONTEXT_LIMIT)
        rescaleContext(head);
    // Every node from last up to the head gains the increment; a does not.
    contextOffset_[c] += NODE_INCREMENT;
    setNodeCum(a, 0, contextOffset_[c]);
    setEntry(freqRecords_[head].cum, freqRecords_[head].cum + NODE_INCREMENT);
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

void LiteralModel::touchNode(int32_t n)
{
    if (n == pool_.newest)
        return;
    if (n == pool_.oldest) {
        pool_.oldest = recency_[n].newer;
    } else {
        setEntry(recency_[recency_[n].newer].older, recency_[n].older);
        setEntry(recency_[recency_[n].older].newer, recency_[n].newer);
    }
    makeNewest(n);
}

int32_t LiteralModel::recycleOldest(bool relink)
{
    const int32_t r = pool_.oldest;
    pool_.oldest = recency_[r].newer;
    if (relink)
        makeNewest(r);
    unlinkHash(r);
    unlinkContext(r);
    return r;
}

}  // namespace quirn
