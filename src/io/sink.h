// Where a stream's bytes go once they leave its buffer: the host file, the
// console through a filter, or a formatter. A sink takes every byte it is
// given; a failure to write ends the run through the error routine.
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

}  // namespace quirn
