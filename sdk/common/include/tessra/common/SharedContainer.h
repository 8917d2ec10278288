#pragma once

#include "tessra/common/Records.h"

#include <tessra/foundation/UserDefaults.h>
#include <tessra/foundation/Value.h>

#include <QString>

#include <memory>
#include <optional>

namespace tessra::common {

// The app group of the File Provider client, its extension and the classic
// client's hand-over.
const QString& appGroupIdentifier();

inline const QString defaultsAccountKey = QStringLiteral("account");
// Only ever removed: passwords live in the keychain.
inline const QString defaultsPasswordKey = QStringLiteral("password");
inline const QString defaultsInitialDomainKey = QStringLiteral("initialDomain");
inline const QString defaultsDomainKey = QStringLiteral("domain");
inline const QString defaultsCurrentUserKey = QStringLiteral("currentUser");
inline const QString defaultsDeviceIdentifierKey = QStringLiteral("deviceIdentifier");
// In the client's own defaults: the Services description is not to be shown again.
inline const QString defaultsShouldNotShowAgainServicesDescrption = QStringLiteral("shouldNotShowAgainServicesDescription");

// The app group's shared defaults: plain values and records as JSON; never a
// password. Thread-safe (the defaults are).
class SharedContainerDefaults {
public:
    explicit SharedContainerDefaults(std::unique_ptr<foundation::UserDefaults> defaults);

    foundation::UserDefaults& defaults() const { return *m_defaults; }

    // Unset: empty.
    QString domain() const;
    void setDomain(const QString& domain);
    std::optional<QString> account() const;
    void setAccount(const std::optional<QString>& account);
    // The signed-in user's record as the service answered it.
    std::optional<foundation::Dictionary> currentUser() const;
    void setCurrentUser(const std::optional<foundation::Dictionary>& user);
    std::optional<DeviceIdentifier> deviceIdentifier() const;
    void setDeviceIdentifier(const std::optional<DeviceIdentifier>& identifier);

private:
    std::optional<foundation::Dictionary> record(const QString& key) const;
    void setRecord(const QString& key, const std::optional<foundation::Dictionary>& record);

    std::unique_ptr<foundation::UserDefaults> m_defaults;
};

// The process's shared defaults (the app group's suite); a test replaces
// them with ScopedSharedContainerDefaults.
SharedContainerDefaults& sharedContainerDefaults();

class ScopedSharedContainerDefaults {
public:
    explicit ScopedSharedContainerDefaults(SharedContainerDefaults& defaults);
    ~ScopedSharedContainerDefaults();
    ScopedSharedContainerDefaults(const ScopedSharedContainerDefaults&) = delete;
    ScopedSharedContainerDefaults& operator=(const ScopedSharedContainerDefaults&) = delete;

private:
    SharedContainerDefaults* m_previous;
};

} // namespace tessra::common
