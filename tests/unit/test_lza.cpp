// The LZ77 packer and unpacker: round trips over the sizes and contents that
// matter, the match search against a straightforward reference packer, unit
// compression, progress marks, damaged streams and packed regression
// vectors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "compress/arithencoder.h"
#include "compress/decoder.h"
#include "compress/encoder.h"
#include "compress/lza.h"
#include "compress/modelset.h"
#include "io/console.h"
#include "io/fastio.h"
#include "io/sink.h"
#include "testutil.h"

namespace quirn {
namespace {

using Bytes = std::vector<uint8_t>;

struct Packed {
    Bytes code;
    int text;
};

struct Unpacked {
    Bytes data;
    int result;
};

Bytes bytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

// A file of the packed regression vectors.
Bytes load(const std::string &name)
{
    return bytesOf(test::readFile((std::filesystem::path(__FILE__).parent_path() / "compress" / name).string()));
}

std::string stringOf(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Inputs.

Bytes randomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// Random text over a small vocabulary: many matches of many lengths.
Bytes wordText(size_t size, uint32_t seed)
{
    static const char *const words[] = {"the ", "archive ", "of ", "files ", "is ", "packed ", "and ",
                                        "window ", "match ", "a ", "in ", "to ", ".\n", "data ", ", "};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size)
        text += words[random() % std::size(words)];
    text.resize(size);
    return bytesOf(text);
}

// Random bytes from a tiny alphabet: long chains and many equal-length ties.
Bytes smallAlphabet(size_t size, uint32_t seed, int letters)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>('a' + random() % static_cast<uint32_t>(letters));
    return bytes;
}

Bytes repeated(size_t size, const std::string &unit)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = static_cast<uint8_t>(unit[i % unit.size()]);
    return bytes;
}

// Like code and data of an executable: stretches of zero bytes of any
// length between random bytes with short runs of zeros.
Bytes zeroStretches(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        bytes.resize(bytes.size() + random() % 3000, 0);
        for (uint32_t n = random() % 2000; n > 0; n--)
            bytes.push_back((random() % 4 == 0) ? 0 : static_cast<uint8_t>(random()));
    }
    bytes.resize(size);
    return bytes;
}

// 200 bytes of which exactly printable of the first 50 are printable.
Bytes printablePrefix(int printable)
{
    Bytes bytes = wordText(200, 9);
    for (int i = 0; i < 50 - printable; i++)
        bytes[static_cast<size_t>(3 + i * 7)] = 0x01;
    return bytes;
}

