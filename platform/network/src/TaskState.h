#pragma once

#include "PartRequest.h"

#include <tessra/network/TransferRequest.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <variant>

namespace tessra::network {

// Wakes the session's loop from any thread, also after the session has gone.
class SessionWaker {
public:
    explicit SessionWaker(CURLM* multi)
        : m_multi(multi)
    {
    }
    void wake()
    {
        std::lock_guard lock(m_mutex);
        if (m_multi != nullptr) {
            curl_multi_wakeup(m_multi);
        }
    }
    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_multi = nullptr;
    }

private:
    std::mutex m_mutex;
    CURLM* m_multi;
};

// Whether the caller runs on a transfer thread of some session.
bool isTransferThread();

// What a task's handle, the transfer thread and the deliveries share. The
// handlers run one at a time under the delivery lock; once the completion
// has run nothing else does, whatever kind of queue they are posted to (or
// on the transfer thread, where they run at once).
class TaskState : public std::enable_shared_from_this<TaskState> {
public:
    using Request = std::variant<UploadRequest, DownloadRequest, PartRequest>;
    TaskState(std::uint64_t identifier, Request request, TransferHandlers handlers, std::shared_ptr<SessionWaker> waker);

    const std::uint64_t identifier;
    const Request request;
    const std::shared_ptr<SessionWaker>& waker() const { return m_waker; }

    void requestCancel();
    bool isCancelRequested() const { return m_cancelRequested.load(std::memory_order_acquire); }

    // Keeps only the latest progress while one delivery is queued.
    void postProgress(const TransferProgress& progress);
    void postResumed(qint64 offset, qint64 expectedTotal);
    void postCompletion(TransferResult result);

private:
    void deliverProgress();
    // Runs `delivery` on the task's queue, or at once on the transfer thread.
    void deliver(std::function<void()> delivery);

    foundation::TaskExecutor* const m_queue; // none: on the transfer thread
    std::shared_ptr<SessionWaker> m_waker;
    std::atomic<bool> m_cancelRequested { false };

    std::mutex m_progressMutex;
    TransferProgress m_latestProgress;
    bool m_progressQueued = false;

    std::mutex m_deliveryMutex;
    std::function<void(const TransferProgress&)> m_progress;
    std::function<void(qint64, qint64)> m_resumed;
    std::function<void(TransferResult)> m_completion;
    bool m_completed = false;
};

} // namespace tessra::network
