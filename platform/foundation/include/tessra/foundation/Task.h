#pragma once

#include "tessra/foundation/Clock.h"
#include "tessra/foundation/Error.h"

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// Tasks: work written as C++20 coroutines that waits without holding a
// thread. A wait (a sleep, a continuation, a semaphore slot, another task)
// suspends the coroutine; whatever ends the wait posts the coroutine back to
// the global pool. Cancellation is cooperative: cancelling a task sets its
// flag, ends its sleeps at once and cancels its groups' children; the task's
// code looks at the flag where it chooses.
//
// Write task functions with parameters taken by value: a coroutine outlives
// the call that made it. spawn() and TaskGroup::add() take a callable and keep
// it alive for the whole task, so lambda captures are safe there.
namespace tessra::foundation {

// What a cancelled sleep or a cancellation check throws.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "The task was cancelled."; }
};

// Task code that fails with an Error throws it wrapped in this.
class TaskError : public std::exception {
public:
    explicit TaskError(Error error);
    const Error& error() const noexcept { return error_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Error error_;
    std::string what_;
};

// The cancellation state of one task. A context made with a parent is
// cancelled with it (a group under its task, a child under its group).
class TaskContext : public std::enable_shared_from_this<TaskContext> {
    struct Private { };

public:
    using HandlerId = std::uint64_t;

    static std::shared_ptr<TaskContext> create(const std::shared_ptr<TaskContext>& parent = nullptr);
    explicit TaskContext(Private);
    TaskContext(const TaskContext&) = delete;
    TaskContext& operator=(const TaskContext&) = delete;

    // Sets the flag once, then runs the handlers and cancels the children,
    // on the cancelling thread.
    void cancel();
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // `handler` runs once when the context is cancelled; at once, on this
    // thread, when it already is. Removing a handler that ran does nothing.
    HandlerId addCancellationHandler(std::function<void()> handler);
    void removeCancellationHandler(HandlerId id);

    // Runs `coroutine` on the global pool with this context as the current
    // one. Every resumption of a task goes through here.
    void resume(std::coroutine_handle<> coroutine);

private:
    void addChild(const std::shared_ptr<TaskContext>& child);

    mutable std::mutex mutex_;
    std::atomic<bool> cancelled_ { false };
    HandlerId nextId_ = 1;
    std::vector<std::pair<HandlerId, std::function<void()>>> handlers_;
    std::vector<std::weak_ptr<TaskContext>> children_;
};

// The context of the task running on this thread; null outside tasks.
std::shared_ptr<TaskContext> currentTaskContext();
// False outside tasks.
bool isCurrentTaskCancelled();
// Throws CancellationError when the current task is cancelled.
void checkCancellation();

namespace task_detail {

// Sets the current task for the scope (the pool thread resuming a task).
class CurrentTaskScope {
public:
    explicit CurrentTaskScope(std::shared_ptr<TaskContext> context);
    ~CurrentTaskScope();
    CurrentTaskScope(const CurrentTaskScope&) = delete;
    CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

private:
    std::shared_ptr<TaskContext> previous_;
};

// Every coroutine of this kit carries its task's context, so that an awaiter
// knows whom to resume and what cancels it.
struct PromiseBase {
    std::shared_ptr<TaskContext> context;
};

template <class T> using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

[[noreturn]] void failResumedTwice();

} // namespace task_detail

// A lazily started coroutine: its body runs when it is awaited, inside the
// awaiting task (same context, same cancellation). A Task that nobody awaits
// never runs; spawn() makes one its own task.
template <class T = void> class [[nodiscard]] Task {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        std::coroutine_handle<> await_suspend(Handle handle) noexcept
        {
            auto continuation = handle.promise().continuation;
            return continuation ? continuation : std::noop_coroutine();
        }
        void await_resume() const noexcept { }
    };

    struct PromiseResult : task_detail::PromiseBase {
        std::variant<std::monostate, task_detail::Stored<T>, std::exception_ptr> outcome;
        std::coroutine_handle<> continuation;
        void unhandled_exception() { outcome.template emplace<2>(std::current_exception()); }
    };

    struct PromiseValue : PromiseResult {
        template <class U> void return_value(U&& value) { this->outcome.template emplace<1>(std::forward<U>(value)); }
    };
    struct PromiseVoid : PromiseResult {
        void return_void() { this->outcome.template emplace<1>(); }
    };

