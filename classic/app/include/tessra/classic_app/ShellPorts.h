#pragma once

#include <tessra/classic_auth/ClientSettings.h>
#include <tessra/classic_records/QRVEnterprise.h>
#include <tessra/classic_records/QRVUser.h>
#include <tessra/classic_records/QRVVolume.h>

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

namespace tessra::classic_app {

class AppStore;

enum class TransferBehavior { download, upload };

// The parts of the classic client that the application delegate reaches but
// that live in other modules (relay and mounter, file-manager extension,
// app-information report, push channel, the item, project
// and transfer windows, the File Provider client hand-over…). The delegate
// calls them at the moments its own work fixes; LoggingShellPorts stands in
// for each one until its module exists and logs what it was asked.
class ShellPorts {
public:
    virtual ~ShellPorts() = default;

    // Launch.
    virtual void checkShowMountedServersOnDesktop() = 0;
    virtual void runFinderSyncPluginkitCommand(const QString& command) = 0;
    virtual void setupFinderSyncWormhole() = 0;
    virtual void startAppInfoReport() = 0;
    virtual void stopAppInfoReport() = 0;
    virtual void scheduleFinderSyncAppLaunched() = 0;

    // Host environment and mounting.
    virtual void setLocalVolumeAFPSettings(const classic_auth::AFPClientSettings& settings) = 0;
    virtual void restartRelay(const classic_auth::AFPClientSettings& settings) = 0;
    // Tells the relay to end; does not wait.
    virtual void terminateRelay() = 0;
    virtual bool launchStone() = 0;
    virtual std::optional<QUrl> constructAFPURL(const classic_records::QRVVolume& volume, qint64 securePort) = 0;
    // The workspace's "open" of a volume's AFP address: mounts it.
    virtual void openVolumeURL(const classic_records::QRVVolume& volume, const QUrl& url) = 0;
    virtual void appendToVolumeHistory(const classic_records::QRVVolume& volume) = 0;
    // Unmounts this client's volumes; false at the first failure (after its alert).
    virtual bool unmountVolumes() = 0;

    // The account cache's changes, forwarded.
    virtual void updateFinderSyncSettings(
        const classic_records::QRVEnterpriseSettings& settings, const classic_records::QRVUser& user)
        = 0;
    // `server`: the current host's push endpoint; `store`: the application's, kept with the configuration.
    virtual void setUpPusher(
        const classic_records::QRVUser& user, const classic_auth::PushServerSettings& server, AppStore& store)
        = 0;

    // Windows of other modules; the delegate has made its checks.
    virtual void showProjectsWindow() = 0;
    virtual void showSearchWindow() = 0;
    virtual void showDeliveringDirectFileWindow() = 0;
    virtual void showChooseItemWindow(TransferBehavior behavior, const QStringList& uploadPaths) = 0;
    virtual void showDownloadListWindow() = 0;
    // Makes sure an upload list answers the upload list notification that
    // follows: the shell's own when no choose-item window has one loaded.
    virtual void prepareUploadListWindow() = 0;

    // The parts of a logout that other modules own.
    virtual void unsubscribePusher() = 0;
    virtual void clearVolumeHistory() = 0;

    // What the menus reach: the volume history.
    virtual std::vector<classic_records::QRVVolume> recentVolumes() = 0;
    virtual void resetFinderSyncSettings() = 0;

    // What addresses and workspace events reach: the relay, the mounter, the
    // file-manager extension, the workspace and reachability.
    virtual bool isRelayRunning() = 0;
    virtual bool hasConnectedVolume() = 0;
    virtual std::optional<QStringList> connectedVolumeURLs() = 0; // none when the volumes folder cannot be listed
    virtual void sendTarget(const QStringList& urls) = 0;
    virtual void openFile(const QString& path) = 0;
};

// Logs each request at info ("[ShellPorts] launchStone()"), does nothing
// else, and answers "could not" where an answer is due.
class LoggingShellPorts : public ShellPorts {
public:
    void checkShowMountedServersOnDesktop() override;
    void runFinderSyncPluginkitCommand(const QString& command) override;
    void setupFinderSyncWormhole() override;
    void startAppInfoReport() override;
    void stopAppInfoReport() override;
    void scheduleFinderSyncAppLaunched() override;
    void setLocalVolumeAFPSettings(const classic_auth::AFPClientSettings& settings) override;
    void restartRelay(const classic_auth::AFPClientSettings& settings) override;
    void terminateRelay() override;
    bool launchStone() override;
    std::optional<QUrl> constructAFPURL(const classic_records::QRVVolume& volume, qint64 securePort) override;
    void openVolumeURL(const classic_records::QRVVolume& volume, const QUrl& url) override;
    void appendToVolumeHistory(const classic_records::QRVVolume& volume) override;
    bool unmountVolumes() override;
    void updateFinderSyncSettings(
        const classic_records::QRVEnterpriseSettings& settings, const classic_records::QRVUser& user) override;
    void setUpPusher(
        const classic_records::QRVUser& user, const classic_auth::PushServerSettings& server, AppStore& store) override;
    void showProjectsWindow() override;
    void showSearchWindow() override;
    void showDeliveringDirectFileWindow() override;
    void showChooseItemWindow(TransferBehavior behavior, const QStringList& uploadPaths) override;
    void showDownloadListWindow() override;
    void prepareUploadListWindow() override;
    void unsubscribePusher() override;
    void clearVolumeHistory() override;
    std::vector<classic_records::QRVVolume> recentVolumes() override;
    void resetFinderSyncSettings() override;
    bool isRelayRunning() override;
    bool hasConnectedVolume() override;
    std::optional<QStringList> connectedVolumeURLs() override;
    void sendTarget(const QStringList& urls) override;
    void openFile(const QString& path) override;

protected:
    // One line "[ShellPorts] <request>".
    static void logRequest(const QString& request);
};

} // namespace tessra::classic_app
