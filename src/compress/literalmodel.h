// The literal model: an order-1 context model over the 257 literal symbols
// (bytes 0..255 and 256, the match marker) that escapes to an order-0 table,
// with a fixed pool of 6000 nodes recycled in least-recently-used order.
// Each symbol is coded in the context of the one before it.
#pragma once

#include <cstdint>

#include "compress/arithdecoder.h"
#include "compress/arithencoder.h"
#include "compress/hosttable.h"
#include "compress/order0model.h"

namespace quirn {

// Table entries of the context store: node numbers 0..5999 or -1, counts up
// to 16383, context numbers 0..256.
#ifdef QUIRN16
using ModelEntry = int16_t;
#else
using ModelEntry = int32_t;
#endif

constexpr int32_t MODEL_NODES = 6000;
constexpr int32_t MODEL_HASH_HEADS = 5120;
constexpr int32_t MODEL_CONTEXTS = 257;
constexpr int32_t LITERAL_SYMBOLS = 257;
constexpr int32_t MATCH_MARKER = 256;

// A node's place in the hash chains of (context, symbol) pairs.
struct HashRecord {
    int16_t symbol;
    int16_t context;
    ModelEntry next;      // -1: none
    ModelEntry previous;  // -1: none
};

// A node's counts and its place in its context's list. A node owns its
// count (nodeCum) up to the count of the node above it; a head node has
// freq 0, its cum is the context's total and its up is the context number.
// Below the head, cum holds the count less a part kept per context.
struct FreqRecord {
    ModelEntry cum;
    ModelEntry freq;
    ModelEntry down;  // -1: the last node of the list
    ModelEntry up;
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
    // Allocates the context store (err01 when memory runs out); it is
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
    int32_t decode(ArithDecoder &coder);

    // Read access to the model's state.
    const Order0Model &order0() const { return order0_; }
    int32_t contextHead(int32_t context) const { return contextHeads_[context]; }
    int32_t hashHead(int32_t chain) const { return hashHeads_[chain]; }
    const HashRecord &hashRecord(int32_t node) const { return hashRecords_[node]; }
    const FreqRecord &freqRecord(int32_t node) const { return freqRecords_[node]; }
    int32_t owner(int32_t node) const { return owners_[node]; }
    const RecencyRecord &recencyRecord(int32_t node) const { return recency_[node]; }
    const NodePool &pool() const { return pool_; }
    int32_t lastSymbol() const { return lastSymbol_; }
    // The count node n starts at: the sum of the freq of the nodes below it
    // (give or take the interval a rescale left wider); a head's is the
    // context's total.
    int32_t nodeCum(int32_t node) const;

private:
    int32_t contextOf(int32_t head) const { return freqRecords_[head].up; }
    // The node of symbol s in context c, or -1.
    int32_t findNode(int32_t c, int32_t s) const;
    // Updates the escape table for index i (was h361).
    void updateOrder0(int32_t i);
    // Adds to the frequency of node n, rescaling its context first when its
    // total is above the limit (was h508).
    void countNode(int32_t n);
    // Adds a node for the last symbol to the coding context's list and to
    // hash chain `chain` (was h762).
    void addNode(int32_t chain);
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
    // Halves the frequencies of context head's nodes, rounding up, and
    // rebuilds their counts from the last node up.
    void rescaleContext(int32_t head);
    // Sets the count of node x, below the head of a context with the given
    // offset.
    void setNodeCum(int32_t x, int32_t cum, int32_t offset);
    // Adds the increment to the counts of the nodes from x up to the head.
    void raiseCounts(int32_t x, int32_t head);
    // Takes node r out of its hash chain.
    void unlinkHash(int32_t r);
    // Takes node r out of its context's list; a context left without symbol
    // nodes loses its list, and its head and escape nodes become the spares.
    void unlinkContext(int32_t r);

    // The five blocks of the context store, one entry per node but for the
    // hash-chain heads.
    HostTable<RecencyRecord> recency_;   // recency records (was h756)
    HostTable<ModelEntry> hashHeads_;    // hash-chain heads, -1 for an empty chain (was h013)
    HostTable<HashRecord> hashRecords_;  // hash records (was h648)
    HostTable<FreqRecord> freqRecords_;  // frequency records (was h528)
    HostTable<ModelEntry> owners_;       // owner links: a node's head; a head's last node (was h409)

    // The escape table of 257 values (was h067, h284, h174, h313).
    Order0Model order0_;
    // The head node of each context, -1 for none (was h217).
    int32_t contextHeads_[MODEL_CONTEXTS] = {};
    // Adding a node raises the count of every other node of its context.
    // That part is kept once per context instead: a node below the head
    // counts from its stored cum plus its context's offset. A rescale folds
    // the offset back in. Every node added to a known context follows an
    // escape in it, which raises the escape's freq as much as the offset, so
    // the offset stays below the limit of a context's total between
    // rescales.
    int32_t contextOffset_[MODEL_CONTEXTS] = {};
    int16_t lastSymbol_ = 0;     // the last symbol, the context of the next (was h246)
    int16_t codingContext_ = 0;  // the context of the symbol being coded (was h387)
    NodePool pool_;
};

}  // namespace quirn
