#pragma once

#include <functional>

namespace tessra::foundation {

// Anything that runs tasks: the main queue, a serial queue, the background
// pool. Facilities that deliver later (notifications, completions) take one of
// these instead of knowing which kind of queue the caller uses.
class TaskExecutor {
public:
    virtual ~TaskExecutor() = default;
    // Runs `task` later, never inside this call.
    virtual void post(std::function<void()> task) = 0;
};

} // namespace tessra::foundation
