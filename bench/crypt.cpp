// Throughput of MD5 and of the MDC cipher over 64 MB, and the time of one
// private-key operation with a 1024-bit and a 1952-bit key. With a file
// argument the data is that file's first 64 MB, otherwise a fixed pattern.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/crypt.h"
#include "io/console.h"
#include "crypt/md5.h"
#include "crypt/mdc.h"
#include "crypt/rsa.h"
#include "system/options.h"

using namespace quirn;

namespace {

// 64u << 20 is 67,108,864 bytes, exactly 4096 chunks of 16384. The loops below pass a full CHUNK
// every time, so the size has to stay a multiple of it.
constexpr size_t DATA_SIZE = 64u << 20;
constexpr int CHUNK = 16384;

// Apart from name, the strings are lower-case hexadecimal numbers, most significant digit first
// and without a prefix, which is the form fromHex expects.
struct Key {
    const char *name;
    const char *n, *e, *d, *p, *q, *u;
};

const Key KEYS[] = {
    {"1024-bit",
     "ed2b42ff7e0e81cf7e20a96cec86be27733d899024fb00db5597aa055b2e3a41cef26a979d3e57e5149226aa6b627828e0c4ff1d3263ed43c8bbe5d38e19b0bbadf1dd1f10c11255133cc1f837f61ac7b45f226fc2d14208cf3decca11716138e8e014091c4465c43fd2064c4a3caab2239497197d4fe4f7bd005ffba7356cf5",
     "11",
     "37cdf1a5871278e58716be73fb6aff90cfd23e7c44efc3f75f6efad4157449f15ddeafab340eab44f5c809190a35497307b5e1ac8453bf5b3e4a5431c7151a860f503dfdbd3f4405bb225c48d8e2221666da9c6236292b3887f98ac33474764289513c640546e18afcd6f929e77327865a40731668574ac0a9c1fef7f95a5521",
     "f2ceb396d075e50affb126d7d3fa1628b51aad30e9daedce7a1bf64f2fd9ef58dee7f011f2865005013601f2c52c008a997d12bacc402974d5a731d225004ae3",
     "fa0e2211dbfe4c31b83992eaca3af3bfca235c9d72c75c8a133d68bd42a87b45425ee34e1350d7308c0a61676d67422c8a859b3f759cbdd015e0b28b9e753847",
     "750f4bf517147206d368459a050cf5975f50cb9ae5158bd80fd36a5441628eb70185bfa4e8e4053c179c6b84c4690d27c7639bcd6c0eec709ec6280357d24b63"},
    {"1952-bit",
     "95aee8094f7a0db2136422c9b7cb7a4b3196a4925998ffdd057b560b08d68119135c0cf0813233bb8ebd87f30bd5ae92ab8bc750872edf55927490751f43f99ecd32ee2b866b743d509a3cab71241e7abbbdfec5e62ac4d4edf93967de7679456a001b59202336eaf82cd5bc6f524bffab30accf8a53ce3996162e7ba84730957f5cd4597d362949ec1a26ea05b1b549ececc23ec28eeb8b26bafce093fbcb7c655d98cccd356274b68c92a8ef17b40b11606b2309a88e207a95b9f34d4f63925c2caf32055b27428d41a5deb5f3501a7ce5df34f1a12e3d8bf69ba7ecc0e40d2b5a0e36270e028ebd17b75ec8dbec003dc68ffd",
     "11",
     "60da9624245e08dca322ad191c92b88b01f810227635d2bc30b937acc97bbcf21b95ea414489e53d202048e88f2fe96df6879f15fd1e54466dd2f40f8cb38366c102d65866094b36bbaf1832b29ee68ba6a81d52e039caa7e546e8e8db3d99c380d2e484f6ad5fc5372c11d44808130ed82e8defb3dbdfcae8a3f392afeeb7908f6b45e4d29f5cb1793eb6e655835bd306b9fe940e9bd2f11a0e7c52da89cb10fdab75aebefc4fbc67a6e7ba4ce75a10830bdabeca6862ba039189c856850c2e86d85919d645b5415b4d646e6119c1a803fa31b14d23517b8380ec6c08fae76eca2f8a848ddfc8bf62a29ba07d8ce390435e7bc5",
     "c315fc997a2655ed89fa38b52b6433db726b6e60f7e3ff1d27f6c9b2e6dc9b58448c098c431152b0f1cb0263bace815f7cd2e1d72f7ba545f3c80ea93ef66523eb556a6e0c6c7dd1cd31a161fa384e09f48556e1d0293ce09477692f40349616e6fd0cd1a8f3c79f06bd236564a6d98a5c673b63189169e45033",
     "c46bb30e3da705f80ce65c16575f142399d4cd572f7ce36a56a8f98e1bc591a96c8ead0ef17f5c1808681805e69a4f2b2413394f5675e7653c91368c880a9b90e26845e52d0c8252584cd301cf199ad75bf49a7554a7c582a0da113b58d5b6470178466b7856e5718e7d9cc321d7626381b9b42ab98fe021af0f",
     "b0fb2a8901a21458c9768cd236501dae0a2dce133ca37005fd0c53515f49db90bef43c0628349ad3e2ba2055749113bea841cdd0e0575d5d84263727bba2bd7cdae063116f3fa53c69014f13df4656cbcba04df28267e0f8697fd467dec1ca1b94402471fe6b901990d3d4f1752a6c9f005d0aa92ede3276d9c4"},
};

// The units start at zero, so a number shorter than the array needs no padding. The least
// significant unit comes first.
struct Number {
    unit u[MAX_UNIT_PRECISION] = {};
};

// Reads the string from its end and packs four digits into each 16-bit unit. "11" gives 1 | 1 << 4
// = 17 in u[0], and the digit at i = 5 lands in u[1], shifted by 4. The string may have at most 4
// * MAX_UNIT_PRECISION digits.
Number fromHex(const char *hex)
{
    Number x;
    size_t length = std::strlen(hex);
    for (size_t i = 0; i < length; i++) {
        char c = hex[length - 1 - i];
        // 'c' becomes 99 - 97 + 10 = 12. Upper-case letters would give wrong digits.
        unit digit = static_cast<unit>(c <= '9' ? c - '0' : c - 'a' + 10);
        x.u[i / 4] |= static_cast<unit>(digit << (4 * (i % 4)));
    }
    return x;
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The result has DATA_SIZE bytes whatever the file holds: a shorter file is filled up with the
// pattern, and one that cannot be opened is replaced by it.
std::vector<uint8_t> loadData(const char *path)
{
    std::vector<uint8_t> data(DATA_SIZE);
    size_t got = 0;
    if (path != nullptr) {
        if (FILE *f = std::fopen(path, "rb")) {
            got = std::fread(data.data(), 1, DATA_SIZE, f);
            std::fclose(f);
        }
    }
    // The multiplication binds tighter than the shift, and the cast keeps the low byte: i = 1
    // gives 2654435761 >> 13 = 324027, stored as 187.
    for (size_t i = got; i < DATA_SIZE; i++)
        data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    return data;
}

void benchMD5(Md5 &md5, const std::vector<uint8_t> &data)
{
    auto start = std::chrono::steady_clock::now();
    MD5Context context;
    md5.init(context);
    for (size_t at = 0; at < data.size(); at += CHUNK)
        md5.update(context, data.data() + at, CHUNK);
    // Finishing is part of the measured time, and it has to precede the reading of context.digest
    // below.
    md5.finish(context);
    double took = seconds(start);
    std::printf("MD5  %8.1f MB/s  ", data.size() / took / 1e6);
    for (uint8_t byte : context.digest)
        std::printf("%02x", byte);
    std::printf("\n");
}

// The data is taken by value because encrypt works in place; the caller's vector stays as it was.
void benchMDC(MdcCipher &mdc, std::vector<uint8_t> data)
{
    const uint8_t password[] = "benchmark password";
    const uint8_t iv8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto start = std::chrono::steady_clock::now();
    // sizeof counts the terminating zero of the literal, so 1 is taken off and the password is 18
    // bytes long. Key set-up is timed apart from the encryption, so it does not lower the printed
    // rate.
    mdc.initKey(password, sizeof password - 1, iv8);
    double keying = seconds(start);
    start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < data.size(); at += CHUNK)
        mdc.encrypt(data.data() + at, CHUNK);
    double took = seconds(start);
    std::printf("MDC  %8.1f MB/s  (key set-up %.2f ms)\n", data.size() / took / 1e6, keying * 1e3);
}

// Encrypts a known number with the public exponent, decrypts it five times with the private values
// and prints the mean time. Comparing with the known number shows whether the operation was right.
void benchPrivateKey(Mp &mp, const Key &k)
{
    Number n = fromHex(k.n), e = fromHex(k.e), d = fromHex(k.d), p = fromHex(k.p),
           q = fromHex(k.q), u = fromHex(k.u), x, c, back;
    // The bits of the modulus are counted at full precision first; then the precision is narrowed
    // to what that modulus needs, so the timing reflects the key's size.
    mp.setPrecision(MAX_UNIT_PRECISION);
    mp.setPrecision(modulusPrecision(mp.initBitSniffer(n.u)));
    // For the 1024-bit key this fills 1024 / 16 - 1 = 63 units and leaves the top one zero. That
    // keeps x below n, without which decryption would return x reduced modulo n.
    for (int i = 0; i < mp.initBitSniffer(n.u) / 16 - 1; i++)
        x.u[i] = static_cast<unit>(i * 40503u + 7);
    mp.modExp(c.u, x.u, e.u, n.u);
    const int runs = 5;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; i++)
        mp.rsaDecrypt(back.u, c.u, d.u, p.u, q.u, u.u);
    double took = seconds(start) / runs;
    bool right = mp.compare(back.u, x.u) == 0;
    std::printf("RSA  %s private-key operation %8.2f ms%s\n", k.name, took * 1e3,
                right ? "" : "  (WRONG RESULT)");
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    Console console{options};
    Security security{options, console};
    // This set-up comes before the digest, cipher and arithmetic objects are used, and endCrypt
    // follows after the last use.
    security.initCrypt(0);
    std::vector<uint8_t> data = loadData(argc > 1 ? argv[1] : nullptr);
    std::printf("%zu MB of data\n", data.size() >> 20);
    benchMD5(security.md5(), data);
    benchMDC(security.cipher(), data);
    for (const Key &k : KEYS)
        benchPrivateKey(security.mp(), k);
    security.endCrypt();
    return 0;
}