// A straightforward packer: every position of the chain inside the window
// is a candidate, walked oldest first, and a candidate at least as long as
// the best so far replaces it. The positions carry the hash of the three
// stream bytes from them on, where the stream is the member, its check
// bytes and zero bytes. It codes through the real models and coder.
class ReferencePacker {
public:
    int32_t pack(OutStream &out, const Bytes &input, bool fresh, bool unit)
    {
        const int32_t length = static_cast<int32_t>(input.size());
        const int32_t n = length + CHECK_BYTES;
        const int32_t windowSize = unit ? 0 : (n <= 8192) ? 2 : (n <= 16384) ? 1 : 0;
        if (fresh) {
            history.clear();
            chains.assign(HASH_CHAINS, {});
            models.start(windowSize);
        } else {
            models.startLowDistances();
        }
        const size_t tested = std::min<size_t>(50, input.size());
        const auto printable = std::count_if(input.begin(), input.begin() + static_cast<long>(tested), [](uint8_t b) {
            return (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r';
        });
        const bool isText = printable > 47;
        Bytes stream = input;
        for (uint8_t b : isText ? Bytes{' ', 't', 'h', 'e'} : Bytes{0, 0, 0, 0})
            stream.push_back(b);
        stream.resize(stream.size() + LOOKAHEAD_SIZE, 0);

        const int64_t base = static_cast<int64_t>(history.size());
        ArithEncoder coder(out);
        for (int32_t t = 0; t < n;) {
            const int64_t now = base + t;
            std::deque<int64_t> &chain = chains[hashAt(stream, t)];
            while (!chain.empty() && chain.front() < now - TEXT_BUFFER_SIZE)
                chain.pop_front();
            int32_t best = 1;
            int64_t bestPos = -1;
            const uint8_t *ahead = stream.data() + t;
            for (int64_t q : chain) {
                const int64_t limit = std::min<int64_t>(now - q - 1, 63);
                const uint8_t *window = history.data() + q;
                int32_t count = 1;
                while (count <= limit && window[count] == ahead[count])
                    count++;
                if (count >= best) {
                    best = count;
                    bestPos = q;
                }
            }
            int32_t len = std::min(best, n - t);
            if (len <= 5) {
                len = 1;
                models.encodeLiteral(coder, stream[static_cast<size_t>(t)]);
            } else {
                models.encodeLiteral(coder, MATCH_MARKER);
                models.encodeLength(coder, len - 5);
                const int64_t distance = (now - bestPos - (isText ? len : 0)) & 0x7FFF;
                models.encodeHighDistance(coder, static_cast<int32_t>(distance >> 7));
                models.encodeLowDistance(coder, static_cast<int32_t>(distance & 0x7F), isText);
            }
            for (int32_t u = t; u < t + len; u++) {
                history.push_back(stream[static_cast<size_t>(u)]);
                chains[hashAt(stream, u)].push_back(base + u);
                models.countBytes(1);
            }
            t += len;
        }
        coder.finish();
        return coder.byteCount();
    }

private:
    static size_t hashAt(const Bytes &stream, int32_t t)
    {
        const size_t i = static_cast<size_t>(t);
        return static_cast<size_t>((stream[i] << 5) | ((stream[i + 1] ^ stream[i + 2]) & 31));
    }

    Bytes history;
    std::vector<std::deque<int64_t>> chains;
    ModelSet models;
};

class Lza : public ::testing::Test {
protected:
    void SetUp() override
    {
        setProgress(false);
    }
    void TearDown() override
    {
        closeStreams();
    }
    void closeStreams()
    {
        in.close();
        if (outFD != -1)
            ::close(outFD);
        outFD = -1;
    }
    void openInput(const std::string &path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        EXPECT_NE(fd, -1);
        in.own(fd);
    }
    void openOutput()
    {
        outFD = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_NE(outFD, -1);
        out.use(outFD);
        out.reset();
    }
    // Ends the output stream and cuts what it received into pieces of the
    // given sizes.
    std::vector<Bytes> closeOutput(const std::vector<int32_t> &sizes)
    {
        out.flush();
        closeStreams();
        const std::string all = test::readFile(dir.file("out"));
        std::vector<Bytes> pieces;
        size_t at = 0;
        for (int32_t size : sizes) {
            const size_t take = std::min(all.size() - at, static_cast<size_t>(size));
            pieces.emplace_back(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + take));
            at += take;
        }
        return pieces;
    }
    void setUnit(bool unit)
    {
        encoder.setUnitMode(unit);
        decoder.setUnitMode(unit);
    }
    void setProgress(bool show)
    {
        encoder.setProgress(show ? &console : nullptr);
        decoder.setProgress(show ? &console : nullptr);
    }

    // Packs the members one after the other in one run, as the archive
    // code does: the first member starts the unit.
    std::vector<Packed> packRun(const std::vector<Bytes> &members, bool unit = false, bool stopPastLength = false)
    {
        setUnit(unit);
        openOutput();
        streamBytes.clear();
        std::vector<int32_t> sizes;
        std::vector<int> textFlags;
        for (size_t i = 0; i < members.size(); i++) {
            openInput(dir.write("in", stringOf(members[i])));
            if (i == 0)
                encoder.startUnit();
            int text = -1;
            sizes.push_back(encoder.pack(in, out, static_cast<int32_t>(members[i].size()), text, stopPastLength));
            streamBytes.push_back(encoder.streamBytesCoded());
            textFlags.push_back(text);
            in.close();
        }
        std::vector<Packed> packed;
        std::vector<Bytes> codes = closeOutput(sizes);
        for (size_t i = 0; i < codes.size(); i++)
            packed.push_back({codes[i], textFlags[i]});
        return packed;
    }
    std::vector<Bytes> referenceRun(const std::vector<Bytes> &members, bool unit = false)
    {
        openOutput();
        ReferencePacker reference;
        std::vector<int32_t> sizes;
        for (size_t i = 0; i < members.size(); i++)
            sizes.push_back(reference.pack(out, members[i], i == 0 || !unit, unit));
        return closeOutput(sizes);
    }
    // Unpacks the members from one input stream in one run.
    std::vector<Unpacked> unpackRun(const std::vector<Packed> &packed, const std::vector<int32_t> &lengths,
                                    bool unit = false)
    {
        setUnit(unit);
        std::string input;
        for (const Packed &p : packed)
            input += stringOf(p.code);
        openInput(dir.write("packed", input));
        in.reset();
        openOutput();
        std::vector<int> results;
        for (size_t i = 0; i < packed.size(); i++) {
            if (i == 0)
                decoder.startUnit();
            results.push_back(decoder.unpack(in, out, packed[i].text != 0, static_cast<int32_t>(packed[i].code.size()),
                                             lengths[i]));
        }
        std::vector<Unpacked> unpacked;
        std::vector<Bytes> data = closeOutput(lengths);
        for (size_t i = 0; i < data.size(); i++)
            unpacked.push_back({data[i], results[i]});
        return unpacked;
    }
    // Packs one member, checks it against the reference packer and unpacks it.
    Packed roundTrip(const Bytes &data)
    {
        const Packed packed = packRun({data})[0];
        EXPECT_EQ(packed.code, referenceRun({data})[0]);
        const Unpacked unpacked = unpackRun({packed}, {static_cast<int32_t>(data.size())})[0];
        EXPECT_EQ(unpacked.result, 1);
        EXPECT_TRUE(unpacked.data == data);
        return packed;
    }

