#include "system/error.h"

#include <csignal>
#include <cstdio>

namespace quirn {

namespace {

// The one variable the interrupt handler writes; the run acts on it at its
// next host call.
volatile std::sig_atomic_t breakSignal = 0;

[[noreturn]] void endRun(const ErrorInfo &entry, const char *text, bool keepErrorFile)
{
    std::printf("%s%s\n", mesg28, text);
    std::fflush(stdout);
    throw ProgramExit{entry.exitLevel, true, keepErrorFile};
}

}  // namespace

void raiseError(const ErrorInfo &entry, const char *text)
{
    endRun(entry, text, false);
}

void stopKeepingFile(const ErrorInfo &entry)
{
    endRun(entry, entry.message, true);
}

void notBuilt(const char *feature)
{
    std::printf("%s%s: not available in this version\n", mesg28, feature);
    std::fflush(stdout);
    throw ProgramExit{1, true, false};
}

void fileError()
{
    error(err09);
}

void exitProgram(int level)
{
    std::fflush(stdout);
    throw ProgramExit{level, false, false};
}

void progBreak(int signal)
{
    breakSignal = signal;
}

void checkBreak()
{
    if (breakSignal == 0)
        return;
    breakSignal = 0;
    error(err08);
}

void clearBreak()
{
    breakSignal = 0;
}

}  // namespace quirn
