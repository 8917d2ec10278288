#include "tessra/network/TransferSession.h"

#include "SessionCore.h"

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
    : m_core(std::make_unique<SessionCore>(clock))
{
}

TransferSession::~TransferSession() = default;

TransferTask TransferSession::upload(UploadRequest request, TransferHandlers handlers)
{
    return TransferTask(m_core->add(std::move(request), std::move(handlers)));
}

TransferTask TransferSession::download(DownloadRequest request, TransferHandlers handlers)
{
    return TransferTask(m_core->add(std::move(request), std::move(handlers)));
}

} // namespace tessra::network
