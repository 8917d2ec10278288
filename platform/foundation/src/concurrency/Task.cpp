/*
 * Supports coroutine tasks with cancellation, sleeping and an asynchronous semaphore. A
 * TaskContext passes cancellation to its handlers and child contexts, and its resume() posts a
 * coroutine to the global queue with that context installed as the thread's current one. Both the
 * sleep and the semaphore wake their coroutines through resume(), so these continue from the queue
 * and not inside the call that woke them.
 */
#include "tessra/foundation/Task.h"

#include "tessra/foundation/AsyncSemaphore.h"
#include "tessra/foundation/ElasticPool.h"

#include <QtGlobal>

namespace tessra::foundation {

namespace {

// Set only while a CurrentTaskScope lives. A coroutine may continue on another thread, so resume()
// installs the context anew each time.
thread_local std::shared_ptr<TaskContext> currentContext;

} // namespace

TaskError::TaskError(Error error)
    : error_(std::move(error))
    , what_(error_.description().toStdString())
{
}

std::shared_ptr<TaskContext> TaskContext::create(const std::shared_ptr<TaskContext>& parent)
{
    auto context = std::make_shared<TaskContext>(Private {});
    if (parent)
        parent->addChild(context);
    return context;
}

TaskContext::TaskContext(Private) { }

void TaskContext::addChild(const std::shared_ptr<TaskContext>& child)
{
    {
        std::lock_guard lock(mutex_);
        // cancel() sets the flag under this mutex, so a child is either in the list that cancel()
        // takes or is cancelled below.
        if (!isCancelled()) {
            // Drops ended children, so that the list of a long-lived context does not keep
            // growing.
            std::erase_if(children_, [](const auto& weak) { return weak.expired(); });
            children_.push_back(child);
            return;
        }
    }
    child->cancel();
}

void TaskContext::cancel()
{
    std::vector<std::pair<HandlerId, std::function<void()>>> handlers;
    std::vector<std::weak_ptr<TaskContext>> children;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true, std::memory_order_acq_rel))
            return;
        // Taken out under the lock but run after it, so that handlers can call back into this
        // context.
        handlers.swap(handlers_);
        children.swap(children_);
    }
    for (auto& [id, handler] : handlers)
        handler();
    for (auto& weak : children) {
        if (auto child = weak.lock())
            child->cancel();
    }
}

TaskContext::HandlerId TaskContext::addCancellationHandler(std::function<void()> handler)
{
    HandlerId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        if (!isCancelled()) {
            handlers_.emplace_back(id, std::move(handler));
            return id;
        }
    }
    // The context is already cancelled, so the handler runs on the caller's thread before this
    // returns, and the id refers to no stored entry.
    handler();
    return id;
}

void TaskContext::removeCancellationHandler(HandlerId id)
{
    // Does not wait for a running handler: once cancel() has taken the list, a handler may still
    // run after its removal.
    std::lock_guard lock(mutex_);
    std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
}

void TaskContext::resume(std::coroutine_handle<> coroutine)
{
    // The captured pointer keeps the context alive until the coroutine suspends again or ends.
    globalQueue().post([context = shared_from_this(), coroutine] {
        task_detail::CurrentTaskScope scope(context);
        coroutine.resume();
    });
}

std::shared_ptr<TaskContext> currentTaskContext() { return currentContext; }

bool isCurrentTaskCancelled() { return currentContext && currentContext->isCancelled(); }

void checkCancellation()
{
    if (isCurrentTaskCancelled())
        throw CancellationError();
}

namespace task_detail {

CurrentTaskScope::CurrentTaskScope(std::shared_ptr<TaskContext> context)
    : previous_(std::exchange(currentContext, std::move(context)))
{
}

CurrentTaskScope::~CurrentTaskScope() { currentContext = std::move(previous_); }

void failResumedTwice() { qFatal("A task's continuation was resumed twice."); }

void blockingWait(std::mutex& mutex, std::condition_variable& condition, const std::function<bool()>& ready)
{
    BlockingScope blocking;
    std::unique_lock lock(mutex);
    condition.wait(lock, ready);
}

bool blockingWaitFor(std::mutex& mutex, std::condition_variable& condition, std::chrono::milliseconds timeout,
    const std::function<bool()>& ready)
{
    BlockingScope blocking;
    std::unique_lock lock(mutex);
    // Returns the final value of the predicate, so a condition that becomes true right at the
    // deadline still counts as met.
    return condition.wait_for(lock, timeout, ready);
}

} // namespace task_detail

