/*
 * Verifies a tree of progress objects in which each child stands for a number of its parent's
 * units. An unfinished child adds its fraction of those units to the parent's fraction; once
 * finished, it adds them to the parent's completed count and is detached. Changes travel up to the
 * root and its observers, while cancellation travels down to the descendants. Other tests cover
 * replacing a child, refused attachments, stored kinds and user info, and updates from several
 * threads.
 */
#include "tessra/foundation/Progress.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tessra::foundation;

TEST(Progress, FractionFoldsChildrenInByTheirPendingUnits)
{
    auto job = Progress::create(10);
    auto part = Progress::create(100);
    ASSERT_TRUE(job->addChild(part, 4));
    part->setCompletedUnitCount(50);
    // Half of the child, worth 4 of 10 units, gives 0.5 * 4 / 10 = 0.2. The parent's own 2 units
    // then add 2 / 10, which makes 0.4.
    EXPECT_DOUBLE_EQ(job->fractionCompleted(), 0.2);
    job->setCompletedUnitCount(2);
    EXPECT_DOUBLE_EQ(job->fractionCompleted(), 0.4);

    part->setCompletedUnitCount(100); // finishing adds the pending units to the parent
    // The parent's own 2 units plus the child's 4.
    EXPECT_EQ(job->completedUnitCount(), 6);
    EXPECT_DOUBLE_EQ(job->fractionCompleted(), 0.6);
    part->setCompletedUnitCount(0); // a finished child no longer counts
    EXPECT_DOUBLE_EQ(job->fractionCompleted(), 0.6);
    EXPECT_EQ(part->completedUnitCount(), 0);

    auto done = Progress::create(1);
    done->setCompletedUnitCount(1);
    // An already finished child is accepted and its units count at once: 6 + 4 = 10.
    job->addChild(done, 4);
    EXPECT_EQ(job->completedUnitCount(), 10);
    EXPECT_TRUE(job->isFinished());
}

TEST(Progress, GrandchildrenReachTheRootAndObserversSeeEveryChange)
{
    auto folder = Progress::create(2);
    auto file = Progress::create(4);
    auto task = Progress::create(1000);
    folder->addChild(file, 1);
    file->addChild(task, 4);
    std::vector<double> seen;
    auto token = folder->observeFractionCompleted([&](double, double fraction) { seen.push_back(fraction); });
    task->setCompletedUnitCount(500);
    task->setCompletedUnitCount(1000);
    // At 500 the task is half done, so file is at 0.5 and folder at 0.5 * 1 / 2 = 0.25. At 1000
    // both task and file finish, yet folder reports just once, with 0.5. These fractions are exact
    // in binary, so comparing doubles with == works.
    EXPECT_EQ(seen, (std::vector<double> { 0.25, 0.5 }));
    EXPECT_DOUBLE_EQ(folder->fractionCompleted(), 0.5);
}

// A job that starts its work over with a new progress keeps its place in the
// parent's count, while the old object no longer counts.
TEST(Progress, AReplacementTakesTheChildsPlaceAndItsPendingUnits)
{
    auto folder = Progress::create(10);
    auto first = Progress::create(100);
    ASSERT_TRUE(folder->addChild(first, 4));
    first->setCompletedUnitCount(50);
    auto second = Progress::create(100);
    second->setCompletedUnitCount(25);
    // Called on the new object with the old one as argument; the 4 pending units pass to the new
    // one.
    ASSERT_TRUE(second->replaceInParent(first));
    // The fraction follows the replacement's own count: 0.25 * 4 / 10 = 0.1, down from the 0.2
    // that first had reached.
    EXPECT_DOUBLE_EQ(folder->fractionCompleted(), 0.1);
    first->setCompletedUnitCount(100);
    EXPECT_DOUBLE_EQ(folder->fractionCompleted(), 0.1) << "the replaced one left the parent";
    second->setCompletedUnitCount(100);
    EXPECT_EQ(folder->completedUnitCount(), 4);

    auto orphan = Progress::create(1);
    auto finishedChild = Progress::create(1);
    EXPECT_FALSE(Progress::create(1)->replaceInParent(orphan)) << "no parent";
    EXPECT_FALSE(Progress::create(1)->replaceInParent(second)) << "finished: no longer a child";
    // Takes the 6 units still open, so that 4 + 6 = 10 can finish the folder below.
    ASSERT_TRUE(folder->addChild(finishedChild, 6));
    auto done = Progress::create(1);
    done->setCompletedUnitCount(1);
    ASSERT_TRUE(done->replaceInParent(finishedChild));
    EXPECT_TRUE(folder->isFinished()) << "a finished replacement adds its units at once";
    EXPECT_FALSE(done->replaceInParent(finishedChild)) << "attached once";
}

