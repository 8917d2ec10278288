/*
 * Runs operations on a pool once their dependencies have finished, up to a chosen width. An
 * operation holds its own state and reports through callbacks: one when its readiness may have
 * changed, others when it finishes. addOperation() installs both; a finish removes the operation
 * from the queue, publishes the new count and looks for the next ones to start. The queue asks
 * operations for readiness while holding its own mutex, so operations call these callbacks only
 * after releasing theirs. The callbacks hold the queue weakly.
 */
#include "tessra/foundation/OperationQueue.h"

#include "QueueContext.h"

#include "tessra/foundation/DispatchQueue.h"

#include <algorithm>
#include <unordered_set>

namespace tessra::foundation {

// --- Operation

bool Operation::isReady() const
{
    if (state_.load() != State::Pending) {
        return false;
    }
    // A cancelled operation does not wait for its dependencies: the queue starts it at once, and
    // start() finishes it without calling main().
    if (cancelled_.load()) {
        return true;
    }
    std::lock_guard lock(mutex_);
    return std::all_of(
        dependencies_.begin(), dependencies_.end(), [](const auto& dependency) { return dependency->isFinished(); });
}

void Operation::cancel()
{
    // Only the first call notifies. Cancelling raises a flag and does not interrupt a main() in
    // progress.
    if (!cancelled_.exchange(true)) {
        readinessChanged();
    }
}

void Operation::addDependency(const std::shared_ptr<Operation>& dependency)
{
    // An operation that depended on itself would never become ready.
    if (!dependency || dependency.get() == this) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        dependencies_.push_back(dependency);
    }
    // Weak, so that a dependency does not keep its dependents alive.
    dependency->addFinishListener([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->readinessChanged();
        }
    });
}

ObservationToken Operation::observeState(Observable<State>::Observer observer) const
{
    return stateProperty_.observe(std::move(observer));
}

void Operation::waitUntilFinished()
{
    BlockingScope blocking;
    std::unique_lock lock(mutex_);
    // The state is stored under this same mutex, so a finish cannot slip in between the test and
    // the wait.
    finishedCondition_.wait(lock, [this] { return isFinished(); });
}

void Operation::start()
{
    if (isCancelled()) {
        finish();
        return;
    }
    markExecuting();
    main();
    // An asynchronous operation has only begun when main() returns. It must call finish() itself,
    // and holds its place in the queue's width until then.
    if (!isAsynchronous()) {
        finish();
    }
}

void Operation::markExecuting()
{
    transition(State::Executing);
}

void Operation::finish()
{
    transition(State::Finished);
}

// Finished is final and repeating a state does nothing, so a second finish() is harmless and
// finish listeners run once.
void Operation::transition(State state)
{
    std::vector<std::function<void()>> listeners;
    {
        // Held until observers have been told, so that they see the states in order even when two
        // threads change them.
        std::lock_guard transitionLock(transitionMutex_);
        const auto current = state_.load();
        if (current == State::Finished || current == state) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            state_.store(state);
            if (state == State::Finished) {
                // Moved out to be called after both locks are released, because a listener enters
                // the queue, which locks other operations.
                listeners = std::move(finishListeners_);
                finishListeners_.clear();
                readinessListener_ = nullptr;
                finishedCondition_.notify_all();
            }
        }
        stateProperty_.set(state);
    }
    for (const auto& listener : listeners) {
        listener();
    }
}

void Operation::setReadinessListener(std::function<void()> listener)
{
    std::lock_guard lock(mutex_);
    readinessListener_ = std::move(listener);
}

// False means that the operation had already finished and the listener will not be called. Test
// and insertion share the lock under which Finished is stored, so an accepted listener is not
// missed.
bool Operation::addFinishListener(std::function<void()> listener)
{
    {
        std::lock_guard lock(mutex_);
        if (!isFinished()) {
            finishListeners_.push_back(std::move(listener));
            return true;
        }
    }
    return false;
}

void Operation::readinessChanged()
{
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        // Copied so that it can be called unlocked: the queue's listener comes back through
        // isReady(), which takes this mutex.
        listener = readinessListener_;
    }
    if (listener) {
        listener();
    }
}

// --- OperationQueue

namespace {
// Set while this thread runs a start on the finishing thread.
thread_local bool tlStartingAfterFinish = false;
} // namespace

struct OperationQueue::Impl : std::enable_shared_from_this<OperationQueue::Impl> {
    Impl(QString name, ElasticPool& pool)
        : identity { std::move(name) }
        , pool(pool)
    {
    }

    detail::QueueIdentity identity;
    ElasticPool& pool;

    mutable std::mutex mutex;
    std::condition_variable drained;
    std::vector<std::shared_ptr<Operation>> operations; // in the order added
    // Operations handed out but not yet removed. Their state stays Pending until a thread runs
    // them, so the state alone would let them be started twice.
    std::unordered_set<const Operation*> started;
    // Includes operations still waiting in the pool for a thread.
    std::size_t executing = 0;
    // Zero or less means no limit.
    int width = 0;
    bool startsOnFinishingThread = false;

    Observable<std::size_t> count { 0 };
    // Publishing reads the count afresh under this lock, so the last told
    // value is the current one even when threads race.
    std::recursive_mutex publishMutex;

    void publishCount()
    {
        // Recursive, so an observer of the count may itself add an operation, which publishes
        // again on this thread.
        std::lock_guard publish(publishMutex);
        std::size_t now = 0;
        {
            std::lock_guard lock(mutex);
            now = operations.size();
        }
        if (now != count.get()) {
            count.set(now);
        }
    }