    // The coded stream's bytes each member of the last packRun covered.
    std::vector<int64_t> streamBytes;
    test::TempDir dir;
    Crc16 crc;
    InStream in{crc};
    OutStream out{crc};
    int outFD = -1;
    Options options;
    Console console{options};
    Encoder encoder;
    Decoder decoder;
};

TEST_F(Lza, RoundTrips)
{
    Bytes farRepeat = randomBytes(TEXT_BUFFER_SIZE, 21);  // matches at distance 32768
    farRepeat.insert(farRepeat.end(), farRepeat.begin(), farRepeat.begin() + 5000);
    Bytes longRun = zeroStretches(2000, 22);
    longRun.resize(longRun.size() + 34000, 0);
    for (const Bytes &tail : {zeroStretches(800, 23), Bytes(3000, 0), zeroStretches(500, 24)})
        longRun.insert(longRun.end(), tail.begin(), tail.end());
    struct Case {
        const char *what;
        Bytes data;
        int text;
        int32_t highValues;
    };
    const std::vector<Case> cases = {
        {"8188 bytes: 64 high distances", wordText(8188, 1), 1, 64},
        {"8189 bytes: 128 high distances", wordText(8189, 1), 1, 128},
        {"16380 bytes: 128 high distances", randomBytes(16380, 2), 0, 128},
        {"16381 bytes: 256 high distances", randomBytes(16381, 2), 0, 256},
        {"text beyond the window", wordText(70000, 3), 1, 256},
        {"three letters beyond the window", smallAlphabet(50000, 4, 3), 1, 256},
        {"random bytes, the node pool recycles", randomBytes(60000, 5), 0, 256},
        {"a run of a printable byte", Bytes(9000, 'e'), 1, 128},
        {"a 10-byte pattern", repeated(30000, "0123456789"), 1, 256},
        {"a block repeated 32768 bytes later", farRepeat, 0, 256},
        {"a run of one byte longer than the window, between other bytes", longRun, 0, 256},
        {"runs of zeros of any length over the window's end, again and again", zeroStretches(110000, 25), 0, 256},
        {"48 printable of the first 50: text", printablePrefix(48), 1, 64},
        {"47 printable of the first 50: binary", printablePrefix(47), 0, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Packed packed = roundTrip(c.data);
        EXPECT_EQ(packed.text, c.text);
        EXPECT_EQ(decoder.models().highDistances().size(), c.highValues);
    }
}

// 51..60 bytes fit with all check bytes into the first look-ahead fill, the
// rest of which is zero bytes; 61..63 take some check bytes from the refill.
// A member whose code reaches its length is stored: asked to, the packing
// stops there, and the next member is packed as if the stopped one had run
// to its end. Members whose code stays shorter are packed whole, the same
// code either way.
TEST_F(Lza, PackingStopsWhereTheCodeReachesTheLength)
{
    const std::vector<Bytes> members = {randomBytes(200000, 5), wordText(60000, 6), randomBytes(3000, 7),
                                        repeated(50000, "abcdefgh")};
    const std::vector<Packed> whole = packRun(members);
    const std::vector<int64_t> wholeStream = streamBytes;
    const std::vector<Packed> stopped = packRun(members, false, true);
    for (size_t i = 0; i < members.size(); i++) {
        const auto length = static_cast<int64_t>(members[i].size());
        EXPECT_EQ(wholeStream[i], length + CHECK_BYTES) << i;
        if (static_cast<int64_t>(whole[i].code.size()) < length) {
            EXPECT_EQ(stopped[i].code, whole[i].code) << i;
            EXPECT_EQ(streamBytes[i], length + CHECK_BYTES) << i;
        } else {
            EXPECT_GE(static_cast<int64_t>(stopped[i].code.size()), length) << i;
            EXPECT_LT(stopped[i].code.size(), static_cast<size_t>(length) + 16) << i;
            EXPECT_LT(streamBytes[i], length) << i;
            EXPECT_TRUE(std::equal(stopped[i].code.begin(), stopped[i].code.end() - 8, whole[i].code.begin())) << i;
        }
    }
    EXPECT_GE(whole[0].code.size(), members[0].size());
    EXPECT_GE(whole[2].code.size(), members[2].size());
}

TEST_F(Lza, SmallMembers)
{
    for (int32_t size = 51; size <= 64; size++) {
        SCOPED_TRACE(size);
        for (const Bytes &data : {wordText(static_cast<size_t>(size), static_cast<uint32_t>(size)),
                                  randomBytes(static_cast<size_t>(size), static_cast<uint32_t>(size)),
                                  Bytes(static_cast<size_t>(size), 0), Bytes(static_cast<size_t>(size), ' ')})
            roundTrip(data);
    }
}

TEST_F(Lza, SearchAgreesWithTheReferenceOverManyInputs)
{
    std::mt19937 random(77);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        const size_t size = 51 + random() % 20000;
        const uint32_t seed = static_cast<uint32_t>(random());
        Bytes data;
        switch (round % 5) {
        case 0: data = smallAlphabet(size, seed, 1 + static_cast<int>(random() % 4)); break;
        case 1: data = wordText(size, seed); break;
        case 2: data = randomBytes(size, seed); break;
        case 3: data = zeroStretches(size, seed); break;
        default:
            data = smallAlphabet(size, seed, 2);
            for (size_t i = 0; i < size; i += 1 + random() % 200)
                data[i] = static_cast<uint8_t>(random());
        }
        roundTrip(data);
    }
}