TEST(Progress, TotalOfZeroGivesZeroAndChildrenAreAttachedOnce)
{
    auto empty = Progress::create(0);
    empty->setCompletedUnitCount(5);
    // A total of zero never divides and never counts as finished, even with 5 completed units.
    EXPECT_DOUBLE_EQ(empty->fractionCompleted(), 0.0);
    EXPECT_FALSE(empty->isFinished());
    auto parent = Progress::create(1);
    auto other = Progress::create(1);
    auto child = Progress::create(1);
    // A progress cannot become its own child.
    EXPECT_FALSE(parent->addChild(parent, 1));
    EXPECT_TRUE(parent->addChild(child, 1));
    // The child already belongs to parent, and a second parent would count its work twice.
    EXPECT_FALSE(other->addChild(child, 1));
}

TEST(Progress, CancellationRunsHandlersAndCancelsTheTree)
{
    auto root = Progress::create(10);
    auto child = Progress::create(10);
    auto grandchild = Progress::create(10);
    root->addChild(child, 5);
    child->addChild(grandchild, 5);
    std::vector<std::string> calls;
    root->setCancellationHandler([&] { calls.emplace_back("root"); });
    // A caller wraps the handler it finds and puts it back afterwards.
    auto previous = root->cancellationHandler();
    // Captures previous by value, because the setter replaces the stored handler and the wrapper
    // still has to call the old one.
    root->setCancellationHandler([&, previous] {
        calls.emplace_back("wrapper");
        if (previous) {
            previous();
        }
    });
    grandchild->setCancellationHandler([&] { calls.emplace_back("grandchild"); });
    root->cancel();
    root->cancel(); // once only
    // An object's own handler runs before those of its descendants. The child has no handler, yet
    // the cancellation passes through it to the grandchild.
    EXPECT_EQ(calls, (std::vector<std::string> { "wrapper", "root", "grandchild" }));
    EXPECT_TRUE(child->isCancelled());
    EXPECT_TRUE(grandchild->isCancelled());

    auto late = Progress::create(1);
    root->addChild(late, 1);
    EXPECT_TRUE(late->isCancelled()) << "a child of a cancelled progress is cancelled at once";
    bool calledAtOnce = false;
    // On an already cancelled progress the setter itself calls the handler, so a caller that
    // installs it late still learns of the cancellation.
    late->setCancellationHandler([&] { calledAtOnce = true; });
    EXPECT_TRUE(calledAtOnce);
}

TEST(Progress, KindsAndUserInfo)
{
    auto progress = Progress::create(1);
    progress->setKind(Progress::kindFile);
    progress->setFileOperationKind(Progress::fileOperationKindUploading);
    progress->setUserInfo(QStringLiteral("NSProgressFileURLKey"), QStringLiteral("/tmp/a"));
    EXPECT_EQ(progress->kind(), QStringLiteral("NSProgressKindFile"));
    EXPECT_EQ(progress->fileOperationKind(), QStringLiteral("NSProgressFileOperationKindUploading"));
    EXPECT_EQ(progress->userInfo(QStringLiteral("NSProgressFileURLKey")), QStringLiteral("/tmp/a"));
    // A missing key gives an empty string, not an error.
    EXPECT_TRUE(progress->userInfo(QStringLiteral("missing")).isEmpty());
}

TEST(Progress, ChildrenAdvancedFromManyThreadsFinishTheParentExactly)
{
    auto parent = Progress::create(8 * 100);
    std::vector<std::shared_ptr<Progress>> children;
    for (int i = 0; i < 8; ++i) {
        children.push_back(Progress::create(100));
        parent->addChild(children.back(), 100);
    }
    std::vector<std::thread> threads;
    for (auto& child : children) {
        // Copies both shared pointers, so each thread keeps its own child after the loop variable
        // has moved on to the next one.
        threads.emplace_back([child, parent] {
            for (int i = 0; i < 100; ++i) {
                // The thread's hundredth step finishes its child, which moves 100 units into the
                // parent while other threads do the same or read the fraction.
                child->addCompletedUnitCount(1);
                (void)parent->fractionCompleted();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 8 children * 100 units: each child is added exactly once, whatever the order in which they
    // finish.
    EXPECT_EQ(parent->completedUnitCount(), 800);
    EXPECT_DOUBLE_EQ(parent->fractionCompleted(), 1.0);
    EXPECT_TRUE(parent->isFinished());
}
