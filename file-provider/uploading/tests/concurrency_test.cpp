// The part tasks of one upload share a 4-slot semaphore.
#include <tessra/foundation/AsyncSemaphore.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Task.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace tessra::file_provider::uploading {
namespace {

using namespace std::chrono_literals;
using foundation::Task;

TEST(PartSlotsTest, TwelvePartsRunFourAtATimeInArrivalOrder)
{
    foundation::ManualClock clock;
    foundation::AsyncSemaphore slots(4);
    std::atomic<int> running { 0 };
    std::atomic<int> most { 0 };
    std::mutex mutex;
    std::vector<int> started;
    std::vector<foundation::TaskHandle<void>> parts;
    for (int part = 0; part < 12; ++part) {
        parts.push_back(foundation::spawn([&, part]() -> Task<void> {
            co_await slots.acquire();
            {
                // Parts resumed in the same round can reach this point on several threads at once.
                const std::lock_guard lock(mutex);
                started.push_back(part);
            }
            const int now = ++running;
            int seen = most.load();
            // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop
            // ends once the stored value is at least `now`.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            co_await foundation::sleepFor(1s, clock);
            // Counted down before the slot is released, otherwise the next part could start first
            // and push `running` to 5.
            --running;
            slots.release();
        }));
        // Each part calls acquire() before the next one starts.
        const auto arrived = [&] {
            // Part 0 leaves 3 free slots and part 3 leaves none. From then on the waiters are
            // counted: part 4 is the first, part 11 the eighth.
            return part < 4 ? slots.availableSlots() == 3 - part
                            : slots.waiterCount() == static_cast<std::size_t>(part - 3);
        };
        while (!arrived()) {
            std::this_thread::sleep_for(1ms);
        }
    }
    for (int round = 1; round <= 3; ++round) {
        // All four must be asleep on the manual clock before it moves, or a late sleeper would
        // miss the step and hold its slot into the next round.
        ASSERT_TRUE(clock.waitUntilScheduled(4));
        EXPECT_EQ(running.load(), 4);
        clock.advance(1s);
    }
    for (auto& part : parts) {
        ASSERT_TRUE(part.waitFor(5s));
    }
    EXPECT_EQ(most.load(), 4);
    EXPECT_EQ(slots.availableSlots(), 4);
    // Within a round the four resumed parts race; across rounds the oldest
    // waiters always come first.
    ASSERT_EQ(started.size(), 12u);
    for (std::size_t round = 0; round < 3; ++round) {
        // Round 1 covers entries 4 to 7, sorted because their order within the round is not fixed.
        std::vector<int> batch(started.begin() + static_cast<long>(round * 4),
            started.begin() + static_cast<long>(round * 4 + 4));
        std::sort(batch.begin(), batch.end());
        const int first = static_cast<int>(round * 4);
        EXPECT_EQ(batch, (std::vector<int> { first, first + 1, first + 2, first + 3 })) << "round " << round;
    }
}

} // namespace
} // namespace tessra::file_provider::uploading
