#include "archive/unpackpool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "archive/archive.h"
#include "archive/store.h"
#include "compress/decoder.h"
#include "io/crc16.h"
#include "io/fastio.h"
#include "system/error.h"
#include "system/workerhost.h"

namespace quirn {

namespace {

// How long the main thread waits for a worker before it looks at the
// interrupt flag again.
constexpr auto BREAK_POLL = std::chrono::milliseconds(50);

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

// A worker is made while memory holds one more, and kept when the host
// starts its thread.
UnpackPool::UnpackPool(int workers, bool wipe)
{
    workers_.reserve(static_cast<size_t>(std::max(workers, 0)));
    threads_.reserve(workers_.capacity());
    while (static_cast<int>(workers_.size()) < workers && roomForWorker()) {
        workers_.push_back(std::make_unique<Worker>(cut_));
        workers_.back()->setWipe(wipe);
        if (!startThread(*workers_.back())) {
            workers_.pop_back();
            break;
        }
    }
}

// The threads are born with every signal held back: interrupts reach the
// main thread alone.
bool UnpackPool::startThread(Worker &worker)
{
    SignalsHeld held;
    try {
        threads_.emplace_back([this, &worker] { work(worker); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

// After a stop: the workers whose threads the host starts again go on; the
// others are let go.
void UnpackPool::restart()
{
    size_t started = 0;
    while (started < workers_.size() && startThread(*workers_[started]))
        started++;
    workers_.resize(started);
    if (started == 0)
        error(err01);
}

UnpackPool::~UnpackPool()
{
    stop();
}

void UnpackPool::submit(const Job &job)
{
    if (threads_.empty())
        restart();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_.push_back(Slot{job, Outcome{}, false});
        waiting_.push_back(&slots_.back());
    }
    work_.notify_one();
}

UnpackPool::Outcome UnpackPool::takeOldest()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!slots_.front().done) {
        done_.wait_for(lock, BREAK_POLL);
        lock.unlock();
        checkBreak();
        lock.lock();
    }
    Outcome outcome = slots_.front().outcome;
    slots_.pop_front();
    return outcome;
}

void UnpackPool::stop()
{
    cut_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread &thread : threads_)
        thread.join();
    threads_.clear();
    slots_.clear();
    waiting_.clear();
    stopping_ = false;
    cut_ = false;
}

void UnpackPool::work(Worker &worker)
{
    for (;;) {
        Slot *slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_)
                return;
            slot = waiting_.front();
            waiting_.pop_front();
        }
        Outcome outcome;
        try {
            outcome = decode(worker, slot->job);
        } catch (...) {
            outcome = Outcome{EXTRACT_DAMAGED, Failure::none, std::current_exception()};
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slot->outcome = outcome;
            slot->done = true;
        }
        done_.notify_one();
    }
}

UnpackPool::Outcome UnpackPool::decode(Worker &worker, const Job &job)
{
    worker.failure = Failure::none;
    worker.source.start(job.archiveFd, job.offset, job.codeLength);
    worker.sink.start(job.outFd);
    worker.out.setIntercept(job.outFd < 0 ? INTERCEPT_DISCARD : INTERCEPT_SINK);
    worker.in.reset();
    worker.out.takeCrc32(job.check ? &worker.crc32 : nullptr);
    int result = EXTRACT_OK;
    if (job.packed)
        result = worker.decoder.unpack(worker.in, worker.out, job.text, job.codeLength, job.length);
    else
        result = unstoreMember(worker.in, worker.out, worker.crc, nullptr, job.codeLength, job.length);
    worker.out.takeCrc32(nullptr);
    return Outcome{result, worker.failure, nullptr, worker.crc32.value};
}

}  // namespace quirn
