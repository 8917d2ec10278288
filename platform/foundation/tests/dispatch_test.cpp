/*
 * Exercises queues, the worker pool, groups, semaphores and run-once blocks with real threads.
 * Tasks record what they saw in locals captured by reference, and the test reads these after a
 * sync, a group wait, a join or a run of the event loop has ordered the writes before the read.
 * Main-queue tasks posted from other threads need the event loop, so those tests pump events until
 * a condition holds. Where a wrong result would be a deadlock, tasks are made to wait for one
 * another.
 */
#include "tessra/foundation/DispatchGroup.h"
#include "tessra/foundation/DispatchQueue.h"
#include "tessra/foundation/ElasticPool.h"
#include "tessra/foundation/Once.h"
#include "tessra/foundation/QueueLabel.h"
#include "tessra/foundation/Semaphore.h"
#include "tessra/testing/EventLoop.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

using namespace tessra::foundation;
using namespace std::chrono_literals;

namespace {

// Tracks how many tasks run at once.
struct Concurrency {
    std::atomic<int> now { 0 };
    std::atomic<int> peak { 0 };
    void enter()
    {
        const int value = ++now;
        int seen = peak.load();
        // Raises the peak to this thread's value unless a higher one is there. A failed exchange
        // reloads seen, so a thread with value 2 that finds 3 stored leaves the loop without
        // writing.
        while (value > seen && !peak.compare_exchange_weak(seen, value)) { }
    }
    void leave() { --now; }
};

} // namespace

TEST(DispatchQueue, SerialQueueRunsTasksOneAtATimeInSubmissionOrder)
{
    DispatchQueue queue(QStringLiteral("test.serial"));
    // Needs no lock: the serial queue keeps the appends apart, and the sync below puts them before
    // the reads.
    std::vector<int> order;
    Concurrency concurrency;
    for (int i = 0; i < 500; ++i) {
        queue.async([&, i] {
            concurrency.enter();
            order.push_back(i);
            concurrency.leave();
        });
    }
    queue.sync([] {});
    ASSERT_EQ(order.size(), 500U);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(order[i], i);
    }
    EXPECT_EQ(concurrency.peak.load(), 1);
}

TEST(DispatchQueue, SyncRunsBehindEarlierTasksAndReturnsTheResult)
{
    DispatchQueue queue(QStringLiteral("test.sync"));
    std::vector<int> list;
    queue.async([&] {
        // Keeps the first task busy while sync is called. A sync that overtook it would return 0
        // instead of 1.
        std::this_thread::sleep_for(20ms);
        list.push_back(1);
    });
    const auto size = queue.sync([&] { return list.size(); });
    EXPECT_EQ(size, 1U);
}

TEST(DispatchQueue, SyncFromTheSameQueueRunsInlineAlsoThroughNestedQueues)
{
    DispatchQueue a(QStringLiteral("test.a"));
    DispatchQueue b(QStringLiteral("test.b"));
    std::vector<QString> labels;
    a.sync([&] {
        // The calling thread is already inside a task of this queue, so waiting for a turn would
        // wait for itself. The call has to run inline.
        a.sync([&] { labels.push_back(currentQueueLabel()); });
        b.sync([&] {
            labels.push_back(currentQueueLabel());
            // The innermost queue is now b, but a is still held further out on the same call
            // chain. Checking just the innermost queue would make this call wait for the outer
            // task, which cannot end before it.
            a.sync([&] { labels.push_back(currentQueueLabel()); });
            EXPECT_TRUE(a.isCurrent());
            EXPECT_TRUE(b.isCurrent());
        });
        // Back in the outer task, the label has to be test.a again, which gives the fourth entry
        // after a, b, a.
        labels.push_back(currentQueueLabel());
    });
    EXPECT_EQ(labels, (std::vector<QString> { "test.a", "test.b", "test.a", "test.a" }));
    EXPECT_FALSE(a.isCurrent());
}

