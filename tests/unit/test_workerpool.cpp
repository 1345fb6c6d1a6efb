#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <thread>
#include <vector>

#include "archive/workerpool.h"
#include "system/error.h"
#include "testutil.h"

namespace quirn {
namespace {

// A task that runs until it is let go or the pool stops, and counts its
// runs.
struct GatedTask : WorkerPool::Task {
    std::atomic<bool> open{false};
    std::atomic<int> runs{0};
};

void runGated(WorkerPool &pool, WorkerPool::Task &task)
{
    auto &gated = static_cast<GatedTask &>(task);
    gated.runs++;
    while (!gated.open.load() && !pool.cancelled().load())
        std::this_thread::yield();
}

void startWorkers(WorkerPool &pool, int count)
{
    pool.setCapacity(count);
    while (pool.roomForAnother())
        ASSERT_TRUE(pool.start([&pool](WorkerPool::Task &task) { runGated(pool, task); }));
    ASSERT_EQ(pool.workers(), count);
}

// The tasks are taken in turn whichever ends first: each is waited for in
// the order given, each run once; the pool then takes tasks again.
TEST(WorkerPool, TasksWaitedForInOrderWhicheverEndsFirst)
{
    WorkerPool pool;
    startWorkers(pool, 3);
    std::deque<GatedTask> tasks(7);
    for (GatedTask &task : tasks)
        pool.submit(task);
    for (auto task = tasks.rbegin(); task != tasks.rend(); ++task)
        task->open = true;
    for (GatedTask &task : tasks) {
        pool.waitFor(task);
        EXPECT_TRUE(pool.isDone(task));
        EXPECT_EQ(task.runs.load(), 1);
    }
    EXPECT_FALSE(pool.backlog());
}

// An interrupt while the run's thread waits ends the run with the task
// still under way; stopping then cuts it short, drops the tasks no worker
// took, and joins the workers.
TEST(WorkerPool, InterruptWhileWaitingThenStop)
{
    WorkerPool pool;
    startWorkers(pool, 1);
    GatedTask running;
    GatedTask queued;
    pool.submit(running);
    pool.submit(queued);
    while (running.runs.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(pool.backlog());
    progBreak(SIGINT);
    const test::RunResult result = test::runCaptured([&] { pool.waitFor(running); });
    EXPECT_EQ(result.exitLevel, 9);
    EXPECT_FALSE(pool.isDone(running));
    pool.stop();
    EXPECT_EQ(pool.workers(), 0);
    EXPECT_EQ(queued.runs.load(), 0);
    EXPECT_FALSE(pool.isDone(queued));
    EXPECT_FALSE(pool.cancelled().load());
}

// A task that may share takes a spare thread only when no other task waits
// and the tasks under way beside it, with the spare threads they took, are
// fewer than the capacity.
TEST(WorkerPool, SpareThreadOnlyWithinTheCapacity)
{
    for (const int capacity : {2, 3}) {
        WorkerPool pool;
        startWorkers(pool, 2);
        pool.setCapacity(capacity);
        GatedTask first;
        GatedTask second;
        first.mayShare = second.mayShare = true;
        second.open = true;
        pool.submit(first);
        while (first.runs.load() == 0)
            std::this_thread::yield();
        pool.submit(second);
        pool.waitFor(second);
        first.open = true;
        pool.waitFor(first);
        EXPECT_TRUE(first.shared) << capacity;
        EXPECT_EQ(second.shared, capacity == 3) << capacity;
    }
}

}  // namespace
}  // namespace quirn
