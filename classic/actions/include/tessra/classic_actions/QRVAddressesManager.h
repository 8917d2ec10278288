#pragma once

#include <tessra/classic_records/QRVAddress.h>
#include <tessra/classic_records/QRVAddressGroup.h>
#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/Observable.h>

#include <mutex>
#include <optional>
#include <vector>

namespace tessra::classic_actions {

// The service's address book as the address-book view last loaded it: the
// enterprise's addresses and address groups. It is emptied when the signed-in
// user goes away or changes, so that the next account never sees the last
// enterprise's addresses. Thread-safe.
class QRVAddressesManager {
public:
    explicit QRVAddressesManager(const classic_records::QRVUsersManager& accountCache);
    QRVAddressesManager(const QRVAddressesManager&) = delete;
    QRVAddressesManager& operator=(const QRVAddressesManager&) = delete;

    // The one instance, following the shared account cache.
    static QRVAddressesManager& sharedManager();

    std::optional<std::vector<classic_records::QRVAddress>> addresses() const;
    void setAddresses(std::optional<std::vector<classic_records::QRVAddress>> addresses);
    std::optional<std::vector<classic_records::QRVAddressGroup>> addressGroups() const;
    void setAddressGroups(std::optional<std::vector<classic_records::QRVAddressGroup>> groups);
    // Absent when no address is cached; otherwise those with a non-empty
    // e-mail address, in order (possibly none).
    std::optional<std::vector<classic_records::QRVAddress>> emailFilteredAddresses() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::optional<std::vector<classic_records::QRVAddress>> m_addresses;
    std::optional<std::vector<classic_records::QRVAddressGroup>> m_groups;
    foundation::ObservationToken m_signedInUser;
};

} // namespace tessra::classic_actions
