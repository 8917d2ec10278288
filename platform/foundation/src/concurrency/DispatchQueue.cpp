#include "tessra/foundation/DispatchQueue.h"

#include "QueueContext.h"
#include "tessra/foundation/QueueLabel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace tessra::foundation {

namespace {

// Stands for the main thread in the queue stack of a task that the main
// thread waits for, so that the task may submit to the main queue
// synchronously without deadlocking.
const detail::QueueIdentity mainIdentity { QStringLiteral("main") };

// The stack a synchronously submitted task inherits from its caller.
detail::QueueStack callerStack()
{
    auto stack = detail::currentQueueStack();
    if (isMainThread() && !detail::isOnQueue(mainIdentity)) {
        stack.insert(stack.begin(), &mainIdentity);
    }
    return stack;
}

// Lets a caller wait until a task submitted elsewhere has run.
class Completion {
public:
    void markDone()
    {
        // Notify under the lock: the waiter may destroy this once it sees done.
        std::lock_guard lock(mutex_);
        done_ = true;
        condition_.notify_all();
    }

    void wait()
    {
        BlockingScope blocking;
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool done_ = false;
};

} // namespace

struct DispatchQueue::Impl : std::enable_shared_from_this<DispatchQueue::Impl> {
    struct Item {
        std::function<void()> task;
        bool exclusive = false;
        detail::QueueStack inherited;
    };

    Impl(QString label, QueueKind kind, ElasticPool& pool)
        : identity { std::move(label) }
        , kind(kind)
        , pool(pool)
    {
    }

    detail::QueueIdentity identity;
    const QueueKind kind;
    ElasticPool& pool;

    std::mutex mutex;
    std::deque<Item> pending;
    std::size_t running = 0;
    bool exclusiveRunning = false;

    void enqueue(std::function<void()> task, bool barrier, detail::QueueStack inherited = {})
    {
        std::vector<Item> ready;
        {
            std::lock_guard lock(mutex);
            pending.push_back(Item { std::move(task), barrier || kind == QueueKind::Serial, std::move(inherited) });
            ready = takeRunnableLocked();
        }
        dispatch(std::move(ready));
    }

    std::vector<Item> takeRunnableLocked()
    {
        std::vector<Item> ready;
        while (!pending.empty() && !exclusiveRunning) {
            if (pending.front().exclusive) {
                if (running > 0) {
                    break;
                }
                exclusiveRunning = true;
            }
            ++running;
            ready.push_back(std::move(pending.front()));
            pending.pop_front();
            if (exclusiveRunning) {
                break;
            }
        }
        return ready;
    }

    void dispatch(std::vector<Item> ready)
    {
        for (auto& item : ready) {
            pool.post([self = shared_from_this(), item = std::move(item)]() mutable { self->run(std::move(item)); });
        }
    }

    void run(Item item)
    {
        {
            detail::QueueScope scope(std::move(item.inherited), &identity);
            item.task();
            item.task = nullptr;
        }
        std::vector<Item> ready;
        {
            std::lock_guard lock(mutex);
            --running;
            if (item.exclusive) {
                exclusiveRunning = false;
            }
            ready = takeRunnableLocked();
        }
        dispatch(std::move(ready));
    }

