#pragma once

#include "BusAdapters.h"
#include "TessraUnarchiver.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>

#include <map>
#include <memory>

namespace tessra::unarchiver {

inline constexpr const char* unarchiverServiceName = "com.harrowfield.tessra.macos.unarchiver";
inline constexpr const char* unarchiverObjectPath = "/com/harrowfield/tessra/macos/unarchiver";
inline constexpr const char* unarchiverInterface = "com.harrowfield.tessra.macos.TessraUnarchiverProtocol";

// Serves TessraUnarchiverProtocol on the bus: one TessraUnarchiver per calling
// connection, dropped when that connection leaves the bus; callers of another
// user are refused.
class ServiceDelegate final : public QDBusVirtualObject {
    Q_OBJECT
public:
    ServiceDelegate(
        QDBusConnection connection, NotificationPoster& notifications, FolderOpener& folders, uint acceptedUid);

    // Registers the object path and then the bus name; false when either is taken.
    bool registerOnBus();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    size_t unarchiverCount() const { return m_unarchivers.size(); }

private:
    bool shouldAcceptNewConnection(const QString& sender);
    std::shared_ptr<TessraUnarchiver> unarchiverFor(const QString& sender);

    QDBusConnection m_connection;
    NotificationPoster& m_notifications;
    FolderOpener& m_folders;
    const uint m_acceptedUid;
    QDBusServiceWatcher m_watcher;
    std::map<QString, std::shared_ptr<TessraUnarchiver>> m_unarchivers;
};

} // namespace tessra::unarchiver
