// The adaptive models: start states, updates with swapping and rescaling,
// the literal model's contexts, escapes, the rescale quirk after adding a
// node, the recycled node pool, and encoder and decoder staying in step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "compress/lza.h"
#include "compress/model.h"
#include "compress/model2.h"
#include "compress/model3.h"
#include "compress/model4.h"
#include "compress/pack.h"
#include "compress/unpack.h"
#include "front/cli.h"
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
        test::installTestExitHandler();
        flags = 0;
        initFastIO();
        initModels();
        _outFD = ::open(dir.file("code").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_NE(_outFD, -1);
        resetFastOut();
        windowSize = 0;
        isText = 0;
        startModels();
        startEncode();
        outByteCount = 0;
    }
    void TearDown() override
    {
        for (int *fd : {&_inFD, &_outFD}) {
            if (*fd != -1)
                ::close(*fd);
            *fd = -1;
        }
        endModels();
    }
    // Ends the code stream and returns its bytes.
    Bytes finish()
    {
        endEncode();
        flushBuffer();
        const std::string code = test::readFile(dir.file("code"));
        return Bytes(code.begin(), code.end());
    }
    void codeLiterals(const std::string &text)
    {
        for (unsigned char c : text)
            haveAGoAt(c);
    }
    void startDecoding(const Bytes &code)
    {
        _inFD = ::open(dir.write("in", std::string(code.begin(), code.end())).c_str(), O_RDONLY);
        ASSERT_NE(_inFD, -1);
        resetFastIn();
        dataLen = static_cast<int32_t>(code.size());
        startDecode();
    }

    test::TempDir dir;
};

void expectStartState(const Order0Model &model, int32_t size)
{
    EXPECT_EQ(model.freq[0], 0);
    for (int32_t v = 0; v < size; v++) {
        EXPECT_EQ(model.valueToIndex[v], v + 1);
        EXPECT_EQ(model.indexToValue[v + 1], v);
    }
    for (int32_t i = 0; i <= size; i++) {
        EXPECT_EQ(model.cumFreq[i], size - i);
        if (i > 0) {
            EXPECT_EQ(model.freq[i], 1);
        }
    }
}

TEST_F(Models, StartState)
{
    struct Case {
        const char *what;
        Order0Model model;
        int32_t size;
    };
    const std::vector<Case> cases = {
        {"literals", {h067, h284, h174, h313, 0}, 257},
        {"lengths", {lengthToIndex, indexToLength, lengthFreq, lengthCumFreq, 0}, 60},
        {"high distances", {highPosToIndex, indexToHighPos, highPosFreq, highPosCumFreq, 0}, 256},
        {"low distances", {lowPosToIndex, indexToLowPos, lowPosFreq, lowPosCumFreq, 0}, 128},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectStartState(c.model, c.size);
    }
    for (int32_t h : h217)
        EXPECT_EQ(h, -1);
    for (int32_t h = 0; h < MODEL_HASH_HEADS; h++)
        EXPECT_EQ(h013[h], -1);
    EXPECT_EQ(h246, 0);
    EXPECT_EQ(h427, 0);
    EXPECT_EQ(h318, 10);
    EXPECT_EQ(h172, 0);
    EXPECT_EQ(h027, 0);
    EXPECT_EQ(modelByteCount, 0);
}

TEST_F(Models, HighDistanceAlphabetFollowsTheWindowSize)
{
    for (auto [size, values] : {std::pair{0, 256}, {1, 128}, {2, 64}}) {
        windowSize = size;
        startHighPosModel();
        EXPECT_EQ(noHighPos, values);
        EXPECT_EQ(highPosCumFreq[0], values);
        EXPECT_EQ(highPosCumFreq[values], 0);
    }
}

TEST_F(Models, UpdateMovesTheSymbolToTheFrontOfItsRun)
{
    updateLengthModel(5);  // value 4 ties with indices 1..4: swapped with index 1
    EXPECT_EQ(indexToLength[1], 4);
    EXPECT_EQ(indexToLength[5], 0);
    EXPECT_EQ(lengthToIndex[4], 1);
    EXPECT_EQ(lengthToIndex[0], 5);
    EXPECT_EQ(lengthFreq[1], 11);
    EXPECT_EQ(lengthCumFreq[0], 70);
    EXPECT_EQ(lengthCumFreq[1], 59);

    updateLengthModel(3);  // value 2 ties with index 2 only
    EXPECT_EQ(indexToLength[2], 2);
    EXPECT_EQ(indexToLength[3], 1);
    EXPECT_EQ(lengthFreq[2], 11);

    updateLengthModel(1);  // the front: no swap
    EXPECT_EQ(indexToLength[1], 4);
    EXPECT_EQ(lengthFreq[1], 21);
    EXPECT_EQ(lengthCumFreq[0], 90);
}

