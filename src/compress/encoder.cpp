#include "compress/encoder.h"

#include <bit>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quirn {

namespace {

// The look-ahead is refilled after this many bytes; it keeps this many
// bytes entered into the window before the current one.
constexpr int32_t STREAM_BLOCK = 1024;
constexpr int32_t STREAM_HELD = STREAM_BLOCK + LOOKAHEAD_SIZE;
constexpr int32_t STREAM_HISTORY = 8;
// The span of the cache lines a thread's state keeps to itself (two lines,
// which some processors fetch together).
constexpr size_t CACHE_LINES = 128;
constexpr int32_t MATCH_KEY_BITS = 15;
constexpr int32_t MATCH_KEYS = 1 << MATCH_KEY_BITS;
constexpr int32_t TEXT_TEST_BYTES = 50;
constexpr int32_t TEXT_TEST_MIN = 48;
// The window and the look-ahead end in this many bytes more, so that the
// match compare can read eight bytes from any place it compares; what it
// reads past the bytes that can match is never counted.
constexpr int32_t COMPARE_SLACK = 8;
constexpr uint32_t STAMP_MASK = 0xFFFF;
// The link of a position that has no older one of its key: it leads out of
// the window from anywhere.
constexpr int32_t NO_LINK = 0xFFFF;
// Stale stamps are looked for every 32768 positions.
constexpr uint32_t SWEEP_MASK = WINDOW_MASK;
// A stamp's age in the window, 6 (the newest position in the match index)
// to 32768, less 6: every other age is stale.
constexpr uint32_t LIVE_AGES = TEXT_BUFFER_SIZE - MIN_MATCH;
// A stamp this far behind the clock is stale, and stays so until the next
// sweep: its age runs on to 65535, then 0.
constexpr uint32_t STALE_AGE = TEXT_BUFFER_SIZE + 1;

uint64_t load8(const uint8_t *bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The number of equal bytes from the start, 0 up to limit + 1, eight at a
// time: differenceAt(k) is the XOR of the eight bytes at k of both sides;
// the first difference is found by counting zero bits.
template <typename Difference>
int32_t equalRun(int32_t limit, Difference differenceAt)
{
    int32_t count = 0;
    while (count <= limit) {
        const uint64_t difference = differenceAt(count);
        if (difference != 0) {
            const int32_t zeros = (std::endian::native == std::endian::little) ? std::countr_zero(difference)
                                                                                : std::countl_zero(difference);
            count += zeros / 8;
            return (count <= limit) ? count : limit + 1;
        }
        count += 8;
    }
    return limit + 1;
}

// The number of bytes from a and b on that are equal, 0 up to limit + 1
// (limit at most 63).
int32_t equalBytes(const uint8_t *a, const uint8_t *b, int32_t limit)
{
    return equalRun(limit, [a, b](int32_t at) { return load8(a + at) ^ load8(b + at); });
}

// The number of bytes from bytes on that are byte, 0 up to limit + 1 (limit
// at most 64), eight at a time.
int32_t copiesOf(uint8_t byte, const uint8_t *bytes, int32_t limit)
{
    const uint64_t pattern = 0x0101010101010101ULL * byte;
    return equalRun(limit, [bytes, pattern](int32_t at) { return load8(bytes + at) ^ pattern; });
}

// The match index's key of six bytes, the first in the low byte of six.
int32_t matchKeyOf(uint64_t six)
{
    return static_cast<int32_t>((six * 0x9E3779B97F4A7C15ULL) >> (64 - MATCH_KEY_BITS));
}

// The key of the six bytes from bytes on (eight can be read there).
int32_t matchKeyAt(const uint8_t *bytes)
{
    uint64_t six = 0;
    if constexpr (std::endian::native == std::endian::little) {
        six = load8(bytes) & 0xFFFFFFFFFFFFULL;
    } else {
        for (int32_t i = 0; i < MIN_MATCH; i++)
            six |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return matchKeyOf(six);
}

// More than 47 of the first 50 bytes of the input are printable or TAB,
// LF, CR.
bool isTextMember(const InStream &in)
{
    const int32_t count = (in.filled() < TEXT_TEST_BYTES) ? in.filled() : TEXT_TEST_BYTES;
    const uint8_t *bytes = in.data();
    int32_t printable = 0;
    for (int32_t i = 0; i < count; i++) {
        const uint8_t byte = bytes[i];
        if ((byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\n' || byte == '\r')
            printable++;
    }
    return printable >= TEXT_TEST_MIN;
}

}  // namespace

// Where the bytes of the coded stream come from: the member's bytes (a zero
// for any the input fails to deliver), its check bytes, then zero bytes. The
// member's bytes are taken from the input's buffer a block at a time, through
// a pointer of its own. Its cache lines are its own: on two threads the
// parse changes it while the coding changes what lies beside it.
class alignas(CACHE_LINES) Encoder::StreamBytes {
public:
    StreamBytes(InStream &in, uint32_t length, const uint8_t *check) : in_(in), inputLeft_(length), check_(check) {}

    // The next count bytes.
    void take(uint8_t *to, int32_t count)
    {
        while (count > 0) {
            if (cursor_ != end_) {
                const int32_t block = (end_ - cursor_ < count) ? static_cast<int32_t>(end_ - cursor_) : count;
                std::memcpy(to, cursor_, static_cast<size_t>(block));
                cursor_ += block;
                to += block;
                count -= block;
            } else if (inputLeft_ > 0 || checkIndex_ < CHECK_BYTES) {
                *to++ = nextBlock();
                count--;
            } else {
                std::memset(to, 0, static_cast<size_t>(count));
                return;
            }
        }
    }

    // Gives the input back the bytes taken from its buffer.
    void finish()
    {
        in_.advance(static_cast<int>(cursor_ - blockStart_));
        blockStart_ = cursor_;
    }

private:
    uint8_t nextBlock()
    {
        finish();
        if (inputLeft_ > 0) {
            const int32_t available = in_.fill();
            if (available == 0) {
                inputLeft_--;
                return 0;
            }
            const auto given = static_cast<uint32_t>(available);
            const uint32_t block = (given < inputLeft_) ? given : inputLeft_;
            inputLeft_ -= block;
            blockStart_ = in_.next();
            cursor_ = blockStart_;
            end_ = blockStart_ + block;
            return *cursor_++;
        }
        if (checkIndex_ < CHECK_BYTES)
            return check_[checkIndex_++];
        return 0;
    }

    InStream &in_;
    // Member bytes not yet in a block: a member's length fits 32 bits, and
    // a narrower count keeps the packing loop's registers free.
    uint32_t inputLeft_;
    const uint8_t *check_;
    int32_t checkIndex_ = 0;
    const uint8_t *blockStart_ = nullptr;
    const uint8_t *cursor_ = nullptr;
    const uint8_t *end_ = nullptr;
};

// The packing loop's view of the encoder: the tables' addresses and the
// window's place, copied for the loop so that they stay in registers (a
// byte stored into a table could otherwise change them, and they would be
// read back for every byte). The match search and the indexing run for
// every symbol and every byte: everything here is inline. Like the stream's
// bytes, its cache lines are its own.
class alignas(CACHE_LINES) Encoder::Loop {
public:
    Loop(Encoder &encoder, int64_t bytesLeft)
        : bytesLeft_(bytesLeft),
          window_(encoder.window_.data()),
          lookAhead_(encoder.lookAhead_.data()),
          links_(encoder.links_.data()),
          runs_(encoder.runs_.data()),
          matchHead_(encoder.matchHead_.data()),
          clock_(encoder.clock_),
          unindexed_(encoder.unindexed_)
    {
    }

    // Hands the window's place back to the encoder.
    void store(Encoder &encoder) const
    {
        encoder.clock_ = clock_;
        encoder.unindexed_ = unindexed_;
    }

    int32_t position() const { return static_cast<int32_t>(clock_) & WINDOW_MASK; }
    uint8_t current() const { return *ahead_; }
    void fillLookAhead(StreamBytes &source);
    // A member continues the unit: the chains of the last two positions
    // were taken from the zeros behind the last member's end. Those whose
    // chains differ from the chains of the bytes that follow them now are
    // left out of the match index.
    void continueWindow();
    Match findMatch() const;
    // Moves the window on by count bytes.
    void advance(StreamBytes &source, int32_t count);
    // The parse of the next steps of the stream: up to count tokens, fewer
    // only where the stream ends; returns how many.
    int32_t parse(StreamBytes &source, bool text, uint32_t *tokens, int32_t count);

private:
    void indexPosition(uint32_t clock, const uint8_t *ahead);
    void sweepStamps(uint32_t clock);
    // The distance back from the current position to the position of a
    // stamp, 0..65535.
    int32_t ageOf(uint32_t stamp) const { return static_cast<int32_t>((clock_ - stamp) & STAMP_MASK); }

    int64_t bytesLeft_;  // bytes of the stream still to parse
    uint8_t *const window_;
    uint8_t *const lookAhead_;
    uint16_t *const links_;
    uint16_t *const runs_;
    uint16_t *const matchHead_;
    uint32_t clock_;
    uint32_t unindexed_;
    // The current byte in the look-ahead. The match index takes its keys
    // from the bytes before it, as reading the bytes just stored into the
    // window back as one word would wait for the stores.
    uint8_t *ahead_ = nullptr;
};

// Blocks of tokens from the parse on the helper thread to the coding: a
// ring of QUEUE_BLOCKS blocks, the parse at most that many ahead. Each block
// passes from one thread to the other under the lock; a block is written
// only while it is the parse's and read only while it is the coding's.
class Encoder::TokenQueue {
public:
    TokenQueue() : storage_(static_cast<size_t>(QUEUE_BLOCKS) * TOKEN_BLOCK) {}
    ~TokenQueue()
    {
        if (wipe_)
            std::fill(storage_.begin(), storage_.end(), 0U);
    }
    TokenQueue(const TokenQueue &) = delete;
    TokenQueue &operator=(const TokenQueue &) = delete;
    void setWipe(bool wipe) { wipe_ = wipe; }

    void restart()
    {
        produced_ = 0;
        consumed_ = 0;
        finished_ = false;
        stopped_ = false;
        failure_ = nullptr;
    }

    // The parse's side: the next block to fill, nullptr once the coding has
    // stopped; then the count of tokens put in it (0 at the stream's end,
    // which ends the parse), or what the parse threw.
    uint32_t *freeBlock()
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return stopped_ || produced_ - consumed_ < QUEUE_BLOCKS; });
        return stopped_ ? nullptr : blockAt(produced_);
    }
    void publish(int32_t count)
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            counts_[produced_ % QUEUE_BLOCKS] = count;
            produced_++;
            finished_ = count == 0;
        }
        changed_.notify_all();
    }
    void fail(std::exception_ptr failure)
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            failure_ = std::move(failure);
            finished_ = true;
        }
        changed_.notify_all();
    }

    // The coding's side: the next block and its count, nullptr at the end
    // of the parse, where what it threw is thrown; then the block goes back.
    const uint32_t *nextBlock(int32_t &count)
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return finished_ || produced_ > consumed_; });
        if (produced_ > consumed_ && counts_[consumed_ % QUEUE_BLOCKS] > 0) {
            count = counts_[consumed_ % QUEUE_BLOCKS];
            return blockAt(consumed_);
        }
        if (failure_)
            std::rethrow_exception(failure_);
        return nullptr;
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            consumed_++;
        }
        changed_.notify_all();
    }
    // The coding needs no more blocks: the parse stops at its next block.
    void stop()
    {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stopped_ = true;
        }
        changed_.notify_all();
    }

