#pragma once

#include "tessra/foundation/Clock.h"
#include "tessra/foundation/ElasticPool.h"
#include "tessra/foundation/TaskExecutor.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tessra::foundation {

enum class QueueKind { Serial, Concurrent };

// A labelled queue whose tasks run on the elastic pool. A serial queue runs
// one task at a time, in submission order. A concurrent queue runs its tasks
// side by side, except that a barrier task waits for the tasks before it and
// holds back the tasks after it.
//
// The synchronous rule: sync() waits until the task has run, behind the tasks
// submitted before it; when the caller is already running on this queue (also
// through nested synchronous submissions, e.g. A sync B sync A), the task runs
// at once on the calling thread instead of deadlocking.
//
// A DispatchQueue is a handle: copies share the queue, and submitted tasks
// keep it alive until they have run.
class DispatchQueue final : public TaskExecutor {
public:
    explicit DispatchQueue(QString label, QueueKind kind = QueueKind::Serial, ElasticPool& pool = globalQueue());

    void post(std::function<void()> task) override;
    void async(std::function<void()> task);
    void asyncBarrier(std::function<void()> task);
    void sync(const std::function<void()>& task);
    void syncBarrier(const std::function<void()>& task);

    template <typename F>
    requires(!std::is_void_v<std::invoke_result_t<F&>>) auto sync(F&& work) -> std::invoke_result_t<F&>
    {
        std::optional<std::invoke_result_t<F&>> result;
        sync(std::function<void()>([&] { result.emplace(work()); }));
        return std::move(*result);
    }

    // Runs `task` on this queue once `delay` has passed on `clock`.
    void asyncAfter(Clock::Duration delay, std::function<void()> task, Clock& clock = defaultClock());

    const QString& label() const;
    QueueKind kind() const;
    // Whether the caller runs a task of this queue.
    bool isCurrent() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The main queue: the application's Qt event loop. Tasks posted from any
// thread run on the main thread, in order. Needs a QCoreApplication; without
// one a task is dropped with a warning.
class MainQueue final : public TaskExecutor {
public:
    void post(std::function<void()> task) override;
    void async(std::function<void()> task);
    // From the main thread runs `task` at once; from another thread waits
    // until the event loop has run it.
    void sync(const std::function<void()>& task);
    void asyncAfter(Clock::Duration delay, std::function<void()> task, Clock& clock = defaultClock());
    bool isCurrent() const;
};

MainQueue& mainQueue();

// Runs `task` on `queue` once `delay` has passed on `clock`. The queue must
// outlive the delay (the main queue and the pool always do; DispatchQueue has
// asyncAfter, which keeps its queue alive).
void after(Clock::Duration delay, TaskExecutor& queue, std::function<void()> task, Clock& clock = defaultClock());

} // namespace tessra::foundation
