#pragma once

#include <tessra/foundation/Semaphore.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace tessra::finder_sync {

// Work on other threads that reaches into its owner. Held shared by the work,
// so a task that starts after the owner went finds it stopped; the owner's
// destructor calls stop(), which wakes the work's waits and returns once no
// task is inside.
class OwnedWork {
public:
    // A task's stay inside: false once stopping (the owner must not be touched).
    bool enter()
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        ++inside_;
        return true;
    }
    void leave()
    {
        const std::lock_guard lock(mutex_);
        --inside_;
        left_.notify_all();
    }
    bool stopping() const
    {
        const std::lock_guard lock(mutex_);
        return stopping_;
    }
    // Waits for a unit of `semaphore` up to `timeout`; stop() ends the wait.
    // True when a unit was taken and the work is not stopping.
    bool waitFor(const std::shared_ptr<foundation::Semaphore>& semaphore, foundation::Clock::Duration timeout)
    {
        {
            const std::lock_guard lock(mutex_);
            if (stopping_) {
                return false;
            }
            waiting_.insert(semaphore.get());
        }
        const bool taken = semaphore->waitFor(timeout);
        const std::lock_guard lock(mutex_);
        waiting_.erase(semaphore.get());
        return taken && !stopping_;
    }
    void stop()
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        for (foundation::Semaphore* semaphore : waiting_) {
            semaphore->signal();
        }
        left_.wait(lock, [this] { return inside_ == 0; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable left_;
    int inside_ = 0;
    bool stopping_ = false;
    std::set<foundation::Semaphore*> waiting_;
};

} // namespace tessra::finder_sync
