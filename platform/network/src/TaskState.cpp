/*
 * Carries a transfer's progress, resume and completion calls to its handlers, through the task's
 * queue or directly on the transfer thread. Each posted delivery holds a shared pointer to the
 * task, so the task lives until it has run. `m_deliveryMutex` keeps handlers from overlapping, and
 * `m_completed`, checked under it, silences whatever arrives after the completion.
 */
#include "TaskState.h"

#include <tessra/foundation/ElasticPool.h>

#include <stdexcept>

namespace tessra::network {

TaskState::TaskState(
    std::uint64_t identifier, Request request, TransferHandlers handlers, std::shared_ptr<SessionWaker> waker)
    : identifier(identifier)
    , request(std::move(request))
    , m_queue(handlers.onTransferThread ? nullptr : handlers.queue)
    , m_waker(std::move(waker))
    , m_progress(std::move(handlers.progress))
    , m_resumed(std::move(handlers.resumed))
    , m_completion(std::move(handlers.completion))
{
    // `onTransferThread` wins over a given queue, so a null queue is accepted only with that flag.
    if (m_queue == nullptr && !handlers.onTransferThread) {
        throw std::invalid_argument("a transfer needs a queue for its handlers");
    }
}

void TaskState::deliver(std::function<void()> delivery)
{
    if (m_queue != nullptr) {
        m_queue->post(std::move(delivery));
    } else if (isTransferThread()) {
        delivery();
    } else {
        // A session that is ending refuses the task on the caller's thread:
        // not inside the caller's call.
        foundation::globalQueue().post(std::move(delivery));
    }
}

// Only sets the flag and wakes the loop; the transfer is ended later, on its own thread.
void TaskState::requestCancel()
{
    m_cancelRequested.store(true, std::memory_order_release);
    m_waker->wake();
}

void TaskState::postProgress(const TransferProgress& progress)
{
    {
        std::lock_guard lock(m_progressMutex);
        m_latestProgress = progress;
        // With a delivery already queued, storing the value is enough: 10, 20 and 30 posted before
        // it runs give one call with 30.
        if (m_progressQueued) {
            return;
        }
        m_progressQueued = true;
    }
    deliver([self = shared_from_this()] { self->deliverProgress(); });
}

void TaskState::deliverProgress()
{
    std::lock_guard delivery(m_deliveryMutex);
    TransferProgress progress;
    {
        std::lock_guard lock(m_progressMutex);
        // Cleared together with the copy, so a value posted from here on queues a new delivery and
        // is not lost.
        m_progressQueued = false;
        progress = m_latestProgress;
    }
    if (!m_completed && m_progress) {
        m_progress(progress);
    }
}

void TaskState::postResumed(qint64 offset, qint64 expectedTotal)
{
    deliver([self = shared_from_this(), offset, expectedTotal] {
        std::lock_guard delivery(self->m_deliveryMutex);
        if (!self->m_completed && self->m_resumed) {
            self->m_resumed(offset, expectedTotal);
        }
    });
}

void TaskState::postCompletion(TransferResult result)
{
    deliver([self = shared_from_this(), result = std::move(result)]() mutable {
        // Declared before the lock, so these two handlers, and what they captured, are destroyed
        // after it is released.
        std::function<void(const TransferProgress&)> progress;
        std::function<void(TransferResult)> completion;
        std::lock_guard delivery(self->m_deliveryMutex);
        if (self->m_completed) {
            return;
        }
        self->m_completed = true;
        // The handlers may hold the task's handle; letting them go breaks that cycle.
        progress = std::move(self->m_progress);
        auto resumed = std::move(self->m_resumed);
        completion = std::move(self->m_completion);
        if (completion) {
            completion(std::move(result));
        }
    });
}

} // namespace tessra::network