// In unit mode the window, the chains and every model but the low-distance
// one carry over from member to member, so a member can match the ones
// before it.
TEST_F(Lza, UnitCompression)
{
    const Bytes text = wordText(20000, 12);
    std::vector<Bytes> members = {text, randomBytes(3000, 13), Bytes(51, 'q'), smallAlphabet(700, 14, 2),
                                  text, Bytes(34000, 7), wordText(64, 15)};
    for (uint32_t i = 0; i < 12; i++) {  // small members: matches and runs across their ends
        members.push_back(Bytes(51 + i, 0));
        members.push_back(smallAlphabet(51 + 7 * i, 40 + i, 1 + static_cast<int>(i % 3)));
        members.push_back(zeroStretches(60 + 50 * i, 60 + i));
    }
    std::vector<int32_t> lengths;
    for (const Bytes &m : members)
        lengths.push_back(static_cast<int32_t>(m.size()));

    const std::vector<Packed> packed = packRun(members, true);
    const std::vector<Bytes> reference = referenceRun(members, true);
    for (size_t i = 0; i < members.size(); i++)
        EXPECT_EQ(packed[i].code, reference[i]) << "member " << i;
    EXPECT_LT(packed[4].code.size() * 5, packed[0].code.size());  // the text again, from the window

    const std::vector<Unpacked> unpacked = unpackRun(packed, lengths, true);
    for (size_t i = 0; i < members.size(); i++) {
        EXPECT_EQ(unpacked[i].result, 1) << "member " << i;
        EXPECT_TRUE(unpacked[i].data == members[i]) << "member " << i;
    }

    // Without the unit option every member stands alone.
    const std::vector<Packed> alone = packRun(members);
    EXPECT_EQ(alone[4].code, alone[0].code);
    const std::vector<Unpacked> unpackedAlone = unpackRun(alone, lengths);
    for (size_t i = 0; i < members.size(); i++)
        EXPECT_TRUE(unpackedAlone[i].result == 1 && unpackedAlone[i].data == members[i]) << "member " << i;
}

