#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace tessra::foundation {

// Runs a block exactly once however many threads reach it together; the
// others wait until it has run. (A shared instance needs no guard: a
// function-local static is created once.)
class Once {
public:
    void call(const std::function<void()>& block)
    {
        std::call_once(flag_, [&] {
            block();
            done_.store(true);
        });
    }
    bool hasRun() const { return done_.load(); }

private:
    std::once_flag flag_;
    std::atomic<bool> done_ { false };
};

} // namespace tessra::foundation
