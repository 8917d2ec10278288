/*
 * Checks that an observable value reports each write to its observers as an old and new pair, on
 * the writing thread and after storing it. Observers live as long as their tokens, which can be
 * moved, reset from inside a callback, or kept beyond the value itself. The final test has many
 * writers share one value and counts both the stored result and the reports.
 */
#include "tessra/foundation/Observable.h"

#include <gtest/gtest.h>

#include <QString>

#include <thread>
#include <vector>

using namespace tessra::foundation;

TEST(Observable, ObserverRunsOnTheWritersThreadAfterTheValueIsStored)
{
    Observable<int> state(0);
    std::vector<std::pair<int, int>> changes;
    std::thread::id observerThread;
    int storedWhenTold = -1;
    auto token = state.observe([&](int oldValue, int newValue) {
        changes.emplace_back(oldValue, newValue);
        observerThread = std::this_thread::get_id();
        // Reading the value from inside the callback must work and give the new value; -1 would
        // mean that the callback never ran.
        storedWhenTold = state.get();
    });
    std::thread::id writerThread;
    std::thread writer([&] {
        writerThread = std::this_thread::get_id();
        state.set(2);
    });
    writer.join();
    EXPECT_EQ(observerThread, writerThread);
    EXPECT_EQ(storedWhenTold, 2);
    state.set(2); // an equal value is reported too
    state.update([](int value) { return value + 3; });
    // Starting from 0, set(2) gives {0, 2}, the repeated set gives {2, 2}, and update computes 2 +
    // 3 for {2, 5}.
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>> { { 0, 2 }, { 2, 2 }, { 2, 5 } }));
}

TEST(Observable, TokensRemoveTheirObserver)
{
    Observable<QString> name;
    int first = 0;
    int second = 0;
    auto firstToken = name.observe([&](const QString&, const QString&) { ++first; });
    // Declared ahead of the observe call so that the callback can capture it by reference and
    // reset it.
    ObservationToken secondToken;
    secondToken = name.observe([&](const QString&, const QString&) {
        ++second;
        secondToken.reset(); // an observer may remove itself
    });
    name.set(QStringLiteral("a"));
    name.set(QStringLiteral("b"));
    EXPECT_EQ(second, 1);
    {
        auto moved = std::move(firstToken);
        EXPECT_FALSE(firstToken.isActive());
    }
    name.set(QStringLiteral("c"));
    // The moved token died with its scope, so first counted "a" and "b" but not "c".
    EXPECT_EQ(first, 2);
}

TEST(Observable, TokenOutlivingThePropertyIsHarmless)
{
    ObservationToken token;
    {
        Observable<int> value;
        token = value.observe([](int, int) {});
    }
    token.reset();
    EXPECT_FALSE(token.isActive());
}

TEST(Observable, ConcurrentWritersAndObserversLoseNoChange)
{
    Observable<long> total(0);
    std::atomic<long> told { 0 };
    auto token = total.observe([&](long oldValue, long newValue) {
        // Each pair has to describe a single update. If two writers mixed their values, the
        // difference would not be 1.
        EXPECT_EQ(newValue - oldValue, 1);
        ++told;
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                total.update([](long value) { return value + 1; });
                (void)total.get();
            }
        });
    }
    std::thread remover([&] {
        // Joins and leaves while the writers are busy; the empty callback leaves told unchanged.
        auto extra = total.observe([](long, long) {});
        extra.reset();
    });
    for (auto& writer : writers) {
        writer.join();
    }
    remover.join();
    EXPECT_EQ(total.get(), 4000);
    // 8 writers * 500 updates = 4000, both in the stored total and in the number of reports.
    EXPECT_EQ(told.load(), 4000);
}
