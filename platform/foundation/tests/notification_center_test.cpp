/*
 * Tests the notification centre from registration to removal: which observers a post reaches, on
 * which thread, and when a token ends an observation. Posts without an executor run the handlers
 * inside the post call, so the tests can check their vectors and counters right after it. With an
 * executor the handler becomes a task, which ManualExecutor holds until runAll and
 * MainThreadExecutor passes to the Qt event loop. The last test posts from several threads while
 * another keeps adding and removing observers.
 */
#include <tessra/foundation/NotificationCenter.h>
#include <tessra/testing/EventLoop.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

using namespace tessra::foundation;

namespace {

// Runs posted tasks only when the test says so.
class ManualExecutor : public TaskExecutor {
public:
    void post(std::function<void()> task) override
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // Drains the queue on the calling thread and returns how many tasks ran. A task posted by a
    // running task is run in the same call, because the queue is checked afresh each round.
    int runAll()
    {
        int ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                // The lock covers only taking the task out. Holding it during the call would
                // deadlock a task that posts to this executor, since std::mutex is not recursive.
                const std::lock_guard lock(mutex_);
                if (tasks_.empty()) {
                    return ran;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
            ++ran;
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

// The Qt event loop of the main thread.
class MainThreadExecutor : public TaskExecutor {
public:
    void post(std::function<void()> task) override
    {
        // A queued connection returns at once and runs the task later on the application object's
        // thread, even when post is called from that same thread.
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    }
};

} // namespace

TEST(NotificationCenter, DeliversByNameAndSenderOnThePostingThread)
{
    NotificationCenter center;
    int sender = 0;
    int otherSender = 0;
    std::vector<QString> seen;
    std::thread::id deliveredOn;
    // The handler dereferences the result of find unchecked, so every post of "a" in this test has
    // to carry an item_id.
    ObserverToken byName = center.addObserver("a", [&](const Notification& n) {
        seen.push_back("name:" + n.name + ":" + n.userInfo.find("item_id")->description());
        deliveredOn = std::this_thread::get_id();
    });
    ObserverToken bySender = center.addObserver(
        "a", [&](const Notification& n) { seen.push_back("sender:" + n.name); }, &sender);
    // An empty name matches every notification, as the delivery of "b" shows below.
    ObserverToken any = center.addObserver("", [&](const Notification& n) { seen.push_back("any:" + n.name); });

    center.post("a", &sender, { { "item_id", Value("42") } });
    // Handlers run in the order they were registered.
    EXPECT_EQ(seen, (std::vector<QString> { "name:a:42", "sender:a", "any:a" }));
    seen.clear();
    center.post("a", &otherSender, { { "item_id", Value("1") } });
    center.post("b");
    EXPECT_EQ(seen, (std::vector<QString> { "name:a:1", "any:a", "any:b" }));

    std::thread poster([&] { center.post("a", nullptr, { { "item_id", Value("t") } }); });
    const std::thread::id posterId = poster.get_id();
    poster.join();
    // The join makes the poster's write to deliveredOn visible here. Its null sender matches
    // byName, which asked for no particular sender.
    EXPECT_EQ(deliveredOn, posterId);
}

TEST(NotificationCenter, TokensEndObservations)
{
    auto center = std::make_unique<NotificationCenter>();
    int count = 0;
    {
        ObserverToken scoped = center->addObserver("n", [&](const Notification&) { ++count; });
        center->post("n");
    }
    center->post("n");
    EXPECT_EQ(count, 1) << "destroying the token removes the observer";

    ObserverToken explicitToken = center->addObserver("n", [&](const Notification&) { ++count; });
    EXPECT_TRUE(explicitToken.isActive());
    center->removeObserver(explicitToken);
    EXPECT_FALSE(explicitToken.isActive());
    center->post("n");
    EXPECT_EQ(count, 1);

    ObserverToken moved = center->addObserver("n", [&](const Notification&) { ++count; });
    // Moving hands the observation over without ending or doubling it: one more post takes count
    // from 1 to 2.
    ObserverToken target = std::move(moved);
    center->post("n");
    EXPECT_EQ(count, 2);
    center.reset();
    target.remove(); // the centre is gone; nothing to do, nothing to crash
}

TEST(NotificationCenter, ObserversMayRemoveThemselvesAndOthersDuringDelivery)
{
    NotificationCenter center;
    std::vector<QString> seen;
    // Declared before first because that handler captures it by reference; it receives its
    // observation only afterwards.
    ObserverToken second;
    ObserverToken first = center.addObserver("n", [&](const Notification&) {
        seen.push_back("first");
        first.remove();
        second.remove();
    });
    second = center.addObserver("n", [&](const Notification&) { seen.push_back("second"); });
    ObserverToken added;
    ObserverToken third = center.addObserver("n", [&](const Notification&) {
        seen.push_back("third");
        // Without this check each delivery to third would replace the added observer with a new
        // one.
        if (!added.isActive()) {
            added = center.addObserver("n", [&](const Notification&) { seen.push_back("added"); });
        }
    });
    center.post("n");
    // An observer removed during a delivery is skipped even if its turn had not come, and one
    // added during it has to wait for the next post.
    EXPECT_EQ(seen, (std::vector<QString> { "first", "third" }));
    center.post("n");
    EXPECT_EQ(seen, (std::vector<QString> { "first", "third", "third", "added" }));
}

TEST(NotificationCenter, ExecutorsDeliverLaterAndRemovalCancelsPendingDeliveries)
{
    NotificationCenter center;
    ManualExecutor executor;
    std::vector<QString> seen;
    ObserverToken queued = center.addObserver(
        "n", [&](const Notification& n) { seen.push_back(*n.userInfo.find("v")->asString()); }, nullptr, &executor);
    center.post("n", nullptr, { { "v", Value("1") } });
    EXPECT_TRUE(seen.empty()) << "nothing runs inside post";
    EXPECT_EQ(executor.runAll(), 1);
    EXPECT_EQ(seen, (std::vector<QString> { "1" }));

    center.post("n", nullptr, { { "v", Value("2") } });
    queued.remove();
    executor.runAll();
    // What runAll returns is left open here: a cancelled delivery may still sit in the queue as
    // long as its handler is not called.
    EXPECT_EQ(seen, (std::vector<QString> { "1" })) << "removed before the queue ran it";

    MainThreadExecutor mainQueue;
    std::atomic<bool> onMain { false };
    ObserverToken main = center.addObserver(
        "m", [&](const Notification&) { onMain = QThread::currentThread() == QCoreApplication::instance()->thread(); },
        nullptr, &mainQueue);
    std::thread([&] { center.post("m"); }).join();
    // The main thread must process its events here, or the queued delivery would never run and the
    // flag would stay false.
    EXPECT_TRUE(tessra::testing::processEventsUntil([&] { return onMain.load(); }));
}

TEST(NotificationCenter, ConcurrentPostsAndRemovalsAreSafe)
{
    NotificationCenter center;
    std::atomic<int> delivered { 0 };
    ObserverToken steady = center.addObserver("n", [&](const Notification&) { ++delivered; });
    std::atomic<bool> stop { false };
    std::thread churn([&] {
        while (!stop) {
            // Each round registers an observer and removes it again when the token goes out of
            // scope. Its handler is empty, so it adds nothing to delivered.
            ObserverToken temporary = center.addObserver("n", [](const Notification&) {});
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                center.post("n");
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // Set only after the posters are joined, so registrations can go on changing for as long as
    // posts are running.
    stop = true;
    churn.join();
    // Three threads with 500 posts each give 3 * 500 = 1500 deliveries to the steady observer,
    // with none lost or doubled.
    EXPECT_EQ(delivered.load(), 1500);
}
