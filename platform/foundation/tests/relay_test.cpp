/*
 * Checks how relays hand values to their observers, when a late subscriber joins, a subscription
 * is dropped, or a value comes from another thread. Each test subscribes lambdas that write into
 * local vectors or counters, feeds values through accept, and compares what was recorded. A
 * subscription lasts as long as its token or the bag that took it over. Values accepted on the
 * main thread are delivered within the call, others only once the event loop runs.
 */
#include "tessra/foundation/Relay.h"

#include <tessra/testing/EventLoop.h>

#include <gtest/gtest.h>

#include <QThread>

#include <thread>
#include <vector>

using namespace tessra::foundation;

TEST(Relay, EventRelayTellsOnlyLaterValuesAndStateRelayReplaysItsValueFirst)
{
    EventRelay<int> events;
    events.accept(1); // nobody listens: lost
    std::vector<int> seenEvents;
    DisposeBag bag;
    bag.insert(events.subscribe([&](int value) { seenEvents.push_back(value); }));
    events.accept(2);
    events.accept(3);
    EXPECT_EQ(seenEvents, (std::vector<int> { 2, 3 }));

    StateRelay<bool> state(false);
    std::vector<bool> first;
    // Subscribing calls the lambda at once with the held value, so first starts with false, while
    // second, subscribed after accept(true), starts with true.
    bag.insert(state.subscribe([&](bool value) { first.push_back(value); }));
    state.accept(true);
    std::vector<bool> second;
    bag.insert(state.subscribe([&](bool value) { second.push_back(value); }));
    EXPECT_EQ(first, (std::vector<bool> { false, true }));
    EXPECT_EQ(second, (std::vector<bool> { true }));
    EXPECT_TRUE(state.value());

    bag.dispose();
    events.accept(4);
    state.accept(false);
    EXPECT_EQ(seenEvents, (std::vector<int> { 2, 3 }));
    EXPECT_EQ(first.size(), 2U);
}

TEST(Relay, ValuesFromAnotherThreadArriveOnTheMainThreadInOrder)
{
    EventRelay<int> events;
    std::vector<int> seen;
    bool offMain = false;
    auto token = events.subscribe([&](int value) {
        offMain = offMain || QThread::currentThread() != QCoreApplication::instance()->thread();
        seen.push_back(value);
    });
    std::thread writer([&] {
        for (int i = 0; i < 50; ++i) {
            events.accept(i);
        }
    });
    writer.join();
    EXPECT_TRUE(seen.empty()); // not yet: they wait for the main queue
    ASSERT_TRUE(tessra::testing::processEventsUntil([&] { return seen.size() == 50; }));
    EXPECT_FALSE(offMain);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    }
}

TEST(Relay, AnObserverRemovedDuringADeliveryIsNotToldAgain)
{
    EventRelay<int> events;
    ObservationToken second;
    int secondCalls = 0;
    auto first = events.subscribe([&](int) { second.reset(); });
    // The first observer runs earlier in the same delivery and resets this token, so the count
    // stays 0 even for accept(1).
    second = events.subscribe([&](int) { ++secondCalls; });
    events.accept(1);
    events.accept(2);
    EXPECT_EQ(secondCalls, 0);
}
