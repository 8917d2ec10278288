/*
 * Decides whether the sync program should run and starts it as a process of its own.
 * launchSyncApp() passes its conditions in order: a current enterprise, a policy that allows sync,
 * the user's setting, and no instance already running. With the setting off, an alert can turn it
 * on and the checks start over. An instance that already runs is sent the login notice instead of
 * being started again, and otherwise startProgram() does the launch.
 */
#include "tessra/classic_app/SyncAppLauncher.h"

#include "ClassicLog.h"

#include <tessra/appkit/AlertPresenter.h>
#include <tessra/classic_app/AppDataMigrator.h>
#include <tessra/classic_texts/LocalizedStrings.h>
#include <tessra/suite/SuiteNotifications.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace tessra::classic_app {
namespace texts = classic_texts::LocalizedStrings;
namespace {

logging::Logger launcherLogger()
{
    return classicLogger(QStringLiteral("AppDelegate"));
}

// The two settings are independent: the first says whether sync is on, the second whether the
// question about it has been silenced.
const QString enableSyncKey = QStringLiteral("enablesync");
const QString syncAlertDisabledKey = QStringLiteral("IsSyncAlertDisabled");

} // namespace

SyncAppLauncher::SyncAppLauncher(Dependencies dependencies)
    : deps_(std::move(dependencies))
{
}

// Without a configured program, the one named Tessra next to the running application is used.
QString SyncAppLauncher::programPath() const
{
    return deps_.program.isEmpty() ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Tessra"))
                                   : deps_.program;
}

void SyncAppLauncher::launchSyncApp()
{
    const classic_records::QRVUsersManager::EnterprisePointer enterprise = deps_.accountCache.currentEnterprise();
    if (!enterprise) {
        return;
    }
    const classic_records::QRVUsersManager::UserPointer user = deps_.accountCache.me();
    if (!deps_.policy.evaluate(enterprise.get(), user.get()).isSyncAllowed) {
        return;
    }
    if (!deps_.defaults.boolValue(enableSyncKey)) {
        TESSRA_LOG_INFO(launcherLogger(), "launchSyncApp()", QStringLiteral("Sync disabled"));
        // A silenced alert ends the call here, with sync still off.
        if (deps_.defaults.boolValue(syncAlertDisabledKey)) {
            return;
        }
        appkit::Alert alert;
        alert.style = appkit::AlertStyle::Warning;
        alert.messageText = texts::syncAlertMessageText();
        alert.informativeText = texts::syncAlertInformativeText();
        // The order matters: index 0 is the enabling button, and the answer below is tested
        // against that index.
        alert.buttonTitles = QStringList { texts::enabled(), texts::no() };
        alert.showsSuppressionButton = true;
        const appkit::AlertResult answer = appkit::alertPresenter().runModal(alert);
        // An alert that could not be shown does not count as consent, whatever response it
        // carries.
        if (answer.shown && answer.response == appkit::Alert::responseForButton(0)) {
            TESSRA_LOG_INFO(launcherLogger(), "launchSyncApp()", QStringLiteral("Enable sync feature"));
            // Stored before the repeated call, which then finds sync enabled and goes past this
            // branch instead of asking again.
            deps_.defaults.setBool(enableSyncKey, true);
            launchSyncApp();
        }
        // Kept whichever button was pressed. Someone who enables sync and ticks the box will not
        // be asked again if sync is later turned off.
        if (answer.suppressionChecked) {
            deps_.defaults.setBool(syncAlertDisabledKey, true);
        }
        return;
    }
    if (isSyncAppRunning(deps_.bus)) {
        TESSRA_LOG_INFO(launcherLogger(), "launchSyncApp()", QStringLiteral("Exist launch"));
        if (const ipc::IpcStatus posted = deps_.distributedCenter.post(suite::DistributedName::classicDidLogin); !posted) {
            TESSRA_LOG_ERROR(launcherLogger(), "launchSyncApp()",
                QStringLiteral("Could not post did.login: ") + posted.error().description());
        }
        return;
    }
    startProgram();
}

void SyncAppLauncher::startProgram()
{
    const QString program = programPath();
    const QFileInfo info(program);
    // A directory or a file without execute permission is refused here, before the migration file
    // is written.
    if (!info.isFile() || !info.isExecutable()) {
        TESSRA_LOG_ERROR(launcherLogger(), "launchSyncApp()", QStringLiteral("Cannot find url for Tessra.app"));
        return;
    }
    // Written ahead of the start, so that it is in place when the new process begins to run.
    deps_.saveMigrationFile();
    QProcess process;
    process.setProgram(program);
    process.setArguments({ launchArgument });
    // The program gets an empty standard input instead of sharing this application's.
    process.setStandardInputFile(QProcess::nullDevice());
    // A detached process lives on after this application quits, and the local QProcess can go out
    // of scope without ending it. A failure is both logged and shown to the user.
    if (!process.startDetached()) {
        const QString description = process.errorString();
        TESSRA_LOG_ERROR(launcherLogger(), "launchSyncApp()", description);
        appkit::alertPresenter().runModal(appkit::Alert::standard(description, appkit::AlertStyle::Warning));
    }
}

} // namespace tessra::classic_app
