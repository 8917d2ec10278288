#pragma once

#include <tessra/network/TransferSession.h>

#include <mutex>
#include <vector>

namespace tessra::file_provider::uploading {

// The part transfers one file upload has started, so that a cancellation or
// a failed part can stop all of them at once. Shared by the upload's tasks.
class UploadTaskRegistry {
public:
    UploadTaskRegistry() = default;
    UploadTaskRegistry(const UploadTaskRegistry&) = delete;
    UploadTaskRegistry& operator=(const UploadTaskRegistry&) = delete;

    void add(network::TransferTask task);
    // Cancels every listed transfer once and empties the list; transfers
    // added later stay running until the next call.
    void cancelAll();
    std::size_t count() const;

private:
    mutable std::mutex m_mutex;
    std::vector<network::TransferTask> m_tasks;
};

} // namespace tessra::file_provider::uploading
