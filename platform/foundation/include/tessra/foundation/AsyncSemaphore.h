#pragma once

#include "tessra/foundation/Task.h"

#include <cstdint>
#include <deque>
#include <mutex>

namespace tessra::foundation {

// A counting semaphore for tasks: acquire() suspends the task (never a
// thread) while no slot is free. A released slot goes straight to the oldest
// waiter, so waiters are served in arrival order. A waiting task is not woken
// by its cancellation; it gets its slot in turn and looks at the flag then.
// Every acquire() that returned is paired with one release().
class AsyncSemaphore {
public:
    explicit AsyncSemaphore(std::int64_t slots);
    AsyncSemaphore(const AsyncSemaphore&) = delete;
    AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

    struct AcquireAwaiter {
        AsyncSemaphore& semaphore;
        bool await_ready() { return semaphore.tryTake(); }
        template <class P> bool await_suspend(std::coroutine_handle<P> awaiting)
        {
            return semaphore.enqueue(awaiting.promise().context, awaiting);
        }
        void await_resume() const noexcept { }
    };
    AcquireAwaiter acquire() { return AcquireAwaiter { *this }; }
    void release();

    std::int64_t availableSlots() const;
    std::size_t waiterCount() const;

private:
    bool tryTake();
    // False when a slot came free meanwhile (the task goes on at once).
    bool enqueue(std::shared_ptr<TaskContext> context, std::coroutine_handle<> coroutine);

    mutable std::mutex mutex_;
    std::int64_t available_;
    std::deque<std::pair<std::shared_ptr<TaskContext>, std::coroutine_handle<>>> waiters_;
};

} // namespace tessra::foundation
