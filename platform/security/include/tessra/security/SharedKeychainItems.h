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

} // namespace tessra::security::SharedKeychain