// The chains of the last two positions of a member are taken with the zeros
// behind its end. In unit mode the next member's bytes follow them in the
// window: a look-ahead that matches them there finds them only where the
// chain of those bytes is the one taken with the zeros.
TEST_F(Lza, UnitMatchesOverTheZerosBehindAMember)
{
    const Bytes first = randomBytes(300, 31);  // binary: its check bytes are four zeros
    struct Case {
        const char *what;
        uint8_t b0;
        uint8_t b1;
    };
    for (const Case &c : {Case{"other chains", 0x17, 0x2C}, Case{"the same chains", 0x40, 0x60},
                          Case{"the last position's chain differs", 0x40, 0x61},
                          Case{"the chain before it differs", 0x41, 0x61}}) {
        SCOPED_TRACE(c.what);
        Bytes second = randomBytes(300, 32);
        second[0] = c.b0;
        second[1] = c.b1;
        std::vector<Bytes> members = {first, second};
        for (size_t zeros : {1, 2}) {  // the last check byte on, and the one before it on
            Bytes again(zeros, 0);
            again.insert(again.end(), second.begin(), second.begin() + 100);
            members.push_back(again);
        }
        const std::vector<Packed> packed = packRun(members, true);
        const std::vector<Bytes> reference = referenceRun(members, true);
        for (size_t i = 0; i < members.size(); i++)
            EXPECT_EQ(packed[i].code, reference[i]) << "member " << i;
    }
}

TEST_F(Lza, ProgressMarks)
{
    struct Case {
        int32_t size;
        std::string marks;
    };
    for (const Case &c : {Case{1000, ""}, Case{3000, "o\bO"}, Case{4100, "o\bO"}, Case{10000, "o\bOo\bO"}}) {
        SCOPED_TRACE(c.size);
        const Bytes data = randomBytes(static_cast<size_t>(c.size), 8);
        setProgress(true);
        std::vector<Packed> packed;
        test::RunResult run = test::runCaptured([&] { packed = packRun({data}); });
        EXPECT_EQ(run.output, c.marks);
        setProgress(true);
        run = test::runCaptured([&] { unpackRun(packed, {c.size}); });
        EXPECT_EQ(run.output, c.marks);
        setProgress(false);
        run = test::runCaptured([&] { unpackRun(packRun({data}), {c.size}); });
        EXPECT_EQ(run.output, "");
    }
}

// A damaged stream never makes unpack write more than the member's length
// or touch memory it does not own (run this under the sanitizers too). The
// check bytes and the code length catch damage, though not every change: a
// flipped bit can turn one literal into another of the same width and leave
// the rest of the stream in step.
TEST_F(Lza, DamagedStreams)
{
    const std::vector<Bytes> inputs = {wordText(3000, 31), randomBytes(2000, 32), smallAlphabet(5000, 33, 2),
                                       load("text.in"), load("binary.in")};
    std::mt19937 random(99);
    int trials = 0;
    int reported = 0;
    for (const Bytes &data : inputs) {
        const Packed good = packRun({data})[0];
        const int32_t length = static_cast<int32_t>(data.size());
        for (int trial = 0; trial < 120; trial++) {
            SCOPED_TRACE(trial);
            Packed bad = good;
            int32_t badLength = length;
            const size_t at = random() % bad.code.size();
            switch (trial % 5) {
            case 0: bad.code[at] ^= static_cast<uint8_t>(1 << (random() % 8)); break;
            case 1: bad.code[at] = static_cast<uint8_t>(random()); break;
            case 2: bad.code.resize(at); break;
            case 3: badLength = static_cast<int32_t>(random() % static_cast<uint32_t>(2 * length)); break;
            default: std::fill(bad.code.begin() + static_cast<long>(at), bad.code.end(), 0xFF);
            }
            const Unpacked out = unpackRun({bad}, {badLength})[0];
            EXPECT_LE(out.data.size(), static_cast<size_t>(badLength));
            trials++;
            reported += (out.result == 0);
        }
        struct Case {
            const char *what;
            Bytes code;
            int32_t length;
        };
        const Bytes half(good.code.begin(), good.code.begin() + static_cast<long>(good.code.size() / 2));
        Bytes longer = good.code;
        longer.resize(longer.size() + 40, 0x5A);
        for (const Case &c : {Case{"cut in half", half, length}, Case{"40 bytes too long", longer, length},
                              Case{"10 bytes more data than the length", good.code, length - 10},
                              Case{"10 bytes less data than the length", good.code, length + 10},
                              Case{"no code bytes", {}, length}}) {
            SCOPED_TRACE(c.what);
            const Unpacked out = unpackRun({{c.code, good.text}}, {c.length})[0];
            EXPECT_EQ(out.result, 0);
            EXPECT_LE(out.data.size(), static_cast<size_t>(c.length));
        }
        EXPECT_EQ(unpackRun({good}, {length})[0].result, 1);
    }
    EXPECT_GE(reported * 100, trials * 95);
}

