#pragma once

#include <tessra/classic_app_shared/MigrationFile.h>
#include <tessra/classic_auth/UserSecretInfo.h>
#include <tessra/device/DeviceSecret.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/security/Keychain.h>
#include <tessra/zvwsdk/ZVWOAuthCredential.h>

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tessra::classic_app {

// What the migration file is made of. The references must outlive the migrator.
struct MigrationSources {
    std::function<std::optional<zvwsdk::ZVWOAuthCredential>()> currentCredential;
    foundation::UserDefaults& defaults; // "LastHostname"
    const classic_auth::UserSecretStore& userSecrets;
    const device::DeviceSecretRepogitory& deviceSecrets;
    // Takes the password, in the group shared with the File Provider client.
    security::Keychain& sharedKeychain;
    QString appIdentifierPrefix;
    QString appGroupIdentifier; // the new app group
};

// Hands the signed-in account over to the File Provider client: the file
// "maigration.bin" in the new app group's container, one keyed archive of an
// NSDictionary with "credential" and "password" (always NSNull: the tokens
// and the password go to the shared keychain group instead, to the items that
// "domain" and "account" name, where that client's sign-in check finds them),
// "domain", "account" and "deviceSecrets" (class "Tessra.DeviceSecret",
// repository order, an empty array at least); missing values are NSNull.
// Synchronous, never throws; outcomes are logged.
class AppDataMigrator {
public:
    static inline const QString& fileName = MigrationFile::fileName;

    explicit AppDataMigrator(MigrationSources sources);

    // Replaces the file with the current account. The file is written whole
    // (owner-only temporary file renamed into place), so a reader never sees
    // part of it and a failed write leaves the earlier file.
    void save() const;
    void remove() const;

    // The file's path; none when the container cannot be had.
    std::optional<QString> filePath() const;

private:
    struct Contents {
        std::optional<zvwsdk::ZVWOAuthCredential> credential;
        std::optional<QString> domain;
        std::optional<classic_auth::UserSecretInfo> account;
        std::vector<device::DeviceSecret> deviceSecrets;
    };
    Contents gather() const;
    static QByteArray archive(const Contents& contents);
    void shareCredential(const zvwsdk::ZVWOAuthCredential& credential, const QString& domain) const;

    MigrationSources sources_;
};

// Whether the File Provider client runs: a connection of our user owns its
// bus name ("com.harrowfield.tessra.macos").
bool isSyncAppRunning(const QDBusConnection& connection = QDBusConnection::sessionBus());

} // namespace tessra::classic_app
