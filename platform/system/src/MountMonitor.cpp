/*
 * Reports mounts and unmounts from two GLib sources. The Unix mount table only signals that
 * something changed, so snapshots are compared to find out what; the volume monitor adds
 * non-native mounts, named by URI. Completed mounts and unmounts of native file systems come from
 * the table alone, which avoids announcing them twice. The warning before an unmount comes from
 * the volume monitor or from announceUnmount(), which reaches the live instances.
 */
#include "tessra/system/MountMonitor.h"

#include <gio/gio.h>
#include <gio/gunixmounts.h>

#include <QList>

#include <optional>
#include <utility>

namespace tessra::system {
namespace {

QSet<QString> readMountPoints()
{
    QSet<QString> points;
    GList* mounts = g_unix_mounts_get(nullptr);
    for (GList* item = mounts; item; item = item->next) {
        auto* entry = static_cast<GUnixMountEntry*>(item->data);
        points.insert(QString::fromLocal8Bit(g_unix_mount_get_mount_path(entry)));
        // The caller owns both the list and its entries: the path has been copied, so the entry
        // can go here, and the list cells follow after the loop.
        g_unix_mount_free(entry);
    }
    g_list_free(mounts);
    return points;
}

// Non-native mounts only: the native ones are in the mount table already.
std::optional<QString> nonNativeURI(GMount* mount)
{
    GFile* root = g_mount_get_root(mount);
    std::optional<QString> uri;
    if (root && !g_file_is_native(root)) {
        gchar* text = g_file_get_uri(root);
        uri = QString::fromUtf8(text);
        g_free(text);
    }
    if (root) {
        g_object_unref(root);
    }
    return uri;
}

// The path of a native mount, else its URI.
QString mountName(GMount* mount)
{
    if (const std::optional<QString> uri = nonNativeURI(mount)) {
        return *uri;
    }
    GFile* root = g_mount_get_root(mount);
    QString name;
    if (root) {
        gchar* path = g_file_get_path(root);
        // A root without a local path gives null here, which becomes an empty name.
        name = QString::fromLocal8Bit(path);
        g_free(path);
        g_object_unref(root);
    }
    return name;
}

// The monitors alive on the main thread.
QList<MountMonitor*>& liveMonitors()
{
    static QList<MountMonitor*> monitors;
    return monitors;
}

} // namespace

struct MountMonitor::Gio {
    GUnixMountMonitor* table = nullptr;
    GVolumeMonitor* volumes = nullptr;
};

MountMonitor::MountMonitor(QObject* parent)
    : QObject(parent)
    , gio_(std::make_unique<Gio>())
{
    liveMonitors().append(this);
    // Read before subscribing: a mount made in between then shows up as a difference at the next
    // change. Read afterwards, it would slip into the snapshot unannounced.
    mountPoints_ = readMountPoints();
    gio_->table = g_unix_mount_monitor_get();
    // The swapped form passes `this` as the first argument, and the unary plus turns the
    // captureless lambda into a plain function pointer.
    g_signal_connect_swapped(gio_->table, "mounts-changed",
        G_CALLBACK(+[](MountMonitor* monitor) { monitor->mountTableChanged(); }), this);
    gio_->volumes = g_volume_monitor_get();
    g_signal_connect_swapped(gio_->volumes, "mount-added", G_CALLBACK(+[](MountMonitor* monitor, GMount* mount) {
        if (const std::optional<QString> uri = nonNativeURI(mount)) {
            Q_EMIT monitor->didMount(*uri);
        }
    }),
        this);
    g_signal_connect_swapped(gio_->volumes, "mount-pre-unmount",
        G_CALLBACK(+[](MountMonitor* monitor, GMount* mount) { Q_EMIT monitor->willUnmount(mountName(mount)); }), this);
    g_signal_connect_swapped(gio_->volumes, "mount-removed", G_CALLBACK(+[](MountMonitor* monitor, GMount* mount) {
        if (const std::optional<QString> uri = nonNativeURI(mount)) {
            Q_EMIT monitor->didUnmount(*uri);
        }
    }),
        this);
}

MountMonitor::~MountMonitor()
{
    liveMonitors().removeOne(this);
    // The handlers hold a raw `this`, and GLib shares both monitors with other users, so dropping
    // our reference need not end them. They must be disconnected first.
    g_signal_handlers_disconnect_by_data(gio_->table, this);
    g_signal_handlers_disconnect_by_data(gio_->volumes, this);
    g_object_unref(gio_->volumes);
    g_object_unref(gio_->table);
}

void MountMonitor::announceUnmount(const QString& where)
{
    // A monitor destroyed by a receiver leaves the list; the copy keeps the walk valid.
    const QList<MountMonitor*> monitors = liveMonitors();
    for (MountMonitor* monitor : monitors) {
        if (liveMonitors().contains(monitor)) {
            Q_EMIT monitor->willUnmount(where);
        }
    }
}

void MountMonitor::mountTableChanged()
{
    const QSet<QString> now = readMountPoints();
    // The new set is stored before any signal goes out, so a nested change compares against it.
    // From {/, /a} to {/, /b}, didUnmount(/a) is emitted first, then didMount(/b).
    const QSet<QString> before = std::exchange(mountPoints_, now);
    for (const QString& gone : before - now) {
        Q_EMIT didUnmount(gone);
    }
    for (const QString& added : now - before) {
        Q_EMIT didMount(added);
    }
}

} // namespace tessra::system
