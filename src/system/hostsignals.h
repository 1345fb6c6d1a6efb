// The host's interrupt signals: their handler, and holding them back.
#pragma once

namespace quirn {

// Installs progBreak (system/error.h) as the handler of the interrupt key
// (SIGINT, SIGTERM, SIGHUP, without restarting interrupted calls; one that
// the run inherits as ignored stays ignored) and ignores SIGXFSZ, so that a
// file-size limit acts like a full disk, and SIGPIPE, so that a closed pipe
// on standard output is a failed write, not the end of a change half done.
void installBreakHandler();

// Holds the interrupt signals back (they stay pending) while the run puts
// things in order, and lets them through again.
void holdBreaks();
void releaseBreaks();

// Interrupts held back for the object's lifetime.
class HeldBreaks {
public:
    HeldBreaks() { holdBreaks(); }
    ~HeldBreaks() { releaseBreaks(); }
    HeldBreaks(const HeldBreaks &) = delete;
    HeldBreaks &operator=(const HeldBreaks &) = delete;
};

}  // namespace quirn
