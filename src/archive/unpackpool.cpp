#include "archive/unpackpool.h"

#include <algorithm>
#include <utility>

#include "arcdir/arcdir.h"
#include "archive/archive.h"
#include "archive/paths.h"
#include "archive/store.h"
#include "compress/decoder.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/entry.h"
#include "system/error.h"
#include "system/filesys.h"
#include "system/posix.h"
#include "system/workerhost.h"

namespace quirn {

namespace {

// Members in flight per worker: enough that a long member at the head
// leaves no worker idle.
constexpr int IN_FLIGHT_PER_WORKER = 32;

// The first failure of a member's decoding: a read or a write that failed
// ends what follows, as it would end the run.
using Failure = UnpackPool::Failure;

// A member's code bytes, read from the archive's handle at their offset;
// nothing more once they are used up, the archive ends, a read or a write
// failed or the pool is stopped.
class ArchiveSource final : public ByteSource {
public:
    ArchiveSource(const std::atomic<bool> &cut, Failure &failure) : cut_(cut), failure_(failure) {}

    void start(int fd, int64_t offset, int64_t length)
    {
        fd_ = fd;
        offset_ = offset;
        left_ = length;
    }

    int read(uint8_t *data, int count) override
    {
        if (left_ <= 0 || failure_ != Failure::none || cut_.load(std::memory_order_relaxed))
            return 0;
        const int wanted = static_cast<int>(std::min<int64_t>(count, left_));
        const int got = workerReadAt(fd_, data, wanted, offset_);
        if (got < 0) {
            failure_ = Failure::read;
            return 0;
        }
        offset_ += got;
        left_ = got < wanted ? 0 : left_ - got;
        return got;
    }

private:
    const std::atomic<bool> &cut_;
    Failure &failure_;
    int fd_ = -1;
    int64_t offset_ = 0;
    int64_t left_ = 0;
};

// The decoded bytes, written to the member's output file; nothing more
// after a failure.
class FileSink final : public ByteSink {
public:
    FileSink(const std::atomic<bool> &cut, Failure &failure) : cut_(cut), failure_(failure) {}

    void start(int fd) { fd_ = fd; }

    void write(const uint8_t *data, int count) override
    {
        if (failure_ != Failure::none || cut_.load(std::memory_order_relaxed))
            return;
        const int written = workerWrite(fd_, data, count);
        if (written != count)
            failure_ = written < 0 ? Failure::write : Failure::full;
    }

private:
    const std::atomic<bool> &cut_;
    Failure &failure_;
    int fd_ = -1;
};

}  // namespace

struct UnpackPool::Worker {
    explicit Worker(const std::atomic<bool> &cut) : source(cut, failure), sink(cut, failure)
    {
        in.setSource(&source);
        out.setSink(&sink);
        decoder.setProgress(nullptr);
    }

    void setWipe(bool wipe)
    {
        in.setWipe(wipe);
        out.setWipe(wipe);
        decoder.setWipe(wipe);
    }

