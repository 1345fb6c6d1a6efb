/*
 * Runs tasks on a set of threads fed from one queue. A task goes from submit to the queue, is
 * taken and run in work, and is then marked done for waitFor; one lock guards the queue and the
 * counts, with one condition for new tasks and another for finished ones. The queue holds bare
 * pointers, so a task must stay in place until it is done or stop has returned. The thread list is
 * used without the lock and belongs to the run's thread.
 */
#include "archive/workerpool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "system/error.h"
#include "system/posix.h"
#include "system/workerhost.h"

namespace quirn {

namespace {

// How often the run's thread, waiting for a task, looks for an interrupt.
constexpr auto BREAK_CHECK_INTERVAL = std::chrono::milliseconds(50);

// The handles of a member in flight (its file and a scratch file, or its
// output file and its directory's), and those the run keeps for its own.
constexpr int HANDLES_PER_MEMBER = 2;
constexpr int RUN_HANDLES = 16;

}  // namespace

WorkerPool::~WorkerPool()
{
    stop();
}

void WorkerPool::setCapacity(int workers)
{
    const std::lock_guard<std::mutex> hold(lock_);
    capacity_ = std::max(workers, 0);
}

int WorkerPool::capacity()
{
    const std::lock_guard<std::mutex> hold(lock_);
    return capacity_;
}

// The workers read the capacity under the lock, to know whether a thread
// is spare.
void WorkerPool::keepWorkersMade()
{
    // Lowering the capacity to the number made also ends further attempts by roomForAnother.
    const std::lock_guard<std::mutex> hold(lock_);
    capacity_ = workers();
}

bool WorkerPool::roomForAnother()
{
    if (workers() >= capacity())
        return false;
    if (roomForWorker())
        return true;
    keepWorkersMade();
    return false;
}

bool WorkerPool::start(Body body)
{
    // Lives until the thread is created, because a new thread inherits the signal mask of its
    // creator.
    const SignalsHeld held;
    try {
        threads_.emplace_back([this, body = std::move(body)] { work(body); });
    } catch (const std::system_error &) {
        keepWorkersMade();
        return false;
    }
    return true;
}

bool WorkerPool::backlog()
{
    const std::lock_guard<std::mutex> hold(lock_);
    return !queue_.empty();
}

void WorkerPool::work(const Body &body)
{
    for (;;) {
        Task *task;
        {
            std::unique_lock<std::mutex> hold(lock_);
            taskReady_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
            // Tested before the queue, so that no task is begun once a stop is under way.
            if (stopping_)
                return;
            task = queue_.front();
            queue_.pop_front();
            task->shared = task->mayShare && queue_.empty() && busy_ + sharing_ < capacity_;
            busy_++;
            sharing_ += task->shared ? 1 : 0;
        }
        // Runs without the lock, so other workers go on. An exception leaving the body would
        // terminate the process.
        body(*task);
        {
            const std::lock_guard<std::mutex> hold(lock_);
            // The task is last touched under this lock: once its owner sees done, it may destroy
            // the task.
            task->done = true;
            busy_--;
            sharing_ -= task->shared ? 1 : 0;
        }
        taskDone_.notify_all();
    }
}

void WorkerPool::submit(Task &task)
{
    {
        const std::lock_guard<std::mutex> hold(lock_);
        task.done = false;
        queue_.push_back(&task);
    }
    taskReady_.notify_one();
}

bool WorkerPool::isDone(Task &task)
{
    const std::lock_guard<std::mutex> hold(lock_);
    return task.done;
}

void WorkerPool::waitFor(Task &task, const std::function<void()> &whileWaiting)
{
    std::unique_lock<std::mutex> hold(lock_);
    while (!task.done) {
        taskDone_.wait_for(hold, BREAK_CHECK_INTERVAL);
        // Released because the callback may call backlog or isDone, which take the same lock.
        hold.unlock();
        checkBreak();
        if (whileWaiting)
            whileWaiting();
        hold.lock();
    }
}

void WorkerPool::stop()
{
    cancelled_.store(true, std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        queue_.clear();
    }
    taskReady_.notify_all();
    // Joined without the lock, which the workers need to finish.
    for (std::thread &thread : threads_)
        thread.join();
    threads_.clear();
    const std::lock_guard<std::mutex> hold(lock_);
    // Reset only after the joins, so that the pool can start workers again.
    stopping_ = false;
    busy_ = 0;
    sharing_ = 0;
    cancelled_.store(false, std::memory_order_relaxed);
}

int WorkerPool::inFlightLimit(int workers, int perWorker, int most)
{
    const int handles = (hopenFileLimit() - RUN_HANDLES) / HANDLES_PER_MEMBER;
    // With 4 workers at 32 each, most 256 and 256 handles, (256 - 16) / 2 = 120 wins over 128. The
    // result is at least 1, even without workers.
    return std::max(1, std::min({perWorker * workers, most, handles}));
}

}  // namespace quirn