// Decoding stops at the first sign of damage instead of making up the rest
// of a long member: a code that escapes to a symbol its context already
// holds (no encoder writes one; taking it again and again grew one context
// list towards the whole node pool, and every symbol walked it), or code
// bytes used up. Each case decoded its whole length before. A member's own
// code for a longer member gives at most its data, its check bytes and one
// match more.
TEST_F(Lza, DamagedStreamStopsAtTheDamage)
{
    struct Case {
        const char *what;
        Bytes code;
        int text;
        int32_t length;
        size_t limit;
    };
    Bytes ones(127, 0xFF);
    ones.resize(137, 0);
    const size_t size = 3000;
    const size_t oneMatchMore = size + CHECK_BYTES + LOOKAHEAD_SIZE;
    const Packed text = packRun({wordText(size, 41)})[0];
    const Packed zeros = packRun({Bytes(size, 0)})[0];
    for (const Case &c : {Case{"127 bytes 0xFF and 10 zero bytes", ones, 0, 262080, 4096},
                          Case{"random code bytes", randomBytes(20000, 42), 0, 1 << 22, 4096},
                          Case{"text code for a far longer member", text.code, text.text, 1 << 22, oneMatchMore},
                          Case{"text code, the window sized alike", text.code, text.text, 8000, oneMatchMore},
                          Case{"zero bytes' code for more zero bytes", zeros.code, zeros.text, 8000, oneMatchMore}}) {
        SCOPED_TRACE(c.what);
        const Unpacked out = unpackRun({{c.code, c.text}}, {c.length})[0];
        EXPECT_EQ(out.result, 0);
        EXPECT_LE(out.data.size(), c.limit);
    }
}

// A stream coded token by token through the models and the coder, and the
// bytes a decoder copying every match byte by byte makes of it: matches of
// every length and distance, over the window's end, of distance 0 (32768),
// and ones that read bytes they write (longer than their distance, which no
// encoder writes but a stream can hold). The decoder gives those bytes, with
// the window carried over from member to member in unit mode.
TEST_F(Lza, MatchesCopyAsByteByByte)
{
    std::mt19937 random(61);
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text);
        openOutput();
        ModelSet models;
        Bytes window(TEXT_BUFFER_SIZE, 0);
        int32_t position = 0;
        std::vector<Bytes> expected;
        std::vector<Packed> packed;
        std::vector<int32_t> lengths;
        std::vector<int32_t> codeSizes;
        for (const int32_t size : {45000, 3000, 70000}) {
            const bool first = expected.empty();
            startMember(models, size, true, first);
            ArithEncoder coder(out);
            Bytes bytes;
            const auto put = [&](uint8_t byte) {
                bytes.push_back(byte);
                window[static_cast<size_t>(position)] = byte;
                position = (position + 1) & WINDOW_MASK;
            };
            while (static_cast<int32_t>(bytes.size()) < size) {
                const int32_t left = size - static_cast<int32_t>(bytes.size());
                const int32_t length = MIN_MATCH + static_cast<int32_t>(random() % (MAX_MATCH - MIN_MATCH + 1));
                if ((first && bytes.size() < TEXT_BUFFER_SIZE) || random() % 3 == 0 || length > left) {
                    const auto byte = static_cast<uint8_t>(random() % 8);
                    models.encodeLiteral(coder, byte);
                    models.countBytes(1);
                    put(byte);
                    continue;
                }
                const uint32_t pick = random() % 4;
                const auto distance = static_cast<int32_t>((pick == 0)   ? random() % 8
                                                           : (pick == 1) ? random() % 128
                                                                         : random() % TEXT_BUFFER_SIZE);
                models.encodeLiteral(coder, MATCH_MARKER);
                models.encodeLength(coder, length - (MIN_MATCH - 1));
                models.encodeHighDistance(coder, distance >> 7);
                models.encodeLowDistance(coder, distance & 0x7F, text);
                models.countBytes(length);
                int32_t source = (position - distance - (text ? length : 0)) & WINDOW_MASK;
                for (int32_t k = 0; k < length; k++) {
                    put(window[static_cast<size_t>(source)]);
                    source = (source + 1) & WINDOW_MASK;
                }
            }
            for (const uint8_t byte : text ? TEXT_CHECK : BINARY_CHECK) {
                models.encodeLiteral(coder, byte);
                models.countBytes(1);
                put(byte);
            }
            coder.finish();
            bytes.resize(static_cast<size_t>(size));
            expected.push_back(bytes);
            codeSizes.push_back(static_cast<int32_t>(coder.byteCount()));
            lengths.push_back(size);
        }
        for (const Bytes &code : closeOutput(codeSizes))
            packed.push_back({code, text ? 1 : 0});
        const std::vector<Unpacked> unpacked = unpackRun(packed, lengths, true);
        for (size_t i = 0; i < expected.size(); i++) {
            EXPECT_EQ(unpacked[i].result, 1) << "member " << i;
            EXPECT_TRUE(unpacked[i].data == expected[i]) << "member " << i;
        }
    }
}

