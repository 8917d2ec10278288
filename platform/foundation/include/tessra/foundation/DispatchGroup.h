#pragma once

#include "tessra/foundation/Clock.h"
#include "tessra/foundation/TaskExecutor.h"

#include <functional>
#include <memory>

namespace tessra::foundation {

// Counts outstanding work: enter() before each job, leave() when it is done.
// notify() posts a task to a queue once the count is zero (at once when it
// already is), wait() blocks until then. A leave() without an enter() is
// ignored and returns false.
class DispatchGroup {
public:
    explicit DispatchGroup(Clock& clock = defaultClock());
    ~DispatchGroup();
    DispatchGroup(const DispatchGroup&) = delete;
    DispatchGroup& operator=(const DispatchGroup&) = delete;

    void enter();
    bool leave();
    // Posts `task` to `queue` as a member of the group.
    void async(TaskExecutor& queue, std::function<void()> task);
    // The queue must outlive the group's current work.
    void notify(TaskExecutor& queue, std::function<void()> task);
    void wait();
    // False when `timeout` passed on the clock with work still outstanding.
    bool waitFor(Clock::Duration timeout);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tessra::foundation
