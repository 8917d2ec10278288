/*
 * Keeps the signed-in user's addresses and address groups in memory, each either unset or a list.
 * Getters hand out copies taken under m_mutex, which setters and clear() share, so callers on
 * different threads never hold a reference into the cache. The constructor watches the account
 * cache and empties both lists when the user changes.
 */
#include <tessra/classic_actions/QRVAddressesManager.h>

namespace tessra::classic_actions {

using classic_records::QRVAddress;
using classic_records::QRVAddressGroup;
using classic_records::QRVUsersManager;

QRVAddressesManager::QRVAddressesManager(const QRVUsersManager& accountCache)
{
    m_signedInUser = accountCache.observeMe(
        [this](const QRVUsersManager::UserPointer& oldValue, const QRVUsersManager::UserPointer& newValue) {
            const auto idOf = [](const QRVUsersManager::UserPointer& user) {
                return user && user->identifier ? std::optional<qint64>(user->identifier->toInt64()) : std::nullopt;
            };
            // A sign-out clears, and so does a changed identifier, such as 5 to 7; a refresh of
            // user 5 keeps the lists, as does the first sign-in, when oldValue is null.
            if (!newValue || (oldValue && idOf(oldValue) != idOf(newValue))) {
                clear();
            }
        });
}

QRVAddressesManager& QRVAddressesManager::sharedManager()
{
    static QRVAddressesManager manager(QRVUsersManager::sharedManager());
    return manager;
}

std::optional<std::vector<QRVAddress>> QRVAddressesManager::addresses() const
{
    std::lock_guard lock(m_mutex);
    return m_addresses;
}

void QRVAddressesManager::setAddresses(std::optional<std::vector<QRVAddress>> addresses)
{
    std::lock_guard lock(m_mutex);
    m_addresses = std::move(addresses);
}

std::optional<std::vector<QRVAddressGroup>> QRVAddressesManager::addressGroups() const
{
    std::lock_guard lock(m_mutex);
    return m_groups;
}

void QRVAddressesManager::setAddressGroups(std::optional<std::vector<QRVAddressGroup>> groups)
{
    std::lock_guard lock(m_mutex);
    m_groups = std::move(groups);
}

std::optional<std::vector<QRVAddress>> QRVAddressesManager::emailFilteredAddresses() const
{
    std::lock_guard lock(m_mutex);
    // Unset and empty both give nullopt, while a filled list in which no address has an email
    // gives an empty vector.
    if (!m_addresses || m_addresses->empty()) {
        return std::nullopt;
    }
    std::vector<QRVAddress> kept;
    for (const QRVAddress& address : *m_addresses) {
        if (address.email && !address.email->isEmpty()) {
            kept.push_back(address);
        }
    }
    return kept;
}

void QRVAddressesManager::clear()
{
    std::lock_guard lock(m_mutex);
    m_addresses.reset();
    m_groups.reset();
}

} // namespace tessra::classic_actions
