// The security packets in front of encrypted stretches, written and read
// back through the streams; RSA block formatting; wiping deleted files. The
// key rings are made by tests/tools/mkkeyring.py.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypt/crypt.h"
#include "io/console.h"
#include "io/fastio.h"
#include "system/options.h"
#include "testutil.h"

namespace quirn {
namespace {

const char PASSWORD[] = "password one";
const char SECONDARY[] = "second password";
const std::string PLAIN = "the plain data of one encrypted stretch";

// writeStretch and readStretch each build their own Console, Security and Streams, so only the
// file at path, the key rings and the typed text link writer to reader. A test that reads its data
// back thus proves that the packet in the file is enough to find the key again.
class Packets : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The rings are made once and shared by all tests of the suite, which is why a test that
        // needs other rings writes them to a directory of its own.
        rings = test::makeKeyRings();
    }
    static void TearDownTestSuite() { rings.reset(); }

    void SetUp() override
    {
        // Set again before every test, since some tests point PGPPATH at another directory.
        setenv("PGPPATH", rings->path().c_str(), 1);
        // Writing a random key packet rewrites the seed file, so each test starts from the same 16
        // bytes and can tell whether it was touched.
        rings->write("qrnxseed.bin", std::string(16, '\x5A'));
        path = dir.file("stretch");
    }
    void TearDown() override { unsetenv("PGPPATH"); }

    // Writes an encrypted stretch of PLAIN with the writer's options;
    // returns the block's length.
    int32_t writeStretch(Options &options, bool isMain, const std::string &typed)
    {
        Console console{options};
        Security security(options, console);
        Streams streams;
        // The stream needs both: the cipher for the data and the Security object for the packet in
        // front of it.
        streams.out.setCipher(&security.cipher());
        streams.out.setEncryption(&security);
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        streams.out.use(fd);
        int32_t length = -1;
        // The keys must be in place before initPassword asks for them.
        test::StdinKeys keys(typed);
        auto result = test::runCaptured([&] {
            security.initCrypt('A');
            // Both passwords are asked for whichever kind of block follows, main first, so typed
            // has to carry both, in that order.
            if (options.cryptFlags & CRYPT_PASSWORD_ALL) {
                security.initPassword(true);
                security.initPassword(false);
            }
            // The order matters: cryptBegin puts the packet out and returns its length, the bytes
            // up to cryptEnd are encrypted, and flush moves what is still buffered to the file
            // before the descriptor is closed.
            length = streams.out.cryptBegin(isMain);
            for (char c : PLAIN)
                streams.out.putByte(c);
            streams.out.cryptEnd();
            streams.out.flush();
            security.endCrypt();
        });
        EXPECT_EQ(result.exitLevel, -1) << result.output;
        close(fd);
        return length;
    }

    // Reads the stretch back; the plain data, or what the reader ended with.
    // byPassword: whether its block keyed the cipher from a password.
    std::string readStretch(const Options &options, const std::string &typed, int32_t &infoLength,
                            bool mainFirst = false, bool *byPassword = nullptr)
    {
        Console console{options};
        Security security(options, console);
        Streams streams;
        streams.in.setCipher(&security.cipher());
        streams.in.setEncryption(&security);
        int fd = open(path.c_str(), O_RDONLY);
        streams.in.use(fd);
        std::string data = test::readFile(path);
        std::string plain;
        test::StdinKeys keys(typed);
        auto result = test::runCaptured([&] {
            security.initCrypt('X');
            // A block keyed with the secondary password needs the main one known beforehand; it is
            // the first line of typed.
            if (mainFirst)
                security.initPassword(true);
            streams.in.reset();
            // The whole file is offered as the stretch. On a refusal infoLength still tells how
            // many bytes the packet took, which DamagedPacketsAreUnusable compares.
            if (!streams.in.cryptSetInput(static_cast<int32_t>(data.size()), infoLength)) {
                plain = "unusable";
                return;
            }
            // getByte returns a negative number at the end of the stretch.
            for (int c = streams.in.getByte(); c >= 0; c = streams.in.getByte())
                plain += static_cast<char>(c);
            if (byPassword != nullptr)
                *byPassword = security.keyedByPassword();
        });
        // Called outside the captured function so that it also runs when reading ended the run
        // early.
        security.endCrypt();
        close(fd);
        // An exit is folded into the returned text, as in "exit 200: ...", so a caller can compare
        // one string for every outcome.
        if (result.exitLevel != -1)
            return "exit " + std::to_string(result.exitLevel) + ": " + result.output;
        return plain;
    }