TEST(DispatchQueue, LabelsNameTheQueueOfTheRunningTask)
{
    EXPECT_EQ(currentQueueLabel(), QStringLiteral("main"));
    DispatchQueue queue(QStringLiteral("UploadJobQueue.serialQueue"));
    EXPECT_EQ(queue.sync([] { return currentQueueLabel(); }), QStringLiteral("UploadJobQueue.serialQueue"));

    DispatchGroup group;
    // A plain string is enough, because group.wait() returns after the task that writes it has
    // finished.
    QString poolLabel;
    group.async(globalQueue(), [&] { poolLabel = currentQueueLabel(); });
    group.wait();
    EXPECT_EQ(poolLabel, QStringLiteral("global"));

    QString foreignLabel = QStringLiteral("unset");
    // This thread runs no queue task, so its label is empty. The "unset" start value shows that
    // the assignment took place.
    std::thread([&] { foreignLabel = currentQueueLabel(); }).join();
    EXPECT_TRUE(foreignLabel.isEmpty());
}

TEST(DispatchQueue, ConcurrentQueueRunsTasksSideBySideAndBarriersAlone)
{
    DispatchQueue queue(QStringLiteral("test.concurrent"), QueueKind::Concurrent);
    // Two tasks that wait for each other finish only if they run together.
    std::latch bothRunning(2);
    DispatchGroup group;
    for (int i = 0; i < 2; ++i) {
        group.async(queue, [&] { bothRunning.arrive_and_wait(); });
    }
    group.wait();

    Concurrency concurrency;
    std::atomic<int> readersBefore { 0 };
    std::atomic<int> readersAfter { 0 };
    int seenByBarrier = -1;
    bool barrierAlone = false;
    for (int i = 0; i < 4; ++i) {
        queue.async([&] {
            concurrency.enter();
            // Keeps the readers in flight while the barrier is submitted, so one that did not wait
            // for them would be likely to find some still running.
            std::this_thread::sleep_for(5ms);
            ++readersBefore;
            concurrency.leave();
        });
    }
    queue.asyncBarrier([&] {
        barrierAlone = concurrency.now.load() == 0;
        // Packs both counts into one number, earlier readers as tens and later ones as units. Four
        // before and none after give 40; a later reader that slipped in front would give 41.
        seenByBarrier = readersBefore.load() * 10 + readersAfter.load();
    });
    for (int i = 0; i < 4; ++i) {
        queue.async([&] { ++readersAfter; });
    }
    // A barrier also waits for the four later readers, so their count is final and the captured
    // locals are still alive while they run.
    queue.syncBarrier([] {});
    EXPECT_TRUE(barrierAlone);
    EXPECT_EQ(seenByBarrier, 40);
    EXPECT_EQ(readersAfter.load(), 4);
}

TEST(MainQueue, TasksPostedFromOtherThreadsRunOnTheMainThreadInOrder)
{
    // Both the tasks and the condition that reads the size run on the main thread, so the vector
    // needs no lock.
    std::vector<int> order;
    std::atomic<bool> allOnMain { true };
    std::thread poster([&] {
        for (int i = 0; i < 20; ++i) {
            mainQueue().async([&, i] {
                allOnMain = allOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
                order.push_back(i);
            });
        }
    });
    // The join can come before the event loop runs, because async() returns without waiting for
    // its task.
    poster.join();
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return order.size() == 20; }));
    EXPECT_TRUE(allOnMain.load());
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(MainQueue, SyncFromAWorkerWaitsForTheEventLoop)
{
    std::atomic<bool> ranOnMain { false };
    std::atomic<bool> returned { false };
    std::thread worker([&] {
        mainQueue().sync([&] { ranOnMain = isMainThread(); });
        returned = true;
    });
    // The worker is blocked in sync() until the main thread processes events. Joining it first
    // would leave both threads waiting for each other.
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain.load());
}

TEST(MainQueue, SyncBackToTheMainQueueFromATaskTheMainThreadWaitsForDoesNotDeadlock)
{
    DispatchQueue queue(QStringLiteral("test.back-to-main"));
    bool ranOnMainThread = false;
    // The main thread is blocked in the outer sync, so its event loop cannot pick up the inner
    // task. The inner call must complete without the loop and still count as being on the main
    // queue.
    queue.sync([&] { mainQueue().sync([&] { ranOnMainThread = mainQueue().isCurrent(); }); });
    EXPECT_TRUE(ranOnMainThread);
}

