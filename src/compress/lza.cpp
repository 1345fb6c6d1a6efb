/*
 * Decides which models restart for a member, and draws progress marks that alternate through one
 * shared flag.
 */
#include "compress/lza.h"

#include "io/console.h"

namespace quirn {

bool startMember(ModelSet &models, int64_t length, bool unitMode, bool unitStart)
{
    if (unitStart || !unitMode) {
        const int64_t n = length + CHECK_BYTES;
        // Length 8188 gives n = 8192 and size 2, so 256 >> 2 = 64 high-distance values; length
        // 8189 gives 128.
        const int32_t windowSize = unitMode ? 0 : (n <= 8192) ? 2 : (n <= 16384) ? 1 : 0;
        models.start(windowSize);
        return true;
    }
    models.startLowDistances();
    return false;
}

void ProgressMarks::show()
{
    if (count_ != nullptr)
        count_->fetch_add(1, std::memory_order_relaxed);
    draw();
}

void ProgressMarks::draw()
{
    if (console_ == nullptr)
        return;
    console_->print(showing_ ? "\bO" : "o");
    console_->flush();
    showing_ = !showing_;
}

void ProgressMarks::end()
{
    if (showing_)
        draw();
    // Without a console, draw() returns before flipping the flag.
    showing_ = false;
}

}  // namespace quirn
