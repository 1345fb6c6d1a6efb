// Workers that decode members side by side for extraction and testing. The
// main thread hands each member over in archive order and takes the
// outcomes back in the same order; everything that talks to the user or
// decides stays with it. A worker owns its decoder, its check register and
// its two streams: it reads the member's code bytes straight from the
// archive's handle at their offset, and writes the decoded bytes to the
// member's output file, or throws them away when a member is tested.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quirn {

class UnpackPool {
public:
    static constexpr int MAX_IN_FLIGHT = 256;

    // A member for a worker: its codeLength code bytes at file offset
    // offset of the archive handle archiveFd, packed (else stored, with
    // their CRC), decoded into length bytes; outFd is the output file, -1
    // to throw the bytes away.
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
    };

    // What stopped a worker short: the archive could not be read, the
    // output file could not be written, or the disk was full.
    enum class Failure { none, read, write, full };

    struct Outcome {
        bool intact;  // decoded whole, its check value right
        Failure failure;
        // Anything else that went wrong in the worker, for the main thread
        // to raise at the member's turn.
        std::exception_ptr thrown;
        uint32_t crc32 = 0;  // of the decoded bytes, when the job asked
    };

    // Makes up to workers workers, each with its decoder, its streams and
    // its thread, as many as memory holds and the host will start (perhaps
    // none, see workers()); their buffers are wiped on release with wipe.
    UnpackPool(int workers, bool wipe);
    ~UnpackPool();
    UnpackPool(const UnpackPool &) = delete;
    UnpackPool &operator=(const UnpackPool &) = delete;

    // The most members in flight: enough that a long member at the head
    // leaves no worker idle, few enough that the output files each holds
    // open stay well within the handles a process gets.
    int limit() const { return std::min(32 * workers(), MAX_IN_FLIGHT); }
    int workers() const { return static_cast<int>(workers_.size()); }
    int inFlight() const { return static_cast<int>(slots_.size()); }

    // Hands a member over (there is room for it, and a worker).
    void submit(const Job &job);
    // Waits for the oldest member in flight and takes its outcome. An
    // interrupt while waiting ends the run, the member still in flight.
    Outcome takeOldest();
    // Cuts short what is being decoded and stops the workers; the members
    // in flight are forgotten. The next member starts them again.
    void stop();

private:
    struct Worker;
    struct Slot {
        Job job;
        Outcome outcome;
        bool done;
    };

    bool startThread(Worker &worker);
    void restart();
    void work(Worker &worker);
    Outcome decode(Worker &worker, const Job &job);

    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
    // The members in flight in archive order, and those no worker took yet.
    std::deque<Slot> slots_;
    std::deque<Slot *> waiting_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    bool stopping_ = false;
    // Set by stop(): the workers' reads and writes end at once.
    std::atomic<bool> cut_{false};
};

}  // namespace quirn