// Halving rounds up (1 stays 1, 10 becomes 5, 11 becomes 6); the increment
// that follows may leave the frequencies out of order, and nothing re-sorts.
TEST_F(Models, RescaleRoundsUpAndDoesNotResort)
{
    int32_t toIndex[4] = {1, 2, 3, 4};
    int32_t toValue[5] = {0, 0, 1, 2, 3};
    int32_t freq[5] = {0, 16360, 11, 10, 1};
    int32_t cum[5] = {16382, 22, 11, 1, 0};
    Order0Model model = {toIndex, toValue, freq, cum, 4};
    updateOrder0(model, 4, 10, 16373);
    EXPECT_EQ(std::vector<int32_t>(freq, freq + 5), (std::vector<int32_t>{0, 8180, 6, 5, 11}));
    EXPECT_EQ(std::vector<int32_t>(cum, cum + 5), (std::vector<int32_t>{8202, 22, 16, 11, 0}));
    EXPECT_EQ(std::vector<int32_t>(toValue, toValue + 5), (std::vector<int32_t>{0, 0, 1, 2, 3}));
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
        startHighPosModel();
        startLowPosModel();
        modelByteCount = c.byteCount;
        encodeHighPos(7);
        encodeLowPos(7);
        EXPECT_EQ(highPosFreq[1], 1 + c.highIncrement);
        EXPECT_EQ(lowPosFreq[1], 1 + c.lowIncrement);
    }
}

TEST_F(Models, TextMemberLeavesTheLowDistancesAlone)
{
    isText = 1;
    for (int32_t v : {3, 3, 90, 127})
        encodeLowPos(v);
    expectStartState({lowPosToIndex, indexToLowPos, lowPosFreq, lowPosCumFreq, 0}, 128);
}

// The first symbol of a fresh model has no context list: it is coded as 1
// of the 257 equally likely order-0 values, with no escape.
TEST_F(Models, FirstSymbolIsCodedInTheOrder0Table)
{
    haveAGoAt('a');
    const Bytes viaModel = finish();
    ASSERT_EQ(::ftruncate(_outFD, 0), 0);
    ASSERT_EQ(::lseek(_outFD, 0, SEEK_SET), 0);
    startEncode();
    encode(257, 257 - 'a', 256 - 'a');
    EXPECT_EQ(finish(), viaModel);

    EXPECT_EQ(h217[0], 1);  // node 0 is 'a', 1 the head, 2 the escape
    EXPECT_EQ(h648[0].symbol, 'a');
    EXPECT_EQ(h648[0].context, 0);
    EXPECT_EQ(nodeCum(1), 20);
    EXPECT_EQ(h528[2].freq, 10);
    EXPECT_EQ(nodeCum(2), 10);
    EXPECT_EQ(nodeCum(0), 0);
    EXPECT_EQ(h409[1], 0);
    EXPECT_EQ(h427, 3);
    EXPECT_EQ(h284[1], 'a');
    EXPECT_EQ(h174[1], 11);
    EXPECT_EQ(h313[0], 267);
}

TEST_F(Models, KnownPairsAndEscapes)
{
    codeLiterals("abab");  // the second "b" after "a" is found in context 'a'
    const int32_t head = h217[static_cast<int>('a')];
    const int32_t escape = h528[head].down;
    const int32_t b = h528[escape].down;
    EXPECT_EQ(h648[b].symbol, 'b');
    EXPECT_EQ(h528[b].freq, 20);
    EXPECT_EQ(nodeCum(head), 30);
    EXPECT_EQ(h028, b);

    codeLiterals("ac");  // a new byte in a known context: an escape, then order 0
    EXPECT_EQ(h528[escape].freq, 20);
    const int32_t c = h528[b].down;
    EXPECT_EQ(h648[c].symbol, 'c');
    EXPECT_EQ(h528[c].up, b);
    EXPECT_EQ(h409[head], c);
    EXPECT_EQ(nodeCum(head), 50);
    EXPECT_EQ(nodeCum(b), 10);
    EXPECT_EQ(nodeCum(escape), 30);

    haveAGoAt(MATCH_MARKER);
    haveAGoAt('x');  // the marker is a context of its own
    EXPECT_NE(h217[MATCH_MARKER], -1);
    EXPECT_EQ(h648[h528[h528[h217[MATCH_MARKER]].down].down].symbol, 'x');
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
    const int32_t head = h217[static_cast<int>('x')];
    EXPECT_EQ(nodeCum(head), 16370);
    codeLiterals("xz");
    const int32_t escape = h528[head].down;
    const int32_t y = h528[escape].down;
    const int32_t z = h528[y].down;
    ASSERT_EQ(h648[z].symbol, 'z');
    EXPECT_EQ(h528[z].freq, 5);
    EXPECT_EQ(nodeCum(z), 0);
    EXPECT_EQ(nodeCum(y), 15);  // z owns 0 up to 15: 10 more than its freq
    EXPECT_EQ(h528[y].freq, 8180);
    EXPECT_EQ(h528[escape].freq, 10);
    EXPECT_EQ(nodeCum(escape), 8195);
    EXPECT_EQ(nodeCum(head), 8205);
}

