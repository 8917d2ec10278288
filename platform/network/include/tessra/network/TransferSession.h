#pragma once

#include <tessra/foundation/Clock.h>
#include <tessra/network/TransferRequest.h>

#include <cstdint>
#include <memory>

namespace tessra::network {

class TaskState;
class SessionCore;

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

// Bulk uploads and downloads over HTTP(S), all on one transfer thread of the
// session (libcurl's multi interface): no thread per task. Callers keep their
// own limit of concurrent tasks. Certificates are always verified against the
// process's TrustConfiguration; only http and https addresses are taken.
class TransferSession {
public:
    explicit TransferSession(foundation::Clock& clock = foundation::defaultClock());
    // Cancels what is still running; every completion has been queued when it returns.
    ~TransferSession();
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    TransferTask upload(UploadRequest request, TransferHandlers handlers);
    TransferTask download(DownloadRequest request, TransferHandlers handlers);

private:
    std::unique_ptr<SessionCore> m_core;
};

} // namespace tessra::network
