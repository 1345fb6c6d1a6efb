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
            try {
                slot.outcome = decode(made, slot.job);
            } catch (...) {
                slot.outcome = Outcome{false, Failure::none, std::current_exception()};
            }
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
    for (const Slot &slot : slots_) {
        const PendingMember &member = slot.member;
        if (member.fd != -1)
            workerDiscard(member.fd, member.dirFd, member.filePath.c_str() + findFilenameStart(member.filePath.c_str()));
    }
    slots_.clear();
}

UnpackPool::Outcome UnpackPool::decode(Worker &worker, const Job &job)
{
    worker.failure = Failure::none;
    worker.source.start(job.archiveFd, job.offset, job.codeLength);
    worker.sink.start(job.outFd);
    worker.out.setIntercept(job.outFd < 0 ? INTERCEPT_DISCARD : INTERCEPT_SINK);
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
    PendingMember pending{member, command, -1, fileOffset - QUIRN_ID_SIZE, false, check,
                          paths_.buildInternalPath(member), {}};
    if (command == 'X') {
        const char *path = paths_.buildExternalPath(member);
        pending.truncated = paths_.isTruncated();
        if (destination_.reach(path, paths_.baseLength()) != Way::clear ||
            hkindAt(destination_.dir(), destination_.name()) != 0)
            return false;
        pending.filePath = path;
        // The member keeps its directory's handle until its turn.
        pending.dirFd = hdup(destination_.dir());
        if (pending.dirFd < 0)
            return false;
        // Made only where nothing has the name; else the member is taken
        // one by one, which replaces what is there.
        pending.fd = hcreateNewAt(pending.dirFd, destination_.name(), OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE);
        if (pending.fd < 0) {
            hrelease(pending.dirFd);
            return false;
        }
    }
    const UnpackPool::Job job{in_.fd(),
                              fileOffset,
                              member->dataLength,
                              member->fileLen,
                              (member->hdrFlags & HDR_METHOD) == METHOD_PACKED,
                              (member->hdrFlags & HDR_TEXT) != 0,
                              pending.fd,
                              pending.check};
    pool_.submit(job, std::move(pending));
    in_.skip(static_cast<int64_t>(member->dataLength) + member->auxDataLen);
    return true;
}

void UnpackTurns::finishOldest()
{
    const UnpackPool::Turn turn = pool_.takeOldest();
    turn_(turn.member, turn.outcome);
}

void UnpackTurns::finishAll()
{
    while (pool_.inFlight() > 0)
        finishOldest();
}

}  // namespace quirn