// Packed regression vectors: each input with the bytes it packs to. The
// unit vectors are packed one after the other as one unit-compressed run.
TEST_F(Lza, PackAndUnpackToTheStoredVectors)
{
    struct Case {
        std::vector<std::string> names;
        bool unit;
    };
    for (const Case &c : {Case{{"text"}, false}, Case{{"binary"}, false}, Case{{"run"}, false},
                          Case{{"size51"}, false}, Case{{"unit1", "unit2"}, true}}) {
        SCOPED_TRACE(c.names[0]);
        std::vector<Bytes> inputs;
        std::vector<Bytes> codes;
        std::vector<int32_t> lengths;
        for (const std::string &name : c.names) {
            inputs.push_back(load(name + ".in"));
            codes.push_back(load(name + ".packed"));
            lengths.push_back(static_cast<int32_t>(inputs.back().size()));
        }
        const std::vector<Packed> packed = packRun(inputs, c.unit);
        for (size_t i = 0; i < inputs.size(); i++)
            EXPECT_EQ(packed[i].code, codes[i]) << c.names[i];
        const std::vector<Unpacked> unpacked = unpackRun(packed, lengths, c.unit);
        for (size_t i = 0; i < inputs.size(); i++)
            EXPECT_TRUE(unpacked[i].result == 1 && unpacked[i].data == inputs[i]) << c.names[i];
    }
}

uint64_t fnv1a(const Bytes &bytes)
{
    uint64_t hash = 0xCBF29CE484222325ULL;
    for (const uint8_t b : bytes)
        hash = (hash ^ b) * 0x100000001B3ULL;
    return hash;
}

// The models are shared by the packer and the unpacker, so a round trip
// cannot tell a change in them. Inputs that fill the node pool and recycle
// it again and again, empty contexts, rescale them (after a new node too)
// and pack the lists, pack to the code of the coder as it was, recorded as
// its length and hash, alone and as one unit.
TEST_F(Lza, LongInputsPackToTheRecordedCode)
{
    std::mt19937 random(5);
    Bytes mixed;
    while (mixed.size() < 400000) {
        // One draw a statement: the order of a call's arguments is the
        // compiler's.
        const uint32_t kind = random() % 3;
        const uint32_t size = random();
        const uint32_t seed = random();
        const auto letters = static_cast<int>(2 + random() % 60);
        const Bytes part = (kind == 0)   ? zeroStretches(5000 + size % 20000, seed)
                           : (kind == 1) ? smallAlphabet(3000 + size % 9000, seed, letters)
                                         : randomBytes(2000 + size % 8000, seed);
        mixed.insert(mixed.end(), part.begin(), part.end());
    }
    const std::vector<Bytes> members = {randomBytes(300000, 71), mixed, wordText(200000, 72)};
    struct Recorded {
        size_t length;
        uint64_t hash;
    };
    const Recorded alone[] = {{309846, 17175580642294771010ULL},
                              {248050, 6737604365996131162ULL},
                              {36011, 13432571816418470007ULL}};
    const Recorded unit[] = {{309846, 17175580642294771010ULL},
                             {257871, 1119294549828822385ULL},
                             {36856, 3236986721277047507ULL}};
    const std::vector<Packed> packedAlone = packRun(members);
    const std::vector<Packed> packedUnit = packRun(members, true);
    for (size_t i = 0; i < members.size(); i++) {
        EXPECT_EQ(packedAlone[i].code.size(), alone[i].length) << "member " << i;
        EXPECT_EQ(fnv1a(packedAlone[i].code), alone[i].hash) << "member " << i;
        EXPECT_EQ(packedUnit[i].code.size(), unit[i].length) << "unit member " << i;
        EXPECT_EQ(fnv1a(packedUnit[i].code), unit[i].hash) << "unit member " << i;
    }
}

