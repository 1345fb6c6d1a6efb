/*
 * Copies members kept uncompressed into and out of the archive, with a CRC-16 behind the data.
 * store and unstore both move blocks straight from the input's buffer to the output's through
 * copyBlock, which also feeds the check value, while Progress counts the same blocks for the
 * marks. unstoreMember wraps unstore and adds the test of the length.
 */
#include "archive/store.h"

#include <algorithm>
#include <cstring>

#include "io/console.h"
#include "io/crc16.h"
#include "io/fastio.h"

namespace quirn {

namespace {

constexpr int PROGRESS_BYTES = 4096;
constexpr int TEXT_TEST_BYTES = 50;
constexpr int MIN_TEXT_BYTES = 48;

bool isTextByte(uint8_t byte)
{
    return (byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\n' || byte == '\r';
}

// One 'O' for every 4096 bytes moved, over the dots of the name line.
class Progress {
public:
    explicit Progress(Console *marks) : marks_(marks) {}

    void add(int bytes)
    {
        // The remainder carries over: two calls with 3000 bytes make 6000, which draws one mark
        // and leaves 1904 for the next.
        count_ += bytes;
        while (count_ >= PROGRESS_BYTES) {
            count_ -= PROGRESS_BYTES;
            if (marks_ != nullptr) {
                marks_->put('O');
                marks_->flush();
            }
        }
    }

private:
    Console *marks_;
    int count_ = 0;
};

// Moves count bytes from the input's buffer to the free end of the output's
// buffer, adding them to the check value.
void copyBlock(InStream &in, OutStream &out, Crc16 &crc, int count)
{
    // count must not exceed what the input holds or the output has room for; both callers take the
    // minimum first.
    uint8_t *to = out.tail();
    std::memcpy(to, in.next(), static_cast<size_t>(count));
    crc.update(to, count);
    in.advance(count);
    out.commit(count);
}

}  // namespace

int64_t store(InStream &file, OutStream &out, Crc16 &crc, Console *marks, int64_t length, int &isTextOut)
{
    crc.reset();
    file.reset();
    int64_t total = 0;
    int tested = 0;
    int textBytes = 0;
    Progress progress(marks);
    while (total < length) {
        const int available = file.fill();
        if (available == 0)
            break;
        if (out.room() == 0)
            out.handOn();
        const int count = static_cast<int>(std::min<int64_t>({available, out.room(), length - total}));
        const uint8_t *data = file.next();
        // tested runs on across blocks, so the first 50 bytes count however they are split. A file
        // under 48 bytes can't reach MIN_TEXT_BYTES and is reported as not text.
        for (int i = 0; tested < TEXT_TEST_BYTES && i < count; ++i, ++tested)
            textBytes += isTextByte(data[i]);
        copyBlock(file, out, crc, count);
        total += count;
        progress.add(count);
    }
    out.putWord(crc.value);
    isTextOut = textBytes >= MIN_TEXT_BYTES ? 1 : 0;
    return total + STORED_CRC_BYTES;
}

bool unstore(InStream &in, OutStream &out, Crc16 &crc, Console *marks, uint32_t length)
{
    crc.reset();
    out.reset();
    if (length < STORED_CRC_BYTES) {
        // Too short for a check value; the bytes are still consumed, so that the input stands
        // behind the member.
        for (uint32_t i = 0; i < length; ++i)
            in.getByte();
        return false;
    }
    uint32_t left = length - STORED_CRC_BYTES;
    Progress progress(marks);
    while (left > 0) {
        const int available = in.fill();
        if (available <= 0) {
            out.flush();
            return false;
        }
        const int count = static_cast<int>(
            std::min<uint32_t>({static_cast<uint32_t>(available), left, static_cast<uint32_t>(out.room())}));
        copyBlock(in, out, crc, count);
        left -= count;
        progress.add(count);
        if (out.room() == 0)
            out.handOn();
    }
    const uint16_t computed = crc.value;
    out.flush();
    // High byte first, as store wrote it: 0x12 then 0x34 gives 0x1234.
    const int high = in.getByte();
    const int low = in.getByte();
    if (high < 0 || low < 0)
        return false;
    return ((high << 8) | low) == computed;
}

bool unstoreMember(InStream &in, OutStream &out, Crc16 &crc, Console *marks, int64_t length, int64_t fileLength)
{
    if (length == 0)
        return fileLength == 0;
    // Runs before the length is judged, so the data is copied even when the lengths disagree; a
    // file of 100 bytes needs a length of 102.
    const bool intact = unstore(in, out, crc, marks, static_cast<uint32_t>(length));
    return length == fileLength + STORED_CRC_BYTES && intact;
}

}  // namespace quirn
