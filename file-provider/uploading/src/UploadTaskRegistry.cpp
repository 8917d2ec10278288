/*
 * Lists running transfers under a mutex so that one call can cancel them together.
 */
#include "tessra/file_provider_uploading/UploadTaskRegistry.h"

namespace tessra::file_provider::uploading {

void UploadTaskRegistry::add(network::TransferTask task)
{
    const std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
}

void UploadTaskRegistry::cancelAll()
{
    std::vector<network::TransferTask> listed;
    {
        const std::lock_guard lock(m_mutex);
        // Swapping empties the list under the lock, so cancel() runs without holding m_mutex and a
        // second call finds nothing.
        listed.swap(m_tasks);
    }
    for (const network::TransferTask& task : listed) {
        task.cancel();
    }
}

std::size_t UploadTaskRegistry::count() const
{
    const std::lock_guard lock(m_mutex);
    return m_tasks.size();
}

} // namespace tessra::file_provider::uploading
