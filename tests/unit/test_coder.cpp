// The arithmetic coder: the flush and its padding, pending bits, symbols
// that own the whole range, round trips over random models, the code against
// a coder that renormalises one bit at a time, and the bits the decoder makes
// up past a member's last code byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compress/arithdecoder.h"
#include "compress/arithencoder.h"
#include "io/fastio.h"
#include "testutil.h"

namespace quirn {
namespace {

using Bytes = std::vector<uint8_t>;

// Decodes one symbol of the cumulative table cum[0..n] (cum[0] the total,
// cum[n] zero) as the models do: the first index whose count is not above
// the target.
int32_t decodeSymbol(ArithDecoder &decoder, const int32_t *cum, int32_t n)
{
    const int32_t target = decoder.target(cum[0]);
    int32_t i = 1;
    while (i < n && cum[i] > target)
        i++;
    decoder.narrow(cum[0], cum[i - 1], cum[i]);
    return i;
}

class Coder : public ::testing::Test {
protected:
    void SetUp() override
    {
        outFD = ::open(dir.file("code").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_NE(outFD, -1);
        out.use(outFD);
        out.reset();
    }
    void TearDown() override
    {
        in.close();
        if (outFD != -1)
            ::close(outFD);
    }
    void restartOutput()
    {
        ASSERT_EQ(::ftruncate(outFD, 0), 0);
        ASSERT_EQ(::lseek(outFD, 0, SEEK_SET), 0);
    }
    // Runs the symbols through a new encoder to its flush and returns the
    // code bytes.
    Bytes encoded(const std::function<void()> &symbols)
    {
        encoder = std::make_unique<ArithEncoder>(out);
        symbols();
        encoder->finish();
        out.flush();
        const std::string code = test::readFile(dir.file("code"));
        EXPECT_EQ(encoder->byteCount(), static_cast<int32_t>(code.size()));
        return Bytes(code.begin(), code.end());
    }
    // Makes the code bytes the input of a new decoder.
    void startDecoding(const Bytes &code, int32_t codeLength = -1)
    {
        const std::string path = dir.write("in", std::string(code.begin(), code.end()));
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_NE(fd, -1);
        in.own(fd);
        in.reset();
        const int32_t length = (codeLength == -1) ? static_cast<int32_t>(code.size()) : codeLength;
        decoder.reset();
        source = std::make_unique<CodeBytes>(in, length);
        decoder = std::make_unique<ArithDecoder>(*source);
    }

    test::TempDir dir;
    Crc16 crc;
    InStream in{crc};
    OutStream out{crc};
    int outFD = -1;
    std::unique_ptr<ArithEncoder> encoder;
    std::unique_ptr<CodeBytes> source;
    std::unique_ptr<ArithDecoder> decoder;
};

TEST_F(Coder, FlushAndPadding)
{
    struct Case {
        const char *what;
        std::function<void()> symbols;
        Bytes code;
    };
    const std::vector<Case> cases = {
        {"nothing coded: the bits 1, 0 padded with zeros", [] {}, {0x80}},
        {"a symbol owning the whole range codes nothing", [this] { encoder->encode(5, 5, 0); }, {0x80}},
        {"last bit 0: padded with zeros", [this] { encoder->encode(4, 2, 1); }, {0x60}},
        {"last bit 1: padded with ones", [this] { encoder->encode(3, 3, 2); }, {0xBF}},
        {"pending bits follow the next bit", [this] { encoder->encode(3, 2, 1); encoder->encode(3, 1, 0); }, {0x5F}},
        {"tail ends on a byte boundary: no further byte",
         [this] {
             for (int bit : {1, 0, 1, 0, 1, 0})
                 encoder->outBit(bit);
         },
         {0xAA}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        restartOutput();
        EXPECT_EQ(encoded(c.symbols), c.code);
    }
}

TEST_F(Coder, WholeRangeSymbolWritesNoBits)
{
    ArithEncoder coder(out);
    for (int i = 0; i < 1000; i++)
        coder.encode(16383, 16383, 0);
    EXPECT_EQ(coder.byteCount(), 0);
    EXPECT_EQ(out.buffered(), 0);
}

// The reciprocal stands for its divisor exactly, for every divisor of 1 up
// to 2^16 (a range or a total) and every numerator below 2^30, and so does
// each scaled one for its divisor times 2^k up to 2^16. Per divisor d, two
// numerators prove it: the reciprocal's result is never below n / d and its
// excess grows with n, so the first numerator it could get wrong is the
// largest one of each residue, and the residue d - 1 is the tightest; the
// numerators above the last multiple of d are covered by the largest one.
TEST(Reciprocal, ExactForEveryDivisorAndNumerator)
{
    constexpr uint32_t NUMERATORS = 1U << 30;
    int64_t failures = 0;
    for (uint32_t d = 1; d <= 0x10000; d++) {
        const Reciprocal reciprocal(d);
        for (int32_t k = 0; (uint64_t{d} << k) <= 0x10000; k++) {
            const auto divisor = static_cast<uint32_t>(d << k);
            const Reciprocal scaled = reciprocal.scaled(k);
            const uint32_t lastOfResidue = (NUMERATORS / divisor) * divisor - 1;
            for (const uint32_t n : {lastOfResidue, NUMERATORS - 1, divisor - 1, divisor, 0U})
                failures += (scaled.divide(n) != n / divisor);
        }
    }
    EXPECT_EQ(failures, 0);
    std::mt19937 random(3);
    for (int i = 0; i < 1000000; i++) {
        const uint32_t d = 1 + random() % 0x10000;
        const uint32_t n = random() % NUMERATORS;
        ASSERT_EQ(Reciprocal(d).divide(n), n / d) << n << " / " << d;
        // A factor multiplied into the reciprocal divides the product.
        const uint32_t factor = 1 + random() % 0x10000;
        const uint32_t m = static_cast<uint32_t>(random() % (NUMERATORS / factor));
        ASSERT_EQ(Reciprocal(d).times(factor).divide(m), m * factor / d) << m << " * " << factor << " / " << d;
    }
}

// Random models, some with a symbol owning the whole range, coded and
// decoded again; the decoder uses up exactly the member's code bytes.
TEST_F(Coder, RoundTripsOverRandomModels)
{
    std::mt19937 random(5);
    for (int round = 0; round < 20; round++) {
        std::vector<std::vector<int32_t>> models;
        for (int m = 0; m < 8; m++) {
            const int n = 1 + static_cast<int>(random() % 300);
            std::vector<int32_t> freq(n + 1, 0);
            const int32_t cap = (m == 0) ? 1 : (m == 1) ? 16383 / n : 60;
            for (int i = 1; i <= n; i++)
                freq[i] = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(cap));
            std::vector<int32_t> cum(n + 1, 0);
            for (int i = n - 1; i >= 0; i--)
                cum[i] = cum[i + 1] + freq[i + 1];
            models.push_back(cum);
        }
        std::vector<std::pair<int, int32_t>> symbols;
        const int count = static_cast<int>(random() % 3000);
        for (int k = 0; k < count; k++) {
            const int m = static_cast<int>(random() % models.size());
            const int32_t n = static_cast<int32_t>(models[m].size()) - 1;
            symbols.emplace_back(m, 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(n)));
        }
        restartOutput();
        const Bytes code = encoded([&] {
            for (auto [m, i] : symbols)
                encoder->encode(models[m][0], models[m][i - 1], models[m][i]);
        });
        startDecoding(code);
        for (auto [m, i] : symbols) {
            const int32_t n = static_cast<int32_t>(models[m].size()) - 1;
            ASSERT_EQ(decodeSymbol(*decoder, models[m].data(), n), i) << "round " << round;
        }
        EXPECT_EQ(decoder->codeBytesLeft(), 0);
        EXPECT_FALSE(decoder->overrun());
    }
}

// The classic coder, one bit per step: the reference the coder's batched
// renormalisation must match bit for bit.
Bytes referenceCode(const std::vector<std::array<int32_t, 3>> &symbols)
{
    uint32_t low = 0;
    uint32_t high = 0xFFFF;
    int32_t follow = 0;
    std::vector<int> bits;
    auto bitPlusFollow = [&](int bit) {
        bits.push_back(bit);
        for (; follow > 0; follow--)
            bits.push_back(!bit);
    };
    for (const auto &[total, cumHigh, cumLow] : symbols) {
        const uint32_t range = high - low + 1;
        high = (low + range * static_cast<uint32_t>(cumHigh) / static_cast<uint32_t>(total) - 1) & 0xFFFF;
        low = (low + range * static_cast<uint32_t>(cumLow) / static_cast<uint32_t>(total)) & 0xFFFF;
        for (;;) {
            if (((low ^ high) & 0x8000) == 0) {
                bitPlusFollow(static_cast<int>(low >> 15));
            } else if ((low & 0x4000) && !(high & 0x4000)) {
                follow++;
                low &= 0x3FFF;
                high |= 0x4000;
            } else {
                break;
            }
            low = (low << 1) & 0xFFFF;
            high = ((high << 1) | 1) & 0xFFFF;
        }
    }
    follow++;
    bitPlusFollow((low & 0x4000) ? 0 : 1);
    while (bits.size() % 8 != 0)
        bits.push_back(bits.back());
    Bytes code;
    for (size_t i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        for (size_t b = 0; b < 8; b++)
            byte = byte * 2 + bits[i + b];
        code.push_back(static_cast<uint8_t>(byte));
    }
    return code;
}

// Runs of symbols that keep the interval straddling the middle pile up
// pending bits, past the 24 the encoder writes in one group; symbols of
// tiny and of whole-range shares shift out up to 16 bits at once. The code
// is the bit-at-a-time coder's, and it decodes back.
TEST_F(Coder, BatchedRenormalisationMatchesTheBitAtATimeCoder)
{
    std::mt19937 random(11);
    for (int round = 0; round < 40; round++) {
        std::vector<std::array<int32_t, 3>> symbols;
        const int count = 1 + static_cast<int>(random() % 2000);
        for (int k = 0; k < count; k++) {
            switch (random() % 4) {
            case 0: {  // the middle third, again and again
                const int run = 1 + static_cast<int>(random() % 40);
                for (int r = 0; r < run; r++)
                    symbols.push_back({3, 2, 1});
                break;
            }
            case 1:  // one count of the largest total
                symbols.push_back({16383, 1 + static_cast<int32_t>(random() % 16383), 0});
                symbols.back()[2] = symbols.back()[1] - 1;
                break;
            default: {
                const auto total = 2 + static_cast<int32_t>(random() % 16382);
                const auto a = static_cast<int32_t>(random() % static_cast<uint32_t>(total));
                const auto b = static_cast<int32_t>(random() % static_cast<uint32_t>(total));
                symbols.push_back({total, std::max(a, b) + 1, std::min(a, b)});
                break;
            }
            }
        }
        restartOutput();
        const Bytes code = encoded([&] {
            for (const auto &[total, cumHigh, cumLow] : symbols)
                encoder->encode(total, cumHigh, cumLow);
        });
        ASSERT_EQ(code, referenceCode(symbols)) << "round " << round;
        startDecoding(code);
        for (const auto &[total, cumHigh, cumLow] : symbols) {
            const int32_t target = decoder->target(total);
            ASSERT_GE(target, cumLow) << "round " << round;
            ASSERT_LT(target, cumHigh) << "round " << round;
            decoder->narrow(total, cumHigh, cumLow);
        }
        EXPECT_EQ(decoder->codeBytesLeft(), 0);
        EXPECT_FALSE(decoder->overrun());
    }
}

// The classic decoder, one bit per step, as the format describes it: the
// interval and the 16 stream bits under it, and past the code bytes copies
// of the last bit read.
class ReferenceDecoder {
public:
    explicit ReferenceDecoder(const Bytes &code) : code_(code)
    {
        value_ = static_cast<uint32_t>(next() << 8);
        value_ |= next();
        in_ = next();
    }
    int32_t decode(const int32_t *cum, int32_t n)
    {
        const uint32_t range = high_ - low_ + 1;
        const auto total = static_cast<uint32_t>(cum[0]);
        const uint32_t target = ((value_ - low_ + 1) * total - 1) / range;
        int32_t i = 1;
        while (i < n && static_cast<uint32_t>(cum[i]) > target)
            i++;
        const uint32_t high = low_ + range * static_cast<uint32_t>(cum[i - 1]) / total - 1;
        low_ = low_ + range * static_cast<uint32_t>(cum[i]) / total;
        high_ = high;
        for (;;) {
            if (((high_ ^ low_) & 0x8000) != 0) {
                if ((low_ & 0x4000) == 0 || (high_ & 0x4000) != 0)
                    break;
                value_ ^= 0x4000;
                low_ &= 0x3FFF;
                high_ |= 0x4000;
            }
            low_ = (low_ << 1) & 0xFFFF;
            high_ = ((high_ << 1) & 0xFFFF) | 1;
            if (bitsLeft_ == 0) {
                in_ = (taken_ < code_.size()) ? next() : ((value_ & 1) ? 0xFF : 0x00);
                bitsLeft_ = 8;
            }
            value_ = ((value_ << 1) & 0xFFFF) | ((in_ >> 7) & 1);
            in_ = (in_ << 1) & 0xFF;
            bitsLeft_--;
        }
        return i;
    }

private:
    uint32_t next() { return (taken_ < code_.size()) ? code_[taken_++] : 0; }

