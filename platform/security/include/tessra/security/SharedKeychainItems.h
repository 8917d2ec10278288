#pragma once

#include "tessra/security/Keychain.h"

#include <QString>

// The keychain group that the classic client and the File Provider client are
// both entitled to, and the items they hand each other in it. Both clients
// build these addresses here, so that writer and reader cannot drift apart.
namespace tessra::security::SharedKeychain {

inline const QString groupSuffix = QStringLiteral("com.harrowfield.tessra.macos.keychain.shared");

// The group: the program's "AppIdentifierPrefix" followed by the suffix.
inline QString accessGroup(const QString& appIdentifierPrefix)
{
    return appIdentifierPrefix + groupSuffix;
}

// The stored password of an account, as the File Provider client keeps it:
// the password's UTF-8 bytes under the account as key.
inline const QString passwordService = QStringLiteral("com.harrowfield.tessra.macos.password");

inline KeychainItemAddress passwordItem(const QString& appIdentifierPrefix, const QString& account)
{
    return { passwordService, account, accessGroup(appIdentifierPrefix) };
}

// The OAuth credential of a host ("host" or "host:port"), as both clients'
// libraries keep it: the credential's JSON object. One item for both, since a
// refresh uses up the refresh token: a second copy would die with the first
// refresh. The classic client's sign-out clears the service's items here.
inline const QString credentialService = QStringLiteral("com.harrowfield.TessraOSX");

inline KeychainItemAddress credentialItem(const QString& appIdentifierPrefix, const QString& host)
{
    return { credentialService, QStringLiteral("OAuthCredential:") + host, accessGroup(appIdentifierPrefix) };
}

// Held (flock) by whoever refreshes the shared credential, in the app group's
// container, so that the two clients never spend one refresh token twice.
inline const QString credentialRefreshLockFileName = QStringLiteral("credential-refresh.lock");

} // namespace tessra::security::SharedKeychain
