#pragma once

#include "tessra/sync_host/DeviceSecretManager.h"

#include <tessra/common/KeychainManager.h>
#include <tessra/common/OAuthManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/KeyedArchive.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace tessra::sync_host {

struct MigratorDependencies {
    common::SharedContainerDefaults& defaults;
    common::KeychainManager& keychain;
    DeviceSecretManager& deviceSecrets;
    common::OAuthManager& oauth;
    // The shared app group's container; an error when there is none.
    std::function<foundation::Result<QString>()> container;
};

// Takes over the account that the classic client handed over in its
// migration file: account and domain into the shared defaults, credential,
// password and device secrets into the keychain, then deletes the file.
// Main thread, during the launch.
class Migrator {
public:
    static inline const QString errorDomain = QStringLiteral("com.harrowfield.tessra.macos.Migrator");
    enum class ErrorCode : qint64 { Unreadable = 1, NotRemoved = 2 };

    explicit Migrator(MigratorDependencies dependencies);
    // Over the process's shared objects and the app group's container.
    static Migrator& shared();

    // Quiet (an info line) when there is nothing to take over or the file is
    // unusable; an error when the file cannot be read, a keychain save fails
    // or the file cannot be deleted. The file stays unless all went well.
    foundation::Result<void> loadDataFromClassicTessra();

    // What a file may hold: it is small, and anything larger or deeper is
    // no file of the classic client's.
    static foundation::KeyedArchiveLimits archiveLimits();

private:
    // The file's bytes; none when it does not exist, an empty array when it
    // is too large to be the classic client's. Only a regular file of this
    // user is opened, never through a symbolic link.
    foundation::Result<std::optional<QByteArray>> read(const QString& path) const;

    MigratorDependencies m_dependencies;
};

} // namespace tessra::sync_host