    void sync(const std::function<void()>& task, bool barrier)
    {
        if (detail::isOnQueue(identity)) {
            detail::QueueScope scope(&identity);
            task();
            return;
        }
        Completion completion;
        enqueue(
            [&] {
                task();
                completion.markDone();
            },
            barrier, callerStack());
        completion.wait();
    }
};

DispatchQueue::DispatchQueue(QString label, QueueKind kind, ElasticPool& pool)
    : impl_(std::make_shared<Impl>(std::move(label), kind, pool))
{
}

void DispatchQueue::post(std::function<void()> task)
{
    impl_->enqueue(std::move(task), false);
}

void DispatchQueue::async(std::function<void()> task)
{
    impl_->enqueue(std::move(task), false);
}

void DispatchQueue::asyncBarrier(std::function<void()> task)
{
    impl_->enqueue(std::move(task), true);
}

void DispatchQueue::sync(const std::function<void()>& task)
{
    impl_->sync(task, false);
}

void DispatchQueue::syncBarrier(const std::function<void()>& task)
{
    impl_->sync(task, true);
}

void DispatchQueue::asyncAfter(Clock::Duration delay, std::function<void()> task, Clock& clock)
{
    clock.schedule(clock.monotonicNow() + delay,
        [queue = *this, task = std::move(task)]() mutable { queue.async(std::move(task)); });
}

const QString& DispatchQueue::label() const
{
    return impl_->identity.label;
}

QueueKind DispatchQueue::kind() const
{
    return impl_->kind;
}

bool DispatchQueue::isCurrent() const
{
    return detail::isOnQueue(impl_->identity);
}

// --- MainQueue

namespace {

// The main queue's own FIFO; the event loop is only asked, through a named
// slot, to run its next task. The hand-over of each task thus goes through a
// std::mutex, which ThreadSanitizer sees: Qt's futex-based locking inside an
// uninstrumented library is invisible to it, and a functor sent through Qt
// looks like a race. The slot reaches the FIFO through its function-local
// static, never through data Qt carried.
class MainFifo;
MainFifo& mainFifo();

class MainQueueWaker final : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void runNext();
};

class MainFifo {
public:
    MainFifo()
        : waker_(std::make_unique<MainQueueWaker>())
    {
    }

    void push(std::function<void()> task, QCoreApplication* app)
    {
        if (waker_->thread() != app->thread()) {
            qWarning("main queue: the application was made on another thread; task dropped");
            return;
        }
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        QMetaObject::invokeMethod(waker_.get(), "runNext", Qt::QueuedConnection);
    }

    void runNext()
    {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    const std::unique_ptr<MainQueueWaker> waker_;
};

void MainQueueWaker::runNext()
{
    mainFifo().runNext();
}

MainFifo& mainFifo()
{
    static auto* fifo = new MainFifo; // outlives every pending event
    return *fifo;
}

// The waker must be made on the main thread (an object made elsewhere is read
// by the event loop without any synchronisation ThreadSanitizer can see):
// make it when the application object is made.
void makeMainFifo()
{
    mainFifo();
}
Q_COREAPP_STARTUP_FUNCTION(makeMainFifo)

} // namespace

void MainQueue::post(std::function<void()> task)
{
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        qWarning("main queue: no application object; task dropped");
        return;
    }
    mainFifo().push(std::move(task), app);
}

void MainQueue::async(std::function<void()> task)
{
    post(std::move(task));
}

void MainQueue::sync(const std::function<void()>& task)
{
    if (isMainThread() || detail::isOnQueue(mainIdentity)) {
        detail::QueueScope scope(&mainIdentity);
        task();
        return;
    }
    if (QCoreApplication::instance() == nullptr) {
        qWarning("main queue: no application object; task dropped");
        return;
    }
    Completion completion;
    post([&] {
        task();
        completion.markDone();
    });
    completion.wait();
}

void MainQueue::asyncAfter(Clock::Duration delay, std::function<void()> task, Clock& clock)
{
    after(delay, *this, std::move(task), clock);
}

bool MainQueue::isCurrent() const
{
    return isMainThread() || detail::isOnQueue(mainIdentity);
}

MainQueue& mainQueue()
{
    // Never destroyed: the pool's threads may still post while the program exits.
    static auto* queue = new MainQueue;
    return *queue;
}

void after(Clock::Duration delay, TaskExecutor& queue, std::function<void()> task, Clock& clock)
{
    clock.schedule(
        clock.monotonicNow() + delay, [&queue, task = std::move(task)]() mutable { queue.post(std::move(task)); });
}

} // namespace tessra::foundation

#include "DispatchQueue.moc"
