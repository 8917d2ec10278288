/*
 * Runs callbacks at deadlines on one of two time sources: real time, served by a thread started on
 * first use, and manual time, which moves only through advance(). Each clock keeps its pending
 * callbacks in an EventTable under its own mutex, takes a due one out under the lock and runs it
 * after unlocking, so a callback may schedule or cancel on the same clock. Sleeping is built on
 * schedule() and thus follows whichever clock it is called on. A process-wide slot names the
 * default clock, which a scoped object can replace for a time.
 */
#include "tessra/foundation/Clock.h"

#include "tessra/foundation/ElasticPool.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tessra::foundation {

namespace {

// Callbacks by deadline, with their ids for cancellation; shared by both clocks.
class EventTable {
public:
    struct Due {
        Clock::TimePoint deadline;
        std::function<void()> callback;
    };

    Clock::EventId add(Clock::TimePoint deadline, std::function<void()> callback)
    {
        // Ids start at 1 and grow, so 0 can stand for "no event".
        const auto id = nextId_++;
        // A multimap puts equal keys in insertion order, so callbacks with the same deadline run
        // in the order added. Its iterators survive other insertions and removals, which lets
        // byId_ keep them.
        const auto position = byDeadline_.emplace(deadline, Entry { id, std::move(callback) });
        byId_.emplace(id, position);
        return id;
    }

    // False means the id is unknown or its callback has already been taken out, and may be running
    // now.
    bool remove(Clock::EventId id)
    {
        const auto found = byId_.find(id);
        if (found == byId_.end()) {
            return false;
        }
        byDeadline_.erase(found->second);
        byId_.erase(found);
        return true;
    }

    bool empty() const { return byDeadline_.empty(); }
    std::size_t size() const { return byDeadline_.size(); }
    // The table must not be empty; the same holds for takeEarliest().
    Clock::TimePoint earliest() const { return byDeadline_.begin()->first; }

    Due takeEarliest()
    {
        auto first = byDeadline_.begin();
        Due due { first->first, std::move(first->second.callback) };
        // The id is read from the node, so this must come before the node is erased.
        byId_.erase(first->second.id);
        byDeadline_.erase(first);
        return due;
    }

private:
    struct Entry {
        Clock::EventId id;
        std::function<void()> callback;
    };
    using ByDeadline = std::multimap<Clock::TimePoint, Entry>;
    ByDeadline byDeadline_;
    std::unordered_map<Clock::EventId, ByDeadline::iterator> byId_;
    Clock::EventId nextId_ = 1;
};

Clock::TimePoint steadyNow()
{
    return std::chrono::time_point_cast<Clock::Duration>(std::chrono::steady_clock::now());
}

std::atomic<Clock*>& defaultClockSlot()
{
    static std::atomic<Clock*> slot { &SystemClock::shared() };
    return slot;
}

} // namespace

void Clock::sleepFor(Duration duration)
{
    sleepUntil(monotonicNow() + duration);
}

void Clock::sleepUntil(TimePoint deadline)
{
    struct Wake {
        std::mutex mutex;
        std::condition_variable condition;
        bool woken = false;
    };
    // Shared with the callback, which may still be unlocking the mutex when the sleeper has
    // returned and dropped its own reference.
    auto wake = std::make_shared<Wake>();
    BlockingScope blocking;
    schedule(deadline, [wake] {
        std::lock_guard lock(wake->mutex);
        wake->woken = true;
        wake->condition.notify_all();
    });
    // Taken only after schedule(): a manual clock runs a callback that is already due inside that
    // call, and it needs this mutex. The flag then records a wake that came before the wait.
    std::unique_lock lock(wake->mutex);
    wake->condition.wait(lock, [&] { return wake->woken; });
}

// --- SystemClock

struct SystemClock::Impl {
    std::mutex mutex;
    std::condition_variable changed;
    EventTable events;
    bool stopping = false;
    std::thread thread;

    void ensureThreadLocked()
    {
        if (!thread.joinable()) {
            thread = std::thread([this] { run(); });
        }
    }

    // Looks at the table afresh after every wake, because an addition or a cancellation may have
    // changed which event is earliest.
    void run()
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (events.empty()) {
                changed.wait(lock);
                continue;
            }
            if (events.earliest() > steadyNow()) {
                changed.wait_until(lock, events.earliest());
                continue;
            }
            auto due = events.takeEarliest();
            lock.unlock();
            due.callback();
            // Destroys the captures while unlocked, as their destructors may call into this clock.
            due.callback = nullptr;
            lock.lock();
        }
    }
};

SystemClock::SystemClock()
    : impl_(std::make_unique<Impl>())
{
}

