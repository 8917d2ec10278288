/*
 * Holds transfers in the order they were added, behind one lock; readers get a copy they can walk
 * while the list changes.
 */
#include "tessra/file_provider/TransferList.h"

#include <algorithm>

namespace tessra::file_provider {

void TransferList::add(common::Transfer transfer)
{
    std::lock_guard lock(m_lock);
    m_transfers.push_back(std::move(transfer));
}

// Removes every entry with this ID; an unknown ID changes nothing.
void TransferList::remove(const QString& transferID)
{
    std::lock_guard lock(m_lock);
    std::erase_if(m_transfers, [&](const common::Transfer& transfer) { return transfer.transferID == transferID; });
}

std::vector<common::Transfer> TransferList::snapshot() const
{
    std::lock_guard lock(m_lock);
    return m_transfers;
}

} // namespace tessra::file_provider
