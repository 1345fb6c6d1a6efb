#include "system/error.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "arcdir/arcdirio.h"
#include "crypt/legacy.h"
#include "front/cli.h"
#include "io/fastio.h"
#include "system/posix.h"

namespace quirn {

namespace {

ExitHandler exitHandler = nullptr;
bool recurseCheck = false;
volatile std::sig_atomic_t breakSignal = 0;

[[noreturn]] void panic()
{
    std::puts(mesg29);
    exitProgram(1);
}

void closeAndDelete(int &fd, const char *name)
{
    if (fd == -1)
        return;
    hclose(fd);
    fd = -1;
    hunlink(name);
}

}  // namespace

void setExitHandler(ExitHandler handler)
{
    exitHandler = handler;
}

void exitProgram(int level)
{
    std::fflush(stdout);
    // The recovery guard covers one failed run; a process that goes on
    // (under a test's exit handler) starts clean.
    recurseCheck = false;
    if (exitHandler != nullptr)
        exitHandler(level);
    std::exit(level);
}

bool inErrorRecovery()
{
    return recurseCheck;
}

void raiseError(const ErrorInfo &entry, const char *text)
{
    std::printf("%s%s\n", mesg28, text);

    endCrypt();
    if (recurseCheck)
        panic();
    recurseCheck = true;

    if (oldArcEnd != 0 || addingInPlace) {
        if (archiveChanged)
            restoreArchiveDirectory();
        errorFD = -1;
        secFileFD = -1;
        archiveFD = -1;
    }
    closeFiles();
    exitProgram(entry.exitLevel);
}

void notBuilt(const char *feature)
{
    std::printf("%s%s: not available in this version\n", mesg28, feature);
    endCrypt();
    closeFiles();
    exitProgram(1);
}

void fileError()
{
    error(err09);
}

void closeFiles()
{
    if (archiveFD != -1) {
        hclose(archiveFD);
        archiveFD = -1;
    }
    closeAndDelete(errorFD, errorFileName);
    closeAndDelete(dirFileFD, dirFileName);
    closeAndDelete(secFileFD, secFileName);
}

void progBreak(int signal)
{
    breakSignal = signal;
}

void checkBreak()
{
    if (breakSignal == 0 || recurseCheck)
        return;
    breakSignal = 0;
    error(err08);
}

}  // namespace quirn
