// Helpers shared by the unit tests: observing a fatal error without the
// process ending, capturing what the console writes, and temporary
// directories.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quirn {
class Recovery;
}

namespace quirn::test {

// The outcome of running a piece of the program.
struct RunResult {
    int exitLevel;       // -1 when the code returned normally
    std::string output;  // everything it wrote to standard output and standard error, in order
};

// Runs fn with standard output and standard error captured. A fatal error or the end of the
// run is caught: its exit level is returned, after the recovery when one
// is given.
RunResult runCaptured(const std::function<void()> &fn, Recovery *recovery = nullptr);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string &name) const;
    // Writes a file below the directory and returns its path.
    std::string write(const std::string &name, const std::string &contents) const;

private:
    std::string path_;
};

// A fresh directory holding the key rings that tests/tools/mkkeyring.py
// makes (QUIRN_TEST_TOOLS names the tools' directory).
std::unique_ptr<TempDir> makeKeyRings();

// Standard input replaced, for the object's lifetime, by a pipe holding the
// given bytes (keys typed at the questions); after them the input ends.
class StdinKeys {
public:
    explicit StdinKeys(const std::string &keys);
    ~StdinKeys();
    StdinKeys(const StdinKeys &) = delete;
    StdinKeys &operator=(const StdinKeys &) = delete;

private:
    int saved_;
};

// CRC-16/ARC computed bit by bit, independent of the program's table.
uint16_t referenceCrc(const std::string &data);

// Reads a whole file.
std::string readFile(const std::string &path);

// Makes the current directory the given one for the object's lifetime.
class ChangeDir {
public:
    explicit ChangeDir(const std::string &path);
    ~ChangeDir();
    ChangeDir(const ChangeDir &) = delete;
    ChangeDir &operator=(const ChangeDir &) = delete;

private:
    std::string old_;
};

}  // namespace quirn::test
