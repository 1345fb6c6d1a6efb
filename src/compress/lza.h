// The LZ77 format the encoder and the decoder share. Every position of a
// member is coded either as a literal byte or as a match of 6 to 64 bytes
// copied from the last 32768 bytes (the window); literals, match markers,
// lengths and distances go through the adaptive models and the arithmetic
// coder. Four check bytes follow every member's data in the coded stream
// and are verified on decoding. In unit compression the window and the
// models carry over from member to member, the low-distance model excepted.
#pragma once

#include <atomic>
#include <cstdint>

#include "compress/modelset.h"

namespace quirn {

class Console;

constexpr int32_t TEXT_BUFFER_SIZE = 32768;
constexpr int32_t WINDOW_MASK = TEXT_BUFFER_SIZE - 1;
constexpr int32_t LOOKAHEAD_SIZE = 64;
constexpr int32_t HASH_CHAINS = 8192;
constexpr int32_t CHECK_BYTES = 4;
constexpr int32_t MIN_MATCH = 6;
constexpr int32_t MAX_MATCH = 64;
constexpr int32_t PROGRESS_STEP = 2048;

constexpr uint8_t TEXT_CHECK[CHECK_BYTES] = {0x20, 0x74, 0x68, 0x65};
constexpr uint8_t BINARY_CHECK[CHECK_BYTES] = {0, 0, 0, 0};

// Starts the models for a member of length bytes: all of them, the
// high-distance model sized for the member (for the whole window in unit
// mode), when the member starts a unit or unit mode is off; otherwise the
// member continues the unit and only the low-distance model restarts.
// Returns true when the member starts with an empty window.
bool startMember(ModelSet &models, int64_t length, bool unitMode, bool unitStart);

// Progress marks on the console: "o" first, then a backspace and "O",
// alternating, so that every "O" stands for 4096 bytes.
class ProgressMarks {
public:
    // The console that shows them, or nullptr for none.
    void enable(Console *console) { console_ = console; }
    // Also counts the marks (those end() adds not) into count, or nowhere
    // for nullptr: a worker's marks, drawn by the thread that waits for it.
    void count(std::atomic<int64_t> *count) { count_ = count; }
    // A member starts with no mark showing (or goes on with the lower-case
    // mark showing that an earlier stretch of its marks left).
    void restart(bool showing = false) { showing_ = showing; }
    bool showing() const { return showing_; }
    void show();
    // Turns a lower-case mark that is showing into an upper-case one.
    void end();

private:
    void draw();

    Console *console_ = nullptr;
    std::atomic<int64_t> *count_ = nullptr;
    bool showing_ = false;  // a lower-case mark is showing
};

}  // namespace quirn
