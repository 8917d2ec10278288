#pragma once

#include "tessra/common/Records.h"

#include <tessra/foundation/Error.h>
#include <tessra/security/Keychain.h>

#include <QString>

#include <memory>
#include <optional>

namespace tessra::common {

// The File Provider client's keychain items, all in the group it shares with
// the classic client (security::SharedKeychain): the credential of each
// backend domain (the item the classic client's library keeps too), the
// password of each account, and the device-secret list (the classic
// repository's item and archive, in this group; DeviceSecretManager keeps it).
// Keychain failures and malformed items are errors; a missing item is none.
class KeychainManager {
public:
    // `keychain`'s default group must be the shared group; it must outlive
    // the manager.
    KeychainManager(security::Keychain& keychain, QString appIdentifierPrefix);
    // Over the Secret Service, the main bundle's prefix; created on first use.
    static KeychainManager& shared();

    security::Keychain& keychain() const { return m_keychain; }

    foundation::Result<std::optional<Credential>> credential(const QString& domain) const;
    foundation::Result<void> save(const Credential& credential, const QString& domain);
    foundation::Result<void> removeCredential(const QString& domain);

    foundation::Result<std::optional<QString>> password(const QString& account) const;
    foundation::Result<void> savePassword(const QString& password, const QString& account);

    // Every stored password, every stored credential (none found is success).
    foundation::Result<void> deletePasswords();
    foundation::Result<void> deleteCredentials();

    // Keychain failures as error values (the kind as code; never a value).
    static inline const QString keychainErrorDomain = QStringLiteral("Common.KeychainError");
    static foundation::Error toError(const security::KeychainError& error);

private:
    security::Keychain& m_keychain;
    QString m_prefix;
};

} // namespace tessra::common