TEST(ElasticPool, GrowsWhenEveryWorkerBlocksInAKitWait)
{
    auto limits = ElasticPool::defaultLimits();
    limits.runningWorkers = 3;
    limits.stallInterval = 1h; // only the kit's own blocking notice may grow the pool here
    ElasticPool pool(QStringLiteral("test.pool"), limits);
    // N + 1 tasks each wait until all of them have started: a fixed pool of N deadlocks.
    const int tasks = static_cast<int>(limits.runningWorkers) + 1;
    Semaphore arrived(0);
    Semaphore release(0);
    DispatchGroup group;
    for (int i = 0; i < tasks; ++i) {
        group.async(pool, [&] {
            arrived.signal();
            release.wait();
        });
    }
    for (int i = 0; i < tasks; ++i) {
        // With three running workers there are four tasks, and each stays blocked on release after
        // it has signalled. The fourth signal can therefore arrive only if the pool has started
        // another worker.
        ASSERT_TRUE(arrived.waitFor(10s));
    }
    for (int i = 0; i < tasks; ++i) {
        release.signal();
    }
    EXPECT_TRUE(group.waitFor(10s));
    EXPECT_GE(pool.workerCount(), static_cast<std::size_t>(tasks));
}

TEST(ElasticPool, GrowsWhenEveryWorkerBlocksInAForeignWait)
{
    auto limits = ElasticPool::defaultLimits();
    limits.runningWorkers = 2;
    // A std::latch gives the pool no notice that a worker is blocked. The short stall interval is
    // what lets it notice that two workers are stuck and start a third for the last task.
    limits.stallInterval = 5ms;
    ElasticPool pool(QStringLiteral("test.pool"), limits);
    const int tasks = static_cast<int>(limits.runningWorkers) + 1;
    std::latch everyoneThere(tasks);
    DispatchGroup group;
    for (int i = 0; i < tasks; ++i) {
        group.async(pool, [&] { everyoneThere.arrive_and_wait(); });
    }
    EXPECT_TRUE(group.waitFor(10s));
}

TEST(ElasticPool, KeepsToItsRunningWorkersWhileNoneBlocks)
{
    auto limits = ElasticPool::defaultLimits();
    limits.runningWorkers = 2;
    // With the stall check an hour away and no task blocking, the pool has no reason to exceed its
    // two workers, however many tasks are queued.
    limits.stallInterval = 1h;
    ElasticPool pool(QStringLiteral("test.pool"), limits);
    std::atomic<int> done { 0 };
    for (int i = 0; i < 200; ++i) {
        pool.post([&] { ++done; });
    }
    DispatchGroup group;
    group.async(pool, [] {});
    group.wait();
    EXPECT_LE(pool.workerCount(), 2U);
}

TEST(DispatchGroup, NotifyRunsAfterEveryMemberAndWaitReturns)
{
    DispatchGroup group;
    std::atomic<int> finished { 0 };
    for (int i = 0; i < 10; ++i) {
        group.async(globalQueue(), [&] {
            std::this_thread::sleep_for(1ms);
            ++finished;
        });
    }
    // Starts at -1 so that a notify that did not run differs from one that ran too early and saw
    // fewer than ten.
    std::atomic<int> seenByNotify { -1 };
    DispatchQueue queue(QStringLiteral("test.notify"));
    group.notify(queue, [&] { seenByNotify = finished.load(); });
    group.wait();
    queue.sync([] {}); // notify is posted when the last member leaves
    EXPECT_EQ(finished.load(), 10);
    EXPECT_EQ(seenByNotify.load(), 10);
    EXPECT_FALSE(group.leave()) << "a leave without an enter is refused";
}

TEST(Semaphore, SignalWakesAWaiterAcrossThreads)
{
    Semaphore semaphore(0);
    std::atomic<bool> woke { false };
    std::thread waiter([&] {
        semaphore.wait();
        woke = true;
    });
    // The signal may come before the waiter waits. The semaphore keeps it as a count, so either
    // order lets the thread through.
    semaphore.signal();
    waiter.join();
    EXPECT_TRUE(woke.load());
    // An initial count of 2 admits two waits without blocking. The third finds 0 and, with a zero
    // timeout, gives up at once.
    Semaphore two(2);
    EXPECT_TRUE(two.waitFor(0s));
    EXPECT_TRUE(two.waitFor(0s));
    EXPECT_FALSE(two.waitFor(0s));
}

TEST(Once, RunsItsBlockOnceAcrossThreads)
{
    Once once;
    std::atomic<int> runs { 0 };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The threads share once and runs by reference, so they are joined before the check and
        // before either goes out of scope.
        threads.emplace_back([&] { once.call([&] { ++runs; }); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(once.hasRun());
}
