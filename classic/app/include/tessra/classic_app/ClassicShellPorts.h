#pragma once

#include <tessra/classic_app/ShellBrowserWindows.h>
#include <tessra/classic_app/ShellPorts.h>
#include <tessra/classic_app/ShellTransferWindows.h>
#include <tessra/classic_auth/UserSecretInfo.h>
#include <tessra/classic_volumes/AFPMounter.h>
#include <tessra/classic_volumes/AlertingVolumeOpener.h>
#include <tessra/classic_volumes/FinderSyncService.h>
#include <tessra/classic_volumes/GvfsVolumeMounter.h>
#include <tessra/classic_volumes/LocalVolumeService.h>
#include <tessra/classic_volumes/QRVStoneExecutor.h>
#include <tessra/classic_volumes/VolumeHistory.h>
#include <tessra/foundation/Clock.h>
#include <tessra/system/FileOpener.h>
#include <tessra/system/FolderOpener.h>
#include <tessra/suite/SuitePrograms.h>
#include <tessra/system/GvfsMountTracker.h>

#include <QDBusConnection>

#include <functional>
#include <memory>

namespace tessra::classic_app {

// The file-manager extension's identifier: its bus name and the plug-in
// tool's "-i" argument.
inline const QString finderSyncBusName = QStringLiteral("com.harrowfield.TessraOSX.FinderSync");

// What the real ports are built from. The references must outlive them.
struct ClassicShellServices {
    foundation::UserDefaults& defaults;
    security::Keychain& keychain;
    const classic_auth::StringCipher& cipher;
    // gvfs, the file manager and the extension's channel.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString oldAppGroupIdentifier;
    QStringList finderSyncSenders = { finderSyncBusName };
    // Whose selections count while they own that name (none: anyone's).
    std::optional<ipc::TrustedPrograms> finderSyncPrograms = suite::suitePrograms();
    // Empty: "tessra-pluginkit" beside this program, else on PATH.
    QString pluginkitTool = {};
    foundation::Clock& clock = foundation::defaultClock();
    classic_volumes::QRVStoneExecutor& relay = classic_volumes::QRVStoneExecutor::sharedExecutor();
    classic_volumes::LocalVolumeService& volumes = classic_volumes::LocalVolumeService::shared();
    system::FolderOpener* folders = nullptr; // none: FileManager1 on `bus`
    system::FileOpener* files = nullptr; // none: GIO's default applications
    // The projects window's fetch; none: the projects use case on the shared client.
    std::function<void(classic_browser::ProjectsUseCase::Completion)> fetchProjects = {};
};

// The delegate's ports served by real modules: the app-information report,
// from the volume library the relay, mounting
// through gvfs, the volume service and history, the desktop preference, the
// extension's switch and its message channel, the projects, search and
// choose-item windows, the direct-delivery progress window and the download
// list. The rest still logs.
class ClassicShellPorts : public LoggingShellPorts, private classic_volumes::FinderSyncServiceDelegate {
public:
    using CommandHandler = std::function<void(quint64 command, const QStringList& paths)>;

    explicit ClassicShellPorts(ClassicShellServices services);
    ~ClassicShellPorts() override;

    // The extension's commands go here, on the main thread (the application
    // delegate's finderSyncServiceDidReceiveCommand).
    void setCommandHandler(CommandHandler handler) { m_commands = std::move(handler); }
    // Where the projects and search windows send their requests.
    void setApplicationDelegate(std::weak_ptr<AppDelegate> delegate) { m_browser.setApplicationDelegate(std::move(delegate)); }

    void showProjectsWindow() override { m_browser.showProjectsWindow(); }
    void showSearchWindow() override { m_browser.showSearchWindow(); }
    void showChooseItemWindow(TransferBehavior behavior, const QStringList& uploadPaths) override;
    void showDeliveringDirectFileWindow() override { m_transfers.showDeliveringDirectFileWindow(); }
    void showDownloadListWindow() override { m_transfers.showDownloadListWindow(); }
    void prepareUploadListWindow() override { m_transfers.prepareUploadListWindow(); }

    void startAppInfoReport() override;
    void stopAppInfoReport() override;
    void checkShowMountedServersOnDesktop() override;
    void runFinderSyncPluginkitCommand(const QString& command) override;
    void setupFinderSyncWormhole() override;
    void scheduleFinderSyncAppLaunched() override;
    void updateFinderSyncSettings(
        const classic_records::QRVEnterpriseSettings& settings, const classic_records::QRVUser& user) override;
    void resetFinderSyncSettings() override;
    void sendTarget(const QStringList& urls) override;
    void setUpPusher(
        const classic_records::QRVUser& user, const classic_auth::PushServerSettings& server, AppStore& store) override;
    void unsubscribePusher() override;

    void setLocalVolumeAFPSettings(const classic_auth::AFPClientSettings& settings) override;
    void restartRelay(const classic_auth::AFPClientSettings& settings) override;
    void terminateRelay() override;
    bool isRelayRunning() override;
    bool launchStone() override;
    std::optional<QUrl> constructAFPURL(const classic_records::QRVVolume& volume, qint64 securePort) override;
    void openVolumeURL(const classic_records::QRVVolume& volume, const QUrl& url) override;
    bool unmountVolumes() override;
    bool hasConnectedVolume() override;
    std::optional<QStringList> connectedVolumeURLs() override;
    void openFile(const QString& path) override;
    void appendToVolumeHistory(const classic_records::QRVVolume& volume) override;
    void clearVolumeHistory() override;
    std::vector<classic_records::QRVVolume> recentVolumes() override;

    classic_volumes::FinderSyncService& finderSyncService() { return m_finderSync; }
    classic_volumes::VolumeHistory& volumeHistory() { return m_history; }
    ShellBrowserWindows& browserWindows() { return m_browser; }
    ShellTransferWindows& transferWindows() { return m_transfers; }

private:
    void finderSyncService(classic_volumes::FinderSyncService& service,
        classic_volumes::QRVFinderExtensionCommand command, const QStringList& paths) override;

    ClassicShellServices m_services;
    QString m_pluginkitTool;
    classic_auth::UserSecretStore m_secrets;
    system::FileManagerFolderOpener m_fileManager;
    system::GioFileOpener m_gioFiles;
    system::GvfsMountTracker m_tracker;
    classic_volumes::GvfsVolumeMounter m_gvfs;
    // What the user's mounts go through: a failure is shown, not only logged.
    classic_volumes::AlertingVolumeOpener m_volumeOpener;
    classic_volumes::AFPMounter m_mounter;
    classic_volumes::VolumeHistory m_history;
    classic_volumes::FinderSyncService m_finderSync;
    ShellBrowserWindows m_browser;
    ShellTransferWindows m_transfers;
    CommandHandler m_commands;
};

} // namespace tessra::classic_app
