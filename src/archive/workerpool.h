// The threads that pack and decode members side by side, and their queue:
// the pipelines of packing and of extraction each give the pool their
// worker body and keep their own order of turns; the pool starts the
// threads, hands them the tasks oldest first, lets the run's thread wait
// for a task while it watches for an interrupt, and stops and joins them.
//
// Workers are born with every signal held back, which they keep: interrupts
// reach the run's thread alone. A worker is made only while memory holds one
// more and the host starts its thread; when either refuses, the pool keeps
// the workers it has, and a pipeline without any does its work in place.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quirn {

class WorkerPool {
public:
    // A piece of work; a pipeline's members derive from it.
    struct Task {
        // The task may take a second thread for itself when one is spare:
        // no other task waits, and the tasks under way beside it, with the
        // spare threads they took, are fewer than the capacity.
        bool mayShare = false;
        // Set as a worker takes it: a spare thread is its own meanwhile.
        bool shared = false;
        // Set, under the pool's lock, once its worker is through with it.
        bool done = false;
    };
    using Body = std::function<void(Task &)>;

    WorkerPool() = default;
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // The most workers the pool makes: the run's number, fewer once memory
    // or the host refused one.
    void setCapacity(int workers);
    int capacity();
    int workers() const { return static_cast<int>(threads_.size()); }

    // Whether another worker may be made: fewer than the capacity, and
    // memory holds one more; when it does not, the capacity becomes the
    // number made.
    bool roomForAnother();
    // Starts another worker's thread running body with every signal held;
    // false (the capacity then the number made) when the host refuses it.
    bool start(Body body);
    // A task waits that no worker has taken.
    bool backlog();

    // Hands a task to the workers, behind those given before.
    void submit(Task &task);
    bool isDone(Task &task);
    // Waits until the task is done, acting on an interrupt meanwhile (which
    // ends the run with the task still under way); whileWaiting, when
    // given, is called every time the wait looks at the interrupt.
    void waitFor(Task &task, const std::function<void()> &whileWaiting = {});
    // Drops the tasks no worker took, tells the workers to cut short what
    // they do (cancelled()), and joins them: the pool has no workers after.
    void stop();
    // Read by the workers as they go: the pool is stopping.
    const std::atomic<bool> &cancelled() const { return cancelled_; }

    // The most members a pipeline keeps in flight: perWorker for each
    // worker and at most most in all, and within the handles a process may
    // hold open, each member holding at most two and the run keeping some
    // for its own files.
    static int inFlightLimit(int workers, int perWorker, int most);

private:
    void work(const Body &body);
    void keepWorkersMade();

    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable taskReady_;
    std::condition_variable taskDone_;
    // Under lock_: the tasks no worker took yet, the capacity, the tasks
    // under way and the spare threads they took.
    std::deque<Task *> queue_;
    int capacity_ = 0;
    int busy_ = 0;
    int sharing_ = 0;
    bool stopping_ = false;
    std::atomic<bool> cancelled_{false};
};

}  // namespace quirn
