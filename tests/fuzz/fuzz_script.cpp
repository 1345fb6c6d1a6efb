// A script file read by processListFile, once as the adding commands read
// it (wildcards in a directory part refused) and once as extraction with a
// base path reads it (names that leave the base path refused). The list it
// leaves is checked: ascending directory parts, each once, each name part
// once within its directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "front/cli.h"
#include "fuzzutil.h"
#include "io/fastio.h"
#include "select/script.h"
#include "system/posix.h"

namespace quirn {
namespace {

std::string scriptPath;

struct Pass {
    char command;
    const char *basePath;
};

const Pass PASSES[] = {
    {'A', ""},
    {'X', "C:/WORK/"},
};

void checkList()
{
    for (const FILEPATHINFO *path = filePathListStart; path != nullptr; path = path->next) {
        if (path->next != nullptr && std::strcmp(path->filePath, path->next->filePath) >= 0)
            fuzz::fail("directory parts out of order or repeated");
        for (const FILENAMEINFO *name = path->fileNames; name != nullptr; name = name->next)
            for (const FILENAMEINFO *later = name->next; later != nullptr; later = later->next)
                if (std::strcmp(name->fileName, later->fileName) == 0)
                    fuzz::fail("a name part listed twice");
    }
}

void readScript(const Pass &pass)
{
    choice = pass.command;
    flags = 0;
    std::strcpy(basePath, pass.basePath);
    basePathLen = static_cast<int>(std::strlen(basePath));
    fuzz::runOne([] { processListFile(scriptPath.c_str()); });
    // A fatal error ends the real run with the script still open.
    if (_inFD != -1) {
        ::close(_inFD);
        _inFD = -1;
    }
    mrglBufCount = 0;
    checkList();
    freeFilespecs();
}

}  // namespace
}  // namespace quirn

using namespace quirn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string &scratch = fuzz::setUpHarness("");
    scriptPath = scratch + "/script.lst";
    initFastIO();
    getScreenSize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int descriptors = fuzz::openDescriptors();
    fuzz::writeInput("script.lst", data, size);
    for (const Pass &pass : PASSES)
        readScript(pass);
    if (fuzz::openDescriptors() != descriptors)
        fuzz::fail("a file descriptor leaked");
    return 0;
}
