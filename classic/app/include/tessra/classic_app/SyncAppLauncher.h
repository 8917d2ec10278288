#pragma once

#include "tessra/classic_app/EnterpriseFeaturePolicy.h"

#include <tessra/classic_records/QRVUsersManager.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/ipc/DistributedNotificationCenter.h>

#include <QDBusConnection>
#include <QString>

#include <functional>

namespace tessra::classic_app {

// Starts the File Provider client ("Sync") for the signed-in account, or
// tells a running one of the sign-in, once the policy allows it and the
// user has agreed. Main thread (it runs a modal alert).
class SyncAppLauncher {
public:
    static inline const QString launchArgument = QStringLiteral("-TESSRA");

    struct Dependencies {
        foundation::UserDefaults& defaults;
        const classic_records::QRVUsersManager& accountCache;
        const EnterpriseFeaturePolicyUseCase& policy;
        ipc::DistributedNotificationCenter& distributedCenter;
        // Writes the migration file the started client reads.
        std::function<void()> saveMigrationFile;
        // Where the client's presence is asked.
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Empty: "Tessra" beside this program.
        QString program = {};
    };

    explicit SyncAppLauncher(Dependencies dependencies);

    void launchSyncApp();
    QString programPath() const;

private:
    void startProgram();

    Dependencies deps_;
};

} // namespace tessra::classic_app
