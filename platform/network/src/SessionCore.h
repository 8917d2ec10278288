#pragma once

#include "ActiveTransfer.h"
#include "RangedDownload.h"
#include "TaskState.h"

#include <tessra/foundation/Clock.h>
#include <tessra/logging/Logger.h>

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessra::network {

// One transfer thread: a curl multi handle running the transfers given to it.
// New tasks reach it through a mutex-guarded list and a wake-up of the multi
// handle; it delivers through each task's queue.
class SessionCore {
public:
    // `startPart` starts the parts of ranged downloads on the session's threads.
    SessionCore(foundation::Clock& clock, RangedDownload::StartPart startPart);
    ~SessionCore();
    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // Takes a place for a task about to be added: the session picks a thread
    // and takes its place under one lock, so that tasks started at once from
    // several threads do not all pick the same idle one. Any thread.
    void reserve() { m_load.fetch_add(1); }
    // Runs a task in the place `reserve` took.
    std::shared_ptr<TaskState> add(std::uint64_t identifier, TaskState::Request request, TransferHandlers handlers);
    // Tasks given (or promised) to this thread whose completion is not told yet. Any thread.
    std::size_t load() const { return m_load.load(); }
    // Whether the caller is this core's transfer thread.
    bool isCurrent() const;
    // Ends what runs as cancelled within one turn of the loop, and whatever is
    // added later at once. Any thread.
    void cancelAll();

private:
    void run();
    void startPending();
    void stopExpired();
    void collectFinished();
    // Ends the first answers of ranged downloads whose parts have all ended.
    void finishSettled();
    void finish(CURL* easy, CURLcode code);
    // Tells a transfer's result once nothing of it runs any more.
    void conclude(std::unique_ptr<ActiveTransfer> transfer, CURLcode code);
    void complete(TaskState& task, TransferResult result);
    const TrustSettings& trust();

    foundation::Clock& m_clock;
    logging::Logger m_logger;
    CURLM* m_multi;
    std::shared_ptr<SessionWaker> m_waker;
    std::atomic<std::size_t> m_load { 0 };

    std::mutex m_mutex;
    std::vector<std::shared_ptr<TaskState>> m_pending;
    bool m_stopping = false;
    bool m_refusing = false;

    // Only on the transfer thread.
    std::map<CURL*, std::unique_ptr<ActiveTransfer>> m_active;
    // First answers of ranged downloads, off their handles, waiting for their parts.
    std::vector<std::pair<std::unique_ptr<ActiveTransfer>, CURLcode>> m_waiting;
    RangedDownload::StartPart m_startPart;
    std::uint64_t m_trustGeneration = ~std::uint64_t(0);
    TrustSettings m_trust;

    std::thread m_thread;
};

} // namespace tessra::network
