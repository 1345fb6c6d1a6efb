// The one way a run ends after a fatal condition. The routine formats the
// message and throws ProgramExit with it; the owner of the run catches it,
// shows the message on the console, undoes what the current archive
// operation left half done, removes the temporary files and leaves with the
// entry's exit level. Nothing else ends the run.
#pragma once

#include <cstdio>
#include <type_traits>

#include "system/format.h"
#include "system/options.h"
#include "system/qrnxtext.h"

namespace quirn {

// Room for the text of an error: two whole paths besides the message.
constexpr int ERROR_TEXT_BUFSIZE = 2 * PATH_BUFSIZE + 256;

// The end of a run, thrown from where it happened to the owner of the run.
struct ProgramExit {
    int level;
    // A fatal condition: the archive is to be rolled back and the
    // temporary files deleted.
    bool recover;
    // The file a failure would delete is kept.
    bool keepErrorFile;
    // The formatted message, shown after "\nError: "; empty for an end
    // without an error.
    char message[ERROR_TEXT_BUFSIZE];
};

// Ends the run with the entry's exit level and the already formatted
// message text.
[[noreturn]] void raiseError(const ErrorInfo &entry, const char *text);

// An entry of the error table whose message fits the argument types, as
// Format checks it while compiling.
template <typename... Args>
struct CheckedError {
    consteval CheckedError(const ErrorInfo &table) : entry(table)
    {
        Format<Args...>{table.message};
    }

    const ErrorInfo &entry;
};

// Never returns. The arguments are formatted into the entry's message.
template <typename... Args>
[[noreturn]] void error(CheckedError<std::type_identity_t<Args>...> checked, Args... args)
{
    if constexpr (sizeof...(Args) == 0) {
        raiseError(checked.entry, checked.entry.message);
    } else {
        char text[ERROR_TEXT_BUFSIZE];
        std::snprintf(text, sizeof text, checked.entry.message, args...);
        raiseError(checked.entry, text);
    }
}

// Ends the run like error(entry), but the file a failure would delete (the
// archive being created, a new copy, a file being extracted) is kept.
[[noreturn]] void stopKeepingFile(CheckedError<> checked);

// The exit level of a run that completed but lost members or files on the
// way (damaged, not decodable, or skipped because of an error).
constexpr int EXIT_MEMBERS_LOST = 1;

// A failed host read, write or seek: error(err09FileError).
[[noreturn]] void fileError();

// A feature whose code is not in this build was asked for: ends the run
// with exit level 1 as error() does, the message saying so.
[[noreturn]] void notBuilt(const char *feature);

// Ends the run with the given exit level, with nothing to undo (the help
// text, the end of a recovery).
[[noreturn]] void exitProgram(int level);

// The handler of the interrupt key: it only records the signal.
void progBreak(int signal);

// Ends the run with err08StoppedAtUserRequest when an interrupt was recorded; the host layer
// calls it in every host call.
void checkBreak();

// Forgets a recorded interrupt: the run is ending already.
void clearBreak();

// An interrupt is recorded and not acted on yet.
bool breakRecorded();

}  // namespace quirn