    Failure failure = Failure::none;
    Crc16 crc;
    Crc32 crc32;
    InStream in{crc};
    OutStream out{crc};
    Decoder decoder;
    ArchiveSource source;
    FileSink sink;
};

UnpackPool::UnpackPool(int workers, bool wipe) : wipe_(wipe)
{
    pool_.setCapacity(workers);
    makeWorkers();
}

UnpackPool::~UnpackPool()
{
    pool_.stop();
}

// The workers memory and the host allow, up to the pool's capacity.
void UnpackPool::makeWorkers()
{
    while (pool_.roomForAnother()) {
        auto worker = std::make_unique<Worker>(pool_.cancelled());
        worker->setWipe(wipe_);
        Worker &made = *worker;
        const bool started = pool_.start([this, &made](WorkerPool::Task &task) {
            auto &slot = static_cast<Slot &>(task);
            int file = -1;
            try {
                slot.outcome = decode(made, slot.job, file);
            } catch (...) {
                slot.outcome = Outcome{false, Failure::none, std::current_exception()};
            }
            slot.outcome.fd = file;
        });
        if (!started)
            break;
        workers_.push_back(std::move(worker));
    }
    limit_ = WorkerPool::inFlightLimit(workers(), IN_FLIGHT_PER_WORKER, MAX_IN_FLIGHT);
}

bool UnpackPool::ready()
{
    if (workers_.empty())
        makeWorkers();
    return !workers_.empty();
}

void UnpackPool::submit(const Job &job, PendingMember member)
{
    Slot &slot = slots_.emplace_back();
    slot.job = job;
    slot.member = std::move(member);
    pool_.submit(slot);
}

UnpackPool::Turn UnpackPool::takeOldest()
{
    Slot &oldest = slots_.front();
    pool_.waitFor(oldest);
    Turn turn{std::move(oldest.member), oldest.outcome};
    slots_.pop_front();
    return turn;
}

void UnpackPool::stop()
{
    pool_.stop();
    workers_.clear();
    // A member's worker, if one took it, is through with it.
    for (const Slot &slot : slots_) {
        const PendingMember &member = slot.member;
        if (slot.done && slot.outcome.fd != -1)
            workerDiscard(slot.outcome.fd, member.dirFd, slot.job.name.c_str());
        else if (member.dirFd != -1)
            hrelease(member.dirFd);
    }
    slots_.clear();
}

// The member's file, when the worker is to make it, is made first: made
// goes to the caller at once, so that the file is never lost.
UnpackPool::Outcome UnpackPool::decode(Worker &worker, const Job &job, int &made)
{
    int outFd = job.outFd;
    if (job.dirFd != -1) {
        made = outFd = workerCreateAt(job.dirFd, job.name.c_str());
        if (outFd < 0)
            return Outcome{false, Failure::notMade, nullptr};
    }
    worker.failure = Failure::none;
    worker.source.start(job.archiveFd, job.offset, job.codeLength);
    worker.sink.start(outFd);
    worker.out.setIntercept(outFd < 0 ? INTERCEPT_DISCARD : INTERCEPT_SINK);
    worker.in.reset();
    worker.out.takeCrc32(job.check ? &worker.crc32 : nullptr);
    const bool intact = job.packed
                            ? worker.decoder.unpack(worker.in, worker.out, job.text, job.codeLength, job.length) != 0
                            : unstoreMember(worker.in, worker.out, worker.crc, nullptr, job.codeLength, job.length);
    worker.out.takeCrc32(nullptr);
    return Outcome{intact, worker.failure, nullptr, worker.crc32.value};
}

// ---- The members in flight and their turns

UnpackTurns::UnpackTurns(int workers, bool wipe, const Parts &parts, Turn turn)
    : pool_(workers, wipe), paths_(parts.paths), destination_(parts.destination), in_(parts.in),
      turn_(std::move(turn))
{
}

// The workers are made before the member's file, so that memory running
// out leaves no file behind; nothing that can end the run comes between
// creating the file and recording it with the member.
bool UnpackTurns::handOver(FILEHDR *member, char command, bool check)
{
    if (!paths_.pathsFit(member, command == 'X') || !pool_.ready())
        return false;
    if (pool_.inFlight() >= pool_.limit())
        finishOldest();
    const int64_t filePosition = in_.tell();
    if (filePosition == -1)
        fileError();
    const int64_t fileOffset = filePosition - in_.available() + in_.pendingSkip();
    PendingMember pending{member, command, fileOffset - QUIRN_ID_SIZE, false, check,
                          paths_.buildInternalPath(member), {}};
    UnpackPool::Job job{in_.fd(),
                        fileOffset,
                        member->dataLength,
                        member->fileLen,
                        (member->hdrFlags & HDR_METHOD) == METHOD_PACKED,
                        (member->hdrFlags & HDR_TEXT) != 0,
                        -1,
                        check,
                        -1,
                        {}};
    if (command == 'X') {
        const char *path = paths_.buildExternalPath(member);
        pending.truncated = paths_.isTruncated();
        if (pathsInFlight_.count(path) != 0 || destination_.reach(path, paths_.baseLength()) != Way::clear)
            return false;
        pending.filePath = path;
        // The member keeps its directory's handle until its turn; its
        // worker makes its file there.
        pending.dirFd = hdup(destination_.dir());
        if (pending.dirFd < 0)
            return false;
        job.dirFd = pending.dirFd;
        job.name = destination_.name();
        pathsInFlight_.insert(pending.filePath);
    }
    pool_.submit(job, std::move(pending));
    in_.skip(static_cast<int64_t>(member->dataLength) + member->auxDataLen);
    return true;
}

void UnpackTurns::finishOldest()
{
    const UnpackPool::Turn turn = pool_.takeOldest();
    pathsInFlight_.erase(turn.member.filePath);
    turn_(turn.member, turn.outcome);
}

void UnpackTurns::finishAll()
{
    while (pool_.inFlight() > 0)
        finishOldest();
}

}  // namespace quirn