    const Bytes &code_;
    size_t taken_ = 0;
    uint32_t low_ = 0;
    uint32_t high_ = 0xFFFF;
    uint32_t value_ = 0;
    uint32_t in_ = 0;
    int32_t bitsLeft_ = 8;
};

// Any code bytes, as a damaged member may hold, decode to the symbols the
// one-bit-per-step decoder finds, over models of every size and shape: the
// decoder's reciprocals and its batched renormalisation take the same steps.
TEST_F(Coder, DecodesAnyCodeAsTheBitAtATimeDecoder)
{
    std::mt19937 random(23);
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        std::vector<std::vector<int32_t>> models;
        for (int m = 0; m < 6; m++) {
            const int n = 1 + static_cast<int>(random() % 260);
            const int32_t cap = (m == 0) ? 1 : (m == 1) ? 16383 / n : 1 + static_cast<int32_t>(random() % 200);
            std::vector<int32_t> cum(n + 1, 0);
            for (int i = n - 1; i >= 0; i--)
                cum[i] = cum[i + 1] + 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(cap));
            if (cum[0] > 16383)
                continue;
            models.push_back(cum);
        }
        Bytes code(3 + random() % 400);
        for (uint8_t &b : code)
            b = static_cast<uint8_t>((round % 3 == 0) ? 0xFF * (random() % 2) : random());
        startDecoding(code);
        ReferenceDecoder reference(code);
        for (int k = 0; k < 3000; k++) {
            const std::vector<int32_t> &cum = models[random() % models.size()];
            const int32_t n = static_cast<int32_t>(cum.size()) - 1;
            ASSERT_EQ(decodeSymbol(*decoder, cum.data(), n), reference.decode(cum.data(), n)) << "symbol " << k;
        }
    }
}

