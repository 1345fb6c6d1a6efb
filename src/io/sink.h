// Where a stream's bytes go once they leave its buffer: the host file, the
// console through a filter, a formatter, or memory. A sink takes every byte
// it is given; a failure to write ends the run through the error routine,
// or, in a worker thread, through an exception of the sink's owner.
#pragma once

#include <cstdint>

namespace quirn {

class ByteSink {
public:
    virtual void write(const uint8_t *data, int count) = 0;

protected:
    ~ByteSink() = default;
};

// A sink that takes whole texts one after the other: endText() ends the
// current one.
class TextSink : public ByteSink {
public:
    virtual void endText() = 0;

protected:
    ~TextSink() = default;
};

// Where an input stream's bytes come from in place of its file: read gives
// up to count bytes, fewer only at the end.
class ByteSource {
public:
    virtual int read(uint8_t *data, int count) = 0;

protected:
    ~ByteSource() = default;
};

}  // namespace quirn
