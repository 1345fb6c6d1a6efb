// Multiprecision arithmetic and the private-key operation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypt/crypt.h"
#include "io/console.h"
#include "crypt/rsa.h"
#include "system/options.h"

namespace quirn {
namespace {

// Holds its units lowest first. The default initializer zeroes the whole array, so a number read
// from a short text is valid at any precision up to MAX_UNIT_PRECISION.
struct Number {
    unit u[MAX_UNIT_PRECISION] = {};
};

// A hexadecimal text as a number.
Number num(const std::string &hex)
{
    // Digits are taken from the end of the text, four bits each, so digit k lands in unit k / 4.
    // For "10000" the fifth digit from the right has bit = 16 and sets u[1] to 1, leaving u[0] at
    // 0. The text may hold at most MAX_UNIT_PRECISION * 4 digits.
    Number x;
    int bit = 0;
    for (auto it = hex.rbegin(); it != hex.rend(); ++it, bit += 4) {
        int digit = std::stoi(std::string(1, *it), nullptr, 16);
        x.u[bit / 16] |= static_cast<unit>(digit << (bit % 16));
    }
    return x;
}

std::string hex(const Number &x)
{
    // An empty text doubles as the mark that no digit other than zero has been met, so leading
    // zeros drop out and later ones stay. Zero comes back as "0", which lets results be compared
    // with plain literals.
    std::string text;
    static const char digits[] = "0123456789abcdef";
    for (int i = MAX_UNIT_PRECISION * 4 - 1; i >= 0; i--) {
        int digit = (x.u[i / 4] >> (4 * (i % 4))) & 15;
        if (digit != 0 || !text.empty())
            text += digits[digit];
    }
    return text.empty() ? "0" : text;
}

// The numbers are hexadecimal text for num(). The rows of KEYS fill the fields by position, so the
// order here must match them. bits sets the precision and how many random units a message gets.
struct Key {
    int bits;
    const char *n, *e, *d, *p, *q, *u;
};

// p is the smaller prime in both rows. The test gets the opposite order by swapping the arguments.
const Key KEYS[] = {
    {512,
     "e65a96812d4ce8d4d13edc1f9bc6a58326be6fbff23faf8bf5b7840a908114cca554795a2e19e26537ae4522e5cdbcee99bea1af69271401ae8b01c128a25be5",
     "11",
     "79f3b9173619a870ab03293de90ed01841b01d0b4403992bfa8e54f688bccec5b0c1898a7cc7946dacddb1ab0efc688c678bbfd830ddb22dadfd0923b2d9cd51",
     "f20e1e3941bbcbbe4e1b517ebb8a25617e6be50686949bc3aa25d29dfc00491d",
     "f39fe58d1d1dfe49869adcef46d8992e90a01965db9a6092666ac88a6906ab69",
     "a2edd16eaf587880e0561ca5c24c5c343f256ddaa08335cb9d4446df6717fd51"},
    {1024,
     "ed2b42ff7e0e81cf7e20a96cec86be27733d899024fb00db5597aa055b2e3a41cef26a979d3e57e5149226aa6b627828e0c4ff1d3263ed43c8bbe5d38e19b0bbadf1dd1f10c11255133cc1f837f61ac7b45f226fc2d14208cf3decca11716138e8e014091c4465c43fd2064c4a3caab2239497197d4fe4f7bd005ffba7356cf5",
     "11",
     "37cdf1a5871278e58716be73fb6aff90cfd23e7c44efc3f75f6efad4157449f15ddeafab340eab44f5c809190a35497307b5e1ac8453bf5b3e4a5431c7151a860f503dfdbd3f4405bb225c48d8e2221666da9c6236292b3887f98ac33474764289513c640546e18afcd6f929e77327865a40731668574ac0a9c1fef7f95a5521",
     "f2ceb396d075e50affb126d7d3fa1628b51aad30e9daedce7a1bf64f2fd9ef58dee7f011f2865005013601f2c52c008a997d12bacc402974d5a731d225004ae3",
     "fa0e2211dbfe4c31b83992eaca3af3bfca235c9d72c75c8a133d68bd42a87b45425ee34e1350d7308c0a61676d67422c8a859b3f759cbdd015e0b28b9e753847",
     "750f4bf517147206d368459a050cf5975f50cb9ae5158bd80fd36a5441628eb70185bfa4e8e4053c179c6b84c4690d27c7639bcd6c0eec709ec6280357d24b63"},
};

class Arithmetic : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The precision is set after initCrypt, so each test starts at the full width whatever the
        // set-up leaves behind. Tests that need another width set it themselves, and the next test
        // gets a new fixture.
        security.initCrypt(0);
        mp.setPrecision(MAX_UNIT_PRECISION);
    }
    void TearDown() override { security.endCrypt(); }

