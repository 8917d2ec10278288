#include "tessra/foundation/DispatchTimer.h"

#include <algorithm>
#include <mutex>

namespace tessra::foundation {

struct DispatchTimer::State : std::enable_shared_from_this<DispatchTimer::State> {
    State(TaskExecutor& queue, std::function<void()> handler, Clock& clock)
        : queue(queue)
        , handler(std::move(handler))
        , clock(clock)
    {
    }

    TaskExecutor& queue;
    const std::function<void()> handler;
    Clock& clock;

    // Recursive: a manual clock may call a callback whose deadline has already
    // passed from inside schedule(), on this thread.
    mutable std::recursive_mutex mutex;
    std::uint64_t generation = 0;
    bool armed = false;
    Clock::TimePoint deadline {};
    Clock::Duration interval {};
    Clock::EventId event = 0;

    // Called with the lock held; the clock never calls back while holding its
    // own lock.
    void armLocked(std::uint64_t forGeneration)
    {
        event = clock.schedule(deadline, [weak = weak_from_this(), forGeneration] {
            if (auto self = weak.lock()) {
                self->fire(forGeneration);
            }
        });
    }

    void fire(std::uint64_t forGeneration)
    {
        // Posted with the lock held: once cancel() has returned, no firing
        // reaches the queue, which its owner may then destroy.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (!armed || generation != forGeneration) {
            return;
        }
        if (interval > Clock::Duration::zero()) {
            const auto now = clock.monotonicNow();
            deadline += interval;
            if (deadline <= now) {
                const auto missed = (now - deadline) / interval + 1;
                deadline += missed * interval;
            }
            armLocked(forGeneration);
        } else {
            armed = false;
        }
        queue.post([self = shared_from_this(), forGeneration] {
            {
                std::lock_guard<std::recursive_mutex> lock(self->mutex);
                if (self->generation != forGeneration) {
                    return; // cancelled or rescheduled meanwhile
                }
            }
            self->handler();
        });
    }

    void disarmLocked()
    {
        ++generation;
        armed = false;
        if (event != 0) {
            clock.cancel(event);
            event = 0;
        }
    }
};

DispatchTimer::DispatchTimer(TaskExecutor& queue, std::function<void()> handler, Clock& clock)
    : state_(std::make_shared<State>(queue, std::move(handler), clock))
{
}

DispatchTimer::~DispatchTimer()
{
    cancel();
}

void DispatchTimer::schedule(Clock::Duration delay, Clock::Duration interval, Clock::Duration)
{
    const auto now = state_->clock.monotonicNow();
    const auto firstDeadline = now + std::max(delay, Clock::Duration::zero());
    if (firstDeadline <= now) {
        // Due at once: post the first firing directly, then keep to the schedule.
        std::uint64_t generation = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(state_->mutex);
            state_->disarmLocked();
            generation = state_->generation;
            state_->armed = true;
            state_->deadline = firstDeadline;
            state_->interval = interval;
        }
        state_->fire(generation);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->disarmLocked();
    state_->armed = true;
    state_->deadline = firstDeadline;
    state_->interval = interval;
    state_->armLocked(state_->generation);
}

void DispatchTimer::cancel()
{
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->disarmLocked();
}

bool DispatchTimer::isScheduled() const
{
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return state_->armed;
}

} // namespace tessra::foundation