    // The writer's prompt wants a new password entered twice; the reader types it once.
    static std::string typedTwice(const char *password)
    {
        return std::string(password) + "\n" + password + "\n";
    }

    // Static because SetUpTestSuite fills it before any test object exists; inline so that it can
    // be defined inside the class.
    static inline std::unique_ptr<test::TempDir> rings;
    test::TempDir dir;
    std::string path;
};

TEST_F(Packets, ConventionalPacketIsThirteenBytes)
{
    for (bool isMain : {true, false}) {
        Options writer;
        writer.cryptFlags = CRYPT_PASSWORD_ALL;
        // 13 bytes are the type byte, a length byte of 9, the 9 body bytes it counts and a 2-byte
        // check value over the first 11, high byte first.
        ASSERT_EQ(writeStretch(writer, isMain, typedTwice(PASSWORD) + typedTwice(SECONDARY)), 13);
        std::string data = test::readFile(path);
        // The cipher adds no bytes: the data takes as much room encrypted as plain.
        ASSERT_EQ(data.size(), 13 + PLAIN.size());
        EXPECT_EQ(data.substr(0, 3), std::string("\xA4\x09") + (isMain ? "\x40" : "\x41"));
        const uint16_t crc = test::referenceCrc(data.substr(0, 11));
        EXPECT_EQ(static_cast<uint8_t>(data[11]), crc >> 8);
        EXPECT_EQ(static_cast<uint8_t>(data[12]), crc & 0xFF);
        EXPECT_EQ(data.find(PLAIN), std::string::npos);

        // The reader asks for the password the packet names. The secondary
        // password keys with the main password's length, so a reader of the
        // secondary key has the main one first.
        Options reader;
        int32_t infoLength = 0;
        const std::string typed = isMain ? std::string(PASSWORD) + "\n" : std::string(PASSWORD) + "\n" + SECONDARY + "\n";
        bool byPassword = false;
        // mainFirst is set just for the secondary block; for the main block the password is asked
        // for when its packet is met.
        EXPECT_EQ(readStretch(reader, typed, infoLength, !isMain, &byPassword), PLAIN);
        EXPECT_EQ(infoLength, 13);
        EXPECT_TRUE(byPassword);
    }
}

TEST_F(Packets, DamagedPacketsAreUnusable)
{
    Options writer;
    writer.cryptFlags = CRYPT_PASSWORD_ALL;
    writeStretch(writer, true, typedTwice(PASSWORD) + typedTwice(SECONDARY));
    const std::string good = test::readFile(path);
    // A packet that is not one of ours, with a right check value, still
    // counts its bytes; one whose check fails counts none.
    struct Case {
        const char *what;
        int at;
        uint8_t value;
        bool fixCrc;
        int32_t infoLength;
    };
    // Each row damages one byte. The two rows at 13 show a packet that is whole but can't be used;
    // the first row counts nothing even with its check value put right.
    for (const Case &c : {Case{"CTB", 0, 0x94, true, 0}, Case{"kind", 0, 0xA7, true, 13},
                          Case{"selector", 2, 0x42, true, 13}, Case{"check value", 12, 0, false, 0}}) {
        std::string damaged = good;
        // A value of 0 means "flip some bits of what is there", which is sure to change the byte
        // whatever it was.
        damaged[c.at] = static_cast<char>(c.value == 0 ? damaged[c.at] ^ 0x5A : c.value);
        if (c.fixCrc) {
            // With the check value made to fit again, only the altered field can be the reason for
            // the refusal.
            const uint16_t crc = test::referenceCrc(damaged.substr(0, 11));
            damaged[11] = static_cast<char>(crc >> 8);
            damaged[12] = static_cast<char>(crc & 0xFF);
        }
        dir.write("stretch", damaged);
        Options reader;
        // Starts at -1 so that an expected 0 proves that the reader set it.
        int32_t infoLength = -1;
        EXPECT_EQ(readStretch(reader, std::string(PASSWORD) + "\n", infoLength), "unusable") << c.what;
        EXPECT_EQ(infoLength, c.infoLength) << c.what;
    }
}

