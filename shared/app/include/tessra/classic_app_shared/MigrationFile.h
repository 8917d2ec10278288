#pragma once

#include <QString>

namespace tessra::classic_app {

// The hand-over file the classic client writes into the new app group's
// container and the File Provider client reads: a keyed archive of one
// NSDictionary. The records keep their own coding keys
// (zvwsdk::ZVWOAuthCredential, device::DeviceSecret).
struct MigrationFile {
    static inline const QString fileName = QStringLiteral("maigration.bin");

    // Entries of the root dictionary.
    static inline const QString accountKey = QStringLiteral("account"); // login, a string
    static inline const QString domainKey = QStringLiteral("domain"); // backend host, a string
    // Written as NSNull: the tokens and the password are in the shared
    // keychain, under the domain and the account. Read when a record or a
    // string is there (a file of an earlier version).
    static inline const QString credentialKey = QStringLiteral("credential"); // "ZVWOAuthCredential"
    static inline const QString passwordKey = QStringLiteral("password"); // a string, or NSNull
    static inline const QString deviceSecretsKey = QStringLiteral("deviceSecrets"); // array of "Tessra.DeviceSecret"
};

} // namespace tessra::classic_app
