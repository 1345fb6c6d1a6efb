// Where a stream's bytes go once they leave its buffer: the host file, the
// console through a filter, a formatter, or memory; and where an input
// stream's bytes may come from instead of its file. A sink takes every byte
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

// Where an input stream's bytes come from instead of its host file: read
// returns at most count bytes, 0 at the end of the data.
class ByteSource {
public:
    virtual int read(uint8_t *data, int count) = 0;

protected:
    ~ByteSource() = default;
};

// A sink that takes whole texts one after the other: endText() ends the
// current one.
class TextSink : public ByteSink {
public:
    virtual void endText() = 0;

protected:
    ~TextSink() = default;
};

}  // namespace quirn