// The sleep's outcome is decided once, by whichever of the clock and the
// cancellation comes first. The context's handler holds the state weakly, so
// that state and context never keep each other alive.
struct SleepAwaiter::State {
    std::mutex mutex;
    bool decided = false;
    bool cancelled = false;
    // Tells begin() that the task went on before its handler id was stored.
    bool resumed = false;
    Clock::EventId event = 0;
    TaskContext::HandlerId handler = 0;
    std::shared_ptr<TaskContext> context;
    std::coroutine_handle<> coroutine;

    // Only the first caller gets true, and only that one may resume the coroutine; a second resume
    // would be undefined behaviour.
    bool claim(bool byCancellation)
    {
        std::lock_guard lock(mutex);
        if (decided)
            return false;
        decided = true;
        cancelled = byCancellation;
        return true;
    }
};

SleepAwaiter sleepFor(Clock::Duration duration, Clock& clock)
{
    return SleepAwaiter { duration, &clock, std::make_shared<SleepAwaiter::State>() };
}

void SleepAwaiter::begin(std::shared_ptr<TaskContext> context, std::coroutine_handle<> coroutine)
{
    // Once the event is scheduled, the coroutine may resume on another thread and destroy this
    // awaiter with its frame. From then on only local copies are used.
    auto shared = state;
    auto* sleepClock = clock;
    shared->context = context;
    shared->coroutine = coroutine;
    const auto event = sleepClock->schedule(sleepClock->monotonicNow() + duration, [shared] {
        if (shared->claim(false))
            shared->context->resume(shared->coroutine);
    });
    {
        std::lock_guard lock(shared->mutex);
        // Stored before the handler is added, because an already cancelled context runs the
        // handler at once and it needs this id.
        shared->event = event;
    }
    const auto handler = context->addCancellationHandler([weak = std::weak_ptr(shared), sleepClock] {
        auto state = weak.lock();
        if (!state)
            return;
        Clock::EventId pending = 0;
        {
            std::lock_guard lock(state->mutex);
            pending = state->event;
        }
        // The clock event goes before the task resumes: once it runs, the
        // task may end and its clock with it.
        if (state->claim(true)) {
            sleepClock->cancel(pending);
            state->context->resume(state->coroutine);
        }
    });
    bool resumedMeanwhile = false;
    {
        std::lock_guard lock(shared->mutex);
        shared->handler = handler;
        resumedMeanwhile = shared->resumed;
    }
    // If await_resume() ran first, it saw handler id 0 and removed nothing, so the removal falls
    // to this side. Otherwise await_resume() finds the id and removes the handler itself.
    if (resumedMeanwhile)
        context->removeCancellationHandler(handler);
}

void SleepAwaiter::await_resume()
{
    TaskContext::HandlerId handler = 0;
    bool cancelled = false;
    {
        std::lock_guard lock(state->mutex);
        state->resumed = true;
        handler = state->handler;
        cancelled = state->cancelled;
    }
    if (handler != 0)
        state->context->removeCancellationHandler(handler);
    if (cancelled)
        throw CancellationError();
}

AsyncSemaphore::AsyncSemaphore(std::int64_t slots)
    : available_(slots)
{
}

bool AsyncSemaphore::tryTake()
{
    std::lock_guard lock(mutex_);
    // A newcomer does not overtake coroutines that are already waiting.
    if (available_ > 0 && waiters_.empty()) {
        --available_;
        return true;
    }
    return false;
}

bool AsyncSemaphore::enqueue(std::shared_ptr<TaskContext> context, std::coroutine_handle<> coroutine)
{
    std::lock_guard lock(mutex_);
    // Checks again under the lock, since a slot may have come free after tryTake() failed. False
    // means the caller now holds a slot and nothing was queued to resume it.
    if (available_ > 0 && waiters_.empty()) {
        --available_;
        return false;
    }
    waiters_.emplace_back(std::move(context), coroutine);
    return true;
}

void AsyncSemaphore::release()
{
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
        ++available_;
        return;
    }
    // The slot passes straight to the oldest waiter without raising available_. With one slot held
    // by A and B waiting, release() leaves the count at 0 and resumes B, so no third party can
    // take the slot in between.
    auto [context, coroutine] = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    context->resume(coroutine);
}

std::int64_t AsyncSemaphore::availableSlots() const
{
    std::lock_guard lock(mutex_);
    return available_;
}

std::size_t AsyncSemaphore::waiterCount() const
{
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

} // namespace tessra::foundation
