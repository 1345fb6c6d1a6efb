#include "system/error.h"

#include <csignal>
#include <cstdio>

#include "system/utf8.h"

namespace quirn {

namespace {

// The one variable the interrupt handler writes; the run acts on it at its
// next host call.
volatile std::sig_atomic_t breakSignal = 0;

// A message names files of disks and archives: it reaches the console with
// the bytes that would steer the terminal shown as '?' (line ends and tabs
// of the message itself pass).
void showMessage(const char *text)
{
    Utf8Check check;
    auto emit = [](uint8_t c) {
        const bool control = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
        std::putchar(control ? '?' : c);
    };
    for (int i = 0; text[i] != '\0'; ++i)
        check.put(static_cast<uint8_t>(text[i]), emit);
    check.finish(emit);
}

[[noreturn]] void endRun(const ErrorInfo &entry, const char *text, bool keepErrorFile)
{
    std::fputs(mesg28Error, stdout);
    showMessage(text);
    std::putchar('\n');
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
    std::printf("%s%s: not available in this version\n", mesg28Error, feature);
    std::fflush(stdout);
    throw ProgramExit{1, true, false};
}

void fileError()
{
    error(err09FileError);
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