// Waits for a callback in progress and drops those still pending. It must not run on the clock's
// own thread, which would then join itself.
SystemClock::~SystemClock()
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        impl_->changed.notify_all();
    }
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

Clock::WallTime SystemClock::now() const
{
    return std::chrono::system_clock::now();
}

Clock::TimePoint SystemClock::monotonicNow() const
{
    return steadyNow();
}

Clock::EventId SystemClock::schedule(TimePoint deadline, std::function<void()> callback)
{
    std::lock_guard lock(impl_->mutex);
    impl_->ensureThreadLocked();
    const auto id = impl_->events.add(deadline, std::move(callback));
    // The thread may be sleeping towards a later deadline than the new one.
    impl_->changed.notify_all();
    return id;
}

bool SystemClock::cancel(EventId event)
{
    std::lock_guard lock(impl_->mutex);
    // Does not wait for a callback that the thread has already taken.
    return impl_->events.remove(event);
}

SystemClock& SystemClock::shared()
{
    // Never destroyed, so its thread is not joined at exit.
    static auto* clock = new SystemClock;
    return *clock;
}

// --- ManualClock

struct ManualClock::Impl {
    mutable std::mutex mutex;
    mutable std::condition_variable scheduled;
    EventTable events;
    TimePoint current { Duration(0) };
    WallTime wallAtOrigin;
    std::mutex advancing; // one advance at a time keeps deadline order

    // Runs the callbacks due by `target`, in deadline order.
    void fireDue(TimePoint target)
    {
        std::unique_lock lock(mutex);
        // Events that a callback adds up to the target run in the same advance. From 0 with target
        // 10, a callback due at 3 that reschedules itself 3 later runs at 3, 6 and 9; 12 stays
        // pending and time ends at 10.
        while (!events.empty() && events.earliest() <= target) {
            auto due = events.takeEarliest();
            // Set before the call, so that the callback sees its own deadline as the current time.
            current = std::max(current, due.deadline);
            lock.unlock();
            due.callback();
            due.callback = nullptr;
            lock.lock();
        }
        // A negative advance leaves the time where it is.
        current = std::max(current, target);
    }
};

ManualClock::ManualClock(WallTime start)
    : impl_(std::make_unique<Impl>())
{
    impl_->wallAtOrigin = start;
}

ManualClock::~ManualClock() = default;

Clock::WallTime ManualClock::now() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->wallAtOrigin + std::chrono::duration_cast<WallTime::duration>(impl_->current.time_since_epoch());
}

Clock::TimePoint ManualClock::monotonicNow() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->current;
}

Clock::EventId ManualClock::schedule(TimePoint deadline, std::function<void()> callback)
{
    EventId id = 0;
    bool due = false;
    {
        std::lock_guard lock(impl_->mutex);
        // A deadline already reached runs on the calling thread before this returns, outside the
        // lock; the result is then 0, as there is nothing to cancel.
        due = deadline <= impl_->current;
        if (!due) {
            id = impl_->events.add(deadline, std::move(callback));
            impl_->scheduled.notify_all();
        }
    }
    if (due) {
        callback();
    }
    return id;
}

bool ManualClock::cancel(EventId event)
{
    std::lock_guard lock(impl_->mutex);
    return impl_->events.remove(event);
}

void ManualClock::advance(Duration duration)
{
    // Held while callbacks run, so a callback must not call advance() on this clock.
    std::lock_guard advancing(impl_->advancing);
    impl_->fireDue(monotonicNow() + duration);
}

void ManualClock::setWallTime(WallTime wallTime)
{
    std::lock_guard lock(impl_->mutex);
    // Moves the origin, leaving monotonic time and deadlines alone. With 5 s elapsed, setting 100
    // s makes the origin 95 s; after 2 s more now() gives 102 s.
    impl_->wallAtOrigin = wallTime - std::chrono::duration_cast<WallTime::duration>(impl_->current.time_since_epoch());
}

std::size_t ManualClock::scheduledCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->events.size();
}

bool ManualClock::waitUntilScheduled(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(impl_->mutex);
    // The timeout is in real time, and the count is of events pending at once, not of all ever
    // scheduled.
    return impl_->scheduled.wait_for(lock, timeout, [&] { return impl_->events.size() >= count; });
}

Clock& defaultClock()
{
    return *defaultClockSlot().load();
}

// Scopes must end in the reverse order of their creation, since each puts back the clock it found.
// The given clock must outlive the scope.
ScopedDefaultClock::ScopedDefaultClock(Clock& clock)
    : previous_(defaultClockSlot().exchange(&clock))
{
}

ScopedDefaultClock::~ScopedDefaultClock()
{
    defaultClockSlot().store(previous_);
}

} // namespace tessra::foundation
