#include "tessra/network/TransferSession.h"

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

TransferSession::TransferSession(foundation::Clock& clock)
    : m_clock(clock)
    , m_threadLimit(std::clamp(std::thread::hardware_concurrency(), 1U, kMaximumThreads))
{
    m_cores.push_back(std::make_unique<SessionCore>(m_clock));
}

// Each thread's destructor queues the completions of what it still runs.
TransferSession::~TransferSession() = default;

SessionCore& TransferSession::reserveLeastBusyCore()
{
    std::lock_guard lock(m_mutex);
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
        m_cores.push_back(std::make_unique<SessionCore>(m_clock));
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
