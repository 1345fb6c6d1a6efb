// An archive read from bytes, as the program reads it for T and V: the
// trailer and directory (readArcDir), then the member pass of the archive
// handler (testing every member) or the listing. The questions about a
// damaged directory are answered "y"; after a few answers standard input
// ends, which ends the run as the interrupt key does. Reading never changes
// the archive (only EOF padding may be cut off), and every handle is closed
// afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "archive/viewfile.h"
#include "compress/lza.h"
#include "crypt/crypt.h"
#include "front/cli.h"
#include "front/error.h"
#include "fuzzutil.h"
#include "io/fastio.h"
#include "select/frontend.h"
#include "select/script.h"
#include "system/posix.h"

namespace quirn {
namespace {

std::string archivePath;

// One way of reading the archive: the command and its options.
struct Pass {
    char command;
    uint16_t flags;
    uint16_t viewFlags;
};

const Pass PASSES[] = {
    {'T', FLAG_RECURSE, 0},
    {'V', 0, 0},
    {'V', FLAG_RECURSE | FLAG_STORE_DIRS, VIEW_SORT},
    {'V', FLAG_STORE_DIRS, VIEW_DIRS},
};

// The per-archive reset of the main program, and the flag words as the
// options left them.
void resetArchive(const Pass &pass)
{
    flags = pass.flags;
    viewFlags = pass.viewFlags;
    dirFlags = overwriteFlags = xlateFlags = cryptFlags = multipartFlags = sysSpecFlags = 0;
    commentType = 0;
    choice = pass.command;
    archiveChanged = 0;
    secFileFD = dirFileFD = errorFD = archiveFD = -1;
    _inFD = _outFD = -1;
    oldArcEnd = 0;
    addingInPlace = false;
    resetArcDir();
    overWriteEntry = 0;
    firstFile = 1;
    resetFastOut();
    resetOutputIntercept();
    // A fatal error wipes the security state, the work buffer included.
    initCrypt();
    std::strcpy(archiveFileName, archivePath.c_str());
    errorFileName[0] = '\0';
}

void readArchive()
{
    int fd = hopen(archiveFileName, OPEN_FLAGS_RANDOMSEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READWRITE);
    if (fd == -1)
        fuzz::fail("cannot open the archive");
    archiveFD = _inFD = fd;
    readArcDir(0);
    handleArchive();
    hclose(archiveFD);
    archiveFD = -1;
}

// The file may only have lost EOF padding: what is left is a prefix of the
// input, followed in the input by 0x1A bytes only.
void checkUnchanged(const uint8_t *data, size_t size)
{
    std::string now = fuzz::readBack(archivePath);
    if (now.size() > size || std::memcmp(now.data(), data, now.size()) != 0)
        fuzz::fail("reading changed the archive");
    for (size_t i = now.size(); i < size; i++)
        if (data[i] != 0x1A)
            fuzz::fail("reading cut off more than EOF padding");
}

void checkClosed(int descriptors)
{
    if (archiveFD != -1 || errorFD != -1 || dirFileFD != -1 || secFileFD != -1)
        fuzz::fail("a handle was left open");
    if (fuzz::openDescriptors() != descriptors)
        fuzz::fail("a file descriptor leaked");
}

}  // namespace
}  // namespace quirn

using namespace quirn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string &scratch = fuzz::setUpHarness(std::string(8, 'y'));
    archivePath = scratch + "/FUZZ.qrn";
    initFastIO();
    setDateFormat();
    getScreenSize();
    initPack(0);
    initArcDir();
    char all[] = "*";
    addFilespec(all);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int descriptors = fuzz::openDescriptors();
    for (const Pass &pass : PASSES) {
        fuzz::writeInput("FUZZ.qrn", data, size);
        resetArchive(pass);
        fuzz::runOne(readArchive);
        checkUnchanged(data, size);
        checkClosed(descriptors);
    }
    fuzz::runOne(showTotals);
    return 0;
}