    struct promise_type : std::conditional_t<std::is_void_v<T>, PromiseVoid, PromiseValue> {
        Task get_return_object() { return Task(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        FinalAwaiter final_suspend() const noexcept { return {}; }
    };

    Task(Task&& other) noexcept
        : handle_(std::exchange(other.handle_, {}))
    {
    }
    Task& operator=(Task&& other) noexcept
    {
        if (this != &other) {
            destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { destroy(); }

    struct Awaiter {
        Handle handle;
        bool await_ready() const noexcept { return false; }
        template <class P> std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept
        {
            handle.promise().continuation = awaiting;
            handle.promise().context = awaiting.promise().context;
            return handle;
        }
        T await_resume()
        {
            auto& outcome = handle.promise().outcome;
            if (outcome.index() == 2)
                std::rethrow_exception(std::get<2>(outcome));
            if constexpr (!std::is_void_v<T>)
                return std::move(std::get<1>(outcome));
        }
    };
    Awaiter operator co_await() && noexcept { return Awaiter { handle_ }; }

private:
    explicit Task(Handle handle)
        : handle_(handle)
    {
    }
    void destroy()
    {
        if (handle_)
            handle_.destroy();
    }

    Handle handle_;
};

namespace task_detail {

// A coroutine that starts when posted and frees itself at its end: the root
// of every task.
struct Detached {
    struct promise_type : PromiseBase {
        Detached get_return_object() { return Detached { std::coroutine_handle<promise_type>::from_promise(*this) }; }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() { }
        void unhandled_exception() { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;

    void start(std::shared_ptr<TaskContext> context)
    {
        handle.promise().context = context;
        context->resume(handle);
    }
};

// The outcome of a task, shared by its handle and whoever waits for it.
template <class T> class Completion {
public:
    using Value = Stored<T>;
    using Outcome = std::variant<Value, std::exception_ptr>;

    void finish(Outcome outcome)
    {
        std::vector<std::function<void()>> observers;
        {
            std::lock_guard lock(mutex_);
            outcome_.emplace(std::move(outcome));
            observers.swap(observers_);
        }
        condition_.notify_all();
        for (auto& observer : observers)
            observer();
    }
    bool isFinished() const
    {
        std::lock_guard lock(mutex_);
        return outcome_.has_value();
    }
    // Runs `observer` once the task has ended: at once when it has.
    void observe(std::function<void()> observer)
    {
        {
            std::lock_guard lock(mutex_);
            if (!outcome_) {
                observers_.push_back(std::move(observer));
                return;
            }
        }
        observer();
    }
    Outcome outcome() const
    {
        std::lock_guard lock(mutex_);
        return *outcome_;
    }
    void waitBlocking() const;
    bool waitBlockingFor(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable condition_;
    std::optional<Outcome> outcome_;
    std::vector<std::function<void()>> observers_;
};

void blockingWait(std::mutex& mutex, std::condition_variable& condition, const std::function<bool()>& ready);
bool blockingWaitFor(std::mutex& mutex, std::condition_variable& condition, std::chrono::milliseconds timeout,
    const std::function<bool()>& ready);

template <class T> void Completion<T>::waitBlocking() const
{
    blockingWait(mutex_, condition_, [this] { return outcome_.has_value(); });
}
template <class T> bool Completion<T>::waitBlockingFor(std::chrono::milliseconds timeout) const
{
    return blockingWaitFor(mutex_, condition_, timeout, [this] { return outcome_.has_value(); });
}

template <class T> T unwrap(const typename Completion<T>::Outcome& outcome)
{
    if (outcome.index() == 1)
        std::rethrow_exception(std::get<1>(outcome));
    if constexpr (!std::is_void_v<T>)
        return std::get<0>(outcome);
}

template <class F> using TaskOf = std::invoke_result_t<F&>;
template <class> struct TaskValue;
template <class T> struct TaskValue<Task<T>> {
    using type = T;
};

template <class F, class T>
Detached runTask(F body, std::shared_ptr<Completion<T>> completion)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await body();
            completion->finish(std::monostate {});
        } else {
            completion->finish(co_await body());
        }
    } catch (...) {
        completion->finish(std::current_exception());
    }
}

} // namespace task_detail

// An unstructured task: runs on its own, ends by itself; cancelling it sets
// its flag. Copies share the task.
template <class T = void> class TaskHandle {
public:
    TaskHandle(std::shared_ptr<TaskContext> context, std::shared_ptr<task_detail::Completion<T>> completion)
        : context_(std::move(context))
        , completion_(std::move(completion))
    {
    }

    void cancel() const { context_->cancel(); }
    bool isCancelled() const { return context_->isCancelled(); }
    bool isFinished() const { return completion_->isFinished(); }

    // Blocks the calling thread until the task has ended; gives its value
    // or rethrows its error. For tests and for bridges into blocking code.
    T wait() const
    {
        completion_->waitBlocking();
        return task_detail::unwrap<T>(completion_->outcome());
    }
    bool waitFor(std::chrono::milliseconds timeout) const { return completion_->waitBlockingFor(timeout); }
    // Runs `observer` once the task has ended (at once when it has), on the
    // ending thread.
    void onCompletion(std::function<void()> observer) const { completion_->observe(std::move(observer)); }

    // Awaiting a handle waits for the task's end without taking over its
    // cancellation, and gives its value or rethrows its error.
    struct Awaiter {
        std::shared_ptr<task_detail::Completion<T>> completion;
        bool await_ready() const { return completion->isFinished(); }
        template <class P> void await_suspend(std::coroutine_handle<P> awaiting) const
        {
            auto context = awaiting.promise().context;
            completion->observe([context, awaiting] { context->resume(awaiting); });
        }
        T await_resume() const { return task_detail::unwrap<T>(completion->outcome()); }
    };
    Awaiter operator co_await() const { return Awaiter { completion_ }; }

private:
    std::shared_ptr<TaskContext> context_;
    std::shared_ptr<task_detail::Completion<T>> completion_;
};

// Starts `body()` (a callable giving a Task) as a new task on the global
// pool and returns at once. Like any unstructured task it takes no
// cancellation from the caller.
template <class F> auto spawn(F body)
{
    using T = typename task_detail::TaskValue<task_detail::TaskOf<F>>::type;
    auto context = TaskContext::create();
    auto completion = std::make_shared<task_detail::Completion<T>>();
    task_detail::runTask<F, T>(std::move(body), completion).start(context);
    return TaskHandle<T>(std::move(context), std::move(completion));
}

// A one-shot continuation of a suspended task: whoever holds it resumes the
// task once, with a value or an error. A second resumption is a programming
// error and stops the process.
template <class T = void> class Continuation {
    struct State {
        std::atomic<bool> resumed { false };
        std::optional<task_detail::Stored<T>> value;
        std::exception_ptr error;
        std::shared_ptr<TaskContext> context;
        std::coroutine_handle<> coroutine;
    };

public:
    template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>> void resume(U value) const
    {
        claim();
        state_->value.emplace(std::move(value));
        state_->context->resume(state_->coroutine);
    }
    template <class U = T, class = std::enable_if_t<std::is_void_v<U>>> void resume() const
    {
        claim();
        state_->value.emplace();
        state_->context->resume(state_->coroutine);
    }
    void resumeThrowing(std::exception_ptr error) const
    {
        claim();
        state_->error = std::move(error);
        state_->context->resume(state_->coroutine);
    }

    // What awaiting withContinuation() gives.
    struct Awaiter {
        std::function<void(Continuation)> start;
        std::shared_ptr<State> state = std::make_shared<State>();
        bool await_ready() const noexcept { return false; }
        template <class P> void await_suspend(std::coroutine_handle<P> awaiting)
        {
            state->context = awaiting.promise().context;
            state->coroutine = awaiting;
            // After this call another thread may already run the task: the
            // awaiter (which lives in the coroutine) is not touched again here.
            auto begin = std::move(start);
            begin(Continuation(state));
        }
        T await_resume()
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return std::move(*state->value);
        }
    };

private:
    explicit Continuation(std::shared_ptr<State> state)
        : state_(std::move(state))
    {
    }
    void claim() const
    {
        if (state_->resumed.exchange(true))
            task_detail::failResumedTwice();
    }

    std::shared_ptr<State> state_;
};

// Suspends the current task and calls `start` with its continuation; the task
// goes on once the continuation is resumed (from any thread). Cancellation does
// not end this wait: the code holding the continuation decides.
template <class T = void> typename Continuation<T>::Awaiter withContinuation(std::function<void(Continuation<T>)> start)
{
    return typename Continuation<T>::Awaiter { std::move(start) };
}

// Adapts a callback-style operation that answers once with a Result: the
// task goes on with the value, or TaskError is thrown.
namespace task_detail {

template <class T>
std::function<void(Continuation<Result<T>>)> answerThrough(std::function<void(std::function<void(Result<T>)>)> operation)
{
    return [operation = std::move(operation)](Continuation<Result<T>> continuation) {
        operation([continuation](Result<T> answer) { continuation.resume(std::move(answer)); });
    };
}

} // namespace task_detail

template <class T>
Task<T> awaitResult(std::function<void(std::function<void(Result<T>)>)> operation)
{
    // A named awaiter: GCC 12 mishandles temporaries that live across a
    // suspension inside a co_await expression.
    auto awaiter = withContinuation<Result<T>>(task_detail::answerThrough<T>(std::move(operation)));
    auto result = co_await awaiter;
    if (!result.ok())
        throw TaskError(result.error());
    if constexpr (!std::is_void_v<T>)
        co_return std::move(result).value();
}

// Sleeps the current task for `duration` on `clock` without holding a thread.
// A cancellation of the task (before or during the sleep) ends it at once with
// CancellationError.
struct SleepAwaiter {
    struct State;
    Clock::Duration duration;
    Clock* clock;
    std::shared_ptr<State> state;

    bool await_ready() const noexcept { return false; }
    template <class P> void await_suspend(std::coroutine_handle<P> awaiting)
    {
        begin(awaiting.promise().context, awaiting);
    }
    void await_resume();

private:
    // The context is a copy: once the sleep is scheduled, another thread may
    // finish the task and free its frame.
    void begin(std::shared_ptr<TaskContext> context, std::coroutine_handle<> coroutine);
};
SleepAwaiter sleepFor(Clock::Duration duration, Clock& clock = defaultClock());

// Lets other tasks run: the current task goes back to the end of the pool's
// queue.
struct YieldAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P> void await_suspend(std::coroutine_handle<P> awaiting) const
    {
        awaiting.promise().context->resume(awaiting);
    }
    void await_resume() const noexcept { }
};
inline YieldAwaiter yield() { return {}; }

} // namespace tessra::foundation
