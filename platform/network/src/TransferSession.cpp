#include "tessra/network/TransferSession.h"

#include "PartRequest.h"
#include "SessionCore.h"

#include <algorithm>
#include <thread>

namespace tessra::network {

TransferTask::TransferTask(std::shared_ptr<TaskState> state)
    : m_state(std::move(state))
{
}

std::uint64_t TransferTask::identifier() const
{
    return m_state != nullptr ? m_state->identifier : 0;
}

void TransferTask::cancel() const
{
    if (m_state != nullptr) {
        m_state->requestCancel();
    }
}

// Hands a session's ranged downloads their way to start parts.
struct PartStarter {
    static RangedDownload::StartPart of(TransferSession* session)
    {
        return [session](PartRequest part, TransferHandlers handlers) {
            return session->startPart(std::move(part), std::move(handlers));
        };
    }
};

TransferSession::TransferSession(foundation::Clock& clock)
    : m_clock(clock)
    , m_threadLimit(std::clamp(std::thread::hardware_concurrency(), 1U, kMaximumThreads))
{
    m_cores.push_back(std::make_unique<SessionCore>(m_clock, PartStarter::of(this)));
}

// Each thread's destructor queues the completions of what it still runs.
// Parts asked from now on are refused, so no thread is handed one while the threads end.
TransferSession::~TransferSession()
{
    std::unique_lock lock(m_mutex);
    m_closing = true;
    m_partsStarted.wait(lock, [this] { return m_startingParts == 0; });
}

std::shared_ptr<TaskState> TransferSession::startPart(PartRequest part, TransferHandlers handlers)
{
    SessionCore* core = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_closing) {
            return nullptr;
        }
        core = &reserveLeastBusyCoreLocked();
        ++m_startingParts;
    }
    std::shared_ptr<TaskState> task;
    try {
        task = core->add(m_nextIdentifier.fetch_add(1), std::move(part), std::move(handlers));
    } catch (...) {
        task = nullptr;
    }
    {
        std::lock_guard lock(m_mutex);
        --m_startingParts;
    }
    m_partsStarted.notify_all();
    return task;
}

SessionCore& TransferSession::reserveLeastBusyCore()
{
    std::lock_guard lock(m_mutex);
    return reserveLeastBusyCoreLocked();
}

SessionCore& TransferSession::reserveLeastBusyCoreLocked()
{
    // A transfer started by a handler on a transfer thread stays there when
    // that thread is among the least busy: no hand-over to another thread.
    SessionCore* chosen = m_cores.front().get();
    for (const auto& core : m_cores) {
        if (core->isCurrent()) {
            chosen = core.get();
        }
    }
    for (const auto& core : m_cores) {
        if (core->load() < chosen->load()) {
            chosen = core.get();
        }
    }
    // Once cancelled, a new thread would take what the others refuse.
    if (chosen->load() > 0 && m_cores.size() < m_threadLimit && !m_cancelled) {
        m_cores.push_back(std::make_unique<SessionCore>(m_clock, PartStarter::of(this)));
        chosen = m_cores.back().get();
    }
    chosen->reserve();
    return *chosen;
}

void TransferSession::cancelAll()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    for (const auto& core : m_cores) {
        core->cancelAll();
    }
}

TransferTask TransferSession::upload(UploadRequest request, TransferHandlers handlers)
{
    return TransferTask(reserveLeastBusyCore().add(m_nextIdentifier.fetch_add(1), std::move(request), std::move(handlers)));
}

TransferTask TransferSession::download(DownloadRequest request, TransferHandlers handlers)
{
    return TransferTask(reserveLeastBusyCore().add(m_nextIdentifier.fetch_add(1), std::move(request), std::move(handlers)));
}

} // namespace tessra::network
