#pragma once

#include "tessra/classic_auth/StringCipher.h"

#include <tessra/foundation/BundleInfo.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/security/Keychain.h>
#include <tessra/security/SharedKeychainItems.h>

#include <QString>

#include <optional>

namespace tessra::classic_auth {

// The stored account of the signed-in user.
struct UserSecretInfo {
    QString login;
    QString password;
};

// Keeps the account between launches: the login enciphered in the standard
// defaults under "QRVUsername", the password in the keychain item of the
// service "Tessra" whose key is the login (default access group). Failures
// are logged, never thrown; no log line holds the password.
class UserSecretStore {
public:
    static inline const QString usernameKey = QStringLiteral("QRVUsername");
    static inline const QString passwordService = QStringLiteral("Tessra");

    // All three must outlive the store.
    UserSecretStore(foundation::UserDefaults& defaults, security::Keychain& keychain, const StringCipher& cipher);

    std::optional<UserSecretInfo> get() const;
    // The login alone, which a logout leaves: the sign-in form offers it again.
    std::optional<QString> storedLogin() const;
    void save(const QString& login, const QString& password) const;

private:
    foundation::UserDefaults& defaults_;
    security::Keychain& keychain_;
    const StringCipher& cipher_;
};

// Clears the classic client's keychain items at logout: the "Tessra"
// passwords of the default group, and the items of "com.harrowfield.TessraOSX"
// in the group shared with the File Provider client ("AppIdentifierPrefix"
// of the bundle followed by "com.harrowfield.tessra.macos.keychain.shared").
// The device-secret item is not touched.
namespace KeychainItem {
inline const QString sharedService = QStringLiteral("com.harrowfield.TessraOSX");

void deleteAll(security::Keychain& keychain, const foundation::BundleInfo& bundle = foundation::BundleInfo::main());
} // namespace KeychainItem

} // namespace tessra::classic_auth