    // Declaration order matters: console is built from options, security from both, and mp refers
    // to an object obtained from security.
    Options options;
    Console console{options};
    Security security{options, console};
    Mp &mp = security.mp();
};

// The mask selects the top set bit inside its own unit. 10000 has 17 bits, so its top bit is bit 0
// of the second unit and the mask is 0x0001, while 8000 has 16 bits and gives 0x8000. Zero counts
// 0 bits and still leaves the mask at 0x8000.
TEST_F(Arithmetic, BitSnifferFindsTheTopBit)
{
    const struct {
        const char *x;
        int bits;
        unit mask;
    } cases[] = {{"1", 1, 0x0001}, {"10000", 17, 0x0001}, {"0", 0, 0x8000}, {"8000", 16, 0x8000}};
    for (const auto &c : cases) {
        Number x = num(c.x);
        EXPECT_EQ(mp.initBitSniffer(x.u), c.bits) << c.x;
        EXPECT_EQ(mp.bitMask(), c.mask) << c.x;
    }
}

TEST_F(Arithmetic, AddSubtractShiftAtAnyPrecision)
{
    // 3 - 5 wraps to -2, which is fffe in the lowest unit and ffff in the others, with a borrow of
    // 1 returned. Every width must give this pattern, whatever its remainder when divided by a
    // larger block size.
    for (int units : {1, 2, 7, 8, 9, 17, 66, 130}) {
        mp.setPrecision(units);
        Number a = num("3"), b = num("5");
        EXPECT_EQ(mp.subtract(a.u, b.u), 1) << units;
        for (int i = 0; i < units; i++)
            ASSERT_EQ(a.u[i], i == 0 ? 0xfffe : 0xffff) << units;
        // At the full width there is no unit beyond the precision, so a.u[units] would lie outside
        // the array.
        if (units < MAX_UNIT_PRECISION) {
            EXPECT_EQ(a.u[units], 0) << "subtraction ran past the precision at " << units;
        }
        // Adding 5 carries out of the top unit. That carry is dropped and the wrap is undone,
        // giving 3 again.
        mp.add(a.u, b.u);
        EXPECT_EQ(hex(a), "3") << units;
        EXPECT_EQ(mp.subtract(a.u, num("2").u), 0);
        // With only the top bit set and a carry of 1 passed in, the shift returns the old top bit
        // and puts the carry into bit 0, so the number becomes 1.
        Number top;
        top.u[units - 1] = 0x8000;
        EXPECT_EQ(mp.rotateLeft(top.u, 1), 1);
        EXPECT_EQ(hex(top), "1") << units;
    }
}

TEST_F(Arithmetic, ModularExponentiation)
{
    Number r;
    mp.modExp(r.u, num("4").u, num("d").u, num("1f1").u);
    EXPECT_EQ(hex(r), "1bd");  // 4^13 mod 497 = 445
    // An exponent of 1 has no bits below its top one, so the base must come back unchanged.
    mp.modExp(r.u, num("4").u, num("1").u, num("1f1").u);
    EXPECT_EQ(hex(r), "4");
    // The modulus 1f1 has only 9 bits. Whatever width modExp works at, the caller must find its
    // own precision in place afterwards.
    EXPECT_EQ(mp.precision(), MAX_UNIT_PRECISION);

    // A 2063-bit modulus: 130 units, the full number buffers.
    Number m = num(
        "525666e69b19bc1380a01d6c708c2a2470c961f0bd7e616c5d190eb693dc8fa09fb4391b961a377cea694699371d7fdf09c543c7802e514edc378a777f4b1caa0dc4f1f0790c49c84709157ca292400b78f9d06dcbdd28f060f3f05f249750287181883120106a6ce2758050ad4dfa7600162f1bb7ee045b00981569003a3dfa3988e96784e50e79b04b1e65c571fbf73b61eb32d492de17818b0cc215ec38d63e6fb13e86e1a3618a04e225337745d89006d75cf4aa9142982b38ef3e8f02c3d56ac7f6e908c995fb1e064766a74cdd66bba148151f41e34915bbe234c6b5a6df921a80bba80082df459e4065bd59eb44a69d063cc7d6b8ff0b6051b91e77f01b0d");
    Number base = num(
        "103f69558d7924a6d1411efc7463c8d815d9862dbb2960678571ec16a1a6e8820f446ab323d81ad379a66ecab36875c183deb1d7a03db3a4cbd80c1e5e38bafcaedf646ad2faec01e0fe948e61b05ac50b5d5e06847ccd350f208da51465cc42173a6b7967780e510a65c87df705dee78bf540e4f2f8f886fac51c4fa790a95d215b9fb40ffc958109533a15f2c864978a3990e126a959fa40d6bb2c6846767aa7d13f35684df0742917656c4cb2d929b8f417d69edfb6c2f4041d572ad94122bcfcecd78c215985077f20eacc18599b1cbc21dd6d080a003610ba74942e46295271d3f24d2123a4bf954db6ac2ec7fdd7324c044545f1dc9b7d8b2870e59698f113");
    // The text has 516 digits and starts with 5, which takes three bits: 515 * 4 + 3 = 2063.
    EXPECT_EQ(mp.initBitSniffer(m.u), 2063);
    mp.modExp(r.u, base.u, num("10001").u, m.u);
    EXPECT_EQ(hex(r),
              "1463ee438120f26dde503989ba3155fd74510b331c32ac82402e17814baa162cf517ed3340c9b15a443da1c25e988b5a693ab4299c530c4252b3797dc34f147f1d1350a1d95d2621fb83c9dee4fba48708446b3c65d2f5b5134f27300416baec946488977099da3d73d0e148086f125f813e1c146f45cf8dd6386c9647e56ca514dee236c995dacc87760d7883a4df08f4ee31503f7686ea5a06277192bf701331848ec8cad951b7b41818f0ae08a5781e806487468c18dafb6916c721b4cdec5e305fe950023315163d846c3247e6437d848705a6225d2415363a40428a8614a4a27d3c4f8803bdde47e3aa94f2bdcb7e1fba7aa54eae4872c667427920ac5779c5");
}

