/*
 * Builds the two-level cumulative counts from the plain frequencies at a model's start and after
 * each halving; in between, update raises them in place.
 */
#include "compress/order0model.h"

namespace quirn {

void Order0Model::rebuild()
{
    int32_t running = 0;
    for (int32_t b = OUTER - 1; b >= BLOCKS; b--)
        outer_[b] = 0;
    for (int32_t i = BLOCKS * BLOCK - 1; i >= 0; i--) {
        if (i % BLOCK == BLOCK - 1)
            outer_[i / BLOCK] = static_cast<uint16_t>(running);
        inner_[i] = static_cast<uint16_t>(running - outer_[i / BLOCK]);
        if (i <= size_)
            running += freq_[i];
    }
    total_ = running;
}

void Order0Model::halve()
{
    // Rounding up keeps a frequency of 1 at 1, so every value stays codable, while freq_[0] stays
    // 0.
    for (int32_t j = size_; j >= 0; j--)
        freq_[j] = (freq_[j] + 1) / 2;
    rebuild();
}

void Order0Model::start(int32_t size)
{
    size_ = size;
    for (int32_t v = 0; v < size; v++) {
        valueToIndex_[v] = v + 1;
        indexToValue_[v + 1] = v;
    }
    for (int32_t i = 0; i <= size; i++)
        freq_[i] = 1;
    freq_[0] = 0;
    rebuild();
}

}  // namespace quirn