// Bytes 1..255 only, so context 0 is seen once: its node, the first one
// handed out, stays the least recently used and is the first recycled.
TEST_F(Models, FullPoolRecyclesTheLeastRecentlyUsedNode)
{
    haveAGoAt('A');
    std::mt19937 random(11);
    int32_t coded = 0;
    while (h172 == 0 && coded < 100000) {
        haveAGoAt(1 + static_cast<int32_t>(random() % 255));
        coded++;
    }
    ASSERT_EQ(h172, 10);
    EXPECT_EQ(h427, MODEL_NODES - 1);
    ASSERT_NE(h217[0], -1);
    EXPECT_EQ(h791, 0);

    while (h217[0] != -1 && coded < 200000) {
        haveAGoAt(1 + static_cast<int32_t>(random() % 255));
        coded++;
    }
    ASSERT_EQ(h217[0], -1);  // its context lost its only symbol
    EXPECT_EQ(h628, 1);
    EXPECT_EQ(h198, 2);
    EXPECT_EQ(h028, 0);  // reused as the newest node
    EXPECT_NE(h791, 0);
}

// What the literal model means, read through its links only, so that stale
// entries of unused nodes do not count.
std::vector<int32_t> literalState()
{
    std::vector<int32_t> state(h067, h067 + LITERAL_SYMBOLS);
    state.insert(state.end(), h284 + 1, h284 + LITERAL_SYMBOLS + 1);
    state.insert(state.end(), h174, h174 + LITERAL_SYMBOLS + 1);
    state.insert(state.end(), h313, h313 + LITERAL_SYMBOLS + 1);
    state.insert(state.end(), {h246, h427, h318, h172, h027, h028});
    for (int32_t c = 0; c < MODEL_CONTEXTS; c++) {
        state.push_back(-2);
        for (int32_t x = h217[c]; x != -1; x = h528[x].down)
            state.insert(state.end(), {x, nodeCum(x), h528[x].freq, h528[x].up, h409[x]});
    }
    for (int32_t h = 0; h < MODEL_HASH_HEADS; h++) {
        state.push_back(-3);
        for (int32_t x = h013[h]; x != -1; x = h648[x].next)
            state.insert(state.end(), {x, h648[x].symbol, h648[x].context, h648[x].previous});
    }
    if (h318 == 0) {
        state.push_back(-4);
        for (int32_t x = h791; x != h028; x = h756[x].newer)
            state.push_back(x);
    }
    return state;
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

    const std::vector<std::pair<const char *, Symbols>> cases = {
        {"rescale quirk", symbolsOf(quirkText() + "xzxyxzxq")},
        {"recycling pool", mixed},
        {"skewed", skewed},
    };
    for (const auto &[what, symbols] : cases) {
        SCOPED_TRACE(what);
        ASSERT_EQ(::ftruncate(_outFD, 0), 0);
        ASSERT_EQ(::lseek(_outFD, 0, SEEK_SET), 0);
        startModels();
        startEncode();
        for (int32_t s : symbols)
            haveAGoAt(s);
        const Bytes code = finish();
        const std::vector<int32_t> encoderState = literalState();

        startModels();
        startDecoding(code);
        for (size_t k = 0; k < symbols.size(); k++)
            ASSERT_EQ(decodeOrder1(), symbols[k]) << "symbol " << k;
        EXPECT_EQ(literalState(), encoderState);
        ::close(_inFD);
        _inFD = -1;
    }
}

}  // namespace
}  // namespace quirn
