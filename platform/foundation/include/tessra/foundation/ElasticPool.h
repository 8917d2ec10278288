#pragma once

#include "tessra/foundation/TaskExecutor.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>

namespace tessra::foundation {

// The background pool behind every queue. It keeps about one running worker
// per core, and grows beyond that whenever all its workers are blocked, so
// that tasks which wait for each other never deadlock it:
// - a worker that waits through this kit (Semaphore, DispatchGroup, a
//   synchronous submission, a sleep, an operation-queue wait) says so with a
//   BlockingScope, and the pool starts another worker at once if work is
//   queued;
// - a worker blocked anywhere else is noticed when queued work has not moved
//   for a stall interval, and the pool starts another worker then.
// Idle workers above need end after an idle timeout. Tasks start in the order
// posted; a task must not throw.
class ElasticPool final : public TaskExecutor {
public:
    struct Limits {
        std::size_t runningWorkers; // workers kept busy at once while none is blocked
        std::size_t maximumWorkers; // never more threads than this
        std::chrono::milliseconds idleTimeout;
        std::chrono::milliseconds stallInterval;
    };
    static Limits defaultLimits();

    explicit ElasticPool(QString label, Limits limits = defaultLimits());
    // Runs every task already posted, then ends the workers.
    ~ElasticPool() override;
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    void post(std::function<void()> task) override;

    const QString& label() const;
    const Limits& limits() const;
    std::size_t workerCount() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Quality-of-service classes callers name; all share the one pool.
enum class QualityOfService { Background, Utility, Default, UserInitiated, UserInteractive };

// The process-wide pool (the global concurrent queue), labelled "global".
// It lives until the process ends.
ElasticPool& globalQueue(QualityOfService qos = QualityOfService::Default);

// Marks the calling pool worker as blocked for the scope's lifetime, so that
// the pool can start another worker. Does nothing on other threads; nested
// scopes count once.
class BlockingScope {
public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

private:
    ElasticPool::Impl* pool_ = nullptr;
};

} // namespace tessra::foundation