private:
    static constexpr int32_t QUEUE_BLOCKS = 4;

    uint32_t *blockAt(int64_t block) { return storage_.data() + (block % QUEUE_BLOCKS) * TOKEN_BLOCK; }

    std::vector<uint32_t> storage_;
    bool wipe_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    int32_t counts_[QUEUE_BLOCKS] = {};
    int64_t produced_ = 0;  // blocks filled by the parse
    int64_t consumed_ = 0;  // blocks the coding has given back
    bool finished_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

Encoder::~Encoder() = default;

Encoder::Encoder()
    : window_(TEXT_BUFFER_SIZE + LOOKAHEAD_SIZE + COMPARE_SLACK),
      lookAhead_(STREAM_HISTORY + STREAM_HELD + COMPARE_SLACK),
      links_(TEXT_BUFFER_SIZE),
      runs_(TEXT_BUFFER_SIZE),
      matchHead_(MATCH_KEYS),
      tokens_(TOKEN_BLOCK)
{
    // The compare reads bytes that can never match, in the slack and in
    // window positions not yet written: they are zeros.
    std::memset(window_.data(), 0, TEXT_BUFFER_SIZE + LOOKAHEAD_SIZE + COMPARE_SLACK);
    std::memset(lookAhead_.data(), 0, STREAM_HISTORY + STREAM_HELD + COMPARE_SLACK);
}

