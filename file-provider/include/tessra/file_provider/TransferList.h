#pragma once

#include <tessra/common/ItemRecords.h>

#include <mutex>
#include <vector>

namespace tessra::file_provider {

// The running uploads of new files, under the transfer lock: creation adds
// and removes them, the service source reads a copy.
class TransferList {
public:
    void add(common::Transfer transfer);
    // Removes every transfer of that identifier.
    void remove(const QString& transferID);
    std::vector<common::Transfer> snapshot() const;

private:
    mutable std::mutex m_lock;
    std::vector<common::Transfer> m_transfers;
};

} // namespace tessra::file_provider
