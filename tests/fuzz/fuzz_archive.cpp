// An archive read from bytes, as the program reads it for T, V, X and P:
// the trailer and directory (readArcDir), then the member pass of the
// archive handler (testing, extracting or showing every member) or the
// listing. The questions about a damaged directory are answered "y"; after
// a few answers standard input ends, which ends the run as the interrupt
// key does. Reading never changes the archive (only EOF padding may be cut
// off), extraction writes below its base path only, and every handle is
// closed afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "arcdir/arcdir.h"
#include "arcdir/arcdirio.h"
#include "archive/viewfile.h"
#include "compress/legacy.h"
#include "crypt/legacy.h"
#include "front/cli.h"
#include "system/error.h"
#include "fuzzutil.h"
#include "io/fastio.h"
#include "select/frontend.h"
#include "select/script.h"
#include "system/posix.h"

namespace quirn {
namespace {

std::string scratchDir;
std::string archivePath;
std::string extractDir;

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
    {'X', FLAG_RECURSE | FLAG_STORE_DIRS | FLAG_ATTRIBUTES | FLAG_STEALTH, 0},
    {'P', FLAG_RECURSE, 0},
};

// Extraction goes below a base path of its own, emptied for every pass;
// restored attributes may have made its contents read-only.
void emptyExtractDir()
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(extractDir, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(extractDir, ignored);
    fs::create_directory(extractDir, ignored);
}

// Nothing but the archive, the answers and the extraction directory may be
// in the scratch directory: no temporary file stays, no extracted file
// lands outside the base path.
void checkScratch()
{
    for (const auto &entry : std::filesystem::directory_iterator(scratchDir)) {
        std::string name = entry.path().filename().string();
        if (name != "answers" && name != "FUZZ.qrn" && name != "out")
            fuzz::fail("a file was left beside the archive");
    }
}

// The per-archive reset of the main program, and the flag words as the
// options left them.
void resetArchive(const Pass &pass)
{
    flags = pass.flags;
    viewFlags = pass.viewFlags;
    dirFlags = xlateFlags = cryptFlags = multipartFlags = sysSpecFlags = 0;
    // A member whose name is taken already is extracted under a numbered
    // name.
    overwriteFlags = OVERWRITE_SMART;
    if (pass.command == 'X') {
        emptyExtractDir();
        std::strcpy(basePath, (extractDir + "/").c_str());
    } else {
        basePath[0] = '\0';
    }
    basePathLen = static_cast<int>(std::strlen(basePath));
    destIsHPFS = 1;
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
    scratchDir = fuzz::setUpHarness(std::string(8, 'y'));
    archivePath = scratchDir + "/FUZZ.qrn";
    extractDir = scratchDir + "/out";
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
        checkScratch();
    }
    fuzz::runOne(showTotals);
    return 0;
}
