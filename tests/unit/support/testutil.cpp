/*
 * Runs pieces of the program inside a test and puts the process back afterwards. Output capture,
 * replaced input and the changed directory follow one pattern: the constructor saves the old
 * descriptor or path and the destructor restores it, so objects of one kind that overlap must end
 * in reverse order. runCaptured joins Capture to the catching of ProgramExit, which turns a fatal
 * error into an exit level and a text to compare.
 */
#include "testutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "front/recovery.h"
#include "system/error.h"

namespace quirn::test {

namespace {

// Standard output and standard error go to one file: the console writes
// standard error unbuffered and flushes standard output first, so the file
// holds both in order, as a terminal shows them.
class Capture {
public:
    Capture() : savedOut_(::dup(1)), savedErr_(::dup(2)), both_(std::tmpfile())
    {
        // Text still buffered belongs to the old destinations, so it must leave before descriptors
        // 1 and 2 change.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(::fileno(both_), 1);
        ::dup2(::fileno(both_), 2);
    }
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;
    ~Capture()
    {
        restore();
        std::fclose(both_);
    }

    // Ends the capture; returns what both streams received.
    std::string finish()
    {
        // Restoring flushes stdio's buffers into the temporary file; reading before that would
        // miss the last output.
        restore();
        std::string text;
        std::rewind(both_);
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, both_)) > 0;)
            text.append(buffer, got);
        return text;
    }

private:
    void restore()
    {
        // -1 marks streams already given back: after finish, the destructor comes here a second
        // time.
        if (savedOut_ == -1)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut_, 1);
        ::dup2(savedErr_, 2);
        ::close(savedOut_);
        ::close(savedErr_);
        savedOut_ = savedErr_ = -1;
    }

    int savedOut_;
    int savedErr_;
    std::FILE *both_;
};

}  // namespace

RunResult runCaptured(const std::function<void()> &fn, Recovery *recovery)
{
    RunResult result{-1, {}};
    Capture capture;
    try {
        fn();
    } catch (const ProgramExit &exit) {
        // What the recovery prints is captured too, since finish runs after this handler. Other
        // exceptions pass through, and Capture's destructor restores the streams.
        if (recovery != nullptr) {
            result.exitLevel = recovery->recover(exit);
        } else {
            // As the owner of a run shows it.
            std::fflush(stdout);
            if (exit.message[0] != '\0')
                std::fprintf(stderr, "%s%s\n", mesg28Error, exit.message);
            result.exitLevel = exit.level;
        }
    }
    result.output = capture.finish();
    return result;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "quirn-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Entries left without owner rights would stop the removal. The top directory comes first so
    // that it can be listed, and a subdirectory gets its rights before the iterator steps into it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    for (auto &entry : std::filesystem::recursive_directory_iterator(path_, ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string &name) const
{
    return path_ + "/" + name;
}

std::string TempDir::write(const std::string &name, const std::string &contents) const
{
    std::string full = file(name);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream out(full, std::ios::binary);
    out << contents;
    return full;
}

std::unique_ptr<TempDir> makeKeyRings()
{
    auto rings = std::make_unique<TempDir>();
    const char *tools = std::getenv("QUIRN_TEST_TOOLS");
    std::string command = std::string("python3 ") + (tools ? tools : "tests/tools") + "/mkkeyring.py " + rings->path();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return rings;
}

StdinKeys::StdinKeys(const std::string &keys) : saved_(::dup(0))
{
    // The keys are written before anything reads them, so they must fit the pipe's buffer or the
    // write blocks.
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    EXPECT_EQ(::write(ends[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ::close(ends[1]);
    ::dup2(ends[0], 0);
    ::close(ends[0]);
}

StdinKeys::~StdinKeys()
{
    ::dup2(saved_, 0);
    ::close(saved_);
}

uint16_t referenceCrc(const std::string &data)
{
    // Empty data gives 0; the single byte 0x01 gives 0xC0C1 after its eight shifts.
    uint16_t crc = 0;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

std::string readFile(const std::string &path)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

ChangeDir::ChangeDir(const std::string &path) : old_(std::filesystem::current_path().string())
{
    std::filesystem::current_path(path);
}

ChangeDir::~ChangeDir()
{
    std::error_code ignored;
    std::filesystem::current_path(old_, ignored);
}

}  // namespace quirn::test
