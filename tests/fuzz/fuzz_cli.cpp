// The command line as the main program takes it apart: the input is split
// at NUL bytes into arguments after the program name; the first is the
// command, then come the options, then the archive name and data-file
// names, which go to the data-file list. Nothing is opened or searched.
#include <cstring>
#include <string>
#include <vector>

#include "front/cli.h"
#include "fuzzutil.h"
#include "arcdir/archivestate.h"
#include "io/console.h"
#include "select/script.h"

namespace quirn {
namespace {

// The options and the data-file list of one command line, made anew for
// every input.
struct CommandLine {
    Options options;
    ArchiveState archive;
    Console console{options};
    DataFileList dataFiles{options, archive, console};
};

void takeCommandLine(CommandLine &line, std::vector<char *> &argv)
{
    const int argc = static_cast<int>(argv.size());
    doCommand(line.options, argv[1]);
    int index = 2;
    doArg(line.options, argv.data(), argc, index);
    for (index++; index < argc; index++)
        line.dataFiles.add(argv[index]);
}

}  // namespace
}  // namespace quirn

using namespace quirn;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::setUpHarness("");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> arguments = {"quirn"};
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    CommandLine line;
    fuzz::runOne([&] { takeCommandLine(line, argv); });
    return 0;
}