TEST_F(Packets, RandomKeyPacketForEveryRecipient)
{
    Options writer;
    writer.cryptFlags = CRYPT_PUBKEY_ALL;
    writer.mainUserID = "Small Key,North Key,Archive Test Key";
    const int32_t length = writeStretch(writer, true, "");
    const std::string data = test::readFile(path);
    ASSERT_EQ(static_cast<size_t>(length) + PLAIN.size(), data.size());
    std::vector<uint8_t> ctbs;
    // The recipients' packets follow one another without a gap. Each takes its body length plus 4
    // bytes: type, length and the 2-byte check value behind the body, so the walk must land
    // exactly on length.
    for (int at = 0; at < length;) {
        const auto ctb = static_cast<uint8_t>(data[at]);
        const auto bodyLength = static_cast<uint8_t>(data[at + 1]);
        ctbs.push_back(ctb);
        EXPECT_EQ(data[at + 2], 1);  // version
        const uint16_t crc = test::referenceCrc(data.substr(at, 2 + bodyLength));
        EXPECT_EQ(static_cast<uint8_t>(data[at + 2 + bodyLength]), crc >> 8);
        EXPECT_EQ(static_cast<uint8_t>(data[at + 3 + bodyLength]), crc & 0xFF);
        at += bodyLength + 4;
    }
    // The last packet opens with A0 and the ones before it with A8.
    EXPECT_EQ(ctbs, (std::vector<uint8_t>{0xA8, 0xA8, 0xA0}));
    // The seed was drawn from and rewritten.
    EXPECT_NE(test::readFile(rings->file("qrnxseed.bin")), std::string(16, '\x5A'));

    // Any one recipient's secret key reads it; the byte total counts every
    // packet.
    // The reader's options stay as they were: the block says how it was
    // keyed.
    Options reader;
    // Deliberately the opposite of how the block was written, to show that the packet decides.
    // byPassword likewise starts as true, so the false below must come from the reader.
    reader.cryptFlags = CRYPT_PASSWORD_ALL;
    int32_t infoLength = 0;
    bool byPassword = true;
    // Nothing is typed, so a password prompt would meet the end of the input and fail the test.
    EXPECT_EQ(readStretch(reader, "", infoLength, false, &byPassword), PLAIN);
    EXPECT_EQ(infoLength, length);
    EXPECT_FALSE(byPassword);
    EXPECT_EQ(reader.cryptFlags, CRYPT_PASSWORD_ALL);
    EXPECT_EQ(reader.flags, 0);
}

TEST_F(Packets, NoSecretKeyForAnyRecipient)
{
    Options writer;
    writer.cryptFlags = CRYPT_PUBKEY_ALL;
    writer.mainUserID = "North Key";
    writeStretch(writer, true, "");
    // The stretch is written with the full rings first; only then does PGPPATH move to a directory
    // whose secret ring is empty.
    test::TempDir other;
    other.write("secring.pgp", "");
    setenv("PGPPATH", other.path().c_str(), 1);
    Options reader;
    int32_t infoLength = 0;
    std::string result = readStretch(reader, "", infoLength);
    EXPECT_EQ(result.substr(0, 8), "exit 200") << result;
    EXPECT_NE(result.find("Cannot find secret key - cannot decrypt data"), std::string::npos) << result;
}

