// The LZ77 encoder: packs a member's bytes from an input stream into code
// bytes on an output stream. The match it codes is the longest, and among
// those the newest, of the earlier window positions in the look-ahead's
// hash chain (one of 8192, keyed on the next three bytes). The chains
// themselves are not kept: a match is at least six bytes long, and a match
// index keyed on the next six bytes finds, newest first, the positions that
// can give one (see links_ and matchHead_).
#pragma once

#include <cstdint>
#include <memory>

#include "compress/arithencoder.h"
#include "compress/codepath.h"
#include "compress/hosttable.h"
#include "compress/lza.h"
#include "compress/modelset.h"
#include "io/fastio.h"

namespace quirn {

class Encoder {
public:
    // Allocates the window, the look-ahead, the match index and the models
    // (err01OutOfMemory when memory runs out); they are released with the encoder,
    // wiped first when wiping is on.
    Encoder();
    ~Encoder();
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // Unit compression: the members are one compression unit.
    void setUnitMode(bool unit) { unitMode_ = unit; }
    // The next member starts the unit afresh; packing a member clears it. A
    // new encoder starts with it set.
    void startUnit() { unitStart_ = true; }
    // Progress marks on the console given, or none for nullptr.
    void setProgress(Console *console) { marks_.enable(console); }
    // The marks counted into count as well (nullptr: not counted).
    void countProgress(std::atomic<int64_t> *count) { marks_.count(count); }
    void setWipe(bool wipe);
    // The loops run on the generic path even where the processor has the
    // wide one.
    void useGenericPath() { path_ = CodePath::generic; }
    // The next members of at least TWO_THREAD_MIN bytes are packed on two
    // threads: the match search runs on a thread of its own, a bounded
    // queue of tokens ahead of the coding, which stays on the caller's
    // thread; the code bytes are those of one thread. The helper thread
    // inherits the caller's signal mask; it reads the input stream, and
    // what its reads throw comes out of pack on the caller's thread, after
    // the tokens parsed before. When no thread can be had, the member is
    // packed on one.
    void setTwoThreads(bool on) { twoThreads_ = on; }
    static constexpr int32_t TWO_THREAD_MIN = 1024 * 1024;

    // Resets the input stream and packs the length bytes it delivers into
    // the output stream; sets isTextOut to 1 for a text member, else 0, and
    // returns the number of code bytes written. length is a member's length,
    // which the format holds in 32 bits. With stopPastLength the packing
    // stops as soon as the code bytes reach length, where the member will
    // be stored instead: the count returned is then length or a few more.
    int64_t pack(InStream &in, OutStream &out, int64_t length, int &isTextOut, bool stopPastLength);
    // The bytes of the coded stream (the member's and its check bytes) that
    // the last pack coded: all of them unless it stopped early.
    int64_t streamBytesCoded() const { return streamBytesCoded_; }

private:
    struct Match {
        int32_t length;  // 1: no match of 6 bytes or more
        int32_t position;
    };
    // The parse of the stream is a run of tokens, each a literal or a
    // match, that the coding takes in blocks: one step's bytes depend on
    // the window alone, never on the models.
    static constexpr int32_t TOKEN_BLOCK = 4096;
    static constexpr int32_t TOKEN_LENGTH_SHIFT = 16;
    // The coding's place in a member's stream.
    struct Coding {
        ArithEncoder &coder;
        bool text;
        int64_t codeLimit;   // the coding stops once this many code bytes are out
        int64_t bytesLeft;   // bytes of the stream still to code
        int64_t threshold;   // the next progress mark is due below this
    };
    class StreamBytes;
    class Loop;
    class TokenQueue;

    void resetWindow();
    // Codes count tokens; false when the code bytes reached the coding's
    // limit, with the rest left uncoded.
    bool code(Coding &coding, const uint32_t *tokens, int32_t count);
    // The parse and the coding of a member, one block after the other on
    // this thread, or side by side with the parse on a helper thread;
    // false when no helper thread could be started (nothing is parsed).
    void codeInTurn(Coding &coding, Loop &loop, StreamBytes &source);
    bool codeBeside(Coding &coding, Loop &loop, StreamBytes &source);
    // pack on one path: the loop is the same source, compiled for each.
    int64_t packMember(InStream &in, OutStream &out, int64_t length, int &isTextOut, bool stopPastLength);
    int64_t packGeneric(InStream &in, OutStream &out, int64_t length, int &isTextOut, bool stopPastLength);
#if QUIRN_WIDE_PATH
    [[gnu::target("arch=x86-64-v3")]] int64_t packWide(InStream &in, OutStream &out, int64_t length,
                                                       int &isTextOut, bool stopPastLength);
#endif

    // The window, with positions 0..63 mirrored behind it (was textBuffer).
    HostTable<uint8_t> window_;
    // The next bytes of the coded stream, 64 of them at least from the
    // current one on, taken 1024 at a time, behind the last eight entered
    // into the window (was lookAheadBuffer).
    HostTable<uint8_t> lookAhead_;
    // The index of the window. Every position belongs to the hash chain of
    // the three bytes from it on, as the look-ahead held them when the
    // position was entered; those are the candidates of a match search. Only
    // a position whose next six bytes are the look-ahead's can give a match,
    // and such a position's chain is the look-ahead's unless the chain was
    // taken from bytes that never followed it (the zeros behind the end of a
    // member, where the next member of a unit continues the window): those
    // positions are left out of the match index. The match index finds the
    // positions whose next six bytes are given, newest first: per key of six
    // bytes its newest position, and per position the distance to the next
    // older one of the same key.
    // Per position, the distance to the next older position of its key,
    // 65535 for none: the walk of a search touches these.
    HostTable<uint16_t> links_;
    // Per position, the length of the run of positions ending there that
    // hold its byte and follow each other one apart in the match index
    // (above 1, the next older position of the key is the one before); at
    // most 32768.
    HostTable<uint16_t> runs_;
    // Per key, the stamp of its newest position: the position counted on
    // from the window's start modulo 65536. A stamp too old for the window
    // is stale; every 32768 positions the stale ones are set to a stamp that
    // stays stale until the next time, so that no stamp comes round again.
    HostTable<uint16_t> matchHead_;
    // A block of tokens between the parse and the coding.
    HostTable<uint32_t> tokens_;
    // The blocks between a parse on a helper thread and the coding, made at
    // the first member packed on two threads.
    std::unique_ptr<TokenQueue> queue_;
    bool twoThreads_ = false;
    bool wipe_ = false;

    ModelSet models_;
    ProgressMarks marks_;
    CodePath path_ = hostCodePath();
    // The positions entered since the window started: its low 16 bits are
    // the current position's stamp, its low 15 bits the position (was
    // currBufPos).
    uint32_t clock_ = 0;
    // The five positions not yet in the match index, oldest in bit 0: a set
    // bit leaves the position out.
    uint32_t unindexed_ = 0;
    int64_t streamBytesCoded_ = 0;
    bool unitMode_ = false;
    bool unitStart_ = true;  // (was firstFile)
};

}  // namespace quirn
