// Key rings: lookups by user ID and key ID, secret keys and their
// passwords, the user ID lists, and damaged or hostile rings. The rings are
// made by tests/tools/mkkeyring.py.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "crypt/crypt.h"
#include "io/console.h"
#include "crypt/keyring.h"
#include "crypt/rsa.h"
#include "system/options.h"
#include "system/qrnxtext.h"
#include "io/fastio.h"
#include "testutil.h"

namespace quirn {
namespace {

// Runs Security and its KeyRingReader against ring files that are generated once for the whole
// suite. Most tests go through lookUp or find, which call getKey under output capture, where exit
// level -1 means that the call returned normally and any other value that a fatal error ended the
// run. Typed passwords come from a StdinKeys object, which supplies the input while it is in
// scope. The record filled by one lookup stays in place for the next, so the order of lookups
// within a test matters. Secret keys are judged by whether they reverse their own public
// operation.
const char ARCHIVE_PASSWORD[] = "archive password";
const char BIG_PASSWORD[] = "big key password 1952";
// Exit level of a run that was ended because a ring is malformed, as opposed to one where the key
// is just not found.
constexpr int BAD_KEYFILE = 105;

// Counts overlapping matches too, because the search resumes one character further on: "aa" occurs
// twice in "aaa". An empty part would count every position, the end included.
int count(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

class KeyRing : public ::testing::Test {
protected:
    // The rings are made once and shared by all tests of the suite, so a test must not change
    // them; altered copies go into a directory of its own.
    static void SetUpTestSuite()
    {
        rings = test::makeKeyRings();
    }
    static void TearDownTestSuite() { rings.reset(); }

    void SetUp() override
    {
        // A PGPPATH from the caller's environment must not influence the tests.
        unsetenv("PGPPATH");
        security.initCrypt(0);
    }
    void TearDown() override
    {
        security.endCrypt();
        unsetenv("PGPPATH");
    }

    static std::string ring(const std::string &name) { return rings->file(name); }

    // A lookup by user ID text, run as the program would run it.
    test::RunResult lookUp(bool isSecret, const std::string &ringName, const std::string &wanted,
                           KEYINFO *record, int *found)
    {
        *found = -1;
        // A bare name means one of the suite's rings; anything with a slash is taken as a path,
        // which lets a test pass a ring it wrote itself.
        std::string path = ringName.find('/') == std::string::npos ? ring(ringName) : ringName;
        auto result = test::runCaptured(
            [&] { *found = keyRing.getKey(isSecret, false, path.c_str(), wanted.c_str(), *record); });
        // A fatal error ends the run, and the run's security state with it.
        if (result.exitLevel != -1)
            security.endCrypt();
        return result;
    }
    // For lookups that must return normally. Without a record the result goes to cryptKeyInfo. If
    // the run ends early, found keeps the -1 that lookUp gave it, so callers comparing with 0 or 1
    // fail as well.
    int find(bool isSecret, const std::string &ringName, const std::string &wanted,
             KEYINFO *record = nullptr)
    {
        int found;
        auto result = lookUp(isSecret, ringName, wanted, record ? record : &cryptKeyInfo, &found);
        EXPECT_EQ(result.exitLevel, -1) << wanted << ": " << result.output;
        return found;
    }

    // The record's secret numbers undo its public operation.
    void expectWorkingSecretKey(const KEYINFO &record)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(record.hasSecretKey);
        Mp &mp = security.mp();
        mp.setPrecision(MAX_UNIT_PRECISION);
        // The modulus is measured at full precision first, then the precision is narrowed to fit
        // it. Measuring at a smaller precision left by an earlier key could miss the upper units.
        mp.setPrecision(modulusPrecision(mp.initBitSniffer(record.n)));
        // Units are stored lowest first and the rest are zero, so x stays far below even the
        // 512-bit modulus; a value at or above the modulus would not come back unchanged.
        unit x[MAX_UNIT_PRECISION] = {0x1234, 0x5678, 0x9abc, 0xdef0, 0x4321};
        unit c[MAX_UNIT_PRECISION], back[MAX_UNIT_PRECISION];
        mp.modExp(c, x, record.e, record.n);
        // Uses p, q and u besides d, so a wrong value in the secret part of the record shows up as
        // a different number.
        mp.rsaDecrypt(back, c, record.d, record.p, record.q, record.u);
        EXPECT_EQ(mp.compare(back, x), 0) << record.userID;
    }

    static inline std::unique_ptr<test::TempDir> rings;
    // The order of these members matters: they are initialised from top to bottom, console needs
    // options, security needs both, and the references below point into security.
    Options options;
    Console console{options};
    Security security{options, console};
    KeyRingReader &keyRing = security.keyRing();
    // The reader's own two records, not copies. A lookup into one leaves the other alone, which
    // the tests use to hold two keys at once.
    KEYINFO &cryptKeyInfo = keyRing.cryptKeyInfo();
    KEYINFO &signKeyInfo = keyRing.signKeyInfo();
};

TEST_F(KeyRing, KeyringPathUnderPgppath)
{
    // result is 1 when PGPPATH supplied the directory; an empty variable counts as unset. A slash
    // is added only where the value ends in neither kind of slash.
    const struct {
        const char *pgpPath;
        const char *path;
        int result;
    } cases[] = {
        {nullptr, "pubring.pgp", 0},
        {"", "pubring.pgp", 0},
        {"/keys", "/keys/pubring.pgp", 1},
        {"/keys/", "/keys/pubring.pgp", 1},
        {"C:\\KEYS\\", "C:\\KEYS\\pubring.pgp", 1},
    };
    for (const auto &c : cases) {
        if (c.pgpPath)
            setenv("PGPPATH", c.pgpPath, 1);
        else
            unsetenv("PGPPATH");
        char out[PATH_BUFSIZE];
        EXPECT_EQ(buildKeyringPath(out, PGP_PUBKEY_FILENAME, KEYRING_NAMELENGTH), c.result);
        EXPECT_STREQ(out, c.path);
    }

    char out[PATH_BUFSIZE];
    // The longest directory that still fits: MAX_PATH - 1 - 11 characters, one added slash and the
    // 11 of "pubring.pgp" make exactly MAX_PATH. One more 'k' below must end the run with exit
    // level 100.
    std::string longest(MAX_PATH - 1 - KEYRING_NAMELENGTH, 'k');
    setenv("PGPPATH", longest.c_str(), 1);
    EXPECT_EQ(test::runCaptured([&] { buildKeyringPath(out, PGP_PUBKEY_FILENAME, 11); }).exitLevel, -1);
    EXPECT_EQ(std::strlen(out), static_cast<size_t>(MAX_PATH));
    std::string tooLong = longest + "k";
    setenv("PGPPATH", tooLong.c_str(), 1);
    auto result = test::runCaptured([&] { buildKeyringPath(out, PGP_PUBKEY_FILENAME, 11); });
    EXPECT_EQ(result.exitLevel, 100);
    EXPECT_NE(result.output.find("Path " + tooLong + "pubring.pgp too long"), std::string::npos);
}

TEST_F(KeyRing, PublicKeysByUserID)
{
    // The wanted text may be any part of the user ID, in either case: "ARCHIVE@EXAMPLE" finds the
    // first key. An empty text or a bare "0x" must match nothing, though as a substring the empty
    // text would fit every user ID.
    const struct {
        const char *wanted;
        const char *userID;  // nullptr: not found
        int bits;
    } cases[] = {
        {"test", "Archive Test Key <archive@example.org>", 1024},
        {"ARCHIVE@EXAMPLE", "Archive Test Key <archive@example.org>", 1024},
        {"north", "North Key", 768},
        {"south alias", "South Alias", 768},
        {"small key", "Small Key", 512},
        {"Big", "Big Key", 1952},
        {"Version Three", nullptr, 0},
        {"Other Algorithm", nullptr, 0},
        {"Oversized", nullptr, 0},
        {"nobody", nullptr, 0},
        {"", nullptr, 0},
        {"0x", nullptr, 0},
    };
    for (const auto &c : cases) {
        int found = find(false, PGP_PUBKEY_FILENAME, c.wanted);
        EXPECT_EQ(found, c.userID ? 1 : 0) << c.wanted;
        if (found != 1 || !c.userID)
            continue;
        EXPECT_STREQ(cryptKeyInfo.userID, c.userID);
        // The lookup also leaves the arithmetic set to the precision of the key it found, ready
        // for use.
        EXPECT_EQ(security.mp().precision(), modulusPrecision(c.bits)) << c.wanted;
        EXPECT_EQ(security.mp().initBitSniffer(cryptKeyInfo.n), c.bits) << c.wanted;
        EXPECT_EQ(cryptKeyInfo.timestamp, 0x2E5B3C00u);
        EXPECT_FALSE(cryptKeyInfo.hasSecretKey);
    }
}

TEST_F(KeyRing, BothUserIDsNameTheSameKey)
{
    ASSERT_EQ(find(false, PGP_PUBKEY_FILENAME, "North"), 1);
    uint8_t north[KEYID_SIZE];
    std::memcpy(north, cryptKeyInfo.keyID, KEYID_SIZE);
    // Looked up into the other record; equal key IDs show that both user IDs lead to one key.
    ASSERT_EQ(find(false, PGP_PUBKEY_FILENAME, "South", &signKeyInfo), 1);
    EXPECT_EQ(0, std::memcmp(north, signKeyInfo.keyID, KEYID_SIZE));
}

TEST_F(KeyRing, KeysByKeyIDAndKeyIDText)
{
    ASSERT_EQ(find(false, PGP_PUBKEY_FILENAME, "Archive"), 1);
    // A copy, since the lookups below overwrite cryptKeyInfo.
    KEYINFO archive = cryptKeyInfo;
    char expected[KEYID_TEXTSIZE];
    // The text form is the low 24 bits of the modulus in upper-case hex. With n[1] = 0x12AB and
    // n[0] = 0x34CD it would be "AB34CD".
    std::snprintf(expected, sizeof expected, "%02X%02X%02X", archive.n[1] & 0xff, archive.n[0] >> 8,
                  archive.n[0] & 0xff);
    EXPECT_STREQ(archive.keyIDtext, expected);

    std::string text = archive.keyIDtext;
    std::string lower = text.substr(0, 4);
    for (char &ch : lower)
        ch = static_cast<char>(std::tolower(ch));
    // The prefix and the digits match in either case, and a part of the ID is enough: here its
    // first four digits, then its last four.
    for (const std::string &wanted : {"0x" + text, "0X" + text, "0x" + lower, "0x" + text.substr(2)}) {
        // Puts another key into the record first; otherwise a lookup that reported success without
        // filling the record would pass unnoticed.
        ASSERT_EQ(find(false, PGP_PUBKEY_FILENAME, "Small"), 1);
        EXPECT_EQ(find(false, PGP_PUBKEY_FILENAME, wanted), 1) << wanted;
        EXPECT_STREQ(cryptKeyInfo.userID, archive.userID) << wanted;
    }

    ASSERT_EQ(find(false, PGP_PUBKEY_FILENAME, "Small"), 1);
    // With the second argument true, the wanted value is the binary key ID instead of text.
    EXPECT_TRUE(keyRing.getKey(false, true, ring(PGP_PUBKEY_FILENAME).c_str(), archive.keyID, cryptKeyInfo));
    EXPECT_STREQ(cryptKeyInfo.userID, archive.userID);
    uint8_t unknown[KEYID_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(keyRing.getKey(false, true, ring(PGP_PUBKEY_FILENAME).c_str(), unknown, cryptKeyInfo));
}

TEST_F(KeyRing, UnencipheredSecretKeysNeedNoPassword)
{
    // An input already at its end: a prompt for a password would end the run, and find would
    // report that.
    test::StdinKeys none("");
    for (const char *name : {"Small Key", "North Key", "South Alias"}) {
        ASSERT_EQ(find(true, PGP_SECKEY_FILENAME, name), 1) << name;
        EXPECT_STREQ(cryptKeyInfo.userID, name);
        expectWorkingSecretKey(cryptKeyInfo);
    }
}

TEST_F(KeyRing, SecretLookupNeverTakesARecordWithOnlyThePublicKey)
{
    test::StdinKeys none("");
    ASSERT_EQ(find(false, PGP_PUBKEY_FILENAME, "Small"), 1);
    EXPECT_FALSE(cryptKeyInfo.hasSecretKey);
    KEYINFO publicOnly = cryptKeyInfo;
    EXPECT_EQ(find(true, "pubring.pgp", "Small"), 0);
    // Puts the public record back as the current one. A lookup may accept a record already in
    // place, so the next call must notice that this one lacks the secret numbers and read them
    // from the secret ring.
    cryptKeyInfo = publicOnly;
    ASSERT_TRUE(keyRing.getKey(true, true, ring(PGP_SECKEY_FILENAME).c_str(), publicOnly.keyID, cryptKeyInfo));
    expectWorkingSecretKey(cryptKeyInfo);
}

TEST_F(KeyRing, SecretKeysThatCannotBeUsedArePassedOver)
{
    test::StdinKeys none("");
    const struct {
        const char *ring;
        const char *wanted;
    } cases[] = {
        {PGP_SECKEY_FILENAME, "Public Only Key"},
        {PGP_SECKEY_FILENAME, "Short Checksum Key"},
        {"bad-cipher.pgp", "Odd Cipher Key"},
        {"bad-longsecret.pgp", "Long Secret Key"},
    };
    for (const auto &c : cases) {
        int found;
        auto result = lookUp(true, c.ring, c.wanted, &cryptKeyInfo, &found);
        EXPECT_EQ(result.exitLevel, -1) << c.wanted;
        EXPECT_EQ(found, 0) << c.wanted;
        // The key must be rejected before anyone is asked for its password.
        EXPECT_EQ(count(result.output, mesg55SecretKeyPassword), 0) << c.wanted;
    }
}

TEST_F(KeyRing, EncipheredSecretKeyAsksUntilThePasswordIsRight)
{
    // Two wrong entries and then the right one: three prompts, two refusals.
    test::StdinKeys typed(std::string("wrong password\nnot it either\n") + ARCHIVE_PASSWORD + "\n");
    int found;
    auto result = lookUp(true, PGP_SECKEY_FILENAME, "archive test", &cryptKeyInfo, &found);
    ASSERT_EQ(result.exitLevel, -1) << result.output;
    EXPECT_EQ(found, 1);
    EXPECT_EQ(count(result.output, mesg55SecretKeyPassword), 3);
    EXPECT_EQ(count(result.output, std::string(mesg56PasswordIncorrect) + "\n"), 2);
    // What was typed must not be echoed.
    EXPECT_EQ(result.output.find(ARCHIVE_PASSWORD), std::string::npos);
    // The record now holds the deciphered numbers, which is why the second lookup below can do
    // without a prompt.
    EXPECT_FALSE(cryptKeyInfo.isEncrypted);
    expectWorkingSecretKey(cryptKeyInfo);

    // Found again as it stands: nothing is asked (the input is at its end).
    result = lookUp(true, PGP_SECKEY_FILENAME, "archive test", &cryptKeyInfo, &found);
    EXPECT_EQ(result.exitLevel, -1) << result.output;
    EXPECT_EQ(found, 1);
    EXPECT_EQ(count(result.output, mesg55SecretKeyPassword), 0);
}

TEST_F(KeyRing, ThreeWrongPasswordsPassTheKeyOver)
{
    // Three entries are the limit for one lookup. The fourth, correct one stays unread, and typed
    // lives on to serve the second lookup.
    test::StdinKeys typed(std::string("wrong password\nwrong again!\nthird wrong\n") + BIG_PASSWORD + "\n");
    int found;
    auto result = lookUp(true, PGP_SECKEY_FILENAME, "Big Key", &cryptKeyInfo, &found);
    ASSERT_EQ(result.exitLevel, -1) << result.output;
    EXPECT_EQ(found, 0);
    EXPECT_EQ(count(result.output, mesg55SecretKeyPassword), 3);
    EXPECT_EQ(count(result.output, mesg56PasswordIncorrect), 3);
    // A key passed over must not look usable to whoever reads the record next.
    EXPECT_FALSE(cryptKeyInfo.hasSecretKey);

    // The fourth entry was left for the next lookup.
    result = lookUp(true, PGP_SECKEY_FILENAME, "Big Key", &cryptKeyInfo, &found);
    ASSERT_EQ(result.exitLevel, -1) << result.output;
    EXPECT_EQ(found, 1);
    EXPECT_EQ(count(result.output, mesg55SecretKeyPassword), 1);
    expectWorkingSecretKey(cryptKeyInfo);
}

TEST_F(KeyRing, PasswordEntry)
{
    // Either line end finishes an entry, and seven characters are refused where eight are
    // accepted. In the third row the two erase keys find nothing to erase and ring the bell, then
    // '\b' removes the X. Its literal is split because "\x7f" would otherwise take the following
    // letters a to f as hex digits.
    const struct {
        const char *keys;
        const char *password;
        int prompts;
        int bells;
    } cases[] = {
        {"12345678\n", "12345678", 1, 0},
        {"1234567\r12345678\r", "12345678", 2, 0},
        {"\b\x7f" "abcdefghX\bi\n", "abcdefghi", 1, 2},
        {"\n", nullptr, 1, 0},
    };
    for (const auto &c : cases) {
        test::StdinKeys typed(c.keys);
        char buffer[PASSWORD_BUFSIZE];
        auto result = test::runCaptured([&] { security.getPassword(buffer, "Password: "); });
        // The empty entry is refused and the input is then at its end, so the run has to stop
        // instead of prompting for ever. The buffer holds no password to compare.
        if (c.password == nullptr) {
            EXPECT_NE(result.exitLevel, -1) << "an input that ends must end the run";
            continue;
        }
        ASSERT_EQ(result.exitLevel, -1) << c.keys;
        EXPECT_STREQ(buffer, c.password);
        EXPECT_EQ(count(result.output, "Password: "), c.prompts) << c.keys;
        // Each refused entry gives one message and one new prompt, so there is one message fewer
        // than prompts.
        EXPECT_EQ(count(result.output, mesg51PasswordLength), c.prompts - 1) << c.keys;
        EXPECT_EQ(count(result.output, "\a"), c.bells) << c.keys;
        EXPECT_EQ(result.output.find(c.password), std::string::npos) << "echoed";
    }

    // 85 keys where 80 fit: the first 80 are kept and each of the other five rings the bell.
    std::string keys(85, 'x');
    test::StdinKeys typed(keys + "\n");
    char buffer[PASSWORD_BUFSIZE];
    auto result = test::runCaptured([&] { security.getPassword(buffer, "Password: "); });
    EXPECT_EQ(std::string(buffer), std::string(MAX_PASSWORD, 'x'));
    EXPECT_EQ(count(result.output, "\a"), 5);
}

TEST_F(KeyRing, PasswordsOfTheRun)
{
    // The command decides how often the password is asked for: 'A' and 'U' want it twice and
    // compare the entries, 'X' and 'T' take it once.
    const struct {
        char command;
        bool isMain;
        const char *keys;
        int prompts;
        int exitLevel;
    } cases[] = {
        {'A', true, "main password\nmain password\n", 2, -1},
        {'U', true, "main password\nmain passwort\n", 2, 200},
        {'X', true, "main password\n", 1, -1},
        {'A', false, "second password\nsecond password\n", 2, -1},
        {'T', false, "second password\n", 1, -1},
    };
    for (const auto &c : cases) {
        // Drops the state left by SetUp or by the row before.
        security.endCrypt();
        // A second password is entered on top of a main one, so that is set first, under a command
        // that asks only once. Its typed input goes out of scope before the row's own keys are
        // supplied.
        if (!c.isMain) {
            security.initCrypt('X');
            test::StdinKeys typed("main password\n");
            ASSERT_EQ(test::runCaptured([&] { security.initPassword(true); }).exitLevel, -1);
        }
        security.initCrypt(c.command);
        test::StdinKeys typed(c.keys);
        auto result = test::runCaptured([&] { security.initPassword(c.isMain); });
        EXPECT_EQ(result.exitLevel, c.exitLevel) << c.keys;
        EXPECT_EQ(count(result.output, mesg54ReenterPassword), c.prompts - 1) << c.keys;
        if (c.exitLevel != -1) {
            EXPECT_NE(result.output.find("Passwords not the same"), std::string::npos);
            // Entries that differ end the run, and neither may stay behind as the password.
            EXPECT_EQ(security.keyLength(), 0) << "kept after a failed run";
        } else if (c.isMain) {
            EXPECT_STREQ(security.key(), "main password");
            EXPECT_EQ(security.keyLength(), 13);
        } else {
            EXPECT_STREQ(security.secKey(), "second password");
            EXPECT_EQ(security.secKeyLength(), 13) << "the main password's length";
        }
    }
}

TEST_F(KeyRing, DamagedAndHostileRings)
{
    // FOUND and NOT_FOUND both return normally; BAD ends the run with BAD_KEYFILE and a message.
    // For BAD, found is not checked, because getKey never came back to set it.
    enum Outcome { FOUND, NOT_FOUND, BAD };
    const struct {
        const char *ring;
        const char *wanted;
        Outcome outcome;
    } cases[] = {
        {"bad-mpi2081.pgp", "Huge", BAD},
        {"bad-mpi65535.pgp", "Huge", BAD},
        {"bad-mpipastpacket.pgp", "Small", BAD},
        {"bad-lengthpastfile.pgp", "Small", NOT_FOUND},
        {"bad-useridpastfile.pgp", "Small", NOT_FOUND},
        {"bad-nouserid.pgp", "Second Key", FOUND},
        {"bad-hugelength.pgp", "Small", NOT_FOUND},
        {"bad-zerolength.pgp", "Small", FOUND},
        {"no-such-ring.pgp", "Small", NOT_FOUND},
    };
    for (const auto &c : cases) {
        int found;
        auto result = lookUp(false, c.ring, c.wanted, &cryptKeyInfo, &found);
        switch (c.outcome) {
        case FOUND:
        case NOT_FOUND:
            EXPECT_EQ(result.exitLevel, -1) << c.ring << result.output;
            EXPECT_EQ(found, c.outcome == FOUND ? 1 : 0) << c.ring;
            break;
        case BAD:
            EXPECT_EQ(result.exitLevel, BAD_KEYFILE) << c.ring;
            EXPECT_NE(result.output.find("Bad keyfile"), std::string::npos) << c.ring;
            break;
        }
    }
}

// The key read before must not be taken for a user ID that stands alone.
TEST_F(KeyRing, UserIDWithoutAKeyNamesNothing)
{
    // Leaves a valid key in the record, which a user ID without a key of its own could wrongly be
    // paired with.
    ASSERT_EQ(find(false, PGP_PUBKEY_FILENAME, "Archive"), 1);
    EXPECT_EQ(find(false, "bad-orphanuserid.pgp", "Orphan"), 0);
    ASSERT_EQ(find(false, "bad-nouserid.pgp", "Second"), 1);
    KEYINFO second = cryptKeyInfo;
    ASSERT_EQ(find(false, PGP_PUBKEY_FILENAME, "Small"), 1);
    // Second Key must have come with its own key and not with that of another user ID.
    EXPECT_NE(0, std::memcmp(second.keyID, cryptKeyInfo.keyID, KEYID_SIZE));
}

TEST_F(KeyRing, GarbageAndCutRingsNeverReadOutOfBounds)
{
    test::StdinKeys none("");
    test::TempDir cut;
    // The odd rings are read as secret rings, the even ones as public, so both ways of parsing
    // meet the garbage.
    for (int i = 0; i < 4; i++) {
        int found;
        auto result = lookUp(i % 2 == 1, "bad-garbage" + std::to_string(i) + ".pgp", "a", &cryptKeyInfo, &found);
        EXPECT_TRUE(result.exitLevel == -1 || result.exitLevel == BAD_KEYFILE) << i;
    }
    for (const char *name : {PGP_PUBKEY_FILENAME, PGP_SECKEY_FILENAME}) {
        bool isSecret = name == PGP_SECKEY_FILENAME;
        std::string whole = test::readFile(ring(name));
        int foundAt = -1;
        // Tries every length from the empty file to the whole ring, so the cut falls at each
        // possible byte of every packet. Each attempt must return normally or report a bad ring.
        for (size_t length = 0; length <= whole.size(); length++) {
            std::string path = cut.write("cut.pgp", whole.substr(0, length));
            int found;
            auto result = lookUp(isSecret, path, "Small Key", &cryptKeyInfo, &found);
            ASSERT_TRUE(result.exitLevel == -1 || result.exitLevel == BAD_KEYFILE) << name << length;
            if (found == 1 && foundAt < 0)
                foundAt = static_cast<int>(length);
        }
        // Guards the loop itself: at some length the key has to be found, and never in the empty
        // file, or the checks above would prove little.
        EXPECT_GT(foundAt, 0) << name;
    }
}

TEST_F(KeyRing, EndOfRunWipesTheKeys)
{
    test::StdinKeys typed(std::string(ARCHIVE_PASSWORD) + "\n");
    ASSERT_EQ(find(true, PGP_SECKEY_FILENAME, "Archive"), 1);
    security.endCrypt();
    // Static storage is zeroed before initialisation, padding included, so the byte-by-byte
    // comparison is not upset by stray padding.
    static const KEYINFO empty{};
    EXPECT_EQ(0, std::memcmp(&cryptKeyInfo, &empty, sizeof empty));
    // TearDown ends the security state again, so it is given a fresh one to end.
    security.initCrypt(0);
}

// The return value tells whether another name follows, not whether one was found: "north,south"
// gives true and then false. A trailing comma announces no further name, and a missing list gives
// false with an empty string, not a null pointer. The flag chooses between the main and the second
// list.
TEST_F(KeyRing, UserIDLists)
{
    const char *userID;
    options.mainUserID = "north,south";
    options.secUserID = "only";
    EXPECT_TRUE(security.getFirstUserID(userID, true));
    EXPECT_STREQ(userID, "north");
    EXPECT_FALSE(security.getNextUserID(userID));
    EXPECT_STREQ(userID, "south");
    EXPECT_FALSE(security.getFirstUserID(userID, false));
    EXPECT_STREQ(userID, "only");
    options.mainUserID = "trailing,";
    EXPECT_FALSE(security.getFirstUserID(userID, true));
    EXPECT_STREQ(userID, "trailing");
    options.mainUserID = options.secUserID = nullptr;
    EXPECT_FALSE(security.getFirstUserID(userID, true));
    EXPECT_STREQ(userID, "");
}

}  // namespace
}  // namespace quirn
