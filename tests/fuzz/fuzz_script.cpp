// A script file read by the data-file list, once as the adding commands read
// it (wildcards in a directory part refused) and once as extraction with a
// base path reads it (names that leave the base path refused). The list it
// leaves is checked: ascending directory parts, each once, each name part
// once within its directory (a name taken as it is from the disk stands
// beside a pattern of the same bytes).
#include <cstring>
#include <memory>
#include <string>

#include "fuzzutil.h"
#include "io/console.h"
#include "select/script.h"
#include "system/posix.h"

namespace quirn {
namespace {

// The script file, a file in memory.
std::unique_ptr<fuzz::MemoryFile> script;

struct Pass {
    char command;
    const char *basePath;
};

const Pass PASSES[] = {
    {'A', ""},
    {'X', "C:/WORK/"},
};

void checkList(const DataFileList &files)
{
    for (const DataFilePath *path = files.first(); path != nullptr; path = path->next) {
        if (path->next != nullptr && std::strcmp(path->filePath, path->next->filePath) >= 0)
            fuzz::fail("directory parts out of order or repeated");
        for (const DataFileName *name = path->fileNames; name != nullptr; name = name->next)
            for (const DataFileName *later = name->next; later != nullptr; later = later->next)
                if (std::strcmp(name->fileName, later->fileName) == 0 && name->exact == later->exact)
                    fuzz::fail("a name part listed twice");
    }
}

void readScript(const Pass &pass)
{
    Options options;
    std::strcpy(options.basePath, pass.basePath);
    options.basePathLen = static_cast<int>(std::strlen(options.basePath));
    options.command = pass.command;
    ArchiveState archive;
    Console console(options);
    console.setWidth(getScreenSize().width);
    DataFileList files(options, archive, console);
    fuzz::runOne([&] { files.readScript(script->path().c_str()); });
    checkList(files);
}

}  // namespace
}  // namespace quirn

using namespace quirn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUpHarness("");
    script = std::make_unique<fuzz::MemoryFile>("script.lst");
    getScreenSize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int descriptors = fuzz::openDescriptors();
    script->fill(data, size);
    for (const Pass &pass : PASSES)
        readScript(pass);
    if (fuzz::openDescriptors() != descriptors)
        fuzz::fail("a file descriptor leaked");
    return 0;
}
