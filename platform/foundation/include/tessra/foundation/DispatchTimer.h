#pragma once

#include "tessra/foundation/Clock.h"
#include "tessra/foundation/TaskExecutor.h"

#include <functional>
#include <memory>

namespace tessra::foundation {

// A one-shot or repeating timer in the dispatch style: its handler runs on a
// given queue, timed by a Clock. Repeating firings keep to the schedule
// (first deadline plus whole intervals); firings a real clock missed while the
// process slept are dropped, not caught up. After cancel() or a new
// schedule(), no firing of the earlier schedule starts its handler, also one
// already posted to the queue. The queue must outlive the timer.
class DispatchTimer {
public:
    DispatchTimer(TaskExecutor& queue, std::function<void()> handler, Clock& clock = defaultClock());
    // Cancels. A handler already running may still finish on its queue.
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // Arms the timer, replacing any earlier schedule: the first firing after
    // `delay`, then every `interval` when it is positive. The leeway is
    // accepted for the callers' sake and ignored.
    void schedule(Clock::Duration delay, Clock::Duration interval = Clock::Duration::zero(),
        Clock::Duration leeway = Clock::Duration::zero());
    void cancel();
    // Whether a firing is still to come.
    bool isScheduled() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tessra::foundation
