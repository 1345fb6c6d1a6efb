// The literal model: an order-1 context model over the 257 literal symbols
// (bytes 0..255 and 256, the match marker) that escapes to an order-0 table,
// with a fixed pool of 6000 nodes recycled in least-recently-used order.
// Each symbol is coded in the context of the one before it.
#pragma once

#include <cstdint>

#include "compress/arithdecoder.h"
#include "compress/arithencoder.h"
#include "compress/codepath.h"
#include "compress/hosttable.h"
#include "compress/order0model.h"

namespace quirn {

// Table entries of the node store: node numbers 0..5999 or -1.
#ifdef QUIRN16
using ModelEntry = int16_t;
#else
using ModelEntry = int32_t;
#endif

constexpr int32_t MODEL_NODES = 6000;
constexpr int32_t MODEL_CONTEXTS = 257;
constexpr int32_t LITERAL_SYMBOLS = 257;
constexpr int32_t MATCH_MARKER = 256;
// Entries of the list store. The lists never hold more entries than the pool
// has nodes; packed, each with its few free entries, they take at most about
// two thirds of the store.
constexpr int32_t LIST_ENTRIES = 12288;
constexpr int32_t LIST_READ_AHEAD = 32;

// A context's list, held in list order in the list store: its escape node
// first, then its symbol nodes, each with its count and freq. An entry owns
// its count (cum) up to the count of the entry before it, the first one up
// to the context's total. A stored cum is the count less the context's
// offset. A recycled node leaves its entry behind as a gap, which owns
// nothing: its freq is 0, its count that of the entry before it, and its
// symbol none; no search stops at one. The list's last entry is never a gap,
// and the gaps go when the list is closed up, before it would grow.
struct ContextList {
    int32_t start = 0;     // the first entry in the list store
    int32_t length = 0;    // entries in use, gaps included
    int32_t capacity = 0;  // entries kept for the list from start on
    int32_t gaps = 0;      // entries left by recycled nodes
    int32_t total = 0;     // the context's total (was its head node's cum)
    // Adding a node raises the count of every other node of its context.
    // That part is kept once per context instead: an entry counts from its
    // stored cum plus the offset. A rescale folds the offset back in. Every
    // node added to a known context follows an escape in it, which raises
    // the escape's freq as much as the offset, so the offset stays below the
    // limit of a context's total between rescales.
    int32_t offset = 0;
    // The node whose interval a rescale left wider than its freq, -1 for
    // none: every other entry's interval is its freq.
    int32_t widened = -1;
};

// A symbol node's place in the recency list.
struct RecencyRecord {
    ModelEntry older;
    ModelEntry newer;
};

// How the nodes are handed out: never-used ones first, then the spares a
// context that recycling emptied left behind, then the least recently used
// symbol node.
struct NodePool {
    int32_t newest = 0;          // most recently used symbol node (was h028)
    int32_t oldest = 0;          // least recently used symbol node (was h791)
    int32_t nextUnused = 0;      // next never-used node (was h427)
    bool recencyEmpty = true;    // no node in the recency list yet (was h318)
    bool full = false;           // all nodes have been handed out (was h172)
    int32_t spares = 0;          // spare nodes left by an emptied context, 0..2 (was h027)
    int32_t spareHead = 0;       // the emptied context's head node (was h628)
    int32_t spareEscape = 0;     // the emptied context's escape node (was h198)
};

class LiteralModel {
public:
    // Allocates the context store (err01OutOfMemory when memory runs out); it is
    // released with the model, wiped first when wiping is on.
    LiteralModel();
    LiteralModel(const LiteralModel &) = delete;
    LiteralModel &operator=(const LiteralModel &) = delete;
    void setWipe(bool wipe);

    // Starts the model: a fresh order-0 table and an empty context store
    // (was h291).
    void start();

    // Codes literal symbol s (0..256) in the context of the last one (was
    // haveAGoAt).
    void encode(ArithEncoder &coder, int32_t s);

    // Decodes one literal symbol (0..256) in the context of the last one;
    // -1 for a code that escapes to a symbol the context already holds,
    // which no encoder writes (the model is left as it was after the escape)
    // (was decodeOrder1).
    // The wide path searches the lists sixteen entries at a time.
    template <CodePath path = CodePath::generic>
    int32_t decode(ArithDecoder &coder);

