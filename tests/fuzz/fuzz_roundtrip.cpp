// What the packer writes is what the unpacker reads: the input's bytes
// become the members of a new archive, added as A adds files, and the
// archive is extracted again as X extracts it; every member must come back
// byte for byte, and neither run may fail. The archive is a file in memory;
// the members are files in the scratch directory, as the walk of the disk
// finds them.
//
// The first byte chooses the options: bit 0 -U, bit 1 -0, bit 2 -E, bit 3
// -C (the password "yyyyyyyy"), bit 4 four workers in place of one, bits 5
// to 7 the number of members less one. The second byte, when bit 7 of it is
// set with -C, makes that -CI (each member encrypted on its own); its low
// four bits say how often each member's bytes are repeated (a longer
// member, with matches far back). The rest is shared out among the members.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "front/runobjects.h"
#include "fuzzutil.h"
#include "system/error.h"
#include "system/posix.h"

namespace quirn {
namespace {

constexpr uint8_t UNIT = 0x01;
constexpr uint8_t STORE = 0x02;
constexpr uint8_t RECOVERY = 0x04;
constexpr uint8_t CRYPT = 0x08;
constexpr uint8_t FOUR_WORKERS = 0x10;
constexpr int MEMBERS_SHIFT = 5;
constexpr uint8_t OWN_CRYPT = 0x80;
constexpr uint8_t REPEAT_MASK = 0x0F;
// Repeated members stay small enough for many inputs a second.
constexpr size_t MAX_MEMBER = 256 * 1024;

std::string inDir;
std::string outDir;
std::unique_ptr<fuzz::MemoryFile> archive;
std::unique_ptr<RunObjects> run;

struct Choice {
    uint8_t options;
    uint8_t extra;
};

void emptyDir(const std::string &dir)
{
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directory(dir, ignored);
}

std::string memberName(size_t index)
{
    return "m" + std::to_string(index);
}

// The members' bytes, written to the directory the archive is made of.
std::vector<std::string> writeMembers(const Choice &choice, const uint8_t *data, size_t size)
{
    emptyDir(inDir);
    const size_t count = 1 + (choice.options >> MEMBERS_SHIFT);
    const size_t repeat = 1 + (choice.extra & REPEAT_MASK);
    std::vector<std::string> members;
    for (size_t i = 0; i < count; i++) {
        const size_t start = size * i / count;
        const size_t end = size * (i + 1) / count;
        std::string bytes;
        for (size_t r = 0; r < repeat && bytes.size() < MAX_MEMBER; r++)
            bytes.append(reinterpret_cast<const char *>(data + start), end - start);
        std::ofstream(inDir + "/" + memberName(i), std::ios::binary) << bytes;
        members.push_back(std::move(bytes));
    }
    return members;
}

// The per-archive reset of the main program and the options of a run of
// the command, the base path its files are found in or go to.
void setUpRun(char command, const Choice &choice, const std::string &base)
{
    Options &options = run->options;
    options.reset();
    options.command = command;
    options.flags = FLAG_STEALTH;
    if (choice.options & UNIT)
        options.flags |= FLAG_UNIT_COMPRESS;
    if (choice.options & STORE)
        options.flags |= FLAG_STORE_ONLY;
    if (choice.options & RECOVERY)
        options.flags |= FLAG_ERROR_RECOVER;
    if (choice.options & CRYPT) {
        options.flags |= FLAG_CRYPT;
        options.cryptFlags = (choice.extra & OWN_CRYPT) ? CRYPT_PASSWORD_FILES : CRYPT_PASSWORD_ALL;
    }
    options.workers = (choice.options & FOUR_WORKERS) ? 4 : 1;
    options.overwriteFlags = OVERWRITE_ALL;
    std::strcpy(options.basePath, (base + "/").c_str());
    options.basePathLen = static_cast<int>(std::strlen(options.basePath));
    options.destIsHPFS = true;
    ArchiveState &state = run->archive;
    state.choice = command;
    state.lostCount = 0;
    run->resetForArchive();
    run->streams.in.use(-1);
    run->streams.out.use(-1);
    run->streams.out.reset();
    run->streams.out.resetIntercept();
    run->security.initCrypt(command);
    std::strcpy(state.fileName, archive->path().c_str());
    state.errorFile.name[0] = '\0';
}

// A: the archive is made of the members' files.
void pack(const Choice &choice)
{
    setUpRun('A', choice, inDir);
    if (choice.options & CRYPT)
        run->security.initPassword(true);
    ArchiveState &state = run->archive;
    const int fd = hopen(state.fileName, OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE);
    if (fd == -1)
        fuzz::fail("cannot open the archive");
    state.fd = fd;
    run->streams.out.use(fd);
    run->compressor.startArchive(state.facts.unitCompressed);
    run->archiveRun.handleArchive();
    // The main program lets interrupts through again once the archive
    // written is closed.
    releaseBreaks();
    state.committed = false;
    hclose(state.fd);
    state.fd = -1;
}

// X: every member is extracted again.
void unpack(const Choice &choice)
{
    setUpRun('X', choice, outDir);
    ArchiveState &state = run->archive;
    const int fd = hopen(state.fileName, OPEN_FLAGS_RANDOMSEQUENTIAL | OPEN_SHARE_DENYWRITE | OPEN_ACCESS_READONLY);
    if (fd == -1)
        fuzz::fail("cannot open the archive");
    state.fd = fd;
    run->streams.in.use(fd);
    run->dirIO.readArcDir(false);
    run->compressor.startArchive(state.facts.unitCompressed);
    run->archiveRun.handleArchive();
    hclose(state.fd);
    state.fd = -1;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fuzz::fail("a member was not extracted");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void checkExtracted(const std::vector<std::string> &members)
{
    size_t count = 0;
    for (const auto &entry : std::filesystem::directory_iterator(outDir)) {
        (void)entry;
        count++;
    }
    if (count != members.size())
        fuzz::fail("the extraction holds other files than the members");
    for (size_t i = 0; i < members.size(); i++)
        if (readFile(outDir + "/" + memberName(i)) != members[i])
            fuzz::fail("a member came back different");
}

}  // namespace
}  // namespace quirn

using namespace quirn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string &scratch = fuzz::setUpHarness(std::string(8, 'y') + "\n" + std::string(8, 'y') + "\n");
    inDir = scratch + "/in";
    outDir = scratch + "/out";
    archive = std::make_unique<fuzz::MemoryFile>("ROUNDTRIP.qrn");
    run = std::make_unique<RunObjects>();
    run->lister.setDateFormat();
    run->compressor.setUp(true, true);
    char all[] = "*";
    run->dataFiles.add(all);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const Choice choice{data[0], data[1]};
    const std::vector<std::string> members = writeMembers(choice, data + 2, size - 2);
    archive->fill(nullptr, 0);
    emptyDir(outDir);
    if (fuzz::runOne(run->recovery, [&] { pack(choice); }) != -1)
        fuzz::fail("adding the members failed");
    if (fuzz::runOne(run->recovery, [&] { unpack(choice); }) != -1)
        fuzz::fail("extracting the members failed");
    if (run->archive.lostCount != 0)
        fuzz::fail("a member was damaged or skipped");
    checkExtracted(members);
    return 0;
}