void Encoder::setWipe(bool wipe)
{
    window_.setWipe(wipe);
    lookAhead_.setWipe(wipe);
    links_.setWipe(wipe);
    runs_.setWipe(wipe);
    matchHead_.setWipe(wipe);
    tokens_.setWipe(wipe);
    models_.setWipe(wipe);
    wipe_ = wipe;
    if (queue_)
        queue_->setWipe(wipe);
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
// the look-ahead's byte L. A match length is at most 64 and at most the
// candidate's distance.
//
// A run of the index (positions one apart that hold one byte b) is taken
// whole. Its k-th position back from the newest, t, starts own + k copies of
// b, where own is the number that t starts in the window; the look-ahead
// starts r copies of b. A position with fewer than r copies matches as many
// bytes as it has copies, one with more matches r bytes, and the one with
// exactly r copies matches r bytes and what follows them. So the newest
// longest in the run is the one with r copies when the run has it, else the
// oldest position when all have fewer, else t when all have more (its
// distance is at least own, above r).
inline Encoder::Match Encoder::Loop::findMatch() const
{
    const uint8_t *ahead = ahead_;
    const uint8_t *windowStart = window_;
    const uint16_t *links = links_;
    const uint16_t *runs = runs_;
    // Every position entered since the window started is in it until it is
    // 32768 back: a stamp or a link leads to no other, so the distance alone
    // tells when the walk leaves the window.
    const int32_t positions = TEXT_BUFFER_SIZE;
    const uint32_t stamp = matchHead_[matchKeyAt(ahead)];
    // The next position's key is asked for next when this one gives no
    // match: its head is loaded while this walk goes on.
    __builtin_prefetch(matchHead_ + matchKeyAt(ahead + 1));
    int32_t distance = ageOf(stamp);
    if (static_cast<uint32_t>(distance - MIN_MATCH) > LIVE_AGES)
        return {1, 0};
    int32_t best = MIN_MATCH - 1;
    int32_t bestPosition = 0;
    int32_t aheadCopies = 0;  // the look-ahead's copies of its first byte, once counted
    int32_t p = static_cast<int32_t>(stamp) & WINDOW_MASK;
    for (;;) {
        const int32_t link = links[p];
        // Above 1, a run's next older position is the one before.
        const int32_t run = (link == 1) ? runs[p] : 1;
        const uint8_t *window = windowStart + p;
        int32_t from = p;
        if (run == 1) {
            // The best is below 64 here: the distance allows a longer match
            // when it is above the best.
            if (distance > best && window[best] == ahead[best]) {
                const int32_t limit = (distance - 1 < MAX_MATCH - 1) ? distance - 1 : MAX_MATCH - 1;
                const int32_t count = equalBytes(window, ahead, limit);
                if (count > best) {
                    best = count;
                    bestPosition = p;
                    if (count == MAX_MATCH)
                        break;
                }
            }
        } else {
            // The run's positions still in the window.
            const int32_t held = (run < positions - distance + 1) ? run : positions - distance + 1;
            if (window[0] == ahead[0]) {
                if (aheadCopies == 0)
                    aheadCopies = copiesOf(ahead[0], ahead, MAX_MATCH - 1);
                const int32_t own = copiesOf(window[0], window, (distance - 1 < MAX_MATCH) ? distance - 1 : MAX_MATCH);
                const int32_t exact = aheadCopies - own;  // the place back of the position with r copies
                int32_t back = held - 1;
                int32_t count = own + held - 1;
                if (exact < 0) {
                    back = 0;
                    count = aheadCopies;
                } else if (exact < held) {
                    back = exact;
                    const int32_t limit = (distance + back - 1 < MAX_MATCH - 1) ? distance + back - 1 : MAX_MATCH - 1;
                    const uint8_t *candidate = windowStart + ((p - back) & WINDOW_MASK);
                    count = (limit >= best && candidate[best] == ahead[best]) ? equalBytes(candidate, ahead, limit) : 0;
                }
                if (count > best) {
                    best = count;
                    bestPosition = (p - back) & WINDOW_MASK;
                    if (count == MAX_MATCH)
                        break;
                }
            }
            if (held < run)
                break;
            from = (p - run + 1) & WINDOW_MASK;
            distance += run - 1;
        }
        // No older position: a link that leaves the window.
        const int32_t next = (from == p) ? link : links[from];
        distance += next;
        if (distance > positions)
            break;
        p = (from - next) & WINDOW_MASK;
    }
    return {(best >= MIN_MATCH) ? best : 1, bestPosition};
}

// Enters the position five before the current one, whose six bytes are now
// in the window, into the match index. A run counts the positions before it
// that are its predecessors in the index one by one and hold its byte.
inline void Encoder::Loop::indexPosition(uint32_t clock, const uint8_t *ahead)
{
    const int32_t u = static_cast<int32_t>(clock - (MIN_MATCH - 1)) & WINDOW_MASK;
    const uint8_t *entered = ahead - (MIN_MATCH - 1);  // the position's bytes
    const int32_t key = matchKeyAt(entered);
    const int32_t age = static_cast<int32_t>((clock - matchHead_[key]) & STAMP_MASK);
    // The window holds the current position already: the oldest position
    // is gone.
    const int32_t link = (static_cast<uint32_t>(age - MIN_MATCH) < LIVE_AGES) ? age - (MIN_MATCH - 1) : NO_LINK;
    const int32_t previous = (u - 1) & WINDOW_MASK;
    int32_t run = 1;
    if (link == 1 && entered[0] == entered[-1] &&
        runs_[previous] < TEXT_BUFFER_SIZE)
        run = runs_[previous] + 1;
    links_[u] = static_cast<uint16_t>(link);
    runs_[u] = static_cast<uint16_t>(run);
    matchHead_[key] = static_cast<uint16_t>((clock - (MIN_MATCH - 1)) & STAMP_MASK);
}

// Sets every stamp too old for the window to one that stays stale until
// the next sweep.
void Encoder::Loop::sweepStamps(uint32_t now)
{
    uint16_t *heads = matchHead_;
    const uint16_t stale = static_cast<uint16_t>((now - STALE_AGE) & STAMP_MASK);
    // Every entry is stored again, so that the loop runs without branches.
    for (int32_t key = 0; key < MATCH_KEYS; key++) {
        const uint16_t head = heads[key];
        heads[key] = (static_cast<uint16_t>(now - head - MIN_MATCH) > LIVE_AGES) ? stale : head;
    }
}

// The window's place is held in locals through the loop: a byte stored into
// the window could otherwise change the loop's own copies, and they would be
// read back for every byte.
inline void Encoder::Loop::advance(StreamBytes &source, int32_t count)
{
    uint32_t clock = clock_;
    uint32_t unindexed = unindexed_;
    uint8_t *ahead = ahead_;
    for (; count > 0; count--) {
        const int32_t position = static_cast<int32_t>(clock) & WINDOW_MASK;
        const uint8_t byte = *ahead;
        window_[position] = byte;
        if (position < LOOKAHEAD_SIZE)
            window_[position + TEXT_BUFFER_SIZE] = byte;
        if ((unindexed & 1) == 0)
            indexPosition(clock, ahead);
        unindexed >>= 1;
        if (++ahead == lookAhead_ + STREAM_HISTORY + STREAM_BLOCK) {
            std::memcpy(lookAhead_, ahead - STREAM_HISTORY, STREAM_HISTORY + LOOKAHEAD_SIZE);
            source.take(lookAhead_ + STREAM_HISTORY + LOOKAHEAD_SIZE, STREAM_BLOCK);
            ahead = lookAhead_ + STREAM_HISTORY;
        }
        clock++;
        if ((clock & SWEEP_MASK) == 0)
            sweepStamps(clock);
    }
    clock_ = clock;
    unindexed_ = unindexed;
    ahead_ = ahead;
}

// A literal's token is its byte; a match's its length above the distance
// that is coded for it (a text member's counts from the match's end).
inline int32_t Encoder::Loop::parse(StreamBytes &source, bool text, uint32_t *tokens, int32_t count)
{
    int64_t bytesLeft = bytesLeft_;
    int32_t made = 0;
    for (; made < count && bytesLeft > 0; made++) {
        Match match = findMatch();
        if (match.length > bytesLeft)
            match.length = static_cast<int32_t>(bytesLeft);
        if (match.length < MIN_MATCH) {
            match.length = 1;
            tokens[made] = current();
        } else {
            const int32_t from = text ? match.position + match.length : match.position;
            const auto distance = static_cast<uint32_t>((position() - from) & WINDOW_MASK);
            tokens[made] = (static_cast<uint32_t>(match.length) << TOKEN_LENGTH_SHIFT) | distance;
        }
        advance(source, match.length);
        bytesLeft -= match.length;
    }
    bytesLeft_ = bytesLeft;
    return made;
}

inline void Encoder::Loop::fillLookAhead(StreamBytes &source)
{
    for (int32_t back = 1; back <= STREAM_HISTORY; back++)
        lookAhead_[STREAM_HISTORY - back] = window_[(position() - back) & WINDOW_MASK];
    source.take(lookAhead_ + STREAM_HISTORY, STREAM_HELD);
    ahead_ = lookAhead_ + STREAM_HISTORY;
}

// The chain of the three bytes b0, b1, b2 is (b0 << 5) | ((b1 ^ b2) & 31):
// the last position's was taken with two zeros for b1 and b2, the chain of
// the one before it with a zero for b2.
inline void Encoder::Loop::continueWindow()
{
    const uint8_t first = ahead_[0];
    const uint8_t second = ahead_[1];
    if (((first ^ second) & 31) != 0)
        unindexed_ |= 1U << (MIN_MATCH - 2);
    if ((first & 31) != 0)
        unindexed_ |= 1U << (MIN_MATCH - 3);
}

void Encoder::resetWindow()
{
    clock_ = 0;
    unindexed_ = (1U << (MIN_MATCH - 1)) - 1;  // the five places before the first position
    const uint16_t stale = static_cast<uint16_t>((clock_ - STALE_AGE) & STAMP_MASK);
    for (int32_t key = 0; key < MATCH_KEYS; key++)
        matchHead_[key] = stale;
}

[[gnu::always_inline]] inline bool Encoder::code(Coding &coding, const uint32_t *tokens, int32_t count)
{
    ArithEncoder &coder = coding.coder;
    for (int32_t t = 0; t < count; t++) {
        const uint32_t token = tokens[t];
        int32_t length = 1;
        if (token < (1U << TOKEN_LENGTH_SHIFT)) {
            models_.encodeLiteral(coder, static_cast<int32_t>(token));
        } else {
            length = static_cast<int32_t>(token >> TOKEN_LENGTH_SHIFT);
            const auto distance = static_cast<int32_t>(token & WINDOW_MASK);
            models_.encodeLiteral(coder, MATCH_MARKER);
            models_.encodeLength(coder, length - (MIN_MATCH - 1));
            models_.encodeHighDistance(coder, distance >> 7);
            models_.encodeLowDistance(coder, distance & 0x7F, coding.text);
        }
        models_.countBytes(length);
        coding.bytesLeft -= length;
        if (coding.bytesLeft < coding.threshold) {
            marks_.show();
            coding.threshold -= PROGRESS_STEP;
        }
        if (coder.byteCount() >= coding.codeLimit)
            return false;
    }
    return true;
}

// The parse runs a block of tokens ahead of the coding.
[[gnu::always_inline]] inline void Encoder::codeInTurn(Coding &coding, Loop &loop, StreamBytes &source)
{
    uint32_t *tokens = tokens_.data();
    while (const int32_t count = loop.parse(source, coding.text, tokens, TOKEN_BLOCK)) {
        if (!code(coding, tokens, count))
            break;
    }
}

// The helper thread is stopped and joined whichever way the coding ends,
// before the parse's state is used again or the stack it uses goes.
[[gnu::always_inline]] inline bool Encoder::codeBeside(Coding &coding, Loop &loop, StreamBytes &source)
{
    if (!queue_) {
        queue_ = std::make_unique<TokenQueue>();
        queue_->setWipe(wipe_);
    }
    TokenQueue &queue = *queue_;
    queue.restart();
    const bool text = coding.text;
    std::thread parser;
    try {
        parser = std::thread([&queue, &loop, &source, text] {
            try {
                while (uint32_t *block = queue.freeBlock()) {
                    const int32_t count = loop.parse(source, text, block, TOKEN_BLOCK);
                    queue.publish(count);
                    if (count == 0)
                        return;
                }
            } catch (...) {
                queue.fail(std::current_exception());
            }
        });
    } catch (const std::system_error &) {
        return false;
    }
    struct Joined {
        TokenQueue &queue;
        std::thread &parser;
        ~Joined()
        {
            queue.stop();
            parser.join();
        }
    } joined{queue, parser};
    int32_t count = 0;
    while (const uint32_t *block = queue.nextBlock(count)) {
        const bool more = code(coding, block, count);
        queue.release();
        if (!more)
            break;
    }
    return true;
}

[[gnu::always_inline]] inline int64_t Encoder::packMember(InStream &in, OutStream &out, int64_t length,
                                                          int &isTextOut, bool stopPastLength)
{
    const int64_t streamLength = length + CHECK_BYTES;
    const int64_t codeLimit = stopPastLength ? length : INT64_MAX;
    in.reset();
    const bool fresh = startMember(models_, length, unitMode_, unitStart_);
    if (fresh)
        resetWindow();
    ArithEncoder coder(out);
    const bool text = isTextMember(in);
    isTextOut = text ? 1 : 0;
    StreamBytes source(in, static_cast<uint32_t>(length), text ? TEXT_CHECK : BINARY_CHECK);
    Loop loop(*this, streamLength);
    loop.fillLookAhead(source);
    if (!fresh)
        loop.continueWindow();
    marks_.restart();

    Coding coding{coder, text, codeLimit, streamLength, streamLength - PROGRESS_STEP};
    if (!twoThreads_ || length < TWO_THREAD_MIN || !codeBeside(coding, loop, source))
        codeInTurn(coding, loop, source);
    streamBytesCoded_ = streamLength - coding.bytesLeft;
    loop.store(*this);
    source.finish();
    coder.finish();
    marks_.end();
    unitStart_ = false;
    return coder.byteCount();
}

int64_t Encoder::pack(InStream &in, OutStream &out, int64_t length, int &isTextOut, bool stopPastLength)
{
#if QUIRN_WIDE_PATH
    if (path_ == CodePath::wide)
        return packWide(in, out, length, isTextOut, stopPastLength);
#endif
    return packGeneric(in, out, length, isTextOut, stopPastLength);
}

int64_t Encoder::packGeneric(InStream &in, OutStream &out, int64_t length, int &isTextOut, bool stopPastLength)
{
    return packMember(in, out, length, isTextOut, stopPastLength);
}

#if QUIRN_WIDE_PATH
int64_t Encoder::packWide(InStream &in, OutStream &out, int64_t length, int &isTextOut, bool stopPastLength)
{
    return packMember(in, out, length, isTextOut, stopPastLength);
}
#endif

}  // namespace quirn
