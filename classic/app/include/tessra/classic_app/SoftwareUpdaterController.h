#pragma once

#include "tessra/classic_app/ProcessUtility.h"

#include <tessra/ipc/DistributedNotificationCenter.h>
#include <tessra/system/SoftwareUpdater.h>

#include <QString>

#include <functional>
#include <memory>

namespace tessra::classic_app {

// Drives the program's updater and is its delegate: before an update is
// installed or the program relaunched, it tells the File Provider client,
// switches the file-manager extension off and waits for its process to end.
class SoftwareUpdaterController final : public system::SoftwareUpdaterDelegate {
public:
    struct Dependencies {
        // On the connection that owns the classic client's name.
        ipc::DistributedNotificationCenter& distributedCenter;
        // Switches the extension off (the plug-in tool's "ignore"); returns when it has run.
        std::function<void()> disableFinderSync;
        const ProcessUtility& processUtility;
        // Empty: "TessraFinderSync" beside this program (where it is installed).
        QString finderSyncProgram = {};
    };

    // Becomes the updater's delegate; the updater must outlive the controller.
    SoftwareUpdaterController(system::SoftwareUpdater& updater, Dependencies dependencies);
    ~SoftwareUpdaterController() override;
    SoftwareUpdaterController(const SoftwareUpdaterController&) = delete;
    SoftwareUpdaterController& operator=(const SoftwareUpdaterController&) = delete;

    system::SoftwareUpdater& updater() const { return updater_; }
    void checkForUpdates();
    // Calls `completion` once, true when the extension's process is known to be gone.
    void waitUntilExit(std::function<void(bool)> completion);
    QString finderSyncProgramPath() const;

    void didFindValidUpdate(system::SoftwareUpdater&) override;
    void willDownloadUpdate(system::SoftwareUpdater&) override;
    bool shouldPostponeRelaunch(system::SoftwareUpdater&, std::function<void()> relaunch) override;
    void willInstallUpdateOnQuit(system::SoftwareUpdater&, std::function<void()> installNow) override;
    void didAbort(system::SoftwareUpdater&, const foundation::Error& error) override;
    void willInstallUpdate(system::SoftwareUpdater&) override;

private:
    system::SoftwareUpdater& updater_;
    Dependencies deps_;
};

} // namespace tessra::classic_app
