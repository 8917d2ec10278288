#pragma once

#include <tessra/ipc/IpcError.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tessra::ipc {
class BusService;
}

namespace tessra::system {

// What gvfs mounts: a type ("afp-volume") and its keys ("host", "port",
// "user", "volume"), as gvfs itself describes a mount.
struct GvfsMountSpec {
    QByteArray prefix = "/";
    std::map<QString, QString> items;

    QString value(const QString& key) const;
    friend bool operator==(const GvfsMountSpec&, const GvfsMountSpec&) = default;
};

// One mount that gvfs's mount tracker knows.
struct GvfsMount {
    QString dbusId;
    QString objectPath;
    QString displayName;
    bool userVisible = false;
    QString fuseMountPoint; // empty when gvfs's FUSE daemon does not run
    GvfsMountSpec mountSpec;
};

// The login a mount operation hands to gvfs when it asks for one. The
// password only ever travels over the bus, never in an argument list.
struct GvfsCredentials {
    QString user;
    QString password;
};

enum class GvfsUnmountResult { done, busy, failed };

// A client of gvfs's mount tracker (org.gtk.vfs.MountTracker on the bus
// name org.gtk.vfs.Daemon). A mount passes our own mount-operation object
// (org.gtk.vfs.MountOperation), which answers gvfs's password question once
// with the credentials given, only to callers of our own user, and refuses
// every other question. Main thread only; the mount's answer comes through
// the event loop, because gvfs calls back into us while it mounts.
class GvfsMountTracker : public QObject {
    Q_OBJECT
public:
    static constexpr char service[] = "org.gtk.vfs.Daemon";
    static constexpr char trackerPath[] = "/org/gtk/vfs/mounttracker";

    explicit GvfsMountTracker(QDBusConnection connection, QObject* parent = nullptr);
    ~GvfsMountTracker() override;

    // Asks gvfs to mount `mountSpec`; `done` runs once on the main thread with
    // the outcome (RemoteError carries gvfs's message).
    void mountLocation(const GvfsMountSpec& mountSpec, std::optional<GvfsCredentials> credentials,
        std::function<void(const ipc::IpcStatus&)> done, std::chrono::milliseconds timeout = std::chrono::seconds(120));

    // Every mount gvfs knows (waits for its answer, at most `timeout`).
    ipc::IpcResult<std::vector<GvfsMount>> listMounts(
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Unmounts through the mount's own daemon. Without a mount operation to
    // ask, gvfs refuses to unmount a volume with open files: busy.
    GvfsUnmountResult unmount(const GvfsMount& mount, QString* message = nullptr,
        std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    const QDBusConnection& connection() const { return m_connection; }

private:
    class Operation;

    QDBusConnection m_connection;
    std::map<quint64, std::unique_ptr<Operation>> m_operations;
    quint64 m_nextOperation = 1;
};

QDBusArgument& operator<<(QDBusArgument& argument, const GvfsMountSpec& mountSpec);
const QDBusArgument& operator>>(const QDBusArgument& argument, GvfsMountSpec& mountSpec);
const QDBusArgument& operator>>(const QDBusArgument& argument, GvfsMount& mount);
QDBusArgument& operator<<(QDBusArgument& argument, const GvfsMount& mount);

} // namespace tessra::system

Q_DECLARE_METATYPE(tessra::system::GvfsMountSpec)
Q_DECLARE_METATYPE(tessra::system::GvfsMount)
