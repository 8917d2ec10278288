#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tessra::fileprovider {

// The engine's lock, taken first by whoever a program waits on (the
// mount's requests, the public calls). The engine's own work (sending,
// answers) takes it in a pause of theirs: while a program keeps the
// mount busy (a copy of many files), the uploads wait for it and then
// go in larger batches; none waits longer than `mostBehind` for a pause.
// A pause is one without a holder and without a request being served:
// a copier lets go of the lock several times for each file, for less
// time than a pause, and an upload that came in there made its next
// request wait for it.
class CallerFirstMutex {
public:
    void lock()
    {
        callers_.fetch_add(1, std::memory_order_acq_rel);
        mutex_.lock();
        callers_.fetch_sub(1, std::memory_order_acq_rel);
        callerHolds_ = true;
    }
    bool try_lock()
    {
        if (!mutex_.try_lock())
            return false;
        callerHolds_ = true;
        return true;
    }
    void unlock()
    {
        if (callerHolds_) {
            callerHolds_ = false;
            lastCaller_.store(ticks(), std::memory_order_release);
        }
        mutex_.unlock();
    }
    void lockBehindCallers()
    {
        const std::int64_t start = ticks();
        // One of the engine's threads looks for a pause at a time, the others
        // wait their turn asleep: each look wakes a thread, and a copier's
        // requests met several of them looking every 50 µs.
        const std::lock_guard turn(looking_);
        for (;;) {
            const std::int64_t now = ticks();
            const bool late = now - start >= mostBehind;
            const bool busy = callers_.load(std::memory_order_acquire) != 0 || serving_.load(std::memory_order_acquire) != 0;
            const std::int64_t sinceCaller = now - lastCaller_.load(std::memory_order_acquire);
            if (late || (!busy && sinceCaller >= pause)) {
                mutex_.lock();
                if (late || callers_.load(std::memory_order_acquire) == 0)
                    return;
                mutex_.unlock();
                continue;
            }
            // A pause begins at the soonest once the request being served is answered.
            const std::int64_t untilPause = busy ? pause : pause - sinceCaller;
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::max<std::int64_t>(
                std::min(untilPause, start + mostBehind - now), 50'000)));
        }
    }
    bool callersWaiting() const { return callers_.load(std::memory_order_acquire) > 0; }
    // A program's request, from its start to its answer (the mount's).
    void beginServing() { serving_.fetch_add(1, std::memory_order_acq_rel); }
    void endServing()
    {
        lastCaller_.store(ticks(), std::memory_order_release);
        serving_.fetch_sub(1, std::memory_order_acq_rel);
    }

private:
    static std::int64_t ticks()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    static constexpr std::int64_t pause = 300'000;        // ns without a caller
    // Each step of the uploads (a hold) waits at most this long: a copier
    // then meets one every few milliseconds, not one per file.
    static constexpr std::int64_t mostBehind = 5'000'000; // ns
    std::mutex mutex_;
    std::mutex looking_; // the engine's thread looking for a pause
    std::atomic<int> callers_ { 0 };
    std::atomic<int> serving_ { 0 };
    std::atomic<std::int64_t> lastCaller_ { 0 };
    bool callerHolds_ = false; // under mutex_
};
// A hold of the lock for the engine's own work.
class BehindCallers {
public:
    explicit BehindCallers(CallerFirstMutex& mutex)
        : mutex_(mutex)
    {
        mutex_.lockBehindCallers();
    }
    ~BehindCallers()
    {
        if (held_)
            mutex_.unlock();
    }
    BehindCallers(const BehindCallers&) = delete;
    BehindCallers& operator=(const BehindCallers&) = delete;
    void unlock()
    {
        mutex_.unlock();
        held_ = false;
    }
    void lock()
    {
        mutex_.lockBehindCallers();
        held_ = true;
    }

private:
    CallerFirstMutex& mutex_;
    bool held_ = true;
};

} // namespace tessra::fileprovider
