#pragma once

#include "tessra/foundation/ElasticPool.h"
#include "tessra/foundation/Observable.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tessra::foundation {

// A unit of work for an OperationQueue. Ready once every dependency has
// finished (or once cancelled); executing from start() until finished.
//
// A synchronous operation does its work in main(): it finishes when main()
// returns. An asynchronous one (isAsynchronous() true) starts its work in
// main() or an overridden start() and finishes when it calls finish(), from
// any thread. finish() counts once; the queue moves on as soon as it is
// called, even while start() still unwinds.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    enum class State { Pending, Executing, Finished };

    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    virtual bool isAsynchronous() const { return false; }
    bool isReady() const;
    bool isExecuting() const { return state_.load() == State::Executing; }
    bool isFinished() const { return state_.load() == State::Finished; }
    bool isCancelled() const { return cancelled_.load(); }

    // Sets the cancelled flag; the work checks it. Overriders call this.
    virtual void cancel();
    // Add before the operation joins a queue.
    void addDependency(const std::shared_ptr<Operation>& dependency);
    // Told of every state change on the changing thread, in order.
    [[nodiscard]] ObservationToken observeState(Observable<State>::Observer observer) const;
    void waitUntilFinished();

    // Run by the queue on a worker. The default finishes a cancelled operation
    // at once; otherwise it marks the operation executing, calls main() and,
    // for a synchronous operation, finishes.
    virtual void start();

protected:
    virtual void main() { }
    void markExecuting();
    void finish();

private:
    friend class OperationQueue;
    void setReadinessListener(std::function<void()> listener);
    // False when the operation has already finished.
    bool addFinishListener(std::function<void()> listener);
    void readinessChanged();
    void transition(State state);

    std::atomic<State> state_ { State::Pending };
    std::atomic<bool> cancelled_ { false };
    std::atomic<bool> enqueued_ { false };
    Observable<State> stateProperty_ { State::Pending };
    // Serialises state changes so that observers see them in order.
    std::recursive_mutex transitionMutex_;
    mutable std::mutex mutex_;
    std::condition_variable finishedCondition_;
    std::vector<std::shared_ptr<Operation>> dependencies_;
    std::vector<std::function<void()>> finishListeners_;
    std::function<void()> readinessListener_;
};

// An operation that runs one block.
class BlockOperation final : public Operation {
public:
    explicit BlockOperation(std::function<void()> block)
        : block_(std::move(block))
    {
    }

protected:
    void main() override { block_(); }

private:
    std::function<void()> block_;
};

// Runs operations on the elastic pool (see setStartsOnFinishingThread), ready
// ones in the order added, with at most maxConcurrentOperationCount executing
// at once (no limit by default).
// An operation leaves the queue when it finishes, cancelled ones included.
// Operations keep running when the queue object goes away.
class OperationQueue {
public:
    explicit OperationQueue(QString name = QStringLiteral("OperationQueue"), ElasticPool& pool = globalQueue());
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // Zero or less: no limit.
    void setMaxConcurrentOperationCount(int count);
    int maxConcurrentOperationCount() const;

    // When set, an operation that gets its place because another finished is
    // started on the finishing thread, once that finish has been told, instead
    // of being handed to the pool: for operations whose start only hands work
    // on (a request) and that finish where that work ends. Not on the main
    // thread, and never from inside such a start (no chains). Off by default.
    void setStartsOnFinishingThread(bool starts);

    // False (and nothing done) when the operation is already in a queue or finished.
    bool addOperation(const std::shared_ptr<Operation>& operation);
    std::shared_ptr<Operation> addOperation(std::function<void()> block);
    void cancelAllOperations();
    // Returns once every operation added so far has finished; at once when none.
    void waitUntilAllOperationsAreFinished();

    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;
    // Told on the thread that changed the count (adding or finishing), with
    // the latest count always told last. An observer must not wait for a
    // thread that adds to this queue.
    [[nodiscard]] ObservationToken observeOperationCount(Observable<std::size_t>::Observer observer) const;

    const QString& name() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace tessra::foundation
