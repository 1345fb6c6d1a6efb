// The one way a run ends after a fatal condition: print the message, undo
// what the current archive operation left half done, remove temporary files
// and leave with the entry's exit level.
#pragma once

#include <cstdio>

#include "system/qrnxtext.h"

namespace quirn {

// Ends the run with the entry's exit level after printing "\nError: " and
// the already formatted message text.
[[noreturn]] void raiseError(const ErrorInfo &entry, const char *text);

// Never returns. The arguments are formatted into the entry's message.
template <typename... Args>
[[noreturn]] void error(const ErrorInfo &entry, Args... args)
{
    if constexpr (sizeof...(Args) == 0) {
        raiseError(entry, entry.message);
    } else {
        char text[1024];
        std::snprintf(text, sizeof text, entry.message, args...);
        raiseError(entry, text);
    }
}

// Ends the run like error(entry), but the file a failure would delete (the
// archive being created, a new copy, a file being extracted) is kept.
[[noreturn]] void stopKeepingFile(const ErrorInfo &entry);

// A failed host read, write or seek: error(err09).
[[noreturn]] void fileError();

// Closes the archive (keeping it) and closes and deletes the open temporary
// files, in that order.
void closeFiles();

// Ends the process with the given exit level, through the exit handler when
// one is installed. Every exit of the program comes through here.
[[noreturn]] void exitProgram(int level);

// The exit handler replaces process termination; it must not return (tests
// install one that throws, so they can observe an error without the process
// ending). Passing nullptr restores normal termination.
using ExitHandler = void (*)(int level);
void setExitHandler(ExitHandler handler);

// A feature whose code is not in this build was asked for: says so, cleans
// up as error() does and ends the run with exit level 1.
[[noreturn]] void notBuilt(const char *feature);

// The handler of the interrupt key: it only records the signal.
void progBreak(int signal);

// Ends the run with err08 when an interrupt was recorded and no recovery is
// running; the host layer calls it in every host call.
void checkBreak();

// True while error() is undoing a failed run; a fatal condition met then is a
// panic, and the interrupt key is no longer acted on.
bool inErrorRecovery();

}  // namespace quirn
