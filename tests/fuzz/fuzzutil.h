// Helpers shared by the fuzzing harnesses: a fatal error ends one input
// instead of the process, standard input holds the answers to the
// questions, standard output goes nowhere (unless QUIRN_FUZZ_SHOW is set),
// and a scratch directory holds the files the inputs are written to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "front/recovery.h"
#include "system/error.h"

namespace quirn::fuzz {

// Sets up everything above once per process; answers is what standard
// input holds for every input (it is rewound by runOne). Returns the
// scratch directory, removed when the process ends.
const std::string &setUpHarness(const std::string &answers);

// A file in memory (nothing on a disk), open for reading and writing; its
// path opens it again from the start.
class MemoryFile {
public:
    explicit MemoryFile(const char *name);
    ~MemoryFile();
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    // Makes the file hold exactly these bytes, positioned at its start.
    void fill(const uint8_t *data, size_t size);
    // What the file holds now.
    std::string contents() const;

private:
    int fd_;
    std::string path_;
};

// Rewinds the answers and runs fn; returns the exit level of a fatal
// error (after the program's recovery), or -1 when fn returned.
template <typename Fn>
int runOne(Recovery &recovery, Fn fn);

// The same for a harness without an archive: nothing to recover.
template <typename Fn>
int runOne(Fn fn);

void rewindAnswers();

// The number of open file descriptors of the process; an input must leave
// it as it found it.
int openDescriptors();

// Aborts the fuzzer with the message: a broken rule of the program that no
// sanitizer sees.
[[noreturn]] void fail(const char *what);

template <typename Fn>
int runOne(Recovery &recovery, Fn fn)
{
    rewindAnswers();
    try {
        fn();
    } catch (const ProgramExit &exit) {
        return recovery.recover(exit);
    }
    return -1;
}

template <typename Fn>
int runOne(Fn fn)
{
    rewindAnswers();
    try {
        fn();
    } catch (const ProgramExit &exit) {
        clearBreak();
        return exit.level;
    }
    return -1;
}

}  // namespace quirn::fuzz
