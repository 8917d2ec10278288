#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tessra::foundation {

// The one source of time for delays, timers, sleeps and timed waits. The
// system clock follows real time; a ManualClock moves only when a test
// advances it, so a 180-second timer is tested in microseconds.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    // Monotonic time since an origin of the clock's own.
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
    using WallTime = std::chrono::system_clock::time_point;
    using EventId = std::uint64_t;

    virtual ~Clock() = default;

    virtual WallTime now() const = 0;
    virtual TimePoint monotonicNow() const = 0;

    // Calls `callback` once when the monotonic time reaches `deadline`, on a
    // thread of the clock's (a deadline already passed is due at once). The
    // callback must be short: it hands its work to a queue.
    virtual EventId schedule(TimePoint deadline, std::function<void()> callback) = 0;
    // Withdraws a scheduled callback; false when it has already been called
    // or is being called.
    virtual bool cancel(EventId event) = 0;

    // Blocks the calling thread until the clock has moved on by `duration`.
    void sleepFor(Duration duration);
    void sleepUntil(TimePoint deadline);
};

// Real time: a scheduler thread calls the due callbacks.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    WallTime now() const override;
    TimePoint monotonicNow() const override;
    EventId schedule(TimePoint deadline, std::function<void()> callback) override;
    bool cancel(EventId event) override;

    // The process-wide instance; never destroyed.
    static SystemClock& shared();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Time that moves only by advance(). Due callbacks run on the thread that
// advances (or schedules, for a deadline already passed), in deadline order,
// with the clock showing each callback's own deadline while it runs.
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    WallTime now() const override;
    TimePoint monotonicNow() const override;
    EventId schedule(TimePoint deadline, std::function<void()> callback) override;
    bool cancel(EventId event) override;

    void advance(Duration duration);
    // Moves the wall time only (as when the user changes the system time).
    void setWallTime(WallTime wallTime);
    std::size_t scheduledCount() const;
    // Waits, in real time, until at least `count` callbacks are scheduled: a
    // test uses it before advancing past a sleep that another thread begins.
    bool waitUntilScheduled(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The clock that facilities use when none is passed: the system clock unless
// a ScopedDefaultClock replaced it.
Clock& defaultClock();

// Makes `clock` the default clock for its lifetime (tests).
class ScopedDefaultClock {
public:
    explicit ScopedDefaultClock(Clock& clock);
    ~ScopedDefaultClock();
    ScopedDefaultClock(const ScopedDefaultClock&) = delete;
    ScopedDefaultClock& operator=(const ScopedDefaultClock&) = delete;

private:
    Clock* previous_;
};

} // namespace tessra::foundation
