#include "tessra/foundation/Semaphore.h"

#include "tessra/foundation/DispatchGroup.h"
#include "tessra/foundation/ElasticPool.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace tessra::foundation {

namespace {

// Waits on `condition` until `ready` holds or `timeout` passes on `clock`.
// The clock's callback may outlive the wait, so it holds the state shared.
template <typename Ready>
bool waitOnClock(Clock& clock, std::mutex& mutex, std::condition_variable& condition,
    const std::shared_ptr<void>& keepAlive, Clock::Duration timeout, Ready ready)
{
    auto expired = std::make_shared<bool>(false);
    BlockingScope blocking;
    const auto event = clock.schedule(clock.monotonicNow() + timeout, [&mutex, &condition, keepAlive, expired] {
        std::lock_guard lock(mutex);
        *expired = true;
        condition.notify_all();
    });
    bool result = false;
    {
        std::unique_lock lock(mutex);
        condition.wait(lock, [&] { return ready() || *expired; });
        result = ready();
    }
    clock.cancel(event);
    return result;
}

} // namespace

struct Semaphore::State {
    std::mutex mutex;
    std::condition_variable condition;
    long value = 0;
    Clock* clock = nullptr;
};

Semaphore::Semaphore(long initialValue, Clock& clock)
    : state_(std::make_shared<State>())
{
    state_->value = initialValue;
    state_->clock = &clock;
}

Semaphore::~Semaphore() = default;

void Semaphore::signal()
{
    std::lock_guard lock(state_->mutex);
    ++state_->value;
    state_->condition.notify_one();
}

void Semaphore::wait()
{
    BlockingScope blocking;
    std::unique_lock lock(state_->mutex);
    state_->condition.wait(lock, [this] { return state_->value > 0; });
    --state_->value;
}

bool Semaphore::waitFor(Clock::Duration timeout)
{
    auto& state = *state_;
    bool taken = false;
    waitOnClock(*state.clock, state.mutex, state.condition, state_, timeout, [&] {
        // Evaluated under the mutex: take the unit as soon as one is there.
        if (!taken && state.value > 0) {
            --state.value;
            taken = true;
        }
        return taken;
    });
    if (!taken) {
        // Another waiter may now be the one a signal was meant for.
        std::lock_guard lock(state.mutex);
        state.condition.notify_one();
    }
    return taken;
}

// --- DispatchGroup

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable condition;
    long count = 0;
    std::vector<std::pair<TaskExecutor*, std::function<void()>>> notifications;
    Clock* clock = nullptr;
};

namespace {

bool leaveGroup(DispatchGroup::State& state)
{
    std::lock_guard lock(state.mutex);
    if (state.count == 0) {
        return false;
    }
    if (--state.count == 0) {
        // Notifications are queued before any waiter wakes, so work a waiter
        // puts on the same queue afterwards runs after them. post() never runs
        // the task inside the call, so holding the lock here cannot re-enter.
        for (auto& [queue, task] : state.notifications) {
            queue->post(std::move(task));
        }
        state.notifications.clear();
        state.condition.notify_all();
    }
    return true;
}

} // namespace

DispatchGroup::DispatchGroup(Clock& clock)
    : state_(std::make_shared<State>())
{
    state_->clock = &clock;
}

DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter()
{
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

bool DispatchGroup::leave()
{
    return leaveGroup(*state_);
}

void DispatchGroup::async(TaskExecutor& queue, std::function<void()> task)
{
    enter();
    queue.post([state = state_, task = std::move(task)]() {
        task();
        leaveGroup(*state);
    });
}

void DispatchGroup::notify(TaskExecutor& queue, std::function<void()> task)
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifications.emplace_back(&queue, std::move(task));
            return;
        }
    }
    queue.post(std::move(task));
}

void DispatchGroup::wait()
{
    BlockingScope blocking;
    std::unique_lock lock(state_->mutex);
    state_->condition.wait(lock, [this] { return state_->count == 0; });
}

bool DispatchGroup::waitFor(Clock::Duration timeout)
{
    auto& state = *state_;
    return waitOnClock(*state.clock, state.mutex, state.condition, state_, timeout, [&] { return state.count == 0; });
}

} // namespace tessra::foundation
