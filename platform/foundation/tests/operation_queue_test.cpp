/*
 * Exercises an operation queue: its width, start order, dependencies, cancellation, counting and
 * choice of starting thread. Three helper operations give the tests control over when work ends:
 * one finishes on request, one finishes on cancel while its start is still blocked, and one
 * records the thread it started on. Tests usually poll an atomic flag until an operation has
 * reached a known point, then finish or cancel it and compare what the queue reports. Operations
 * left unfinished would keep waitUntilAllOperationsAreFinished from returning, so each test
 * completes, releases or cancels what it holds back.
 */
#include "tessra/foundation/OperationQueue.h"
#include "tessra/foundation/QueueLabel.h"
#include "tessra/foundation/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace tessra::foundation;
using namespace std::chrono_literals;

namespace {

// Finishes only when told to, like a transfer waiting for its callback.
class ManualOperation final : public Operation {
public:
    // Returning true means that the end of main does not finish the operation; it stays executing
    // until complete is called.
    bool isAsynchronous() const override { return true; }
    void complete() { finish(); }
    // Atomic because main sets it on a queue thread while the test polls it.
    std::atomic<bool> started { false };

protected:
    void main() override { started = true; }
};

// Finishes as soon as it is cancelled, while start() still unwinds.
class UnwindingOperation final : public Operation {
public:
    Semaphore release { 0 };
    std::atomic<bool> unwound { false };
    void cancel() override
    {
        // The base call comes first so that the operation is already marked cancelled. If it has
        // not started yet, finishing is left to start, which sees the mark.
        Operation::cancel();
        if (isExecuting()) {
            finish();
        }
    }
    void start() override
    {
        // Cancelled before it began: finishes without executing, and unwound stays false on this
        // path.
        if (isCancelled()) {
            finish();
            return;
        }
        markExecuting();
        // Blocks the starting thread until the test signals, which keeps start on the stack after
        // a cancel has already finished the operation.
        release.wait();
        // After a cancel during the wait this is the second finish.
        finish();
        // Set last, so a test that sees it knows that start is past its wait and its finish.
        unwound = true;
    }
};

// Tells the thread it started on; finishes in its start when asked to.
class ThreadRecordingOperation final : public Operation {
public:
    explicit ThreadRecordingOperation(bool finishesInStart)
        : m_finishesInStart(finishesInStart)
    {
    }
    bool isAsynchronous() const override { return true; }
    void complete() { finish(); }
    std::atomic<bool> started { false };
    // Not atomic: read it only after started has been seen as true, since main writes it before
    // setting that flag.
    std::thread::id startedOn;

protected:
    void main() override
    {
        startedOn = std::this_thread::get_id();
        started = true;
        if (m_finishesInStart) {
            finish();
        }
    }

private:
    const bool m_finishesInStart;
};

// Polls the condition every millisecond and gives up after ten seconds, so an operation that never
// starts fails the test instead of hanging it. The condition is tested before the deadline and may
// therefore run many times.
bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

// A queue of width 1 holds three operations, so finishing the first frees the place for the
// second. The second may start inside that finish only if the option is set and the finisher is
// not the main thread. As it finishes within its own start, the third would be next in a chain on
// the same thread, and has to go elsewhere.
TEST(OperationQueue, StartsOnTheFinishingThreadOnlyWhenAskedAndNeverInAChain)
{
    struct Case {
        bool asked;
        bool finishOnMainThread;
        bool secondStartsOnFinisher;
    };
    for (const Case& c : { Case { false, false, false }, Case { true, false, true }, Case { true, true, false } }) {
        SCOPED_TRACE(testing::Message() << "asked " << c.asked << ", finished on the main thread " << c.finishOnMainThread);
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(1);
        queue.setStartsOnFinishingThread(c.asked);
        auto first = std::make_shared<ThreadRecordingOperation>(false);
        auto second = std::make_shared<ThreadRecordingOperation>(true); // its finish frees the place again
        auto third = std::make_shared<ThreadRecordingOperation>(false);
        for (const auto& operation : { first, second, third }) {
            queue.addOperation(operation);
        }
        ASSERT_TRUE(eventually([&] { return first->started.load(); }));
        std::thread::id finisher;
        bool secondStartedInsideFinish = false;
        const auto finishFirst = [&] {
            finisher = std::this_thread::get_id();
            first->complete();
            // Sampled as soon as complete returns. It is checked only in the case where the
            // finisher starts the second; in the others a pool thread may or may not have got that
            // far.
            secondStartedInsideFinish = second->started;
        };
        // Kept alive to the end, so that no pool worker takes its identifier.
        Semaphore finished { 0 };
        Semaphore release { 0 };
        std::thread finishingThread;
        if (c.finishOnMainThread) {
            finishFirst();
        } else {
            finishingThread = std::thread([&] {
                finishFirst();
                finished.signal();
                release.wait();
            });
            // Waits until the finisher has stored its thread id and the sampled flag, which are
            // plain variables.
            finished.wait();
        }
        EXPECT_TRUE(eventually([&] { return third->started.load(); }));
        // At width 1 the third can start only after the second has finished, so startedOn is
        // already written here.
        EXPECT_EQ(second->startedOn == finisher, c.secondStartsOnFinisher);
        if (c.secondStartsOnFinisher) {
            EXPECT_TRUE(secondStartedInsideFinish) << "started before the finish returned";
        }
        // The second finished inside its own start: the third goes to the pool.
        EXPECT_NE(third->startedOn, finisher);
        // The third finishes only on request; without this call the wait below would not return.
        third->complete();
        queue.waitUntilAllOperationsAreFinished();
        // False when the main thread did the finishing, as no thread was created then.
        if (finishingThread.joinable()) {
            release.signal();
            finishingThread.join();
        }
    }
}

TEST(OperationQueue, WidthIsNeverExceeded)
{
    for (const int width : { 1, 3 }) {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(width);
        std::atomic<int> running { 0 };
        std::atomic<int> peak { 0 };
        std::mutex orderMutex;
        std::vector<int> order;
        for (int i = 0; i < 24; ++i) {
            queue.addOperation([&, i] {
                const int now = ++running;
                int seen = peak.load();
                // Raises peak to the highest number seen running. A failed exchange reloads seen:
                // with now 2 and seen 1, another thread storing 3 first makes seen 3, and the loop
                // ends without lowering the peak.
                while (now > seen && !peak.compare_exchange_weak(seen, now)) { }
                {
                    std::lock_guard lock(orderMutex);
                    order.push_back(i);
                }
                // Holds the place for a moment, so that operations running beyond the width would
                // overlap and show up in peak.
                std::this_thread::sleep_for(2ms);
                --running;
            });
        }
        queue.waitUntilAllOperationsAreFinished();
        // Only the upper bound is required; a busy machine may never reach the full width.
        EXPECT_LE(peak.load(), width);
        ASSERT_EQ(order.size(), 24U);
        if (width == 1) {
            for (int i = 0; i < 24; ++i) {
                EXPECT_EQ(order[i], i) << "a queue of width 1 runs operations in the order added";
            }
        }
        EXPECT_EQ(queue.operationCount(), 0U);
    }
}

TEST(OperationQueue, AsynchronousOperationFinishesWhenItSaysSo)
{
    OperationQueue queue(QStringLiteral("test.ops"));
    auto operation = std::make_shared<ManualOperation>();
    std::vector<Operation::State> states;
    auto token = operation->observeState([&](Operation::State, Operation::State state) { states.push_back(state); });
    queue.addOperation(operation);
    while (!operation->started) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_EQ(queue.operationCount(), 1U);

    std::atomic<bool> drained { false };
    std::thread waiter([&] {
        queue.waitUntilAllOperationsAreFinished();
        drained = true;
    });
    // Gives the waiter time to return too early. The pause can only expose a wrong result, as a
    // late waiter leaves drained false as well.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(drained.load());
    operation->complete();
    operation->complete(); // counted once
    waiter.join();
    EXPECT_TRUE(operation->isFinished());
    // Two calls to complete still give a single change to Finished.
    EXPECT_EQ(states, (std::vector<Operation::State> { Operation::State::Executing, Operation::State::Finished }));
}

TEST(OperationQueue, CancelAllFinishesPendingOperationsWithoutRunningThem)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    auto blocker = std::make_shared<UnwindingOperation>();
    queue.addOperation(blocker);
    std::atomic<int> ran { 0 };
    std::vector<std::shared_ptr<Operation>> pending;
    for (int i = 0; i < 5; ++i) {
        pending.push_back(queue.addOperation([&] { ++ran; }));
    }
    // The cancel must find the blocker executing. Cancelled earlier, it would finish at the top of
    // start, never set unwound, and the last loop of this test would not end.
    while (!blocker->isExecuting()) {
        std::this_thread::sleep_for(1ms);
    }
    queue.cancelAllOperations();
    // The cancelled executing operation counts as finished at once, while its start() still waits.
    queue.waitUntilAllOperationsAreFinished();
    // Shows that the wait returned while the blocker's start was still held on its semaphore.
    EXPECT_FALSE(blocker->unwound.load());
    EXPECT_EQ(ran.load(), 0);
    for (const auto& operation : pending) {
        EXPECT_TRUE(operation->isCancelled());
        EXPECT_TRUE(operation->isFinished());
    }
    // Lets start run to its end; the loop then waits for it before the queue goes out of scope.
    blocker->release.signal();
    while (!blocker->unwound) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST(OperationQueue, DependenciesHoldAnOperationBackUntilTheyFinish)
{
    OperationQueue queue;
    auto first = std::make_shared<ManualOperation>();
    auto second = std::make_shared<BlockOperation>([] {});
    second->addDependency(first);
    // The dependent operation is added first, so only the dependency can hold it back, not its
    // place in the queue.
    queue.addOperation(second);
    queue.addOperation(first);
    while (!first->started) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(second->isExecuting() || second->isFinished());
    EXPECT_FALSE(second->isReady());
    first->complete();
    second->waitUntilFinished();
    EXPECT_TRUE(second->isFinished());
    EXPECT_FALSE(queue.addOperation(second)) << "a finished operation cannot be added again";
}

TEST(OperationQueue, OperationCountIsObservableAndEndsAtZero)
{
    OperationQueue queue;
    std::mutex mutex;
    std::vector<std::size_t> counts;
    auto token = queue.observeOperationCount([&](std::size_t, std::size_t count) {
        std::lock_guard lock(mutex);
        counts.push_back(count);
    });
    Semaphore gate(0);
    for (int i = 0; i < 3; ++i) {
        // Each block waits at the gate, so no operation can finish and lower the count while the
        // others are being added.
        queue.addOperation([&] { gate.wait(); });
    }
    {
        std::lock_guard lock(mutex);
        // Every addition must have been reported by the time addOperation returns, as nothing
        // waits for the reports here.
        EXPECT_EQ(counts, (std::vector<std::size_t> { 1, 2, 3 }));
    }
    // One signal for each waiting block; with fewer, the wait below would never return.
    for (int i = 0; i < 3; ++i) {
        gate.signal();
    }
    queue.waitUntilAllOperationsAreFinished();
    // The last report may come just after the wait returns.
    for (int i = 0; i < 1000; ++i) {
        std::lock_guard lock(mutex);
        if (counts.back() == 0) {
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(counts.back(), 0U);
}

TEST(OperationQueue, OperationsRunUnderTheQueueName)
{
    OperationQueue queue(QStringLiteral("QRVMetadataOperationManager"));
    QString label;
    auto operation = queue.addOperation([&] { label = currentQueueLabel(); });
    // Has to come before label is read, since the operation writes it on another thread.
    operation->waitUntilFinished();
    EXPECT_EQ(label, QStringLiteral("QRVMetadataOperationManager"));
    queue.waitUntilAllOperationsAreFinished(); // returns at once on an empty queue
}
