/*
 * Fatal conditions become a thrown ProgramExit with recover set, built in endRun; exitProgram
 * throws its own with recover false and no message. An interrupt is only recorded, until
 * checkBreak turns it into such an error.
 */
#include "system/error.h"

#include <csignal>
#include <cstdio>

namespace quirn {

namespace {

// The one variable the interrupt handler writes; the run acts on it at its
// next host call.
volatile std::sig_atomic_t breakSignal = 0;

[[noreturn]] void endRun(int level, bool keepErrorFile, const char *text)
{
    ProgramExit exit{level, true, keepErrorFile, {}};
    // Passing text through "%s" keeps a '%' in it literal; text beyond the buffer is cut.
    std::snprintf(exit.message, sizeof exit.message, "%s", text);
    throw exit;
}

}  // namespace

void raiseError(const ErrorInfo &entry, const char *text)
{
    endRun(entry.exitLevel, false, text);
}

void stopKeepingFile(CheckedError<> checked)
{
    endRun(checked.entry.exitLevel, true, checked.entry.message);
}

void notBuilt(const char *feature)
{
    char text[ERROR_TEXT_BUFSIZE];
    std::snprintf(text, sizeof text, "%s: not available in this version", feature);
    endRun(1, false, text);
}

void fileError()
{
    error(err09FileError);
}

void exitProgram(int level)
{
    throw ProgramExit{level, false, false, {}};
}

void progBreak(int signal)
{
    breakSignal = signal;
}

void checkBreak()
{
    if (breakSignal == 0)
        return;
    // Cleared before the throw, so host calls during the cleanup don't raise the same interrupt
    // again.
    breakSignal = 0;
    error(err08StoppedAtUserRequest);
}

void clearBreak()
{
    breakSignal = 0;
}

bool breakRecorded()
{
    return breakSignal != 0;
}

}  // namespace quirn
