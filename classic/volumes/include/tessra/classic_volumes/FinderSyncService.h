#pragma once

#include <tessra/foundation/Clock.h>
#include <tessra/foundation/Value.h>
#include <tessra/ipc/Wormhole.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tessra::classic_records {
struct QRVEnterpriseSettings;
struct QRVUser;
} // namespace tessra::classic_records

namespace tessra::classic_volumes {

// The commands of the file manager's context menu.
using QRVFinderExtensionCommand = quint64;
// "QuerySettings" … "Upload" for 1 to 10; none for any other number.
std::optional<QString> QRVFinderExtensionCommandName(QRVFinderExtensionCommand command);

class FinderSyncService;

class FinderSyncServiceDelegate {
public:
    virtual ~FinderSyncServiceDelegate() = default;
    // On the main thread; `paths` is never empty.
    virtual void finderSyncService(
        FinderSyncService& service, QRVFinderExtensionCommand command, const QStringList& paths) = 0;
};

// The client's end of the channel to the file-manager extension: sends the
// watched folders ("target"), the menus' settings ("settings") and
// "appLaunched", and hands the extension's "selection" to the delegate.
class FinderSyncService : public QObject {
public:
    // `groupIdentifier` is the old app group, where the channel and the shared
    // default "IsUploadEnabled" live; only `senderNames` may send a selection,
    // and when `senderPrograms` are given, only while one of them owns the name.
    FinderSyncService(QString groupIdentifier, QStringList senderNames,
        foundation::Clock& clock = foundation::defaultClock(), QObject* parent = nullptr,
        std::optional<ipc::TrustedPrograms> senderPrograms = std::nullopt);
    ~FinderSyncService() override;

    // Set on the main thread; looked up there for each command.
    void setDelegate(FinderSyncServiceDelegate* delegate) { delegate_ = delegate; }

    void setupWormhole();
    void sendTarget(const std::optional<QList<QUrl>>& urls);
    // A selection reaches the delegate only when its paths are what the
    // command works on: files and folders the user can read for Upload and
    // Direct File Delivery, items below a connected volume for the others.
    void receivedFinderEvent(const foundation::Dictionary& event);
    // Each sends "settings" unless they are what was last sent: the account
    // cache is written several times a sign-in with the same records, and a
    // sign-in clears the session that a logout already cleared.
    void updateSettings(const classic_records::QRVEnterpriseSettings* teamSettings, const classic_records::QRVUser* user);
    // The signed-out settings.
    void resetSettings();
    // "appLaunched" two seconds later, from the global queue.
    void scheduleUpdateAppState();
    void updateAppState();

    ipc::Wormhole& wormhole() { return wormhole_; }

private:
    bool pass(const QString& identifier, const QByteArray& archive);
    void passSettings(const QByteArray& settings);
    void writeUploadEnabled(bool enabled);

    QString groupIdentifier_;
    foundation::Clock& clock_;
    ipc::Wormhole wormhole_;
    FinderSyncServiceDelegate* delegate_ = nullptr;
    std::optional<QByteArray> lastSettings_;
};

} // namespace tessra::classic_volumes