TEST_F(Arithmetic, PrecisionOfAModulus)
{
    // 2048 bits fill 128 units and 1024 bits fill 64, yet the results are 130 and 66, so there is
    // headroom above the modulus. One bit over MAX_MODULUS_BITS must give more units than a Number
    // holds, which lets a caller detect a modulus that is too wide by comparing the two.
    EXPECT_EQ(modulusPrecision(2063), 130);
    EXPECT_EQ(modulusPrecision(2048), 130);
    EXPECT_EQ(modulusPrecision(1024), 66);
    EXPECT_EQ(modulusPrecision(MAX_MODULUS_BITS), MAX_UNIT_PRECISION);
    EXPECT_GT(modulusPrecision(MAX_MODULUS_BITS + 1), MAX_UNIT_PRECISION);
}

TEST_F(Arithmetic, MultiplyAndRemainder)
{
    // The product has 43 digits and is a multiple of b, so its remainder by b is 0. The second
    // divisor, 3e9, is 1001 and leaves ca, which is 202.
    Number r, back;
    Number a = num("fedcba9876543210fedcba98"), b = num("123456789abcdef1234");
    mp.multiply(r.u, a.u, b.u);
    EXPECT_EQ(hex(r), "121fa00ad77d74235781c85319cb7080a6535dc96e0");
    mp.remainder(back.u, r.u, b.u);
    EXPECT_EQ(hex(back), "0");
    mp.remainder(back.u, r.u, num("3e9").u);
    EXPECT_EQ(hex(back), "ca");
}

// c = x^e mod n, and rsaDecrypt(c) gives x back, whichever prime is passed
// first.
TEST_F(Arithmetic, PrivateKeyOperationInvertsThePublicOne)
{
    // The fixed seed makes each run use the same messages. It is carried on from trial to trial
    // and from key to key, so the messages differ within a run.
    uint64_t seed = 0x9e3779b97f4a7c15;
    for (const Key &k : KEYS) {
        Number n = num(k.n), e = num(k.e), d = num(k.d), p = num(k.p), q = num(k.q), u = num(k.u);
        mp.setPrecision(modulusPrecision(k.bits));
        // Trials 0 and 1 use the messages 0 and 1, which encryption leaves unchanged. The others
        // fill one unit less than the modulus has, 31 of 32 for 512 bits, because x must stay
        // below n to come back from a calculation modulo n.
        for (int trial = 0; trial < 6; trial++) {
            Number x;
            if (trial >= 2)
                for (int i = 0; i < k.bits / 16 - 1; i++)
                    x.u[i] = static_cast<unit>((seed = seed * 6364136223846793005 + 1442695040888963407) >> 48);
            else
                x.u[0] = static_cast<unit>(trial);
            Number c, back, swapped;
            mp.modExp(c.u, x.u, e.u, n.u);
            mp.rsaDecrypt(back.u, c.u, d.u, p.u, q.u, u.u);
            // Only the primes change places and u stays the same, so rsaDecrypt has to sort out
            // their order itself.
            mp.rsaDecrypt(swapped.u, c.u, d.u, q.u, p.u, u.u);
            EXPECT_EQ(hex(back), hex(x)) << k.bits << " bits, trial " << trial;
            EXPECT_EQ(hex(swapped), hex(x)) << k.bits << " bits, trial " << trial;
        }
        // x below the smaller prime: both halves give the same value.
        Number small = num("123456789"), c, back;
        mp.modExp(c.u, small.u, e.u, n.u);
        mp.rsaDecrypt(back.u, c.u, d.u, p.u, q.u, u.u);
        EXPECT_EQ(hex(back), "123456789");
    }
}

}  // namespace
}  // namespace quirn