TEST_F(Packets, RecipientKeyOverTheLimitIsRefused)
{
    // A public key packet with a modulus of 2000 bits.
    std::string body = std::string("\x02", 1) + std::string(4, '\0') + std::string(2, '\0') + "\x01";
    // Numbers are stored as a 2-byte bit count and then their bytes. 07 D0 is 2000 bits, so 250
    // bytes: 80, 248 times 33, and 01; the leading 80 sets the top bit, which makes the count
    // exact. The explicit string lengths here and below keep zero bytes from ending a literal.
    body += std::string("\x07\xD0", 2) + "\x80" + std::string(248, '\x33') + "\x01";
    // The exponent is 0x11, 17, which takes 5 bits.
    body += std::string("\x00\x05\x11", 3);
    // The body is 263 bytes long, so its length goes in as 01 07, high byte first.
    std::string ring = std::string("\x99", 1) + static_cast<char>(body.size() >> 8) + static_cast<char>(body.size()) + body;
    // The user ID packet follows its key; 7 is the length of "Too Big".
    ring += std::string("\xB4\x07", 2) + "Too Big";
    test::TempDir other;
    other.write("pubring.pgp", ring);
    other.write("qrnxseed.bin", std::string(16, '\x5A'));
    setenv("PGPPATH", other.path().c_str(), 1);
    Options options;
    options.cryptFlags = CRYPT_PUBKEY_ALL;
    options.mainUserID = "Too Big";
    Console console{options};
    Security security(options, console);
    Streams streams;
    streams.out.setCipher(&security.cipher());
    streams.out.setEncryption(&security);
    auto result = test::runCaptured([&] {
        security.initCrypt('A');
        streams.out.cryptBegin(true);
    });
    security.endCrypt();
    EXPECT_EQ(result.exitLevel, 200);
    EXPECT_NE(result.output.find("Public key for userID 'Too Big' is too large for encryption"), std::string::npos)
        << result.output;
    // The refusal comes before any output: no part of a packet waits in the stream, and the random
    // seed has not been drawn from.
    EXPECT_EQ(streams.out.buffered(), 0);
    EXPECT_EQ(test::readFile(other.file("qrnxseed.bin")), std::string(16, '\x5A'));
}

