#pragma once

#include "tessra/foundation/Task.h"

#include <deque>

namespace tessra::foundation {

// Child tasks of the task that made the group. Each child runs on the pool
// with a context of its own under the group's, so cancelling the group (or
// the task that owns it) cancels every child. next() gives the children's
// results in the order in which they finish and rethrows a child's error.
// Await every child before the group goes (withTaskGroup does so); children
// still running when it goes are cancelled and end on their own.
template <class T> class TaskGroup {
public:
    using Value = task_detail::Stored<T>;

    TaskGroup()
        : state_(std::make_shared<State>())
    {
        state_->context = TaskContext::create(currentTaskContext());
    }
    ~TaskGroup() { state_->context->cancel(); }
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `body()` (a callable giving a Task<T>) as a child. A child added
    // to a cancelled group starts cancelled.
    template <class F> void add(F body)
    {
        {
            std::lock_guard lock(state_->mutex);
            ++state_->running;
        }
        auto context = TaskContext::create(state_->context);
        run(std::move(body), state_).start(std::move(context));
    }

    // The next child's result in completion order; std::nullopt once no
    // child is left. A child's error is rethrown here (the group goes on).
    Task<std::optional<Value>> next()
    {
        auto awaiter = withContinuation<std::optional<Outcome>>(awaitNext(state_));
        auto outcome = co_await awaiter;
        if (!outcome)
            co_return std::nullopt;
        if (outcome->index() == 1)
            std::rethrow_exception(std::get<1>(*outcome));
        co_return std::move(std::get<0>(*outcome));
    }

    // Waits for every child, dropping results and errors.
    Task<void> waitForAll()
    {
        for (bool more = true; more;) {
            auto awaiter = withContinuation<std::optional<Outcome>>(awaitNext(state_));
            std::optional<Outcome> outcome = co_await awaiter;
            more = outcome.has_value();
        }
    }

    void cancelAll() { state_->context->cancel(); }
    bool isCancelled() const { return state_->context->isCancelled(); }
    // No child running and no result waiting to be taken.
    bool isEmpty() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->running == 0 && state_->finished.empty();
    }

private:
    using Outcome = std::variant<Value, std::exception_ptr>;

    struct State {
        std::mutex mutex;
        std::shared_ptr<TaskContext> context;
        std::size_t running = 0;
        std::deque<Outcome> finished;
        std::optional<Continuation<std::optional<Outcome>>> waiter;

        void finish(Outcome outcome)
        {
            std::unique_lock lock(mutex);
            --running;
            if (waiter) {
                auto continuation = std::move(*waiter);
                waiter.reset();
                lock.unlock();
                continuation.resume(std::move(outcome));
                return;
            }
            finished.push_back(std::move(outcome));
        }
        void await(Continuation<std::optional<Outcome>> continuation)
        {
            std::unique_lock lock(mutex);
            if (!finished.empty()) {
                auto outcome = std::move(finished.front());
                finished.pop_front();
                lock.unlock();
                continuation.resume(std::move(outcome));
            } else if (running == 0) {
                lock.unlock();
                continuation.resume(std::nullopt);
            } else {
                waiter.emplace(std::move(continuation));
            }
        }
    };

    static std::function<void(Continuation<std::optional<Outcome>>)> awaitNext(std::shared_ptr<State> state)
    {
        return [state](Continuation<std::optional<Outcome>> continuation) { state->await(std::move(continuation)); };
    }

    template <class F> static task_detail::Detached run(F body, std::shared_ptr<State> state)
    {
        std::optional<Outcome> outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await body();
                outcome.emplace(std::in_place_index<0>);
            } else {
                outcome.emplace(std::in_place_index<0>, co_await body());
            }
        } catch (...) {
            outcome.emplace(std::in_place_index<1>, std::current_exception());
        }
        state->finish(std::move(*outcome));
    }

    std::shared_ptr<State> state_;
};

// Runs `body(group)` and then waits for every child of the group, also when
// the body threw; the body's value or error is the result. The structured
// form of a task group.
template <class T, class R, class Body> Task<R> withTaskGroupReturning(Body body)
{
    TaskGroup<T> group;
    std::exception_ptr error;
    std::optional<task_detail::Stored<R>> value;
    try {
        if constexpr (std::is_void_v<R>) {
            co_await body(group);
        } else {
            value.emplace(co_await body(group));
        }
    } catch (...) {
        error = std::current_exception();
        group.cancelAll();
    }
    co_await group.waitForAll();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*value);
}

template <class T, class Body>
auto withTaskGroup(Body body)
    -> Task<typename task_detail::TaskValue<std::invoke_result_t<Body&, TaskGroup<T>&>>::type>
{
    using R = typename task_detail::TaskValue<std::invoke_result_t<Body&, TaskGroup<T>&>>::type;
    return withTaskGroupReturning<T, R>(std::move(body));
}

} // namespace tessra::foundation
