/*
 * Runs posted tasks, taken in order of arrival, on a set of threads that grows when work waits and
 * shrinks when workers idle. A post wakes an idle worker or starts a new one while fewer than the
 * running limit are unblocked; a worker that declares a wait through BlockingScope makes room for
 * another. A supervisor thread adds a worker when the queue stalls for a whole interval without
 * such a declaration. One mutex guards the queue and all the counts, and methods ending in Locked
 * expect it to be held. Destruction lets queued tasks finish first.
 */
#include "tessra/foundation/ElasticPool.h"

#include "QueueContext.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tessra::foundation {

namespace {
// Null on threads that are not pool workers, where BlockingScope therefore does nothing.
thread_local ElasticPool::Impl* tlWorkerPool = nullptr;
thread_local int tlBlockingDepth = 0;
} // namespace

struct ElasticPool::Impl {
    Impl(QString label, Limits limits)
        : identity { std::move(label) }
        , limits(limits)
    {
        // Started in the body, once every field the loop reads has been constructed.
        supervisor = std::thread([this] { superviseLoop(); });
    }

    detail::QueueIdentity identity;
    const Limits limits;

    mutable std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable supervisorWake;
    std::deque<std::function<void()>> tasks;
    std::size_t workers = 0;
    std::size_t idle = 0;
    std::size_t blocked = 0;
    // Tasks begun so far; the supervisor compares two readings to tell whether the queue moves.
    std::uint64_t started = 0;
    bool stopping = false;
    std::uint64_t nextWorkerId = 0;
    std::map<std::uint64_t, std::thread> threads;
    // Workers that have left their loop but still have to be joined.
    std::vector<std::uint64_t> exited;
    std::thread supervisor;

    // Queued work that no idle worker will take, and room to run it.
    bool needsWorkerLocked() const { return tasks.size() > idle && workers - blocked < limits.runningWorkers; }

    void joinExitedLocked()
    {
        for (const auto id : exited) {
            auto found = threads.find(id);
            // The id may be absent, because shutDown() moves threads out of the map before they
            // exit.
            if (found != threads.end()) {
                // An exited worker never takes the lock again: joining here is safe.
                found->second.join();
                threads.erase(found);
            }
        }
        exited.clear();
    }

    void spawnLocked()
    {
        // At the cap the task stays queued until an existing worker gets to it.
        if (workers >= limits.maximumWorkers) {
            return;
        }
        joinExitedLocked();
        const auto id = nextWorkerId++;
        // Counted here rather than by the new thread, so that the next decision under this lock
        // already includes it.
        ++workers;
        threads.emplace(id, std::thread([this, id] { workerLoop(id); }));
    }

    void post(std::function<void()> task)
    {
        std::lock_guard lock(mutex);
        const bool wasEmpty = tasks.empty();
        tasks.push_back(std::move(task));
        // The new task is counted. With one worker idle, a first task gives 1 > 1, false, and
        // wakes it; a second post before it wakes gives 2 > 1 and may start another.
        if (needsWorkerLocked()) {
            spawnLocked();
        } else {
            workAvailable.notify_one();
        }
        // The supervisor waits without a timeout only while the queue is empty, so only this
        // change has to wake it.
        if (wasEmpty) {
            supervisorWake.notify_one();
        }
    }

    void workerLoop(std::uint64_t id)
    {
        tlWorkerPool = this;
        std::unique_lock lock(mutex);
        for (;;) {
            // Tested before stopping, so a shutdown drains the queue.
            if (!tasks.empty()) {
                auto task = std::move(tasks.front());
                tasks.pop_front();
                ++started;
                lock.unlock();
                {
                    detail::QueueScope scope(detail::QueueStack {}, &identity);
                    task();
                    task = nullptr; // captures are released outside the lock
                }
                lock.lock();
                continue;
            }
            if (stopping) {
                break;
            }
            ++idle;
            const bool woken
                = workAvailable.wait_for(lock, limits.idleTimeout, [this] { return stopping || !tasks.empty(); });
            --idle;
            // The predicate is tested once more at the timeout, so a worker leaves only if there
            // is no task for it.
            if (!woken) {
                break;
            }
        }
        --workers;
        exited.push_back(id);
        tlWorkerPool = nullptr;
    }

    void superviseLoop()
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (tasks.empty()) {
                supervisorWake.wait(lock, [this] { return stopping || !tasks.empty(); });
                continue;
            }
            const auto seen = started;
            supervisorWake.wait_for(lock, limits.stallInterval, [this] { return stopping; });
            // Bounded only by the maximum, not by the running limit, since the busy workers may
            // all be waiting unannounced.
            if (!stopping && !tasks.empty() && started == seen && idle == 0) {
                // Every worker sits in a wait the pool cannot see.
                spawnLocked();
            }
        }
    }

    void beginBlocking()
    {
        std::lock_guard lock(mutex);
        // With a running limit of 4, four busy workers and a queued task, one wait gives 4 - 1 = 3
        // < 4 and a fifth worker starts. When the wait ends none is stopped; the surplus goes by
        // idling out.
        ++blocked;
        if (needsWorkerLocked()) {
            spawnLocked();
        }
    }

    void endBlocking()
    {
        std::lock_guard lock(mutex);
        --blocked;
    }

    void shutDown()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            workAvailable.notify_all();
            supervisorWake.notify_all();
        }
        // Joined before taking the lock, which the supervisor needs in order to leave its loop.
        supervisor.join();
        std::unique_lock lock(mutex);
        // Tasks still draining may start more workers; join until none is left.
        while (!threads.empty()) {
            // Moved out so that the joins run unlocked: a worker needs the mutex to finish.
            auto running = std::move(threads);
            threads.clear();
            exited.clear();
            lock.unlock();
            for (auto& [id, thread] : running) {
                thread.join();
            }
            lock.lock();
        }
    }
};

ElasticPool::Limits ElasticPool::defaultLimits()
{
    const auto cores = static_cast<std::size_t>(std::max(1, QThread::idealThreadCount()));
    // The first limit is the core count but at least 4: two cores give 4, sixteen give 16.
    return Limits { std::max<std::size_t>(cores, 4), 1024, std::chrono::seconds(10), std::chrono::milliseconds(50) };
}

ElasticPool::ElasticPool(QString label, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(label), limits))
{
}

ElasticPool::~ElasticPool()
{
    impl_->shutDown();
}

void ElasticPool::post(std::function<void()> task)
{
    impl_->post(std::move(task));
}

const QString& ElasticPool::label() const
{
    return impl_->identity.label;
}

const ElasticPool::Limits& ElasticPool::limits() const
{
    return impl_->limits;
}

std::size_t ElasticPool::workerCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->workers;
}

// Every quality of service shares the one pool.
ElasticPool& globalQueue(QualityOfService)
{
    // Never destroyed: workers may still run while static objects go away.
    static auto* pool = new ElasticPool(QStringLiteral("global"));
    return *pool;
}

BlockingScope::BlockingScope()
{
    // Only the outermost scope on a worker registers, so nested waits count as one blocked worker.
    // The scope must end on the thread that made it.
    if (tlWorkerPool != nullptr && tlBlockingDepth++ == 0) {
        pool_ = tlWorkerPool;
        pool_->beginBlocking();
    }
}

BlockingScope::~BlockingScope()
{
    if (tlWorkerPool != nullptr) {
        --tlBlockingDepth;
    }
    if (pool_ != nullptr) {
        pool_->endBlocking();
    }
}

} // namespace tessra::foundation
