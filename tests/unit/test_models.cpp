// The adaptive models: start states, updates with swapping and rescaling,
// the literal model's contexts, escapes, the rescale quirk after adding a
// node, the recycled node pool, and encoder and decoder staying in step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compress/arithdecoder.h"
#include "compress/arithencoder.h"
#include "compress/codepath.h"
#include "compress/listsearch.h"
#include "compress/literalmodel.h"
#include "compress/modelset.h"
#include "compress/order0model.h"
#include "io/fastio.h"
#include "testutil.h"

namespace quirn {
namespace {

using Bytes = std::vector<uint8_t>;
using Symbols = std::vector<int32_t>;

class Models : public ::testing::Test {
protected:
    void SetUp() override
    {
        outFD = ::open(dir.file("code").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_NE(outFD, -1);
        out.use(outFD);
        out.reset();
        models.start(0);
        startEncoding();
    }
    void TearDown() override
    {
        in.close();
        if (outFD != -1)
            ::close(outFD);
    }
    void startEncoding()
    {
        encoder = std::make_unique<ArithEncoder>(out);
    }
    // Ends the code stream and returns its bytes.
    Bytes finish()
    {
        encoder->finish();
        out.flush();
        const std::string code = test::readFile(dir.file("code"));
        return Bytes(code.begin(), code.end());
    }
    void codeLiterals(const std::string &text)
    {
        for (unsigned char c : text)
            models.encodeLiteral(*encoder, c);
    }
    void startDecoding(const Bytes &code)
    {
        const int fd = ::open(dir.write("in", std::string(code.begin(), code.end())).c_str(), O_RDONLY);
        ASSERT_NE(fd, -1);
        in.own(fd);
        in.reset();
        decoder.reset();
        source = std::make_unique<CodeBytes>(in, static_cast<int32_t>(code.size()));
        decoder = std::make_unique<ArithDecoder>(*source);
    }
    const LiteralModel &literal() const
    {
        return models.literals();
    }

    test::TempDir dir;
    Crc16 crc;
    InStream in{crc};
    OutStream out{crc};
    int outFD = -1;
    ModelSet models;
    std::unique_ptr<ArithEncoder> encoder;
    std::unique_ptr<CodeBytes> source;
    std::unique_ptr<ArithDecoder> decoder;
};

void expectStartState(const Order0Model &model, int32_t size)
{
    EXPECT_EQ(model.freq(0), 0);
    for (int32_t v = 0; v < size; v++) {
        EXPECT_EQ(model.indexOf(v), v + 1);
        EXPECT_EQ(model.valueAt(v + 1), v);
    }
    for (int32_t i = 0; i <= size; i++) {
        EXPECT_EQ(model.cum(i), size - i);
        if (i > 0) {
            EXPECT_EQ(model.freq(i), 1);
        }
    }
}

// Entries 0..count-1 of one of the model's tables.
std::vector<int32_t> entries(const Order0Model &model, int32_t (Order0Model::*table)(int32_t) const, int32_t count)
{
    std::vector<int32_t> values;
    for (int32_t i = 0; i < count; i++)
        values.push_back((model.*table)(i));
    return values;
}

TEST_F(Models, StartState)
{
    struct Case {
        const char *what;
        const Order0Model *model;
        int32_t size;
    };
    const std::vector<Case> cases = {
        {"literals", &literal().order0(), 257},
        {"lengths", &models.lengths(), 60},
        {"high distances", &models.highDistances(), 256},
        {"low distances", &models.lowDistances(), 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectStartState(*c.model, c.size);
    }
    for (int32_t c = 0; c < MODEL_CONTEXTS; c++)
        EXPECT_EQ(literal().contextHead(c), -1);
    EXPECT_EQ(literal().lastSymbol(), 0);
    EXPECT_EQ(literal().pool().nextUnused, 0);
    EXPECT_TRUE(literal().pool().recencyEmpty);
    EXPECT_FALSE(literal().pool().full);
    EXPECT_EQ(literal().pool().spares, 0);
    EXPECT_EQ(models.byteCount(), 0);
}

TEST_F(Models, HighDistanceAlphabetFollowsTheWindowSize)
{
    for (auto [size, values] : {std::pair{0, 256}, {1, 128}, {2, 64}}) {
        models.start(size);
        EXPECT_EQ(models.highDistances().size(), values);
        EXPECT_EQ(models.highDistances().cum(0), values);
        EXPECT_EQ(models.highDistances().cum(values), 0);
    }
}

TEST_F(Models, UpdateMovesTheSymbolToTheFrontOfItsRun)
{
    const Order0Model &lengths = models.lengths();
    models.updateLength(5);  // value 4 ties with indices 1..4: swapped with index 1
    EXPECT_EQ(lengths.valueAt(1), 4);
    EXPECT_EQ(lengths.valueAt(5), 0);
    EXPECT_EQ(lengths.indexOf(4), 1);
    EXPECT_EQ(lengths.indexOf(0), 5);
    EXPECT_EQ(lengths.freq(1), 11);
    EXPECT_EQ(lengths.cum(0), 70);
    EXPECT_EQ(lengths.cum(1), 59);

    models.updateLength(3);  // value 2 ties with index 2 only
    EXPECT_EQ(lengths.valueAt(2), 2);
    EXPECT_EQ(lengths.valueAt(3), 1);
    EXPECT_EQ(lengths.freq(2), 11);

    models.updateLength(1);  // the front: no swap
    EXPECT_EQ(lengths.valueAt(1), 4);
    EXPECT_EQ(lengths.freq(1), 21);
    EXPECT_EQ(lengths.cum(0), 90);
}

// Halving rounds up (1 stays 1, 10 becomes 5, 11 becomes 6); the increment
// that follows may leave the frequencies out of order, and nothing re-sorts.
TEST_F(Models, RescaleRoundsUpAndDoesNotResort)
{
    // freq {0, 16360, 11, 10, 1}, cum {16382, 22, 11, 1, 0}, no value moved.
    Order0Model model;
    model.start(4);
    model.update(1, 16359, 16383);
    model.update(2, 10, 16383);
    model.update(3, 9, 16383);
    model.update(4, 10, 16373);
    EXPECT_EQ(entries(model, &Order0Model::freq, 5), (std::vector<int32_t>{0, 8180, 6, 5, 11}));
    EXPECT_EQ(entries(model, &Order0Model::cum, 5), (std::vector<int32_t>{8202, 22, 16, 11, 0}));
    EXPECT_EQ(entries(model, &Order0Model::valueAt, 5), (std::vector<int32_t>{0, 0, 1, 2, 3}));
}

TEST_F(Models, DistanceIncrementsFollowTheByteCount)
{
    struct Case {
        int32_t byteCount;
        int32_t highIncrement;
        int32_t lowIncrement;
    };
    for (const Case &c : {Case{0, 2, 1}, Case{19999, 2, 1}, Case{20000, 5, 1}, Case{29999, 5, 1},
                          Case{30000, 5, 10}}) {
        SCOPED_TRACE(c.byteCount);
        models.start(0);
        models.countBytes(c.byteCount);
        models.encodeHighDistance(*encoder, 7);
        models.encodeLowDistance(*encoder, 7, false);
        EXPECT_EQ(models.highDistances().freq(1), 1 + c.highIncrement);
        EXPECT_EQ(models.lowDistances().freq(1), 1 + c.lowIncrement);
    }
}

TEST_F(Models, TextMemberLeavesTheLowDistancesAlone)
{
    for (int32_t v : {3, 3, 90, 127})
        models.encodeLowDistance(*encoder, v, true);
    expectStartState(models.lowDistances(), 128);
}

// The first symbol of a fresh model has no context list: it is coded as 1
// of the 257 equally likely order-0 values, with no escape.
TEST_F(Models, FirstSymbolIsCodedInTheOrder0Table)
{
    codeLiterals("a");
    const Bytes viaModel = finish();
    ASSERT_EQ(::ftruncate(outFD, 0), 0);
    ASSERT_EQ(::lseek(outFD, 0, SEEK_SET), 0);
    startEncoding();
    encoder->encode(257, 257 - 'a', 256 - 'a');
    EXPECT_EQ(finish(), viaModel);

    EXPECT_EQ(literal().contextHead(0), 1);  // node 0 is 'a', 1 the head, 2 the escape
    EXPECT_EQ(literal().nodeContext(0), 0);
    EXPECT_EQ(literal().contextTotal(0), 20);
    ASSERT_EQ(literal().listLength(0), 2);
    EXPECT_EQ(literal().listNode(0, 0), 2);
    EXPECT_EQ(literal().listFreq(0, 0), 10);
    EXPECT_EQ(literal().listCum(0, 0), 10);
    EXPECT_EQ(literal().listNode(0, 1), 0);
    EXPECT_EQ(literal().listSymbol(0, 1), 'a');
    EXPECT_EQ(literal().listCum(0, 1), 0);
    EXPECT_EQ(literal().pool().nextUnused, 3);
    EXPECT_EQ(literal().order0().valueAt(1), 'a');
    EXPECT_EQ(literal().order0().freq(1), 11);
    EXPECT_EQ(literal().order0().cum(0), 267);
}

TEST_F(Models, KnownPairsAndEscapes)
{
    codeLiterals("abab");  // the second "b" after "a" is found in context 'a'
    const int32_t a = 'a';
    ASSERT_EQ(literal().listLength(a), 2);
    const int32_t b = literal().listNode(a, 1);
    EXPECT_EQ(literal().listSymbol(a, 1), 'b');
    EXPECT_EQ(literal().listFreq(a, 1), 20);
    EXPECT_EQ(literal().contextTotal(a), 30);
    EXPECT_EQ(literal().pool().newest, b);

    codeLiterals("ac");  // a new byte in a known context: an escape, then order 0
    EXPECT_EQ(literal().listFreq(a, 0), 20);
    ASSERT_EQ(literal().listLength(a), 3);
    EXPECT_EQ(literal().listSymbol(a, 2), 'c');
    EXPECT_EQ(literal().contextTotal(a), 50);
    EXPECT_EQ(literal().listCum(a, 1), 10);
    EXPECT_EQ(literal().listCum(a, 0), 30);

    models.encodeLiteral(*encoder, MATCH_MARKER);
    codeLiterals("x");  // the marker is a context of its own
    EXPECT_NE(literal().contextHead(MATCH_MARKER), -1);
    ASSERT_EQ(literal().listLength(MATCH_MARKER), 2);
    EXPECT_EQ(literal().listSymbol(MATCH_MARKER, 1), 'x');
}

// "xy" then 1635 more "xy": context 'x' holds 16370. A new byte after "x"
// raises its escape to 16380, so adding the node rescales, starting at the
// new node: its freq becomes 5, but the counts above it still grow by 10.
std::string quirkText()
{
    std::string text = "xy";
    for (int i = 0; i < 1635; i++)
        text += "xy";
    return text + "xz";
}

TEST_F(Models, RescaleQuirkAfterAddingANode)
{
    std::string text = quirkText();
    codeLiterals(text.substr(0, text.size() - 2));
    const int32_t x = 'x';
    EXPECT_EQ(literal().contextTotal(x), 16370);
    codeLiterals("xz");
    ASSERT_EQ(literal().listLength(x), 3);  // the escape, 'y', 'z'
    ASSERT_EQ(literal().listSymbol(x, 2), 'z');
    EXPECT_EQ(literal().listFreq(x, 2), 5);
    EXPECT_EQ(literal().listCum(x, 2), 0);
    EXPECT_EQ(literal().listCum(x, 1), 15);  // z owns 0 up to 15: 10 more than its freq
    EXPECT_EQ(literal().listFreq(x, 1), 8180);
    EXPECT_EQ(literal().listFreq(x, 0), 10);
    EXPECT_EQ(literal().listCum(x, 0), 8195);
    EXPECT_EQ(literal().contextTotal(x), 8205);
}

// Bytes 1..255 only, so context 0 is seen once: its node, the first one
// handed out, stays the least recently used and is the first recycled.
TEST_F(Models, FullPoolRecyclesTheLeastRecentlyUsedNode)
{
    codeLiterals("A");
    std::mt19937 random(11);
    int32_t coded = 0;
    while (!literal().pool().full && coded < 100000) {
        models.encodeLiteral(*encoder, 1 + static_cast<int32_t>(random() % 255));
        coded++;
    }
    ASSERT_TRUE(literal().pool().full);
    EXPECT_EQ(literal().pool().nextUnused, MODEL_NODES - 1);
    ASSERT_NE(literal().contextHead(0), -1);
    EXPECT_EQ(literal().pool().oldest, 0);

    while (literal().contextHead(0) != -1 && coded < 200000) {
        models.encodeLiteral(*encoder, 1 + static_cast<int32_t>(random() % 255));
        coded++;
    }
    ASSERT_EQ(literal().contextHead(0), -1);  // its context lost its only symbol
    EXPECT_EQ(literal().pool().spareHead, 1);
    EXPECT_EQ(literal().pool().spareEscape, 2);
    EXPECT_EQ(literal().pool().newest, 0);  // reused as the newest node
    EXPECT_NE(literal().pool().oldest, 0);
}

// What the literal model means, read through its links only, so that stale
// entries of unused nodes do not count.
std::vector<int32_t> literalState(const LiteralModel &model)
{
    const Order0Model &order0 = model.order0();
    const NodePool &pool = model.pool();
    std::vector<int32_t> state;
    for (int32_t v = 0; v < LITERAL_SYMBOLS; v++)
        state.push_back(order0.indexOf(v));
    for (int32_t i = 1; i <= LITERAL_SYMBOLS; i++)
        state.push_back(order0.valueAt(i));
    const std::vector<int32_t> freq = entries(order0, &Order0Model::freq, LITERAL_SYMBOLS + 1);
    const std::vector<int32_t> cum = entries(order0, &Order0Model::cum, LITERAL_SYMBOLS + 1);
    state.insert(state.end(), freq.begin(), freq.end());
    state.insert(state.end(), cum.begin(), cum.end());
    state.insert(state.end(), {model.lastSymbol(), pool.nextUnused, pool.recencyEmpty, pool.full, pool.spares,
                               pool.newest});
    for (int32_t c = 0; c < MODEL_CONTEXTS; c++) {
        state.insert(state.end(), {-2, model.contextHead(c)});
        if (model.contextHead(c) == -1)
            continue;
        state.push_back(model.contextTotal(c));
        for (int32_t i = 0; i < model.listLength(c); i++) {
            const int32_t x = model.listNode(c, i);
            state.insert(state.end(), {x, model.listSymbol(c, i), model.listCum(c, i), model.listFreq(c, i)});
        }
    }
    if (!pool.recencyEmpty) {
        state.push_back(-4);
        for (int32_t x = pool.oldest; x != pool.newest; x = model.recencyRecord(x).newer)
            state.push_back(x);
    }
    return state;
}

// The lists hold every node once, each symbol node in its own context's
// list, and no symbol twice in one list, as moving the lists about must
// leave them.
bool listsAreWhole(const LiteralModel &model)
{
    std::vector<bool> seen(MODEL_NODES);
    for (int32_t c = 0; c < MODEL_CONTEXTS; c++) {
        if (model.contextHead(c) == -1)
            continue;
        std::vector<bool> symbols(LITERAL_SYMBOLS);
        if (model.listLength(c) < 2 || model.listSymbol(c, 0) != -1 || seen[model.contextHead(c)])
            return false;
        seen[model.contextHead(c)] = true;
        for (int32_t i = 0; i < model.listLength(c); i++) {
            const int32_t x = model.listNode(c, i);
            if (x < 0 || x >= MODEL_NODES || seen[x])
                return false;
            seen[x] = true;
            if (i == 0)
                continue;
            const int32_t s = model.listSymbol(c, i);
            if (model.nodeContext(x) != c || s < 0 || s >= LITERAL_SYMBOLS || symbols[s])
                return false;
            symbols[s] = true;
        }
    }
    return true;
}

Symbols symbolsOf(const std::string &text)
{
    return Symbols(text.begin(), text.end());
}

TEST_F(Models, DecoderStaysInStepWithTheEncoder)
{
    std::mt19937 random(3);
    Symbols mixed;  // more than 6000 distinct pairs, with match markers
    for (int i = 0; i < 40000; i++)
        mixed.push_back((random() % 9 == 0) ? MATCH_MARKER : static_cast<int32_t>(random() % 256));
    Symbols skewed;  // few symbols: long runs of updates and rescales
    for (int i = 0; i < 30000; i++)
        skewed.push_back(static_cast<int32_t>("aaaaaaaabbbbccd"[random() % 15]));

    Symbols layered;  // lists that grow at every pace: the list store fills and is packed again and again
    for (int i = 0; i < 80000; i++) {
        const uint32_t k = random() % 10;
        layered.push_back(static_cast<int32_t>(random() % (k < 6 ? 8 : (k < 9 ? 64 : 257))));
    }

    const std::vector<std::pair<const char *, Symbols>> cases = {
        {"rescale quirk", symbolsOf(quirkText() + "xzxyxzxq")},
        {"recycling pool", mixed},
        {"skewed", skewed},
        {"layered", layered},
    };
    for (const auto &[what, symbols] : cases) {
        SCOPED_TRACE(what);
        ASSERT_EQ(::ftruncate(outFD, 0), 0);
        ASSERT_EQ(::lseek(outFD, 0, SEEK_SET), 0);
        models.start(0);
        startEncoding();
        for (size_t k = 0; k < symbols.size(); k++) {
            models.encodeLiteral(*encoder, symbols[k]);
            if (k % 1000 == 0) {
                ASSERT_TRUE(listsAreWhole(literal())) << "symbol " << k;
            }
        }
        const Bytes code = finish();
        const std::vector<int32_t> encoderState = literalState(literal());

        models.start(0);
        startDecoding(code);
        for (size_t k = 0; k < symbols.size(); k++)
            ASSERT_EQ(models.decodeLiteral(*decoder), symbols[k]) << "symbol " << k;
        EXPECT_EQ(literalState(literal()), encoderState);
    }
}

}  // namespace
#if QUIRN_WIDE_PATH
// The wide path's walk down a context's list finds the entry the generic
// one finds, gives the same counts of it and of the entry before it, and
// raises the same counts, the entries past the one found and the ones it
// reads past the list left as they were: lists of every length up to four
// of its steps, a target at and beside every count, below all and above all.
TEST(ListSearch, WideWalkAgreesWithTheGenericOne)
{
    if (hostCodePath() == CodePath::generic)
        GTEST_SKIP() << "this processor runs the generic path alone";
    std::mt19937 random(41);
    for (int32_t length = 1; length <= 130; length++) {
        // Stored counts fall along the list (a gap repeats the one before)
        // and end below zero, as the context's offset leaves them.
        std::vector<int16_t> list(static_cast<size_t>(length));
        int32_t count = -static_cast<int32_t>(random() % 200);
        for (int32_t k = length - 1; k >= 0; k--) {
            list[static_cast<size_t>(k)] = static_cast<int16_t>(count);
            count += (random() % 4 == 0) ? 0 : 1 + static_cast<int32_t>(random() % 120);
        }
        std::vector<int32_t> targets = {list.back() - 1, list.front() + 1};
        for (const int16_t stored : list) {
            targets.push_back(stored - 1);
            targets.push_back(stored);
            targets.push_back(stored + 1);
        }
        for (const int32_t target : targets) {
            std::vector<int16_t> wide(list.size() + LIST_READ_AHEAD);
            for (int16_t &entry : wide)
                entry = static_cast<int16_t>(random());
            std::copy(list.begin(), list.end(), wide.begin());
            std::vector<int16_t> generic = wide;
            int32_t wideAt = 0;
            int32_t wideAbove = 0;
            int32_t genericAt = 0;
            int32_t genericAbove = 0;
            const int32_t i = lists::searchAndRaiseWide(wide.data(), length, target, wideAt, wideAbove);
            ASSERT_EQ(i, lists::searchAndRaise(generic.data(), length, target, genericAt, genericAbove))
                << "length " << length << ", target " << target;
            EXPECT_EQ(wideAt, genericAt);
            if (i > 0) {
                EXPECT_EQ(wideAbove, genericAbove);
            }
            EXPECT_EQ(std::vector<int16_t>(wide.begin(), wide.begin() + length),
                      std::vector<int16_t>(generic.begin(), generic.begin() + length));
            EXPECT_TRUE(std::equal(wide.begin() + length, wide.end(), generic.begin() + length));
        }
    }
}
#endif

}  // namespace quirn
