#include "fuzzutil.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "system/error.h"

namespace quirn::fuzz {

namespace {

std::string scratch;

void removeScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

// Standard input becomes a file holding the answers, read from its start
// for every input; after them the input ends.
void putAnswersOnStdin(const std::string &answers)
{
    std::string path = scratch + "/answers";
    std::ofstream(path, std::ios::binary) << answers;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd == -1 || ::dup2(fd, STDIN_FILENO) == -1)
        fail("cannot put the answers on standard input");
    ::close(fd);
}

void silenceStdout()
{
    if (std::getenv("QUIRN_FUZZ_SHOW") != nullptr)
        return;
    std::fflush(stdout);
    int fd = ::open("/dev/null", O_WRONLY);
    if (fd == -1 || ::dup2(fd, STDOUT_FILENO) == -1)
        fail("cannot silence standard output");
    ::close(fd);
}

}  // namespace

const std::string &setUpHarness(const std::string &answers)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quirn-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        fail("cannot make the scratch directory");
    scratch = pattern;
    std::atexit(removeScratch);
    putAnswersOnStdin(answers);
    silenceStdout();
    return scratch;
}

std::string writeInput(const char *name, const uint8_t *data, size_t size)
{
    std::string path = scratch + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    if (!out)
        fail("cannot write the input file");
    return path;
}

std::string readBack(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void rewindAnswers()
{
    if (::lseek(STDIN_FILENO, 0, SEEK_SET) == -1)
        fail("cannot rewind the answers");
}

int openDescriptors()
{
    int count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        count++;
    return count;
}

void fail(const char *what)
{
    std::fprintf(stderr, "quirn fuzz harness: %s\n", what);
    std::abort();
}

}  // namespace quirn::fuzz
