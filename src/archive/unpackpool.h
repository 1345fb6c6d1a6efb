// Workers that decode members side by side for extraction and testing. The
// main thread hands each member over in archive order and takes the
// outcomes back in the same order; everything that talks to the user or
// decides stays with it. A worker owns its decoder, its check register and
// its two streams: it reads the member's code bytes straight from the
// archive's handle at their offset, and writes the decoded bytes to the
// member's output file, which it makes in the directory handed over with
// the member, or throws them away when a member is tested. The threads are
// those of a worker pool (archive/workerpool.h).
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/workerpool.h"

namespace quirn {

class Destination;
struct FILEHDR;
class InStream;
class Paths;

// A member with the workers: what its turn needs of it.
struct PendingMember {
    FILEHDR *member = nullptr;
    char command = 'T';
    int64_t start = 0;  // the logical position of its data
    // X: its name on disk was shortened, and is not the member's own.
    bool truncated = false;
    bool check = false;  // the CRC-32 of its bytes is taken for a member check
    std::string fileName;
    std::string filePath;
    int dirFd = -1;  // X: the handle of its directory
};

// What stopped a worker short: the archive could not be read, the output
// file could not be written, or the disk was full; or the member's file
// could not be made (something has its name), and the member is to be
// taken one by one at its turn.
enum class UnpackFailure { none, read, write, full, notMade };

// What a worker made of a member.
struct UnpackOutcome {
    // Decoded whole, its check value right; false also when the member's
    // file was not made (failure says so).
    bool intact;
    UnpackFailure failure;
    // Anything else that went wrong in the worker, for the main thread to
    // raise at the member's turn.
    std::exception_ptr thrown;
    uint32_t crc32 = 0;  // of the decoded bytes, when the job asked
    int fd = -1;         // the output file the worker made, if any
};

class UnpackPool {
public:
    static constexpr int MAX_IN_FLIGHT = 256;

    // A member for a worker: its codeLength code bytes at file offset
    // offset of the archive handle archiveFd, packed (else stored, with
    // their CRC), decoded into length bytes; outFd is the output file, -1
    // to throw the bytes away, or to make the file name in the directory
    // dirFd first, when that is given.
    struct Job {
        int archiveFd;
        int64_t offset;
        int64_t codeLength;
        int64_t length;
        bool packed;
        bool text;
        int outFd;
        // The CRC-32 of the decoded bytes is taken, for a member check.
        bool check;
        int dirFd = -1;
        std::string name;
    };

    using Failure = UnpackFailure;
    using Outcome = UnpackOutcome;

    // A member's turn: the member as handed over, and its outcome.
    struct Turn {
        PendingMember member;
        Outcome outcome;
    };

    // Makes up to workers workers, each with its decoder, its streams and
    // its thread, as many as memory holds and the host will start (perhaps
    // none, see workers()); their buffers are wiped on release with wipe.
    UnpackPool(int workers, bool wipe);
    ~UnpackPool();
    UnpackPool(const UnpackPool &) = delete;
    UnpackPool &operator=(const UnpackPool &) = delete;

    // Whether a member may be handed over: the pool has workers, made
    // again after a stop. Without any, members are taken one by one.
    bool ready();
    // The most members in flight: enough that a long member at the head
    // leaves no worker idle, few enough that the output files and
    // directories they hold open stay well within the handles a process
    // gets.
    int limit() const { return limit_; }
    int workers() const { return static_cast<int>(workers_.size()); }
    int inFlight() const { return static_cast<int>(slots_.size()); }

    // Hands a member over (the pool is ready, and there is room for it).
    void submit(const Job &job, PendingMember member = {});
    // Waits for the oldest member in flight and takes it with its outcome.
    // An interrupt while waiting ends the run, the member still in flight.
    Turn takeOldest();
    // Cuts short what is being decoded and stops the workers; the members
    // in flight are forgotten, the files made for them closed and deleted
    // as if never made, the handles of their directories closed.
    void stop();

private:
    struct Worker;
    struct Slot : WorkerPool::Task {
        Job job;
        Outcome outcome;
        PendingMember member;
    };

    void makeWorkers();
    Outcome decode(Worker &worker, const Job &job, int &made);

    bool wipe_;
    int limit_ = 1;
    std::vector<std::unique_ptr<Worker>> workers_;
    // The members in flight in archive order.
    std::deque<Slot> slots_;
    WorkerPool pool_;
};

// The members of X and T with the workers, in archive order: handed over
// from the archive's input, and finished at their turns by the archiver,
// which shows and does around each what it would around a member taken one
// by one.
class UnpackTurns {
public:
    // A member's turn, with its outcome.
    using Turn = std::function<void(const PendingMember &, const UnpackOutcome &)>;
    // The parts of the run a hand-over uses: the host paths of members, the
    // extraction's destination, the archive's input.
    struct Parts {
        Paths &paths;
        Destination &destination;
        InStream &in;
    };

    UnpackTurns(int workers, bool wipe, const Parts &parts, Turn turn);

    // The pool has workers: members may be handed over.
    bool ready() { return pool_.ready(); }
    // Hands the member over for command X or T, its CRC-32 taken when check
    // is set, and passes over its input; false when it is to be taken one
    // by one: its path does not fit, or for X a link or anything else lies
    // on its way. For X a worker makes its file, where nothing has the
    // name yet; else (UnpackFailure::notMade) it is taken one by one at its
    // turn, which asks about or reports what is there. A member whose path
    // is that of a member in flight is taken one by one, after it. The
    // oldest member is finished first when too many are in flight.
    bool handOver(FILEHDR *member, char command, bool check);
    // Finishes the members in flight in archive order.
    void finishAll();
    // After a fatal condition: the workers stop, and the files of the
    // members in flight are deleted.
    void abandon()
    {
        pool_.stop();
        pathsInFlight_.clear();
    }

private:
    void finishOldest();

    UnpackPool pool_;
    // The paths on disk of the members of X in flight.
    std::unordered_set<std::string> pathsInFlight_;
    Paths &paths_;
    Destination &destination_;
    InStream &in_;
    Turn turn_;
};

}  // namespace quirn
