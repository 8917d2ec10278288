#pragma once

#include "tessra/foundation/Clock.h"

#include <memory>

namespace tessra::foundation {

// A counting semaphore. wait() takes one unit, blocking while none is left;
// signal() gives one back and wakes a waiter. Timed waits are measured on the
// semaphore's clock.
class Semaphore {
public:
    explicit Semaphore(long initialValue = 0, Clock& clock = defaultClock());
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal();
    void wait();
    // False when `timeout` passed before a unit could be taken.
    bool waitFor(Clock::Duration timeout);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tessra::foundation
