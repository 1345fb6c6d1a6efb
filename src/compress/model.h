// The adaptive models of the compressor. This module holds what the four
// order-0 models share (the table layout and its start and update steps),
// the per-member state every model reads, and the literal model: an order-1
// context model over the 257 literal symbols (bytes 0..255 and 256, the match
// marker) that escapes to an order-0 table, with a fixed pool of 6000 nodes
// recycled in least-recently-used order. The length and distance models are
// in model2, model3 and model4.
//
// Every frequency table uses one cumulative convention: a model of N symbols
// numbers them 1..N, cum[i] is the sum of the frequencies of the indices
// above i, so cum[N] = 0, cum[0] is the total and index i owns cum[i] up to
// cum[i-1]. Totals stay at or below 16383.
#pragma once

#include <cstdint>

namespace quirn {

// An order-0 model of size values: value-to-index (size entries),
// index-to-value, frequency and cumulative tables (size + 1 entries each).
// Indices stay sorted so that frequencies mostly fall with the index; freq[0]
// is always 0.
struct Order0Model {
    int32_t *valueToIndex;
    int32_t *indexToValue;
    int32_t *freq;
    int32_t *cumFreq;
    int32_t size;
};

// Every value at frequency 1, total size.
void startOrder0(Order0Model &model, int32_t size);

// Adds increment to index i: halves all frequencies first when the total is
// above limit, then moves i to the first index of its run of equal
// frequencies.
void updateOrder0(Order0Model &model, int32_t i, int32_t increment, int32_t limit);

// Codes value with the model's current counts and returns its index; the
// caller updates the model.
int32_t encodeOrder0(const Order0Model &model, int32_t value);

// Per-member state shared by the models and the packer.
extern int32_t modelByteCount;  // bytes coded since startModels, counting stops above 39999
extern int16_t isText;          // set for a text member: the low-distance model stands still
extern int32_t windowSize;      // 0, 1 or 2: the high-distance model has 256 >> windowSize values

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

// The five blocks of the context store, allocated by initModels.
extern RecencyRecord *h756;  // recency records
extern ModelEntry *h013;     // hash-chain heads, -1 for an empty chain
extern HashRecord *h648;     // hash records
extern FreqRecord *h528;     // frequency records
extern ModelEntry *h409;     // owner links: a node's head; a head's last node

// The order-0 literal table.
extern int32_t h067[LITERAL_SYMBOLS];      // value to index
extern int32_t h284[LITERAL_SYMBOLS + 1];  // index to value
extern int32_t h174[LITERAL_SYMBOLS + 1];  // frequencies
extern int32_t h313[LITERAL_SYMBOLS + 1];  // cumulative counts

// Scalars of the context store.
extern int32_t h217[MODEL_CONTEXTS];  // head node of each context, -1 for none
extern int16_t h246;  // the last literal symbol, the context of the next
extern int16_t h387;  // the context of the symbol being coded
extern int32_t h028;  // most recently used symbol node
extern int32_t h791;  // least recently used symbol node
extern int32_t h427;  // next never-used node
extern int32_t h318;  // 10 while the recency list is empty, else 0
extern int32_t h172;  // 10 once all nodes have been handed out, else 0
extern int32_t h027;  // spare nodes left by a context that recycling emptied
extern int32_t h628;  // the emptied context's head node
extern int32_t h198;  // the emptied context's escape node

// The count node n starts at: the sum of the freq of the nodes below it
// (give or take the interval a rescale left wider); a head's is the context's
// total.
int32_t nodeCum(int32_t node);

// Allocates the context store once per run (err01 when memory runs out);
// endModels releases it, wiped first when encryption is in use.
void initModels();
void endModels();

// Starts every model for a new stream: the literal model, the distance and
// length models, and modelByteCount.
void startModels();

// Starts the literal model: its order-0 table and an empty context store.
void h291();

// Codes literal symbol s (0..256) in the context of the last one.
void haveAGoAt(int32_t s);

// Decodes one literal symbol (0..256) in the context of the last one;
// -1 for a code that escapes to a symbol the context already holds, which
// no encoder writes (the model is left as it was after the escape).
int32_t decodeOrder1();

// Steps of the literal model.
void h361(int32_t i);                  // updates the order-0 literal table for index i
void h508(int32_t n);                  // adds to the frequency of node n
void h762(int32_t h);                  // adds a node for h246 in context h387, hash chain h
int32_t h048(int32_t forSymbol);       // hands out a node (forSymbol 10 for a symbol node)
void h797(int32_t n, int32_t touch);   // enters node n into the recency list, or touches it
int32_t h609(int32_t relink);          // recycles the least recently used symbol node

}  // namespace quirn
