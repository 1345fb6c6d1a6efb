// An archive read from bytes, as the program reads it for T, V, X and P:
// the trailer and directory (readArcDir), then the member pass of the
// archive handler (testing, extracting or showing every member) or the
// listing. The first password asked for is "yyyyyyyy" (the seeds of
// encrypted archives use it), the questions about a damaged directory are
// answered "y"; after a few answers standard input ends, which ends the run
// as the interrupt key does. The first test pass decrypts members encrypted
// on their own. Reading never changes the archive (only EOF padding may be cut
// off), extraction writes below its base path only, and every handle is
// closed afterwards.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "front/runobjects.h"
#include "fuzzutil.h"
#include "system/error.h"
#include "system/posix.h"

namespace quirn {
namespace {

std::string scratchDir;
std::string extractDir;
// The archive, a file in memory, and the objects of the run that reads
// every input, made once.
std::unique_ptr<fuzz::MemoryFile> input;
std::unique_ptr<RunObjects> run;

// One way of reading the archive: the command and its options.
struct Pass {
    char command;
    uint16_t flags;
    uint16_t viewFlags;
};

const Pass PASSES[] = {
    {'T', FLAG_RECURSE | FLAG_CRYPT, 0},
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
        if (name != "answers" && name != "out")
            fuzz::fail("a file was left beside the archive");
    }
}

// The per-archive reset of the main program, and the options as the
// command line left them.
void resetArchive(const Pass &pass)
{
    Options &options = run->options;
    options.reset();
    options.flags = pass.flags;
    options.viewFlags = pass.viewFlags;
    // A member whose name is taken already is extracted under a numbered
    // name.
    options.overwriteFlags = OVERWRITE_SMART;
    if (pass.command == 'X') {
        emptyExtractDir();
        std::strcpy(options.basePath, (extractDir + "/").c_str());
    } else {
        options.basePath[0] = '\0';
    }
    options.basePathLen = static_cast<int>(std::strlen(options.basePath));
    options.destIsHPFS = true;
    run->archive.choice = pass.command;
    run->resetForArchive();
    run->streams.in.use(-1);
    run->streams.out.use(-1);
    run->streams.out.reset();
    run->streams.out.resetIntercept();
    // A fatal error wipes the security state, the work buffer included.
    run->security.initCrypt(pass.command);
    std::strcpy(run->archive.fileName, input->path().c_str());
    run->archive.errorFile.name[0] = '\0';
}

void readArchive()
{
    ArchiveState &archive = run->archive;
    int fd = hopen(archive.fileName, OPEN_FLAGS_RANDOMSEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READWRITE);
    if (fd == -1)
        fuzz::fail("cannot open the archive");
    archive.fd = fd;
    run->streams.in.use(fd);
    run->dirIO.readArcDir(false);
    run->compressor.startArchive(archive.facts.unitCompressed);
    run->archiveRun.handleArchive();
    hclose(archive.fd);
    archive.fd = -1;
}

// The file may only have lost EOF padding: what is left is a prefix of the
// input, followed in the input by 0x1A bytes only.
void checkUnchanged(const uint8_t *data, size_t size)
{
    std::string now = input->contents();
    if (now.size() > size || std::memcmp(now.data(), data, now.size()) != 0)
        fuzz::fail("reading changed the archive");
    for (size_t i = now.size(); i < size; i++)
        if (data[i] != 0x1A)
            fuzz::fail("reading cut off more than EOF padding");
}

void checkClosed(int descriptors)
{
    const ArchiveState &archive = run->archive;
    if (archive.fd != -1 || archive.errorFile.fd != -1 || archive.dirFile.fd != -1 || archive.secFile.fd != -1)
        fuzz::fail("a handle was left open");
    if (fuzz::openDescriptors() != descriptors)
        fuzz::fail("a file descriptor leaked");
}

}  // namespace
}  // namespace quirn

using namespace quirn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    scratchDir = fuzz::setUpHarness(std::string(8, 'y') + "\n" + std::string(8, 'y'));
    input = std::make_unique<fuzz::MemoryFile>("FUZZ.qrn");
    extractDir = scratchDir + "/out";
    run = std::make_unique<RunObjects>();
    run->lister.setDateFormat();
    run->compressor.setUp(false, true);
    char all[] = "*";
    run->dataFiles.add(all);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int descriptors = fuzz::openDescriptors();
    for (const Pass &pass : PASSES) {
        input->fill(data, size);
        resetArchive(pass);
        fuzz::runOne(run->recovery, readArchive);
        checkUnchanged(data, size);
        checkClosed(descriptors);
        checkScratch();
    }
    fuzz::runOne(run->recovery, [] { run->lister.showTotals(); });
    return 0;
}
