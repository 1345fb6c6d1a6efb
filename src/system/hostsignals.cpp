// The interrupt signals on Linux: their handler, and holding them back.
#include "system/hostsignals.h"

#include <csignal>
#include <initializer_list>

#include "system/error.h"

namespace quirn {

namespace {

void maskBreaks(int how)
{
    sigset_t breaks;
    sigemptyset(&breaks);
    sigaddset(&breaks, SIGINT);
    sigaddset(&breaks, SIGTERM);
    sigaddset(&breaks, SIGHUP);
    sigprocmask(how, &breaks, nullptr);
}

}  // namespace

void installBreakHandler()
{
    struct sigaction action {};
    action.sa_handler = progBreak;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // A signal the run was started with ignored (nohup, a background job)
    // stays ignored.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void holdBreaks()
{
    maskBreaks(SIG_BLOCK);
}

void releaseBreaks()
{
    maskBreaks(SIG_UNBLOCK);
}

}  // namespace quirn
