#pragma once

#include "tessra/classic_app/ShellPorts.h"

#include <tessra/classic_auth/ClientSettings.h>
#include <tessra/foundation/Clock.h>

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tessra::system {
class LoginSessionMonitor;
class MountMonitor;
} // namespace tessra::system

namespace tessra::classic_app {

struct WorkspaceEventShell {
    std::function<const std::optional<classic_auth::AppEnvironment>&()> appEnvironment;
    // The folder an address asked for, cleared as it is taken.
    std::function<std::optional<QString>()> takeFolderToOpen;
    // Logs out when asked to at shutdown, unmounts, stops the relay.
    std::function<void()> disposeLoginSession;
    // The reachability of the service's web host, watched again after a mount.
    std::function<void()> stopReachability;
    std::function<void(const QString& hostname)> startReachability;
};

// Keeps the client in step with the machine: mounts and unmounts (every
// volume alike) refresh reachability and the file-manager extension's target
// list; sleep, power-off and a switched-away session end the session's use of
// the volumes; waking restarts the relay of the current host. Main thread.
class WorkspaceEventObserver : public QObject {
    Q_OBJECT
public:
    WorkspaceEventObserver(ShellPorts& ports, WorkspaceEventShell shell, foundation::Clock& clock,
        QDBusConnection systemBus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~WorkspaceEventObserver() override;

    // Starts watching, once.
    void registerWorkspaceEventObserver();

    void didMountVolume();
    // Just before a volume goes: our mounter's notice, or GIO's.
    void willUnmountVolume();
    void didUnmountVolume();
    void willSleep();
    void didWake();
    void willPoweroff();
    void sessionDidResignActive();

    system::LoginSessionMonitor* loginSessionMonitor() const { return session_.get(); }

private:
    ShellPorts& ports_;
    WorkspaceEventShell shell_;
    foundation::Clock& clock_;
    QDBusConnection systemBus_;
    std::unique_ptr<system::MountMonitor> mounts_;
    std::unique_ptr<system::LoginSessionMonitor> session_;
};

} // namespace tessra::classic_app