// With two equally likely symbols every decoded symbol is one stream bit
// (index 1 for a 1). Past the code bytes the decoder continues with copies
// of the last bit it read.
TEST_F(Coder, DecoderPadsWithTheLastBitRead)
{
    const int32_t coin[] = {2, 1, 0};
    struct Case {
        Bytes code;
        Bytes stream;
    };
    const std::vector<Case> cases = {
        {{0x12, 0x34, 0x57}, {0x12, 0x34, 0x57, 0xFF, 0xFF}},
        {{0x12, 0x34, 0x56}, {0x12, 0x34, 0x56, 0x00, 0x00}},
        {{0xF0, 0x0F, 0xA5, 0x3C}, {0xF0, 0x0F, 0xA5, 0x3C, 0x00}},
    };
    for (const Case &c : cases) {
        startDecoding(c.code);
        Bytes stream;
        for (size_t byte = 0; byte < c.stream.size(); byte++) {
            int value = 0;
            for (int bit = 0; bit < 8; bit++)
                value = value * 2 + (decodeSymbol(*decoder, coin, 2) == 1 ? 1 : 0);
            stream.push_back(static_cast<uint8_t>(value));
        }
        EXPECT_EQ(stream, c.stream);
    }
}

// A whole member never needs more than two bytes past its code bytes: the
// decoder looks 16 bits ahead of the encoder, whose flush wrote 2 bits. With
// the two-symbol model each symbol is one bit, so 3 code bytes carry 24
// symbols before the third made-up byte.
TEST_F(Coder, OverrunPastTheCodeBytes)
{
    const int32_t coin[] = {2, 1, 0};
    startDecoding({0x12, 0x34, 0x56});
    for (int k = 0; k < 24; k++)
        decodeSymbol(*decoder, coin, 2);
    EXPECT_FALSE(decoder->overrun());
    decodeSymbol(*decoder, coin, 2);
    EXPECT_TRUE(decoder->overrun());

    startDecoding({0x12, 0x34}, 10);  // the input ends before the member's code bytes
    EXPECT_TRUE(decoder->overrun());
    EXPECT_EQ(decoder->codeBytesLeft(), 0);
}

}  // namespace
}  // namespace quirn
