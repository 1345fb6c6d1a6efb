/*
 * Sets up the process that the harnesses run their inputs in. setUpHarness makes a scratch
 * directory, then puts a file of answers on descriptor 0 and /dev/null on descriptor 1, so
 * rewindAnswers has merely to seek descriptor 0 back before a run. A MemoryFile hands its bytes to
 * the program either as a descriptor or as a path, and openDescriptors lets a harness compare the
 * count before and after an input.
 */
#include "fuzzutil.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "system/error.h"

namespace quirn::fuzz {

namespace {

// Global because the exit handler takes no arguments.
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
    // The temporary stream closes at the end of this statement, so the answers are in the file
    // before it is opened for reading.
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
    // Text still buffered belongs to the old standard output and has to leave before the
    // descriptor changes.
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

MemoryFile::MemoryFile(const char *name) : fd_(::memfd_create(name, MFD_CLOEXEC))
{
    if (fd_ == -1)
        fail("cannot make a file in memory");
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile()
{
    ::close(fd_);
}

void MemoryFile::fill(const uint8_t *data, size_t size)
{
    // Truncating first keeps the tail of a longer earlier input out: 3 bytes after 10 leave a size
    // of 3. pwrite does not move the file position, hence the seek.
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size) ||
        ::lseek(fd_, 0, SEEK_SET) != 0)
        fail("cannot fill the file in memory");
}

std::string MemoryFile::contents() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        fail("cannot stat the file in memory");
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    if (::pread(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        fail("cannot read the file in memory");
    return bytes;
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
    // The iterator's own descriptor is counted too; it cancels out when two counts are compared.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        count++;
    return count;
}

void fail(const char *what)
{
    // abort skips the exit handlers, so the scratch directory stays behind.
    std::fprintf(stderr, "quirn fuzz harness: %s\n", what);
    std::abort();
}

}  // namespace quirn::fuzz