    // `afterFinish`: called on the thread that has just finished an operation.
    void startReady(bool afterFinish = false)
    {
        std::vector<std::shared_ptr<Operation>> ready;
        bool startHere = false;
        {
            std::lock_guard lock(mutex);
            startHere = afterFinish && startsOnFinishingThread;
            // Goes in the order added but passes over operations that are not ready. With width 2
            // and A waiting on a dependency, B and C start, executing reaches 2 and the scan
            // stops.
            for (const auto& operation : operations) {
                if (width > 0 && executing >= static_cast<std::size_t>(width)) {
                    break;
                }
                if (!started.contains(operation.get()) && operation->isReady()) {
                    started.insert(operation.get());
                    ++executing;
                    ready.push_back(operation);
                }
            }
        }
        std::shared_ptr<Operation> here;
        // A start already nested in a finish goes to the pool instead, or a chain of short
        // operations would deepen the stack with each link. The main thread is spared as well.
        if (startHere && !ready.empty() && !tlStartingAfterFinish && !mainQueue().isCurrent()) {
            here = std::move(ready.front());
            ready.erase(ready.begin());
        }
        // Posted before the local start, so they need not wait until that operation returns.
        for (auto& operation : ready) {
            // Keeps the queue's state alive until the operation has started, even if the queue
            // object is gone by then.
            pool.post([self = shared_from_this(), operation = std::move(operation)] {
                detail::QueueScope scope(detail::QueueStack {}, &self->identity);
                operation->start();
            });
        }
        if (here) {
            tlStartingAfterFinish = true;
            {
                detail::QueueScope scope(detail::QueueStack {}, &identity);
                here->start();
            }
            tlStartingAfterFinish = false;
        }
    }

    void operationFinished(const Operation* finished)
    {
        std::shared_ptr<Operation> keep; // released outside the lock
        {
            std::lock_guard lock(mutex);
            const auto found = std::find_if(operations.begin(), operations.end(),
                [finished](const auto& operation) { return operation.get() == finished; });
            if (found == operations.end()) {
                return;
            }
            keep = std::move(*found);
            operations.erase(found);
            // An operation that finished without being started by the queue never took a place, so
            // it gives none back.
            if (started.erase(finished) > 0) {
                --executing;
            }
            if (operations.empty()) {
                drained.notify_all();
            }
        }
        // The count goes out before the successors start.
        publishCount();
        startReady(true);
    }
};

OperationQueue::OperationQueue(QString name, ElasticPool& pool)
    : impl_(std::make_shared<Impl>(std::move(name), pool))
{
}

OperationQueue::~OperationQueue() = default;

void OperationQueue::setMaxConcurrentOperationCount(int count)
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->width = count;
    }
    // A larger width may admit waiting operations; a smaller one leaves running ones alone and
    // only holds back new starts.
    impl_->startReady();
}

void OperationQueue::setStartsOnFinishingThread(bool starts)
{
    std::lock_guard lock(impl_->mutex);
    impl_->startsOnFinishingThread = starts;
}

int OperationQueue::maxConcurrentOperationCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->width;
}

bool OperationQueue::addOperation(const std::shared_ptr<Operation>& operation)
{
    // The mark is never cleared, so an operation can be accepted once, by one queue.
    if (!operation || operation->isFinished() || operation->enqueued_.exchange(true)) {
        return false;
    }
    {
        std::lock_guard lock(impl_->mutex);
        // Inserted before the listeners are set, so that a finish on another thread finds it to
        // remove.
        impl_->operations.push_back(operation);
    }
    std::weak_ptr<Impl> weakQueue = impl_;
    operation->setReadinessListener([weakQueue] {
        if (auto queue = weakQueue.lock()) {
            queue->startReady();
        }
    });
    // Used only for comparison, never dereferenced.
    const Operation* key = operation.get();
    const bool listening = operation->addFinishListener([weakQueue, key] {
        if (auto queue = weakQueue.lock()) {
            queue->operationFinished(key);
        }
    });
    impl_->publishCount();
    if (!listening) {
        impl_->operationFinished(key); // finished meanwhile by its own hand
        return true;
    }
    impl_->startReady();
    return true;
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> block)
{
    auto operation = std::make_shared<BlockOperation>(std::move(block));
    addOperation(operation);
    return operation;
}

void OperationQueue::cancelAllOperations()
{
    // Waiting operations first: an executing one may finish as it is
    // cancelled, and the queue then starts the next; that one must already be
    // cancelled, or it runs.
    const auto snapshot = operations();
    for (const auto& operation : snapshot) {
        if (!operation->isExecuting()) {
            operation->cancel();
        }
    }
    for (const auto& operation : snapshot) {
        if (operation->isExecuting()) {
            operation->cancel();
        }
    }
}

void OperationQueue::waitUntilAllOperationsAreFinished()
{
    BlockingScope blocking;
    std::unique_lock lock(impl_->mutex);
    // Calling this from one of the queue's own operations would wait for itself. The list empties
    // before the count is published, so observers may not yet have heard of zero.
    impl_->drained.wait(lock, [this] { return impl_->operations.empty(); });
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->operations;
}

std::size_t OperationQueue::operationCount() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->operations.size();
}

ObservationToken OperationQueue::observeOperationCount(Observable<std::size_t>::Observer observer) const
{
    return impl_->count.observe(std::move(observer));
}

const QString& OperationQueue::name() const
{
    return impl_->identity.label;
}

} // namespace tessra::foundation
