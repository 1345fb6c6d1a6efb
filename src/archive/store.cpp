#include "archive/store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "front/cli.h"
#include "system/error.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/posix.h"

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
    void add(int bytes)
    {
        count_ += bytes;
        while (count_ >= PROGRESS_BYTES) {
            count_ -= PROGRESS_BYTES;
            if (!(flags & FLAG_STEALTH)) {
                std::putchar('O');
                std::fflush(stdout);
            }
        }
    }

private:
    int count_ = 0;
};

}  // namespace

int32_t store(int &isTextOut)
{
    crc16 = 0;
    int32_t total = 0;
    int tested = 0;
    int textBytes = 0;
    Progress progress;
    for (;;) {
        const int room = BUFFERSIZE - _outByteCount;
        uint8_t *start = _outBuffer + _outByteCount;
        const int got = hread(_inFD, start, room);
        if (got == -1)
            fileError();
        crc16buffer(start, got);
        for (int i = 0; tested < TEXT_TEST_BYTES && i < got; ++i, ++tested)
            textBytes += isTextByte(start[i]);
        total += got;
        _outByteCount += got;
        progress.add(got);
        if (got < room)
            break;
        handOnOutput();
    }
    fputWord(crc16);
    isTextOut = textBytes >= MIN_TEXT_BYTES ? 1 : 0;
    return total + STORED_CRC_BYTES;
}

int unstore(int32_t length)
{
    crc16 = 0;
    resetFastOut();
    if (length < STORED_CRC_BYTES) {
        for (int32_t i = 0; i < length; ++i)
            fgetByte();
        return 0;
    }
    int32_t left = length - STORED_CRC_BYTES;
    Progress progress;
    while (left > 0) {
        if (_inByteCount == BUFFERSIZE) {
            _inBytesRead = vread(_inBuffer, BUFFERSIZE);
            _inByteCount = 0;
        }
        const int available = _inBytesRead - _inByteCount;
        if (available <= 0) {
            flushBuffer();
            return 0;
        }
        const int count = static_cast<int>(std::min<int32_t>({available, left, BUFFERSIZE - _outByteCount}));
        uint8_t *to = _outBuffer + _outByteCount;
        std::memcpy(to, _inBuffer + _inByteCount, static_cast<size_t>(count));
        crc16buffer(to, count);
        _inByteCount += count;
        _outByteCount += count;
        left -= count;
        progress.add(count);
        if (_outByteCount == BUFFERSIZE)
            writeBuffer(BUFFERSIZE);
    }
    const uint16_t computed = crc16;
    flushBuffer();
    const int high = fgetByte();
    const int low = fgetByte();
    if (high < 0 || low < 0)
        return 0;
    return ((high << 8) | low) == computed ? 1 : 0;
}

}  // namespace quirn
