#pragma once

#include <tessra/foundation/Clock.h>
#include <tessra/network/TransferRequest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tessra::network {

class TaskState;
class SessionCore;
struct PartRequest;

// A handle on a started transfer; copies name the same transfer.
class TransferTask {
public:
    TransferTask() = default;

    std::uint64_t identifier() const;
    // Stops the transfer within one turn of the session's loop; it completes
    // with -999 (downloads with resume data where they can continue). Nothing
    // happens once it has completed. Any thread.
    void cancel() const;
    bool isValid() const { return m_state != nullptr; }

private:
    friend class TransferSession;
    explicit TransferTask(std::shared_ptr<TaskState> state);
    std::shared_ptr<TaskState> m_state;
};

// Bulk uploads and downloads over HTTP(S) on a few transfer threads of the
// session (each a libcurl multi interface): no thread per task. A task stays on
// the thread it was given, the least busy one; a thread is added, up to the
// machine's cores and at most kMaximumThreads, only when every thread has work,
// so that parallel streams do not share one thread's copies. Callers keep their
// own limit of concurrent tasks. Certificates are always verified against the
// process's TrustConfiguration; only http and https addresses are taken.
class TransferSession {
public:
    static constexpr unsigned kMaximumThreads = 8;

    explicit TransferSession(foundation::Clock& clock = foundation::defaultClock());
    // Cancels what is still running; every completion has been queued when it returns.
    ~TransferSession();
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    TransferTask upload(UploadRequest request, TransferHandlers handlers);
    TransferTask download(DownloadRequest request, TransferHandlers handlers);
    // For an owner that is going away while the other side may not answer:
    // every transfer ends as cancelled (-999) within one turn of its thread's
    // loop, and every later one at once, without being sent. Any thread.
    void cancelAll();

private:
    // The least busy thread, with a place taken on it for the task to be added.
    SessionCore& reserveLeastBusyCore();
    SessionCore& reserveLeastBusyCoreLocked();
    friend struct PartStarter;
    // A later part of a ranged download, from a transfer thread; null once the session is ending.
    std::shared_ptr<TaskState> startPart(PartRequest part, TransferHandlers handlers);

    foundation::Clock& m_clock;
    const unsigned m_threadLimit;
    std::atomic<std::uint64_t> m_nextIdentifier { 1 };
    std::mutex m_mutex;
    std::vector<std::unique_ptr<SessionCore>> m_cores;
    bool m_cancelled = false;
    // Parts being handed to a thread: the threads stay until they are in.
    bool m_closing = false;
    int m_startingParts = 0;
    std::condition_variable m_partsStarted;
};

} // namespace tessra::network
