#include "compress/lza.h"

#include <cstdio>
#include <cstring>

#include "compress/model.h"
#include "compress/model2.h"
#include "compress/model3.h"
#include "compress/model4.h"
#include "compress/pack.h"
#include "compress/unpack.h"
#include "front/cli.h"
#include "system/error.h"
#include "io/fastio.h"
#include "system/posix.h"

namespace quirn {

uint8_t *textBuffer = nullptr;
uint8_t *lookAheadBuffer = nullptr;

namespace {

// Window positions (0..32767) and -1.
#ifdef QUIRN16
using ChainEntry = int16_t;
#else
using ChainEntry = int32_t;
#endif

// The packer's index of the window. Every position belongs to the hash
// chain of the three bytes from it on, as the look-ahead held them when the
// position was entered; those are the candidates of a match search. The
// match index finds, among them, the positions whose next six bytes are
// given, newest first: per key of six bytes its newest position, and per
// position the distance to the next older one of the same key (0 for none).
constexpr int32_t MATCH_KEY_BITS = 15;
constexpr int32_t MATCH_KEYS = 1 << MATCH_KEY_BITS;
uint16_t *chainIndex = nullptr;  // per position, its hash chain
ChainEntry *matchHead = nullptr;  // per key, its newest position or -1
uint16_t *matchLink = nullptr;    // per position, the distance to the next older one of its key
uint16_t *matchKey = nullptr;     // per position, its key
// Per position p, the length of the run of positions ending at p that hold
// p's byte and follow each other one apart in the match index (above 1, the
// next older position of p's key is p - 1); at most 32768.
uint16_t *runLength = nullptr;

constexpr int32_t WINDOW_MASK = TEXT_BUFFER_SIZE - 1;
constexpr int32_t LOOKAHEAD_MASK = LOOKAHEAD_SIZE - 1;
constexpr int32_t MAX_MATCH = 64;
constexpr int32_t MIN_MATCH = 6;
constexpr int32_t PROGRESS_STEP = 2048;
constexpr int32_t TEXT_TEST_BYTES = 50;
constexpr int32_t TEXT_TEST_MIN = 48;
constexpr int32_t MODEL_COUNT_STOP = 39999;

constexpr uint8_t TEXT_CHECK[CHECK_BYTES] = {0x20, 0x74, 0x68, 0x65};
constexpr uint8_t BINARY_CHECK[CHECK_BYTES] = {0, 0, 0, 0};

// Packer state.
int32_t currBufPos = 0;
int32_t lookAheadIndex = 0;
int64_t noBytes = 0;  // wide: a length near the top of its range plus the check bytes
int32_t listIndex = 0;
int32_t lastMatchLen = 0;
int32_t matchPos = 0;
int32_t textBufferCount = 0;
int32_t textBufferFull = 0;
// Where the bytes of the coded stream come from: the input, then the check
// bytes, then zero bytes.
int32_t inputLeft = 0;
int32_t checkIndex = 0;
const uint8_t *checkBytes = BINARY_CHECK;

// Unpacker state.
int32_t bufIndex = 0;

// Progress marks: a lower-case mark is showing.
bool markShowing = false;

template <typename Entry>
Entry *allocTable(int32_t entries)
{
    auto *table = static_cast<Entry *>(hmalloc(sizeof(Entry) * static_cast<size_t>(entries)));
    if (table == nullptr)
        error(err01);
    return table;
}

template <typename Entry>
void freeTable(Entry *&table, int32_t entries)
{
    if (table == nullptr)
        return;
    if (flags & FLAG_CRYPT)
        std::memset(table, 0, sizeof(Entry) * static_cast<size_t>(entries));
    hfree(table);
    table = nullptr;
}

void setEntry(ChainEntry &entry, int32_t value)
{
    entry = static_cast<ChainEntry>(value);
}

// "o" first, then a backspace and "O", alternating: every "O" stands for
// 4096 bytes.
void showMark()
{
    if (flags & FLAG_STEALTH)
        return;
    std::fputs(markShowing ? "\bO" : "o", stdout);
    std::fflush(stdout);
    markShowing = !markShowing;
}

void endMarks()
{
    if (markShowing)
        showMark();
    markShowing = false;
}

int32_t hashOf(int32_t b0, int32_t b1, int32_t b2)
{
    return (b0 << 5) | ((b1 ^ b2) & 31);
}

// Chooses the window and the models for a member of length bytes: fresh ones
// unless it continues a unit-compressed stream. Returns true when the window
// starts empty.
bool setUpMember(int32_t length)
{
    const bool unit = (flags & FLAG_UNIT_COMPRESS) != 0;
    if (unit) {
        windowSize = 0;
    } else {
        const int64_t n = static_cast<int64_t>(length) + CHECK_BYTES;
        windowSize = (n <= 8192) ? 2 : (n <= 16384) ? 1 : 0;
    }
    if (firstFile || !unit) {
        startModels();
        return true;
    }
    startLowPosModel();
    return false;
}

// More than 47 of the first 50 bytes are printable or TAB, LF, CR.
int16_t isTextMember()
{
    const int32_t count = (_inBytesRead < TEXT_TEST_BYTES) ? _inBytesRead : TEXT_TEST_BYTES;
    int32_t printable = 0;
    for (int32_t i = 0; i < count; i++) {
        const uint8_t byte = _inBuffer[i];
        if ((byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\n' || byte == '\r')
            printable++;
    }
    return printable >= TEXT_TEST_MIN ? 1 : 0;
}

// The next byte of the coded stream: the member's bytes (a zero for any the
// input fails to deliver), its check bytes, then zero bytes.
uint8_t nextStreamByte()
{
    if (inputLeft > 0) {
        inputLeft--;
        const int byte = fgetByte();
        return (byte < 0) ? 0 : static_cast<uint8_t>(byte);
    }
    if (checkIndex < CHECK_BYTES)
        return checkBytes[checkIndex++];
    return 0;
}

void putLookAhead(int32_t slot, uint8_t byte)
{
    lookAheadBuffer[slot] = byte;
    lookAheadBuffer[slot + LOOKAHEAD_SIZE] = byte;
}

// Distance back from the current position to window position p, 1..32768.
int32_t distanceTo(int32_t p)
{
    return ((currBufPos - p - 1) & WINDOW_MASK) + 1;
}

// Positions held by the window.
int32_t windowPositions()
{
    return textBufferFull ? TEXT_BUFFER_SIZE : textBufferCount;
}

// The match index's key of the six bytes from bytes on.
int32_t matchKeyOf(const uint8_t *bytes)
{
    uint64_t six = 0;
    for (int32_t i = 0; i < MIN_MATCH; i++)
        six |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return static_cast<int32_t>((six * 0x9E3779B97F4A7C15ULL) >> (64 - MATCH_KEY_BITS));
}

// Finds the longest match for the look-ahead among the positions of its
// hash chain, the chain of its first three bytes; among equal lengths the
// newest wins. A match shorter than 6 bytes is coded as a literal, so only
// positions whose next six bytes are the look-ahead's can matter, and those
// are found through the match index, newest first. A candidate is taken only
// when it is strictly longer than the best so far, and the walk ends at the
// longest possible match, which no older position can beat. When no
// position gives 6 bytes the result is a length of 1.
//
// A candidate can beat the best length L only if its byte L places on equals
// the look-ahead's byte L. Inside a run of one byte b, once the run reaches L
// places beyond the candidate and the look-ahead's byte L is not b, every
// older position of the run fails that test, so the walk passes over the
// rest of the run at once.
void findMatch()
{
    const uint8_t *ahead = lookAheadBuffer + lookAheadIndex;
    const int32_t positions = windowPositions();
    listIndex = hashOf(ahead[0], ahead[1], ahead[2]);
    int32_t best = MIN_MATCH - 1;
    int32_t p = matchHead[matchKeyOf(ahead)];
    int32_t distance = (p == -1) ? 0 : distanceTo(p);
    int32_t runTop = p;
    while (p != -1) {
        const int32_t limit = (distance - 1 < MAX_MATCH - 1) ? distance - 1 : MAX_MATCH - 1;
        const uint8_t *window = textBuffer + p;
        if (limit >= best && window[best] == ahead[best] && chainIndex[p] == listIndex) {
            int32_t count = 1;
            while (count <= limit && window[count] == ahead[count])
                count++;
            if (count > best) {
                best = count;
                matchPos = p;
                if (count == MAX_MATCH)
                    break;
            }
        }
        const int32_t run = runLength[p];
        int32_t from = p;
        if (run > 1 && ahead[best] != window[0] && ((runTop - p) & WINDOW_MASK) >= best) {
            from = (p - run + 1) & WINDOW_MASK;
            distance += run - 1;
        }
        const int32_t link = matchLink[from];
        distance += link;
        if (link == 0 || distance > positions)
            break;
        const bool sameRun = (from == p && run > 1);
        p = (from - link) & WINDOW_MASK;
        if (!sameRun)
            runTop = p;
    }
    lastMatchLen = (best >= MIN_MATCH) ? best : 1;
}

// Forgets the oldest position, about to be overwritten.
void removeOldest()
{
    const int32_t key = matchKey[currBufPos];
    if (matchHead[key] == currBufPos)
        setEntry(matchHead[key], -1);
}

// Enters the position five before the current one, whose six bytes are now
// in the window, into the match index. A run counts the positions before it
// that are its predecessors in the index one by one and hold its byte.
void indexPosition()
{
    const int32_t u = (currBufPos - (MIN_MATCH - 1)) & WINDOW_MASK;
    const int32_t key = matchKeyOf(textBuffer + u);
    const int32_t head = matchHead[key];
    const int32_t link = (head == -1) ? 0 : distanceTo(head) - distanceTo(u);
    const int32_t previous = (u - 1) & WINDOW_MASK;
    if (link == 1 && textBuffer[previous] == textBuffer[u] && runLength[previous] < TEXT_BUFFER_SIZE)
        runLength[u] = static_cast<uint16_t>(runLength[previous] + 1);
    else
        runLength[u] = 1;
    matchLink[u] = static_cast<uint16_t>(link);
    matchKey[u] = static_cast<uint16_t>(key);
    setEntry(matchHead[key], u);
}

// Moves the window on by the current byte.
void advance()
{
    if (textBufferFull) {
        removeOldest();
    } else if (++textBufferCount > TEXT_BUFFER_SIZE - 1) {
        textBufferFull = 1;
    }
    const uint8_t byte = lookAheadBuffer[lookAheadIndex];
    textBuffer[currBufPos] = byte;
    if (currBufPos < LOOKAHEAD_SIZE)
        textBuffer[currBufPos + TEXT_BUFFER_SIZE] = byte;
    putLookAhead(lookAheadIndex, nextStreamByte());
    lookAheadIndex = (lookAheadIndex + 1) & LOOKAHEAD_MASK;
    chainIndex[currBufPos] = static_cast<uint16_t>(
        hashOf(byte, lookAheadBuffer[lookAheadIndex], lookAheadBuffer[lookAheadIndex + 1]));
    if (windowPositions() >= MIN_MATCH)
        indexPosition();
    currBufPos = (currBufPos + 1) & WINDOW_MASK;
    noBytes--;
    if (modelByteCount <= MODEL_COUNT_STOP)
        modelByteCount++;
}

void resetWindow()
{
    textBufferCount = 0;
    textBufferFull = 0;
    for (int32_t key = 0; key < MATCH_KEYS; key++)
        setEntry(matchHead[key], -1);
    currBufPos = 0;
}

void codeMatch()
{
    haveAGoAt(MATCH_MARKER);
    encodeLength(lastMatchLen - (MIN_MATCH - 1));
    if (isText)
        matchPos += lastMatchLen;
    const int32_t distance = (currBufPos - matchPos) & WINDOW_MASK;
    encodeHighPos(distance >> 7);
    encodeLowPos(distance & 0x7F);
}

// The unpacker's sink for one decoded byte: the output while the member's
// data lasts, then the check buffer. False for a byte beyond the check
// bytes.
struct DecodedBytes {
    int32_t outputLeft;
    uint8_t check[CHECK_BYTES];
    int32_t checkCount;

    bool put(uint8_t byte)
    {
        if (outputLeft > 0) {
            outputLeft--;
            fputByte(byte);
        } else if (checkCount < CHECK_BYTES) {
            check[checkCount++] = byte;
        } else {
            return false;
        }
        textBuffer[bufIndex] = byte;
        bufIndex = (bufIndex + 1) & WINDOW_MASK;
        return true;
    }
};

// Decodes a match and copies it; false when it runs past the check bytes.
bool copyMatch(DecodedBytes &bytes, int32_t &progress)
{
    const int32_t length = decodeLength() + (MIN_MATCH - 1);
    const int32_t high = decodeHighPos();
    const int32_t distance = (high << 7) | decodeLowPos();
    int32_t source = bufIndex - distance - (isText ? length : 0);
    noBytes -= length;
    progress += length;
    if (modelByteCount <= MODEL_COUNT_STOP)
        modelByteCount += length;
    for (int32_t n = 0; n < length; n++) {
        if (!bytes.put(textBuffer[source & WINDOW_MASK]))
            return false;
        source++;
    }
    return true;
}

}  // namespace

void initPack(int compress)
{
    textBuffer = allocTable<uint8_t>(TEXT_BUFFER_SIZE + LOOKAHEAD_SIZE);
    if (compress) {
        lookAheadBuffer = allocTable<uint8_t>(2 * LOOKAHEAD_SIZE);
        chainIndex = allocTable<uint16_t>(TEXT_BUFFER_SIZE);
        matchHead = allocTable<ChainEntry>(MATCH_KEYS);
        matchLink = allocTable<uint16_t>(TEXT_BUFFER_SIZE);
        matchKey = allocTable<uint16_t>(TEXT_BUFFER_SIZE);
        runLength = allocTable<uint16_t>(TEXT_BUFFER_SIZE);
    }
    initModels();
}

void endPack()
{
    freeTable(textBuffer, TEXT_BUFFER_SIZE + LOOKAHEAD_SIZE);
    freeTable(lookAheadBuffer, 2 * LOOKAHEAD_SIZE);
    freeTable(chainIndex, TEXT_BUFFER_SIZE);
    freeTable(matchHead, MATCH_KEYS);
    freeTable(matchLink, TEXT_BUFFER_SIZE);
    freeTable(matchKey, TEXT_BUFFER_SIZE);
    freeTable(runLength, TEXT_BUFFER_SIZE);
    endModels();
}

int32_t pack(int &isTextOut, int32_t length)
{
    noBytes = static_cast<int64_t>(length) + CHECK_BYTES;
    int64_t threshold = noBytes - PROGRESS_STEP;
    resetFastIn();
    if (setUpMember(length))
        resetWindow();
    startEncode();
    outByteCount = 0;
    isText = isTextMember();
    isTextOut = isText;
    checkBytes = isText ? TEXT_CHECK : BINARY_CHECK;
    checkIndex = 0;
    inputLeft = length;
    for (int32_t slot = 0; slot < LOOKAHEAD_SIZE; slot++)
        putLookAhead(slot, nextStreamByte());
    lookAheadIndex = 0;
    markShowing = false;

    while (noBytes > 0) {
        findMatch();
        if (lastMatchLen > noBytes)
            lastMatchLen = static_cast<int32_t>(noBytes);
        if (lastMatchLen < MIN_MATCH) {
            lastMatchLen = 1;
            haveAGoAt(lookAheadBuffer[lookAheadIndex]);
        } else {
            codeMatch();
        }
        for (int32_t n = lastMatchLen; n > 0; n--)
            advance();
        if (noBytes < threshold) {
            showMark();
            threshold -= PROGRESS_STEP;
        }
    }
    endEncode();
    endMarks();
    return outByteCount;
}

int unpack(int textMember, int32_t compressedLength, int32_t length)
{
    noBytes = static_cast<int64_t>(length) + CHECK_BYTES;
    dataLen = compressedLength;
    resetFastOut();
    isText = static_cast<int16_t>(textMember != 0);
    if (setUpMember(length))
        bufIndex = 0;
    startDecode();
    DecodedBytes bytes = {length, {0xFF, 0xFF, 0xFF, 0xFF}, 0};
    markShowing = false;
    int32_t progress = 0;

    // Decoding stops at the first sign of damage: a code no encoder
    // writes, bytes beyond the check bytes, or code bytes used up (the
    // decoder of a whole member never reads more than two past them).
    // Going on would only make up the rest of a long member from nothing.
    bool whole = true;
    while (noBytes > 0) {
        const int32_t symbol = decodeOrder1();
        if (symbol < 0 || decodeOverrun()) {
            whole = false;
        } else if (symbol < MATCH_MARKER) {
            whole = bytes.put(static_cast<uint8_t>(symbol));
            noBytes--;
            progress++;
            if (modelByteCount <= MODEL_COUNT_STOP)
                modelByteCount++;
        } else {
            whole = copyMatch(bytes, progress);
        }
        if (!whole)
            break;
        if (progress >= PROGRESS_STEP) {
            showMark();
            progress -= PROGRESS_STEP;
        }
    }
    flushBuffer();
    endMarks();
    const uint8_t *expected = isText ? TEXT_CHECK : BINARY_CHECK;
    const bool intact = std::memcmp(bytes.check, expected, CHECK_BYTES) == 0;
    return (whole && intact && dataLen == 0 && !decodeOverrun()) ? 1 : 0;
}

}  // namespace quirn
