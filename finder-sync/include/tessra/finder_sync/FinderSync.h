#pragma once

#include "tessra/classic_presence/ClassicClientPresence.h"

#include <tessra/classic_volumes/QRVFinderSyncVolume.h>
#include <tessra/foundation/Clock.h>
#include <tessra/ipc/Wormhole.h>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessra::finder_sync {

class OwnedWork;

// What the extension needs of the desktop; each part can be replaced in tests.
struct FinderSyncDesktop {
    std::function<bool()> isClassicClientRunning;
    // The user's home folder, from the passwd entry.
    std::function<QString()> homeFolder;
    // Mounted volumes that are not hidden.
    std::function<QStringList()> visibleVolumes;
    // Starts the classic client through its URL scheme.
    std::function<void(const QUrl&)> openURL;
    // Shows an informational alert with one "OK" button (main thread).
    std::function<void(const QString& message, const QString& informative)> showAlert;

    static FinderSyncDesktop system();
};

// One entry of a context menu: `action` names what Perform carries out.
struct FinderSyncMenuItem {
    QString action;
    QString title;
    QString toolTip;
    QString icon;
    bool operator==(const FinderSyncMenuItem&) const = default;
};

// The last "settings" message as far as the menus read it, or the fallback
// built while the classic client does not run.
struct FinderSyncSettings {
    std::optional<QString> storageType;
    std::optional<qint32> tessraType;
    std::optional<QString> plan;
    std::optional<std::vector<classic_volumes::QRVFinderSyncVolume>> loginUserVolumes;
};

// The file-manager end of the channel to the classic client: which folders
// get our menu, which commands the menu offers for a selection, and handing
// the chosen command with its paths to the client ("selection"). Lives on the
// main thread; the menu and the actions may be asked from any thread.
class FinderSync : public QObject {
public:
    static inline const QString itemMailAction = QStringLiteral("itemMailAction:");
    static inline const QString shareLinkAction = QStringLiteral("shareLinkAction:");
    static inline const QString viewOnWebAction = QStringLiteral("viewOnWebAction:");
    static inline const QString commentAction = QStringLiteral("commentAction:");
    static inline const QString metaDataAction = QStringLiteral("metaDataAction:");
    static inline const QString uploadAction = QStringLiteral("uploadAction:");
    static inline const QString directItemMailAlertAction = QStringLiteral("directItemMailAlertAction:");
    static inline const QUrl launchURL = QUrl(QStringLiteral("tessra://launched_by/finder_sync?action=direct_item_mail"));

    // `groupIdentifier` is the classic client's old app group (channel folder
    // and the "IsUploadEnabled" suite); only `senderNames` may send to us.
    FinderSync(QString groupIdentifier, QStringList senderNames, FinderSyncDesktop desktop,
        foundation::Clock& clock = foundation::defaultClock(), QObject* parent = nullptr);
    ~FinderSync() override;

    // From now on the client's messages count only from a connection that
    // runs one of `programs`: any process may hold the client's name while
    // the client is not running.
    void trustOnlyPrograms(ipc::TrustedPrograms programs) { wormhole_.trustOnlyPrograms(std::move(programs)); }

    // The folders the file manager should watch: home, visible volumes, then
    // the service volumes the client mounted.
    QStringList targetPaths() const;
    std::optional<QStringList> mountedVolumePaths() const;
    std::optional<FinderSyncSettings> settings() const;
    bool isAppLaunched() const { return appLaunched_.load(); }

    // Called whenever the watched folders change (main thread).
    void setTargetsChanged(std::function<void()> changed) { targetsChanged_ = std::move(changed); }
    // Called with the identifier of each message ignored, once logged (main thread).
    void setMessageRefused(std::function<void(const QString&)> refused) { messageRefused_ = std::move(refused); }

    std::vector<FinderSyncMenuItem> menuForSelection(const QStringList& selectedPaths);

    enum class PerformOutcome { performed, unknownAction, outsideVolumes, unreadableFiles };
    // Returns at once: waiting for the client happens on a worker, sending
    // on the main thread. The commands on the service's items (all but
    // Upload and Direct File Delivery) are sent only for paths below a
    // mounted service volume, written without ".."; Upload only for files
    // and folders the user can read, written without "..".
    PerformOutcome perform(const QString& action, const QStringList& selectedPaths);

    // Starts the classic client and returns once it says it launched, or
    // after 60 s. Blocks the calling thread: never the main one.
    void launchAndWaitContainingApp();
    void resetAppLaunched();

    void beginObservingDirectory(const QString& path);
    void endObservingDirectory(const QString& path);

    // The command number an action sends; none for the alert and unknown ones.
    static std::optional<quint64> commandOfAction(const QString& action);

private:
    void applyTarget(const std::optional<QByteArray>& archive);
    void applySettings(const std::optional<QByteArray>& archive);
    void applyAppLaunched(const std::optional<QByteArray>& archive);
    void passSelection(quint64 command, const QStringList& paths);
    bool isUploadEnabled() const;
    bool areOnServiceVolumes(const QStringList& paths) const;
    std::optional<classic_volumes::QRVFinderSyncVolume> volumeOf(
        const QStringList& paths, const FinderSyncSettings* settings) const;
    FinderSyncMenuItem item(const QString& titleKey, const QString& toolTipKey, const QString& action) const;

    QString groupIdentifier_;
    FinderSyncDesktop desktop_;
    foundation::Clock& clock_;
    ipc::Wormhole wormhole_;
    std::atomic<bool> appLaunched_ { false };
    // The waits for the client, on workers: stopped before the object goes.
    std::shared_ptr<OwnedWork> work_;
    mutable std::mutex mutex_;
    std::optional<QStringList> mountedVolumePaths_;
    QStringList targetPaths_;
    std::optional<FinderSyncSettings> settings_;
    std::function<void()> targetsChanged_;
    std::function<void(const QString&)> messageRefused_;
};

} // namespace tessra::finder_sync
