// A key ring read by getKey: lookups of public and secret keys by user ID
// text, by key ID text and by key ID, one that finds nothing (and so reads
// the whole ring) among them. Enciphered secret keys are offered the
// passwords of the test rings (tests/tools/mkkeyring.py), then standard
// input ends, which ends the run as the interrupt key does. A key that is
// found is used once, as encryption and signing would use it.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "crypt/crypt.h"
#include "crypt/keyring.h"
#include "crypt/rsa.h"
#include "fuzzutil.h"
#include "io/fastio.h"
#include "system/options.h"

namespace quirn {
namespace {

// The key ring, a file in memory.
std::unique_ptr<fuzz::MemoryFile> ring;

struct Lookup {
    bool isSecret;
    bool byKeyID;
    const char *wanted;
};

const uint8_t SOME_KEY_ID[KEYID_SIZE] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

const Lookup LOOKUPS[] = {
    {false, false, "no such user"},
    {false, false, "key"},
    {false, false, "0x1"},
    {false, true, reinterpret_cast<const char *>(SOME_KEY_ID)},
    {true, false, "key"},
    {true, false, "no such user"},
};

// The security state of the harness's runs.
Security &security()
{
    static Options options;
    static Console console{options};
    static Security state{options, console};
    return state;
}

// Keys up to this size get the private operation too: it costs far more
// than reading a ring, and the numbers of a small key go through the same
// code as those of a large one.
constexpr int MAX_PRIVATE_BITS = 768;

// The public operation with the key's numbers, and for a secret key the
// private one.
void useKey(const KEYINFO &record)
{
    Mp &mp = security().mp();
    mp.setPrecision(MAX_UNIT_PRECISION);
    int bits = mp.initBitSniffer(record.n);
    mp.setPrecision(modulusPrecision(bits));
    unit x[MAX_UNIT_PRECISION] = {2};
    unit c[MAX_UNIT_PRECISION];
    mp.modExp(c, x, record.e, record.n);
    if (record.hasSecretKey && bits <= MAX_PRIVATE_BITS) {
        unit back[MAX_UNIT_PRECISION];
        mp.rsaDecrypt(back, c, record.d, record.p, record.q, record.u);
    }
}

void lookUp(const Lookup &lookup)
{
    // Each lookup is a run of its own.
    security().initCrypt(0);
    KeyRingReader &keyRing = security().keyRing();
    KEYINFO &record = keyRing.cryptKeyInfo();
    clearKeyInfo(&record);
    bool found = false;
    int level = fuzz::runOne([&] {
        found = keyRing.getKey(lookup.isSecret, lookup.byKeyID, ring->path().c_str(), lookup.wanted, record);
    });
    // A fatal error ends the run, and the run's security state with it.
    if (level != -1)
        security().endCrypt();
    if (found && fuzz::runOne([&] { useKey(record); }) != -1)
        fuzz::fail("using a key ended the run");
}

}  // namespace
}  // namespace quirn

using namespace quirn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUpHarness("archive password\nbig key password 1952\n");
    ring = std::make_unique<fuzz::MemoryFile>("ring.pgp");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int descriptors = fuzz::openDescriptors();
    ring->fill(data, size);
    for (const Lookup &lookup : LOOKUPS)
        lookUp(lookup);
    security().endCrypt();
    if (fuzz::openDescriptors() != descriptors)
        fuzz::fail("a file descriptor leaked");
    return 0;
}