    // Read access to the model's state.
    const Order0Model &order0() const { return order0_; }
    int32_t contextHead(int32_t context) const { return contextHeads_[context]; }
    // The context of a symbol node.
    int32_t nodeContext(int32_t node) const { return nodeContexts_[node]; }
    const RecencyRecord &recencyRecord(int32_t node) const { return recency_[node]; }
    const NodePool &pool() const { return pool_; }
    int32_t lastSymbol() const { return lastSymbol_; }
    // A context's total and list: its entries, the escape node first, then
    // the symbol nodes in the order they were added (gaps left out).
    int32_t contextTotal(int32_t context) const { return lists_[context].total; }
    int32_t listLength(int32_t context) const { return lists_[context].length - lists_[context].gaps; }
    int32_t listNode(int32_t context, int32_t i) const { return listNodes_[storeEntry(context, i)]; }
    int32_t listFreq(int32_t context, int32_t i) const { return listFreqs_[storeEntry(context, i)]; }
    // The count entry i starts at: the sum of the freq of the entries after
    // it (give or take the interval a rescale left wider).
    int32_t listCum(int32_t context, int32_t i) const
    {
        return listCums_[storeEntry(context, i)] + lists_[context].offset;
    }
    int32_t listSymbol(int32_t context, int32_t i) const { return listSymbols_[storeEntry(context, i)]; }

private:
    // The list store's entry of a context's entry i, gaps left out.
    int32_t storeEntry(int32_t context, int32_t i) const;
    // Updates the escape table for index i (was h361).
    void updateOrder0(int32_t i);
    // Adds to the frequency of entry i of context c, rescaling the context
    // first when its total is above the limit (was h508).
    void countEntry(int32_t c, int32_t i);
    // Adds the increment to the counts of the first count entries of a
    // context's list, and to its total.
    void raiseCounts(ContextList &list, int32_t count);
    // Adds a node for the last symbol to the coding context's list (was
    // h762).
    void addNode();
    // Hands out a node, a symbol node when forSymbol is set (was h048).
    int32_t takeNode(bool forSymbol);
    // Enters a node just handed out into the recency list (with touchNode,
    // was h797).
    void enterNode(int32_t n);
    // Makes node n, in the recency list, the most recently used one.
    void touchNode(int32_t n);
    // Links node n in as the newest of the recency list.
    void makeNewest(int32_t n);
    // Recycles the least recently used symbol node, linking it in as the
    // newest when relink is set (was h609).
    int32_t recycleOldest(bool relink);
    // Halves the frequencies of context c's entries, rounding up, and
    // rebuilds their counts from the last entry up.
    void rescaleContext(int32_t c);
    // Takes node r out of its context's list, leaving a gap where it was
    // unless it was the last entry; a context left without symbol nodes
    // loses its list, and its head and escape nodes become the spares.
    void unlinkContext(int32_t r);
    // Makes room in the list store for one more entry of context c's list:
    // closes the list up over its gaps, or moves it to more room.
    void growList(int32_t c);
    // Moves a list's entries down over its gaps.
    void closeGaps(ContextList &list);
    // Packs the lists at the bottom of the list store, each with a few free
    // entries, and `extra` more for context c's.
    void packLists(int32_t c, int32_t extra);
    // Moves a list's entries to start at entry to.
    void moveList(ContextList &list, int32_t to);
    // Moves count entries of the list store from entry from to entry to,
    // keeping their nodes' places.
    void moveEntries(int32_t from, int32_t to, int32_t count);

    // The node store, one entry per node. A context's list is where its
    // symbols are looked up: a search of its symbols finds a symbol's
    // entry, a search of its nodes a node's.
    HostTable<RecencyRecord> recency_;   // recency records (was h756)
    HostTable<int16_t> nodeContexts_;    // a symbol node's context
    HostTable<int16_t> nodePlaces_;      // a symbol node's entry in the list store
    // The list store: the contexts' lists, each a stretch of entries that
    // may have free ones after it, and LIST_READ_AHEAD entries at the end
    // that a search of the last list may read. An escape entry's symbol is
    // -1, a gap's -2.
    HostTable<int16_t> listCums_;
    HostTable<int16_t> listFreqs_;
    HostTable<int16_t> listNodes_;
    HostTable<int16_t> listSymbols_;
    int32_t listTop_ = 0;  // the lists take entries below it

    // Whether context c holds symbol s: bit s of the context's words. An
    // escape is coded only for a symbol the context does not hold, which
    // these tell without a search of the list.
    static constexpr int32_t HELD_WORDS = (LITERAL_SYMBOLS + 63) / 64;
    bool holds(int32_t c, int32_t s) const { return ((held_[c][s / 64] >> (s % 64)) & 1) != 0; }
    void setHeld(int32_t c, int32_t s, bool held)
    {
        const uint64_t bit = uint64_t{1} << (s % 64);
        held_[c][s / 64] = held ? (held_[c][s / 64] | bit) : (held_[c][s / 64] & ~bit);
    }

    // The escape table of 257 values (was h067, h284, h174, h313).
    Order0Model order0_;
    // The head node of each context, -1 for none (was h217). A head node
    // stands for its context in the node pool; the context's list holds its
    // counts.
    int32_t contextHeads_[MODEL_CONTEXTS] = {};
    ContextList lists_[MODEL_CONTEXTS];
    uint64_t held_[MODEL_CONTEXTS][HELD_WORDS] = {};
    int16_t lastSymbol_ = 0;     // the last symbol, the context of the next (was h246)
    int16_t codingContext_ = 0;  // the context of the symbol being coded (was h387)
    NodePool pool_;
};

}  // namespace quirn