// A signature packet over a stretch of a file that crosses the 16 KB
// reading buffer: its bytes, the message inside it, and its check against
// the stretch and against changed data.
TEST_F(Packets, SignaturePacketAndItsCheck)
{
    std::string file(40000, '\0');
    // i * 7 alone would repeat every 256 bytes; the slow second term breaks that, so reading from
    // a shifted offset can't easily pass for the right data.
    for (size_t i = 0; i < file.size(); i++)
        file[i] = static_cast<char>(i * 7 + i / 300);
    dir.write("archive", file);
    const std::string archivePath = dir.file("archive");
    // Logical positions count behind the 4-byte magic.
    const int32_t start = 1000;
    // With the magic added, the signed bytes run from 1004 to 21003 in the file.
    const int32_t length = 20000;
    Options options;
    options.cryptFlags = SIGN_ARCHIVE;
    // In lower case on purpose: the ring holds "Small Key", and the lookup must find it anyway.
    options.signerID = "small key";
    Console console{options};
    Security security(options, console);
    uint8_t packet[MAX_SIGNATURE_PACKET];
    int32_t packetLength = 0;
    // Open for writing as well, since the check below rewrites the file through the same
    // descriptor.
    int fd = open(archivePath.c_str(), O_RDWR);
    ASSERT_NE(fd, -1);
    auto signing = test::runCaptured([&] {
        security.initCrypt('A');
        packetLength = security.createSignature(packet, fd, start, length);
    });
    ASSERT_EQ(signing.exitLevel, -1) << signing.output;
    const KEYINFO &record = security.keyRing().signKeyInfo();
    const int bits = security.mp().initBitSniffer(record.n);
    // Bytes 11 and 12 hold the signature's bit count; adding 7 before the division by 8 rounds up
    // to whole bytes. The other 15 bytes of the packet are 3 in front, 8 of key ID, the 2 of this
    // count and 2 of check value.
    const int valueBytes = (packet[11] << 8 | packet[12]) + 7;
    EXPECT_EQ(packet[0], 0xA1);
    EXPECT_EQ(packet[1], packetLength - 4);
    EXPECT_EQ(packetLength, valueBytes / 8 + 15);
    // The signature is a number below the modulus, so it may have fewer bits but never more.
    EXPECT_LE((packet[11] << 8 | packet[12]), bits);
    EXPECT_EQ(packet[2], 1);
    EXPECT_EQ(std::memcmp(packet + 3, record.keyID, KEYID_SIZE), 0);
    const std::string framed(reinterpret_cast<const char *>(packet), static_cast<size_t>(packetLength - 2));
    const uint16_t crc = test::referenceCrc(framed);
    EXPECT_EQ(packet[packetLength - 2], crc >> 8);
    EXPECT_EQ(packet[packetLength - 1], crc & 0xFF);

    // The value raised to the public exponent is the message block: A2 15
    // 01, the MD5 of the stretch, the time, big-endian.
    unit value[MAX_UNIT_PRECISION] = {};
    // 13 bytes don't belong to the number: the 11 in front of it and the 2 of the check value.
    ASSERT_GT(getMPI(packet + 11, packetLength - 13, value), 0);
    unit plain[MAX_UNIT_PRECISION] = {};
    // The precision has to be set for this modulus before modExp runs.
    security.mp().setPrecision(modulusPrecision(bits));
    security.mp().modExp(plain, value, record.e, record.n);
    // 3 fixed bytes, 16 of digest and 4 of time. The units hold 16 bits each, lowest first, so the
    // loop fills the message from its end: the low byte of plain[0] becomes message[22] and the
    // low byte of plain[11] becomes message[0].
    uint8_t message[23];
    for (int i = 0; i < 23; i++)
        message[22 - i] = static_cast<uint8_t>(plain[i / 2] >> (8 * (i % 2)));
    EXPECT_EQ(message[0], 0xA2);
    EXPECT_EQ(message[1], 0x15);
    EXPECT_EQ(message[2], 0x01);
    MD5Context context;
    security.md5().init(context);
    security.md5().update(context, reinterpret_cast<const uint8_t *>(file.data()) + 4 + start,
                          static_cast<unsigned>(length));
    security.md5().finish(context);
    EXPECT_EQ(std::memcmp(message + 3, context.digest, 16), 0);
    const uint32_t time = mgetLong(message + 19);
    EXPECT_LE(hnow() - time, 60u);

    // Checked: good; a byte changed at either end of the stretch makes it
    // bad, a byte just outside it does not.
    auto check = [&](int32_t changedAt) {
        // Every call starts from the untouched contents and rewrites the whole file, so a change
        // from an earlier call doesn't linger. A changedAt of -1 changes nothing.
        std::string changed = file;
        if (changedAt >= 0)
            changed[static_cast<size_t>(changedAt)] ^= 0x01;
        lseek(fd, 0, SEEK_SET);
        EXPECT_EQ(write(fd, changed.data(), changed.size()), static_cast<ssize_t>(changed.size()));
        // An arbitrary position, which checkSignature must restore after reading the stretch.
        lseek(fd, 123, SEEK_SET);
        bool good = false;
        auto result = test::runCaptured([&] { good = security.checkSignature(packet, packetLength, fd, start, length); });
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 123);
        return std::make_pair(good, result.output);
    };
    auto [good, output] = check(-1);
    EXPECT_TRUE(good);
    // Only the start is compared, because the date that follows changes from run to run.
    EXPECT_EQ(output.rfind("Good signature from: Small Key.\n\tSignature made on ", 0), 0u) << output;
    // The first and last signed bytes, 1004 and 21003, and the one 16384 bytes in, where a second
    // buffer of data begins.
    for (int32_t at : {4 + start, 4 + start + length - 1, 4 + start + 16384})
        EXPECT_FALSE(check(at).first) << at;
    // The nearest neighbours, 1003 and 21004, aren't covered by the signature.
    for (int32_t at : {4 + start - 1, 4 + start + length})
        EXPECT_TRUE(check(at).first) << at;
    close(fd);
    security.endCrypt();
}

