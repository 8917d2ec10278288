#pragma once

#include <QDBusConnection>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace tessra::unarchiver {

// Distributed notifications, as the suite's programs see them on the session bus.
// Stands in for the shared ipc layer until it exists.
class NotificationPoster {
public:
    virtual ~NotificationPoster() = default;
    // Safe from any thread.
    virtual void post(const QString& name, const QVariantMap& userInfo) = 0;
};

// A signal (s name, a{sv} userInfo) on the suite's notification path and interface.
class BusNotificationPoster final : public NotificationPoster {
public:
    explicit BusNotificationPoster(QDBusConnection connection);
    void post(const QString& name, const QVariantMap& userInfo) override;

    static constexpr const char* path = "/com/harrowfield/tessra/DistributedNotifications";
    static constexpr const char* interface = "com.harrowfield.tessra.DistributedNotifications";
    static constexpr const char* member = "Notification";

private:
    QDBusConnection m_connection;
};

// Shows a finished folder to the user.
class FolderOpener {
public:
    virtual ~FolderOpener() = default;
    // Called on the main thread.
    virtual void open(const QUrl& folder) = 0;
};

// The file manager's org.freedesktop.FileManager1.ShowFolders; nothing happens when no file manager answers.
class FileManagerFolderOpener final : public FolderOpener {
public:
    explicit FileManagerFolderOpener(QDBusConnection connection);
    void open(const QUrl& folder) override;

private:
    QDBusConnection m_connection;
};

} // namespace tessra::unarchiver
