/*
 * Runs a throwaway D-Bus session bus so that tests can use Evolution Data Server, or find it
 * missing, apart from the user's session. start() lays out the folders, writes the bus
 * configuration, launches dbus-daemon and waits for its socket before it connects. A test then
 * takes over address() and environment(), so that its own process meets the same services. The
 * destructor lists the processes on the bus, ends the bus and waits for them, so the peer must go
 * before its folder does.
 */
#pragma once

#include <tessra/testing/BackgroundChild.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <optional>
#include <vector>

namespace tessra::classic_actions_contacts {

// A private session bus for Evolution Data Server, whose services the bus
// starts on demand with HOME and the XDG folders inside `folder`, so that
// nothing reads or writes the user's own address book. `Services` chooses
// what the bus can start: the installed services, none, or a source registry
// that cannot start. Failures come back as a text; the test then fails.
class EdsPeer {
public:
    enum class Services { evolution, none, brokenRegistry };

    static constexpr char registryProgram[] = "/usr/libexec/evolution-source-registry";
    static constexpr char factoryProgram[] = "/usr/libexec/evolution-addressbook-factory";
    static constexpr char systemServices[] = "/usr/share/dbus-1/services";

    // The error pointer must not be null, as failures write through it. An early return destroys
    // the unfinished peer, whose destructor body has work only once the connection name is set.
    static std::optional<EdsPeer> start(const QString& folder, Services services, QString* error)
    {
        EdsPeer peer;
        const QDir root(folder);
        for (const char* name : { "home", "data", "config", "cache", "run", "services" }) {
            if (!root.mkpath(name)) {
                *error = "cannot make " + root.filePath(name);
                return std::nullopt;
            }
        }
        // The XDG rules want the runtime folder open to its owner alone.
        QFile::setPermissions(root.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Stays an empty folder for none, so the bus knows no service to start.
        QString serviceFolder = root.filePath("services");
        if (services == Services::evolution) {
            if (!QFile::exists(registryProgram) || !QFile::exists(factoryProgram)) {
                *error = QStringLiteral("Evolution Data Server is not installed (no %1 or %2; scripts/install-deps adds "
                                        "evolution-data-server)")
                             .arg(registryProgram, factoryProgram);
                return std::nullopt;
            }
            serviceFolder = systemServices;
        } else if (services == Services::brokenRegistry) {
            // A service whose program exits at once with a failure: the bus knows the name, but
            // starting it ends in an error. Leaving this block closes the file before the bus
            // reads it.
            QFile service(root.filePath("services/org.gnome.evolution.dataserver.Sources5.service"));
            if (!service.open(QIODevice::WriteOnly)
                || service.write("[D-BUS Service]\nName=org.gnome.evolution.dataserver.Sources5\nExec=/bin/false\n") < 0) {
                *error = "cannot write " + service.fileName();
                return std::nullopt;
            }
        }
        // A Unix socket path on Linux has room for about 107 bytes, so `folder` must be short.
        const QString socket = root.filePath("bus");
        peer.m_address = "unix:path=" + socket;
        QFile config(root.filePath("bus.conf"));
        // Names only this one service folder, so the bus does not look in the standard ones. Both
        // values go into XML and are escaped for it.
        const QByteArray text = QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>session</type>\n  <listen>%1</listen>\n  <servicedir>%2</servicedir>\n"
            "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n")
                                    .arg(peer.m_address.toHtmlEscaped(), serviceFolder.toHtmlEscaped())
                                    .toUtf8();
        if (!config.open(QIODevice::WriteOnly) || config.write(text) != text.size()) {
            *error = "cannot write " + config.fileName();
            return std::nullopt;
        }
        // Flushes the text to the file before dbus-daemon opens it.
        config.close();
        // The started services inherit the bus's environment.
        peer.m_environment = QProcessEnvironment::systemEnvironment();
        peer.m_environment.insert("HOME", root.filePath("home"));
        peer.m_environment.insert("XDG_DATA_HOME", root.filePath("data"));
        peer.m_environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
        peer.m_environment.insert("XDG_CACHE_HOME", root.filePath("cache"));
        peer.m_environment.insert("XDG_RUNTIME_DIR", root.filePath("run"));
        peer.m_environment.insert("DBUS_SESSION_BUS_ADDRESS", peer.m_address);
        // Neither gvfs nor dconf belongs to the test: settings in memory, local files only.
        peer.m_environment.insert("GSETTINGS_BACKEND", "memory");
        peer.m_environment.insert("GIO_USE_VFS", "local");
        peer.m_environment.remove("GNOME_KEYRING_CONTROL");
        peer.m_bus = testing::BackgroundChild::start("dbus-daemon",
            { "--config-file=" + config.fileName(), "--nofork", "--nopidfile" }, {}, peer.m_environment, error);
        if (!peer.m_bus) {
            return std::nullopt;
        }
        // The socket file shows that the bus has bound its address; a daemon that dies ends the
        // wait early, a silent one after 20 seconds.
        const QDeadlineTimer deadline(20000);
        while (!QFile::exists(socket)) {
            if (!peer.m_bus->isRunning() || deadline.hasExpired()) {
                *error = "the test bus did not start: " + QString::fromLocal8Bit(peer.m_bus->output());
                return std::nullopt;
            }
            QThread::msleep(10);
        }
        // Qt hands back the existing connection for a name already in use, so each peer needs its
        // own: time plus object address.
        peer.m_connectionName = "eds-peer-" + QString::number(QDateTime::currentMSecsSinceEpoch()) + "-"
            + QString::number(reinterpret_cast<quintptr>(&peer));
        if (!QDBusConnection::connectToBus(peer.m_address, peer.m_connectionName).isConnected()) {
            *error = "no connection to the test bus " + peer.m_address;
            return std::nullopt;
        }
        return peer;
    }

