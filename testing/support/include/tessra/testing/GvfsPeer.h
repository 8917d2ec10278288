/*
 * Brings up a private session bus, runs gvfsd on it and returns once the service, and on request
 * its FUSE mount, is ready to use. start() fills one local object step by step, so an early return
 * lets the destructor undo whatever had been set up by then. On success that object is moved out
 * to the caller and then owns both child processes, the named Qt connection and the mount.
 * Teardown goes in the order connection, mount, daemon, bus.
 */
#pragma once

#include "tessra/testing/BusDaemon.h"
#include "tessra/testing/BackgroundChild.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <optional>

namespace tessra::testing {

// gvfs's daemon (/usr/libexec/gvfsd) on a bus of its own, with its runtime
// folder (and so its FUSE root "<runtime>/gvfs") inside `folder`. The backends
// it spawns (gvfsd-afp, gvfsd-archive…) talk to that bus only and end with
// it. Failures come back as a text in `error`; the test then fails.
class GvfsPeer {
public:
    static constexpr char daemonProgram[] = "/usr/libexec/gvfsd";

    // Blocks the calling thread while it polls. `error` must not be null, as the failure paths
    // write through it unchecked.
    static std::optional<GvfsPeer> start(const QString& folder, bool withFuse, QString* error)
    {
        GvfsPeer peer;
        peer.m_runtime = folder + "/run";
        if (!QDir().mkpath(peer.m_runtime) || !QFile::setPermissions(peer.m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            *error = "cannot make the runtime folder " + peer.m_runtime;
            return std::nullopt;
        }
        if (!QFile::exists(daemonProgram)) {
            *error = "gvfs is not installed (no " + QString(daemonProgram) + "; scripts/install-deps adds gvfs-daemons)";
            return std::nullopt;
        }
        const QString socket = folder + "/bus";
        peer.m_address = "unix:path=" + socket;
        peer.m_bus = startBusDaemon(peer.m_address, error);
        if (!peer.m_bus) {
            return std::nullopt;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With --replace below, an inherited address would let this gvfsd take the name from the
        // desktop's own daemon.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", peer.m_address);
        environment.insert("XDG_RUNTIME_DIR", peer.m_runtime);
        // The desktop's volume monitors are of no use here and only add noise.
        environment.insert("GVFS_REMOTE_VOLUME_MONITOR_IGNORE", "1");
        environment.remove("GNOME_KEYRING_CONTROL");
        QStringList arguments { "--replace" };
        if (!withFuse) {
            arguments << "--no-fuse";
        }
        peer.m_daemon = BackgroundChild::start(daemonProgram, arguments, {}, environment, error);
        if (!peer.m_daemon) {
            return std::nullopt;
        }
        // connectToBus returns the existing connection for a name already in use, so each peer
        // needs a fresh one. The stack address can recur between calls; the time tells those
        // apart.
        peer.m_connectionName = "gvfs-peer-" + QString::number(reinterpret_cast<quintptr>(&peer)) + "-"
            + QString::number(QDateTime::currentMSecsSinceEpoch());
        QDBusConnection connection = QDBusConnection::connectToBus(peer.m_address, peer.m_connectionName);
        if (!connection.isConnected()) {
            *error = "no connection to the test bus";
            return std::nullopt;
        }
        // One deadline spans both waits: if the bus name takes 15 s to appear, the mount has 5 s
        // left.
        const QDeadlineTimer deadline(20000);
        while (!connection.interface()->isServiceRegistered("org.gtk.vfs.Daemon")) {
            if (!peer.m_daemon->isRunning() || deadline.hasExpired()) {
                *error = "gvfsd did not take its bus name: " + QString::fromLocal8Bit(peer.m_daemon->output());
                return std::nullopt;
            }
            QThread::msleep(20);
        }
        while (withFuse && !peer.fuseMounted()) {
            if (deadline.hasExpired()) {
                *error = "gvfsd-fuse did not mount " + peer.fuseRoot() + ": " + QString::fromLocal8Bit(peer.m_daemon->output());
                return std::nullopt;
            }
            QThread::msleep(20);
        }
        return peer;
    }

    // The source keeps empty texts and children with pid 0, so its destructor disconnects,
    // unmounts and stops nothing.
    GvfsPeer(GvfsPeer&& other) noexcept = default;
    GvfsPeer& operator=(GvfsPeer&&) noexcept = default;
    ~GvfsPeer()
    {
        if (!m_connectionName.isEmpty()) {
            QDBusConnection::disconnectFromBus(m_connectionName);
        }
        // Done while gvfsd still runs; -z detaches the mount even when something holds it open.
        if (fuseMounted()) {
            QProcess::execute("fusermount3", { "-u", "-z", fuseRoot() });
        }
        if (m_daemon) {
            m_daemon->stop();
        }
        if (m_bus) {
            m_bus->stop();
        }
    }

    // Looked up by name, so it is usable only until the destructor disconnects that name.
    QDBusConnection connection() const { return QDBusConnection(m_connectionName); }
    QString address() const { return m_address; }
    QString fuseRoot() const { return m_runtime + "/gvfs"; }
    QByteArray output() const { return m_daemon ? m_daemon->output() : QByteArray(); }

    bool fuseMounted() const
    {
        QFile table("/proc/self/mountinfo");
        if (m_runtime.isEmpty() || !table.open(QIODevice::ReadOnly)) {
            return false;
        }
        // The spaces make the whole field match: " /tmp/t/run/gvfs " is not found in an entry for
        // /tmp/t/run/gvfs2.
        const QByteArray point = " " + QFile::encodeName(fuseRoot()) + " ";
        return table.readAll().contains(point);
    }

private:
    GvfsPeer() = default;

    QString m_runtime;
    QString m_address;
    QString m_connectionName;
    std::optional<BackgroundChild> m_bus;
    std::optional<BackgroundChild> m_daemon;
};

} // namespace tessra::testing
