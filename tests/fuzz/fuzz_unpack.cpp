// The unpacker as the member decoder runs it: the code bytes come through
// the input stream, the decoded bytes go through the output stream into a
// file. The first byte of the input chooses the member's kind (bit 0 text,
// bit 1 unit compression, bit 2 a second member that continues the unit),
// the next three its length (at most 64 KB, the window twice over); the
// rest are the code bytes, shared out between the members. A member that
// decodes intact wrote exactly its length, a damaged one no more than that.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "compress/decoder.h"
#include "fuzzutil.h"
#include "io/fastio.h"

namespace quirn {
namespace {

constexpr size_t HEADER_BYTES = 4;
constexpr int32_t MAX_LENGTH = 1 << 16;

struct Member {
    int32_t codeLength;
    int32_t length;
};

// What the harness keeps from input to input.
struct Harness {
    Crc16 crc;
    InStream in{crc};
    OutStream out{crc};
    Decoder decoder;
    // The code bytes and the unpacked data, files in memory.
    fuzz::MemoryFile code{"code"};
    fuzz::MemoryFile output{"out"};
};

Harness &harness()
{
    static Harness instance;
    return instance;
}

off_t outputSize(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        fuzz::fail("cannot stat the output");
    return info.st_size;
}

void decodeMember(Harness &h, int outFD, bool text, const Member &member, bool first)
{
    if (::ftruncate(outFD, 0) != 0 || ::lseek(outFD, 0, SEEK_SET) != 0)
        fuzz::fail("cannot empty the output");
    if (first)
        h.decoder.startUnit();
    int result = h.decoder.unpack(h.in, h.out, text, member.codeLength, member.length);
    off_t written = outputSize(outFD);
    if (result == 1 && written != member.length)
        fuzz::fail("an intact member wrote other than its length");
    if (written > member.length)
        fuzz::fail("a damaged member wrote more than its length");
}

}  // namespace
}  // namespace quirn

using namespace quirn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUpHarness("");
    Harness &h = harness();
    h.decoder.setProgress(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int descriptors = fuzz::openDescriptors();
    if (size < HEADER_BYTES)
        return 0;
    const uint8_t kind = data[0];
    const bool text = kind & 1;
    const bool twoMembers = kind & 4;
    const int32_t length = ((data[1] << 16) | (data[2] << 8) | data[3]) % (MAX_LENGTH + 1);
    const auto codeBytes = static_cast<int32_t>(size - HEADER_BYTES);
    Harness &h = harness();
    h.code.fill(data + HEADER_BYTES, size - HEADER_BYTES);
    h.output.fill(nullptr, 0);
    h.decoder.setUnitMode((kind & 2) != 0);
    const int outFD = h.output.fd();
    h.in.use(h.code.fd());
    h.out.use(outFD);
    int level = fuzz::runOne([&] {
        h.in.reset();
        h.out.reset();
        if (twoMembers) {
            decodeMember(h, outFD, text, {codeBytes / 2, length}, true);
            decodeMember(h, outFD, text, {codeBytes - codeBytes / 2, length / 2}, false);
        } else {
            decodeMember(h, outFD, text, {codeBytes, length}, true);
        }
    });
    if (level != -1)
        fuzz::fail("unpacking ended the run");
    h.in.use(-1);
    h.out.use(-1);
    if (fuzz::openDescriptors() != descriptors)
        fuzz::fail("a file descriptor leaked");
    return 0;
}