// The wide path of the loops (where the processor has it) and the generic
// path give the same code, and each decodes the other's.
TEST_F(Lza, BothCodePathsGiveTheSameBytes)
{
    if (hostCodePath() == CodePath::generic)
        GTEST_SKIP() << "this processor runs the generic path alone";
    const std::vector<Bytes> members = {load("text.in"), load("binary.in"), wordText(300000, 31),
                                        smallAlphabet(200000, 32, 5), zeroStretches(200000, 33),
                                        randomBytes(70000, 34), repeated(100000, "0123456789")};
    std::vector<int32_t> lengths;
    for (const Bytes &member : members)
        lengths.push_back(static_cast<int32_t>(member.size()));
    // Packed on each path in turn, as separate members and as one unit; the
    // wide path's code is unpacked on each.
    std::vector<std::vector<Packed>> codes;
    std::vector<std::vector<Unpacked>> outputs;
    for (const bool generic : {false, true}) {
        if (generic) {
            encoder.useGenericPath();
            decoder.useGenericPath();
        }
        for (const bool unit : {false, true}) {
            codes.push_back(packRun(members, unit));
            outputs.push_back(unpackRun(codes[unit ? 1 : 0], lengths, unit));
        }
    }
    for (size_t run = 0; run < 4; run++) {
        for (size_t i = 0; i < members.size(); i++) {
            EXPECT_EQ(codes[run][i].code, codes[run % 2][i].code) << run << " " << i;
            EXPECT_TRUE(outputs[run][i].result == 1 && outputs[run][i].data == members[i]) << run << " " << i;
        }
    }
}

// Members of a megabyte and more packed on two threads: the code is that of
// one thread, the stop at the member's length included, member after member
// through the same encoder and in unit mode.
TEST_F(Lza, TwoThreadsGiveTheCodeOfOne)
{
    const int32_t large = Encoder::TWO_THREAD_MIN;
    const std::vector<Bytes> members = {wordText(large + 300000, 41), randomBytes(large + 5, 42),
                                        smallAlphabet(large, 43, 7), wordText(5000, 44),
                                        zeroStretches(2 * large, 45)};
    std::vector<std::vector<Packed>> codes;
    std::vector<std::vector<int64_t>> stream;
    for (const bool twoThreads : {false, true}) {
        encoder.setTwoThreads(twoThreads);
        for (const bool unit : {false, true}) {
            codes.push_back(packRun(members, unit, !unit));
            stream.push_back(streamBytes);
        }
    }
    for (size_t run = 2; run < 4; run++) {
        for (size_t i = 0; i < members.size(); i++) {
            EXPECT_EQ(codes[run][i].code, codes[run - 2][i].code) << run << " " << i;
            EXPECT_EQ(stream[run][i], stream[run - 2][i]) << run << " " << i;
        }
    }
    EXPECT_LT(stream[2][1], static_cast<int64_t>(members[1].size())) << "the incompressible member stopped early";
    std::vector<int32_t> lengths;
    for (const Bytes &member : members)
        lengths.push_back(static_cast<int32_t>(member.size()));
    const std::vector<Unpacked> unpacked = unpackRun(codes[3], lengths, true);
    for (size_t i = 0; i < members.size(); i++)
        EXPECT_TRUE(unpacked[i].result == 1 && unpacked[i].data == members[i]) << i;
}

// A read of the member that fails on the thread of the match search comes
// out of pack on the caller's thread; the helper is gone by then, and the
// encoder packs the next member as a fresh one would.
TEST_F(Lza, AFailedReadOnTheSecondThreadComesOutOfPack)
{
    struct ReadFailed {};
    class FailingSource : public ByteSource {
    public:
        explicit FailingSource(const Bytes &data) : data_(data) {}
        int read(uint8_t *to, int count) override
        {
            if (at_ >= data_.size() / 2)
                throw ReadFailed{};
            const int got = std::min(count, static_cast<int>(data_.size() - at_));
            std::memcpy(to, data_.data() + at_, static_cast<size_t>(got));
            at_ += static_cast<size_t>(got);
            return got;
        }

    private:
        const Bytes &data_;
        size_t at_ = 0;
    };
    const Bytes failing = wordText(3 * Encoder::TWO_THREAD_MIN, 51);
    const Bytes next = wordText(Encoder::TWO_THREAD_MIN + 1000, 52);
    const Bytes expected = packRun({next})[0].code;
    for (const bool twoThreads : {false, true}) {
        SCOPED_TRACE(twoThreads ? "two threads" : "one thread");
        encoder.setTwoThreads(twoThreads);
        FailingSource source(failing);
        openOutput();
        in.setSource(&source);
        int text = -1;
        EXPECT_THROW(encoder.pack(in, out, static_cast<int32_t>(failing.size()), text, false), ReadFailed);
        in.setSource(nullptr);
        closeOutput({});
        EXPECT_EQ(packRun({next})[0].code, expected);
    }
}

}  // namespace
}  // namespace quirn
