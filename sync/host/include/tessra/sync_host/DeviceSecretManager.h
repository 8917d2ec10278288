#pragma once

#include <tessra/common/Records.h>
#include <tessra/device/DeviceSecret.h>
#include <tessra/foundation/Error.h>
#include <tessra/logging/Logger.h>
#include <tessra/security/Keychain.h>

#include <QString>

#include <vector>

namespace tessra::sync_host {

// This machine's device secrets, one per approved registration, in the
// keychain's device-secret item (the classic repository's item and archive,
// in the group shared with the classic client). Main thread only.
//
// An unreadable stored list is an error, not an empty one: save() reads it
// again and refuses while it stays unreadable, so that its records are never
// written over.
class DeviceSecretManager {
public:
    // `keychain` (default group: the shared group) must outlive the manager.
    explicit DeviceSecretManager(security::Keychain& keychain);
    static DeviceSecretManager& shared();

    const std::vector<common::DeviceSecretPtr>& secrets() const { return m_repository.array(); }

    // The first secret of the host whose login, or else e-mail address, is `login`.
    common::DeviceSecretPtr find(const QString& host, const QString& login) const;
    // Memory only: the first secret find() gives.
    void remove(const QString& host, const QString& login);
    // Memory only: appended unless this very record is there.
    void add(common::DeviceSecretPtr secret);
    // Replaces the secret of its host and login, appends it and stores the list.
    foundation::Result<void> save(common::DeviceSecretPtr secret);
    // A save() failed: the list in memory holds a secret the keychain lacks.
    bool needsSaving() const { return m_needsSaving; }
    // Writes the list in memory again.
    foundation::Result<void> saveAgain();
    // Stores `secrets` as the whole list, in place of the stored one.
    foundation::Result<void> replaceAll(std::vector<common::DeviceSecretPtr> secrets);

private:
    void logList(const char* operation) const;

    device::DeviceSecretRepogitory m_repository;
    bool m_needsSaving = false;
    logging::Logger m_logger;
};

} // namespace tessra::sync_host