    EdsPeer(EdsPeer&&) noexcept = default;
    EdsPeer& operator=(EdsPeer&&) noexcept = default;
    ~EdsPeer()
    {
        if (m_connectionName.isEmpty()) {
            return;
        }
        // The services the bus started (and what they started) end with
        // it; those still there after a grace time are stopped by their pid.
        const std::vector<uint> started = peerProcesses();
        // Only after the pids are listed, since that asks the bus over this connection.
        QDBusConnection::disconnectFromBus(m_connectionName);
        if (m_bus) {
            m_bus->stop();
        }
        // One limit of 10 seconds for all the processes together: if the first uses it up, a later
        // one still alive is killed without a wait.
        const QDeadlineTimer deadline(10000);
        for (const uint pid : started) {
            while (isAlive(pid) && !deadline.hasExpired()) {
                QThread::msleep(20);
            }
            if (isAlive(pid)) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }

    QString address() const { return m_address; }
    // The environment of the services: the test process takes it on too.
    const QProcessEnvironment& environment() const { return m_environment; }
    QByteArray output() const { return m_bus ? m_bus->output() : QByteArray(); }

private:
    EdsPeer() = default;

    // Running, not a zombie waiting for whoever adopted it.
    static bool isAlive(uint pid)
    {
        // The line reads “pid (name) state …”. The name may itself hold spaces and brackets, hence
        // the last bracket: in “812 (a) b) Z 1” it is at 9, so the state at 11 is Z and the
        // process counts as ended.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');
        return end >= 0 && end + 2 < line.size() && line.at(end + 2) != 'Z' && line.at(end + 2) != 'X';
    }

    std::vector<uint> peerProcesses() const
    {
        std::vector<uint> pids;
        QDBusConnectionInterface* bus = QDBusConnection(m_connectionName).interface();
        if (bus == nullptr) {
            return pids;
        }
        const uint self = static_cast<uint>(::getpid());
        for (const QString& name : bus->registeredServiceNames().value()) {
            // Each connection has one unique name such as “:1.5”; well-known names only repeat
            // those connections, and the bus's own name has no colon.
            if (!name.startsWith(QLatin1Char(':'))) {
                continue;
            }
            const uint pid = bus->servicePid(name).value();
            // A failed query gives 0. This process is on the bus too and must stay out, or the
            // destructor would wait for it and then kill it. A process with several connections
            // counts once.
            if (pid != 0 && pid != self && std::find(pids.begin(), pids.end(), pid) == pids.end()) {
                pids.push_back(pid);
            }
        }
        return pids;
    }

    QString m_address;
    QString m_connectionName;
    QProcessEnvironment m_environment;
    std::optional<testing::BackgroundChild> m_bus;
};

} // namespace tessra::classic_actions_contacts
