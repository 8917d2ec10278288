#pragma once

#include <tessra/common/OAuthManager.h>
#include <tessra/common/SharedContainer.h>
#include <tessra/foundation/BundleInfo.h>
#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Error.h>
#include <tessra/foundation/UserDefaults.h>
#include <tessra/logging/Logger.h>
#include <tessra/system/AutostartEntries.h>

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tessra::sync_host {

class AppDelegate;

// The dialogs the status menu's commands show; the program's are Qt
// dialogs, tests script them. Main thread.
class HostPanels {
public:
    virtual ~HostPanels() = default;
    // The About dialog: the credits shown bold and small, then the rights notice.
    virtual void showAbout(const QString& credits, const QString& rightsNotice) = 0;
    // One existing file (not a folder), starting in `folder`; none when cancelled.
    virtual std::optional<QString> chooseFile(const QString& folder) = 0;
    // Where to save a log under the proposed name; none when cancelled, an
    // empty path when the dialog confirmed without one. Replacing an
    // existing file has been confirmed by the user when a path is given.
    virtual std::optional<QString> chooseSaveLocation(const QString& proposedName) = 0;
    // The window that explains the file manager's "Open With" share entry,
    // application-modal; its check box writes to the program's defaults.
    virtual void explainFileManagerSharing() = 0;
};

// QFileDialog and QMessageBox.
class DialogHostPanels final : public HostPanels {
public:
    void showAbout(const QString& credits, const QString& rightsNotice) override;
    std::optional<QString> chooseFile(const QString& folder) override;
    std::optional<QString> chooseSaveLocation(const QString& proposedName) override;
    void explainFileManagerSharing() override;
};

struct StatusMenuActionsDependencies {
    AppDelegate& delegate;
    HostPanels& panels;
    // The program's own defaults (the initial domain).
    foundation::UserDefaults& defaults;
    foundation::BundleInfo bundle = foundation::BundleInfo::main();
    foundation::Clock& clock = foundation::defaultClock();
    // The delegate's autostart folder, and the program the entry starts.
    system::AutostartEntries autostart = system::AutostartEntries();
    QString program = {};
    // The host's daily log files ("Tessra-yyyy-MM-dd.log").
    QString logDirectory = {};
    QString logBaseName = QStringLiteral("Tessra");
    // The developer's fixed-folder share: the backend of the shared defaults' domain, signed in.
    common::SharedContainerDefaults* sharedDefaults = nullptr;
    common::OAuthManager* oauth = nullptr;
};

// What the status menu's items do beside the delegate's own commands: the
// About dialog, the domain's connection and re-import, sharing a local file,
// launch at login and the log export.
// Main thread; work that waits for the extension answers on the main queue.
class StatusMenuActions {
public:
    explicit StatusMenuActions(StatusMenuActionsDependencies dependencies);
    ~StatusMenuActions();

    void showAboutPanel();
    // Disconnects the registered domain, or reconnects it when it is
    // disconnected, then takes the system's fresh view of it.
    void disconnect();
    // Asks the system to import the domain's items again.
    void reimport();
    void createDirectSharedLink();
    // A developer's command (developer builds only): two random files of My
    // Folder ("01") in the create-shared-link window.
    void createSharedLink();
    void toggleLaunchAtLogin();
    // Asks for a destination, then saves the extension's exported log there,
    // or the host's own when the extension cannot give one; one alert at the end.
    void exportLog();

    // "yyyy-MM-dd_HH-mm-ss.SSS_<version>.log" in local time.
    static QString proposedLogName(const QDateTime& now, const QString& version);
    // The credits: the initial domain, or "None".
    static QString aboutCredits(const foundation::UserDefaults& defaults);
    static QString rightsNotice(int year);
    // The host's daily files, oldest first, into `target` through a temporary
    // file; the result is readable by this user only.
    static foundation::Result<void> exportOSLog(const QString& logDirectory, const QString& baseName, const QString& target);
    // Copies `source` over `destination` in one step (the user confirmed a replacement).
    static foundation::Result<void> replaceWithCopy(const QString& source, const QString& destination);

private:
    bool explainedSharing_ = false; // once a run at most
    void exportTo(const QString& destination);
    void exportHostLog(const QString& destination);
    void finishExport(const QString& destination, const foundation::Result<void>& outcome);
    void debug(const char* operation, const QString& text) const;
    void info(const char* operation, const QString& text) const;
    void error(const char* operation, const QString& text) const;

    StatusMenuActionsDependencies deps_;
    logging::Logger logger_;
    std::shared_ptr<StatusMenuActions*> self_ = std::make_shared<StatusMenuActions*>(this);
};

} // namespace tessra::sync_host