// A packet too short for its frame, none at all included, is damaged data:
// nothing of it or of the archive is read.
TEST(Signature, ShortPacketsAreCorrupted)
{
    Options options;
    Console console{options};
    Security security(options, console);
    security.initCrypt('T');
    // The first three bytes of a packet, of which each pass hands over 0 to 3.
    const uint8_t frame[] = {0xA1, 0x00, 0x01};
    for (int length : {0, 1, 2, 3}) {
        bool good = true;
        auto result = test::runCaptured([&] {
            // The descriptor is -1, so any attempt to read the archive would fail; the refusal
            // must come from the length alone, before the null pointer of the first pass is used.
            good = security.checkSignature(length == 0 ? nullptr : frame, length, -1, 0, 0);
        });
        EXPECT_FALSE(good) << length;
        EXPECT_EQ(result.output, "Warning: Authentication data corrupted - cannot perform authentication check\n")
            << length;
    }
    security.endCrypt();
}

TEST(RsaBlocks, PreblockAndPostunblock)
{
    const uint8_t message[] = {'a', 'b', 'c'};
    uint8_t buffer[2 * MAX_UNIT_PRECISION];
    // The filler shows how far preblock writes: 6 units of 2 bytes are 12 bytes, and the one
    // behind them must stay 77.
    std::memset(buffer, 0x77, sizeof buffer);
    std::memcpy(buffer, message, 3);
    // A modulus of 64 bits: 8 bytes 00 01 FF FF 00 'a' 'b' 'c', least
    // significant first, then zeros.
    preblock(buffer, 3, 64, 6, nullptr);
    const uint8_t expected[] = {'c', 'b', 'a', 0, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
    EXPECT_EQ(buffer[12], 0x77);
    // Turns the 3 message bytes round again, undoing the reversal that preblock made.
    postunblock(buffer, 3);
    EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);

    Options options;
    Console console{options};
    Security security(options, console);
    security.initCrypt(0);
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, message, 3);
    // Given a Security object, preblock builds a block of type 2 instead of 1. For 1024 bits that
    // is 128 bytes, so the leading 0 sits at 127, the type at 126 and the zero that ends the
    // padding at 3, just above the message. The padding itself is left unchecked.
    preblock(buffer, 3, 1024, 66, &security);
    EXPECT_EQ(buffer[127], 0);
    EXPECT_EQ(buffer[126], 2);
    EXPECT_EQ(buffer[3], 0);
    EXPECT_EQ(std::memcmp(buffer, "cba", 3), 0);
    security.endCrypt();
}

TEST(WipeFile, OverwritesCutsBackAndDeletes)
{
    test::TempDir dir;
    for (bool encrypting : {true, false}) {
        const std::string contents(40000, 'q');
        const std::string name = dir.write("moved.txt", contents);
        // A second name of the same file shows what happened to its data.
        const std::string other = dir.file("link");
        // Clears the link of the previous pass, as link fails when the new name already exists.
        unlink(other.c_str());
        ASSERT_EQ(link(name.c_str(), other.c_str()), 0);
        EXPECT_EQ(wipeFile(name.c_str(), encrypting), 0);
        // Neither the old name nor one called X may be left in the directory.
        EXPECT_NE(access(name.c_str(), F_OK), 0);
        EXPECT_NE(access(dir.file("X").c_str(), F_OK), 0);
        struct stat info {};
        ASSERT_EQ(stat(other.c_str(), &info), 0);
        // When encrypting, the file is empty even through its second name; otherwise only the name
        // is removed and the data stays as it was.
        EXPECT_EQ(test::readFile(other), encrypting ? std::string() : contents) << encrypting;
    }
}

}  // namespace
}  // namespace quirn
