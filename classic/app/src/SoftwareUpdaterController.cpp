/*
 * Serves as the updater's delegate and holds a relaunch or an installation back until the
 * TessraFinderSync program has ended. The updater hands over a callback, and waitUntilExit()
 * announces the update, switches the extension off, looks for its process and runs the callback
 * when the process is gone or the wait is over. The remaining notices are just logged. The updater
 * is held by reference and must outlive this object, which registers itself on construction and
 * withdraws on destruction.
 */
#include "tessra/classic_app/SoftwareUpdaterController.h"

#include "ClassicLog.h"

#include <tessra/suite/SuiteNotifications.h>


#include <QCoreApplication>
#include <QDir>

namespace tessra::classic_app {
namespace {

void logLine(const char* function, const QString& text)
{
    TESSRA_LOG_INFO(classicLogger(QStringLiteral("SoftwareUpdaterController")), function,
        QStringLiteral("[SoftwareUpdaterController] ") + text);
}

} // namespace

SoftwareUpdaterController::SoftwareUpdaterController(system::SoftwareUpdater& updater, Dependencies dependencies)
    : updater_(updater)
    , deps_(std::move(dependencies))
{
    updater_.setDelegate(this);
}

SoftwareUpdaterController::~SoftwareUpdaterController()
{
    // Another delegate may have taken over in the meantime, and that one must stay registered.
    if (updater_.delegate() == this) {
        updater_.setDelegate(nullptr);
    }
}

// An empty setting selects the program next to the running application. The process lookup and the
// wait both use this path, so they concern the same program.
QString SoftwareUpdaterController::finderSyncProgramPath() const
{
    return deps_.finderSyncProgram.isEmpty()
        ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("TessraFinderSync"))
        : deps_.finderSyncProgram;
}

void SoftwareUpdaterController::checkForUpdates()
{
    logLine("checkForUpdates()", QStringLiteral("Feed URL: ") + updater_.feedURLString());
    // A refusal is the updater's to log.
    (void)updater_.checkForUpdates();
}

// The completion receives true when no process was found, and otherwise the result that the
// process utility reports. It may run before this method returns, so callers must have everything
// in place beforehand.
void SoftwareUpdaterController::waitUntilExit(std::function<void(bool)> completion)
{
    // A failed post is logged and the sequence goes on: the update does not depend on the
    // announcement getting through.
    if (const ipc::IpcStatus posted = deps_.distributedCenter.post(suite::DistributedName::classicWillUpdateSoftware);
        !posted) {
        logLine("waitUntilExit(completion:)", QStringLiteral("Could not post will.update.software: ")
                + posted.error().description());
    }
    // Out on the bus before the extension is switched off.
    deps_.distributedCenter.flush();
    // The hook is optional. It has to run before the process lookup, so that the extension is
    // already told to stop when the wait begins.
    if (deps_.disableFinderSync) {
        deps_.disableFinderSync();
    }
    const QString path = finderSyncProgramPath();
    // A lookup without a result and an empty process id are treated alike, as not running.
    const QString pid = deps_.processUtility.findProcessID(path).value_or(QString());
    if (pid.isEmpty()) {
        logLine("waitUntilExit(completion:)", QStringLiteral("TessraFinderSync is not running"));
        completion(true);
        return;
    }
    logLine("waitUntilExit(completion:)", QStringLiteral("Found pid: ") + pid);
    logLine("waitUntilExit(completion:)", QStringLiteral("wait until exit..."));
    // The completion moves into the callback because the wait can end after this method has
    // returned. The callback does not capture this object, so it does not need the controller to
    // be alive.
    deps_.processUtility.waitUntilExit(path, [completion = std::move(completion)](bool exited) {
        logLine("waitUntilExit(completion:)",
            QStringLiteral("wait until exit... completed: ") + QString::number(exited ? 1 : 0));
        completion(exited);
    });
}

void SoftwareUpdaterController::didFindValidUpdate(system::SoftwareUpdater&)
{
    logLine("updater(_:didFindValidUpdate:)", QStringLiteral("updater(_:didFindValidUpdate:)"));
}

void SoftwareUpdaterController::willDownloadUpdate(system::SoftwareUpdater&)
{
    logLine("updater(_:willDownloadUpdate:with:)", QStringLiteral("updater(_:willDownloadUpdate:with:)"));
}

// Returning true tells the updater to hold the relaunch until the given block is invoked.
bool SoftwareUpdaterController::shouldPostponeRelaunch(system::SoftwareUpdater&, std::function<void()> relaunch)
{
    logLine("updater(_:shouldPostponeRelaunchForUpdate:untilInvokingBlock:)",
        QStringLiteral("updater(_:shouldPostponeRelaunchForUpdate:untilInvokingBlock:)"));
    // The wait's result is ignored, so the relaunch goes ahead even when the extension's process
    // did not exit. An empty block is skipped, since calling an empty std::function throws.
    waitUntilExit([relaunch = std::move(relaunch)](bool) {
        if (relaunch) {
            relaunch();
        }
    });
    return true;
}

void SoftwareUpdaterController::willInstallUpdateOnQuit(system::SoftwareUpdater&, std::function<void()> installNow)
{
    logLine("updater(_:willInstallUpdateOnQuit:immediateInstallationBlock:)",
        QStringLiteral("updater(_:willInstallUpdateOnQuit:immediateInstallationBlock:)"));
    // Follows the same path as a postponed relaunch: the installation starts after the wait,
    // whatever its result.
    waitUntilExit([installNow = std::move(installNow)](bool) {
        if (installNow) {
            installNow();
        }
    });
}

void SoftwareUpdaterController::didAbort(system::SoftwareUpdater&, const foundation::Error& error)
{
    logLine("updater(_:didAbortWithError:)", QStringLiteral("updater(_:didAbortWithError:)"));
    logLine("updater(_:didAbortWithError:)", QStringLiteral("error: ") + error.localizedDescription());
}

void SoftwareUpdaterController::willInstallUpdate(system::SoftwareUpdater&)
{
    logLine("updater(_:willInstallUpdate:)", QStringLiteral("updater(_:willInstallUpdate:)"));
}

} // namespace tessra::classic_app
