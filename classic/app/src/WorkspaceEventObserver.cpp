/*
 * Reacts to volumes coming and going and to sleep, wake, power-off and a change of session.
 * Registration creates two monitors and connects their signals to the handlers here. The handlers
 * act through shell_, which has the environment, reachability and login session, and through
 * ports_, which has the relay, the volumes and file opening.
 */
#include "tessra/classic_app/WorkspaceEventObserver.h"

#include "ClassicLog.h"

#include <tessra/foundation/DispatchQueue.h>
#include <tessra/system/LoginSessionMonitor.h>
#include <tessra/system/MountMonitor.h>

#include <chrono>

namespace tessra::classic_app {
namespace {

logging::Logger eventLogger()
{
    return classicLogger(QStringLiteral("AppDelegate+WorkspaceEvent"));
}

void logEvent(const char* function, const char* event)
{
    TESSRA_LOG_INFO(eventLogger(), function, QStringLiteral("[WorkspaceEvent] ") + QLatin1String(event));
}

// Time between a mount and the opening of the folder that was waiting for it.
constexpr std::chrono::milliseconds folderOpeningDelay(2000);

} // namespace

WorkspaceEventObserver::WorkspaceEventObserver(
    ShellPorts& ports, WorkspaceEventShell shell, foundation::Clock& clock, QDBusConnection systemBus, QObject* parent)
    : QObject(parent)
    , ports_(ports)
    , shell_(std::move(shell))
    , clock_(clock)
    , systemBus_(std::move(systemBus))
{
}

WorkspaceEventObserver::~WorkspaceEventObserver() = default;

void WorkspaceEventObserver::registerWorkspaceEventObserver()
{
    // mounts_ doubles as the mark of being registered, so a second call neither replaces the
    // monitors nor connects twice.
    if (mounts_) {
        return;
    }
    logEvent("registerWorkspaceEventObserver()", "registerWorkspaceEventObserver");
    mounts_ = std::make_unique<system::MountMonitor>();
    connect(mounts_.get(), &system::MountMonitor::didMount, this, [this] { didMountVolume(); });
    connect(mounts_.get(), &system::MountMonitor::willUnmount, this, [this] { willUnmountVolume(); });
    connect(mounts_.get(), &system::MountMonitor::didUnmount, this, [this] { didUnmountVolume(); });
    session_ = std::make_unique<system::LoginSessionMonitor>(QStringLiteral("TessraOSX"), systemBus_);
    connect(session_.get(), &system::LoginSessionMonitor::willSleep, this, [this] { willSleep(); });
    connect(session_.get(), &system::LoginSessionMonitor::didWake, this, [this] { didWake(); });
    connect(session_.get(), &system::LoginSessionMonitor::willPowerOff, this, [this] { willPoweroff(); });
    connect(session_.get(), &system::LoginSessionMonitor::sessionDidResignActive, this,
        [this] { sessionDidResignActive(); });
    // Started after the connections are made, so a signal that comes at once already finds its
    // handler.
    session_->start();
}

void WorkspaceEventObserver::didMountVolume()
{
    logEvent("didMountVolume(_:)", "didMountVolume");
    // Stopped first and started again for the host of the current environment. Without an
    // environment it stays stopped, and neither the folder nor the targets below are dealt with.
    shell_.stopReachability();
    const std::optional<classic_auth::AppEnvironment>& environment = shell_.appEnvironment();
    if (!environment) {
        TESSRA_LOG_ERROR(eventLogger(), "didMountVolume(_:)",
            QStringLiteral("[QRVAppDelegate.didMountVolume] appEnvironment is nil."));
        return;
    }
    shell_.startReachability(environment->apiSettings->webFQDN());
    // Taking the folder is meant for one mount; most mounts have none waiting.
    if (const std::optional<QString> folder = shell_.takeFolderToOpen()) {
        // The block holds the ports and a copy of the path but not this observer, so it may run
        // after the observer is gone. The ports must still exist then. The delay is measured on
        // clock_.
        foundation::mainQueue().asyncAfter(
            folderOpeningDelay, [ports = &ports_, path = *folder] { ports->openFile(path); }, clock_);
    }
    // Runs right away, before the delayed opening. When the volumes cannot be told, an empty list
    // is sent instead of none.
    ports_.sendTarget(ports_.connectedVolumeURLs().value_or(QStringList {}));
}

void WorkspaceEventObserver::willUnmountVolume()
{
    logEvent("willUnmountVolume(_:)", "willUnmountVolume");
}

void WorkspaceEventObserver::didUnmountVolume()
{
    logEvent("didUnmountVolume(_:)", "didUnmountVolume");
    ports_.sendTarget(ports_.connectedVolumeURLs().value_or(QStringList {}));
}

void WorkspaceEventObserver::willSleep()
{
    // The session is given up before the machine sleeps; didWake restarts the relay but does not
    // itself begin a new session.
    shell_.disposeLoginSession();
}

void WorkspaceEventObserver::didWake()
{
    logEvent("didWake(_:)", "didWake");
    // A restart, not "start if stopped": a relay that slept through the night may be alive but useless.
    if (const std::optional<classic_auth::AppEnvironment>& environment = shell_.appEnvironment();
        environment && environment->afpSettings) {
        // Needs the relay's settings, so without an environment or its AFP part waking changes
        // nothing.
        ports_.restartRelay(*environment->afpSettings);
    }
}

void WorkspaceEventObserver::willPoweroff()
{
    logEvent("willPoweroff(_:)", "willPoweroff");
    shell_.disposeLoginSession();
}

void WorkspaceEventObserver::sessionDidResignActive()
{
    logEvent("sessionDidResignActive(_:)", "sessionDidResignActive");
    shell_.disposeLoginSession();
}

} // namespace tessra::classic_app
